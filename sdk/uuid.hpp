#pragma once
// 128-bit UUIDs: parsing the forms the host may send, lowercase hyphenated output,
// and random version-4 values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vrim_sdk {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Lowercase hyphenated 8-4-4-4-12.
  std::string to_string() const;

  // Accepts 32 hex digits, the hyphenated form, the hyphenated form in braces, and
  // "urn:uuid:" + hyphenated; digits in either case. No trimming.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);

  // Random version-4 UUID from the OS random source; none when it fails.
  [[nodiscard]] static std::optional<Uuid> new_v4();

  bool operator==(const Uuid&) const = default;
};

}  // namespace vrim_sdk
