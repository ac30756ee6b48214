/*
 * Implements the header's whitespace and trimming rules by walking UTF-8 text one code point at a
 * time with json::next_code_point.
 */
#include "src/text.hpp"

#include "json/utf8.hpp"

namespace quarn {

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  // The kept part runs from the first to the last code point that is not whitespace.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_unicode_whitespace(json::next_code_point(text, i))) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace quarn
