/*
 * Converts 16-byte UUIDs to and from text and creates random version-4 ones. parse chooses the
 * layout from the text length: 32 bare digits, 36 hyphenated, 38 in braces, or 36 after the
 * urn:uuid: prefix. It then hands the digits to parse_digits, which reads pairs of hex digits into
 * bytes. to_string always writes the lowercase 8-4-4-4-12 form.
 */
#include "sdk/uuid.hpp"

#include <span>

#include "nostr/hex.hpp"
#include "nostr/platform.hpp"

namespace vrim_sdk {

namespace {

// Reads 32 hex digits, skipping hyphens only where `hyphenated` puts them.
[[nodiscard]] std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  Uuid out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens are required before bytes 4, 6, 8 and 10, which are text offsets 8, 13, 18 and 23 of
    // the 36-character form.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (s[pos] != '-') return std::nullopt;
      ++pos;
    }
    // parse has already fixed the length, so pos + 1 stays inside the text. A negative digit value
    // from either character rejects the whole text.
    const int hi = nostr::hex_digit_value(s[pos]);
    const int lo = nostr::hex_digit_value(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return out;
}

}  // namespace

std::string Uuid::to_string() const {
  const std::string hex = nostr::hex_lower(std::span<const std::uint8_t>(bytes));
  std::string out;
  out.reserve(36);
  out.append(hex, 0, 8).push_back('-');
  out.append(hex, 8, 4).push_back('-');
  out.append(hex, 12, 4).push_back('-');
  out.append(hex, 16, 4).push_back('-');
  out.append(hex, 20, 12);
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
  if (text.size() == urn.size() + 36 && text.starts_with(urn)) return parse_digits(text.substr(urn.size()), true);
  return std::nullopt;
}

std::optional<Uuid> Uuid::new_v4() {
  Uuid out;
  if (!nostr::random_bytes(std::span<std::uint8_t>(out.bytes))) return std::nullopt;
  // Byte 6 keeps its low four bits and gets 0100 in its high four; byte 8 keeps its low six bits
  // and gets 10 in its high two.
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0f) | 0x40);  // version 4
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return out;
}

}  // namespace vrim_sdk
