#pragma once
// Hexadecimal text: lowercase on output, either case on input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

std::string hex_lower(std::span<const std::uint8_t> bytes);

// Value of one hex digit (either case), or -1.
int hex_digit_value(char c);

// Even number of hex digits of either case; nullopt otherwise.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Exactly 2*N hex digits of either case.
template <std::size_t N>
[[nodiscard]] std::optional<std::array<std::uint8_t, N>> hex_decode_fixed(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = hex_digit_value(text[2 * i]);
    const int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

// True when the text is exactly `digits` hex digits of either case.
bool is_hex_of_length(std::string_view text, std::size_t digits);

}  // namespace nostr
