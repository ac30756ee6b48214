/*
 * Turns each SdkError alternative into its fixed display text by visiting the variant with an
 * overload set built from one lambda per alternative. An alternative added to the variant without
 * a matching lambda makes this visit fail to compile.
 */
#include "sdk/error.hpp"

namespace vrim_sdk {

namespace {
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
}  // namespace

std::string SdkError::display() const {
  return std::visit(Overload{
                        [](const ContentTooLarge& e) {
                          return "content exceeds maximum size of " + std::to_string(e.max) + " bytes (got " +
                                 std::to_string(e.got) + ")";
                        },
                        [](const InvalidTag& e) { return "invalid tag: " + e.text; },
                        [](const TooManyMentions&) { return std::string("too many mentions (max 50)"); },
                        [](const MalformedInput& e) { return "invalid input: " + e.text; },
                    },
                    value);
}

}  // namespace vrim_sdk
