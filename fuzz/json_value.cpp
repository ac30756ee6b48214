// The generic reader never crashes; what it accepts is written back and read again to
// the same value, written the same way, and stops being accepted once a byte other
// than whitespace follows it. Any accepted value is also skipped cleanly when it sits
// under a key that a record ignores.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "src/records.hpp"

namespace {

void check_position(const json::Error& e, std::string_view text) {
  if (e.line == 0 || e.column > text.size() || e.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (!value) {
    check_position(value.error(), text);
    return 0;
  }

  const std::string written = json::to_string(*value);
  const auto again = json::parse(written);
  if (!again || !(*again == *value)) std::abort();
  if (json::to_string(*again) != written) std::abort();

  for (const char* tail : {"x", " 0", "\n,", "]", "\"", "\xFF"}) {
    const std::string longer = std::string(text) + tail;
    if (json::parse(longer)) std::abort();
  }

  const std::string record = "{\"relay_url\":\"u\",\"ignored\":" + std::string(text) + ",\"private_key\":\"k\"}";
  if (!quarn::read_listener_configuration(record)) std::abort();
  return 0;
}
