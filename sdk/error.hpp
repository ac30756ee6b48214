#pragma once
// The library's error value. Display texts reach the host inside the tool's
// failure lines, so they are fixed byte for byte.
#include <cstdint>
#include <string>
#include <variant>

namespace vrim_sdk {

struct SdkError {
  struct ContentTooLarge {
    std::uint64_t max = 0;
    std::uint64_t got = 0;
    bool operator==(const ContentTooLarge&) const = default;
  };
  struct InvalidTag {
    std::string text;
    bool operator==(const InvalidTag&) const = default;
  };
  struct TooManyMentions {
    bool operator==(const TooManyMentions&) const = default;
  };
  struct MalformedInput {
    std::string text;
    bool operator==(const MalformedInput&) const = default;
  };

  std::variant<ContentTooLarge, InvalidTag, TooManyMentions, MalformedInput> value;

  SdkError(ContentTooLarge v) : value(v) {}
  SdkError(InvalidTag v) : value(std::move(v)) {}
  SdkError(TooManyMentions v) : value(v) {}
  SdkError(MalformedInput v) : value(std::move(v)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  std::string display() const;

  bool operator==(const SdkError&) const = default;
};

}  // namespace vrim_sdk
