#pragma once
// The tool's own text rules: Unicode White_Space for trims and message whitespace.
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// Unicode White_Space removed from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// An optional text trimmed; empty after trimming counts as absent.
[[nodiscard]] std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text);

// The text without every "/" at its end, so fixed paths can be appended to a base.
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace quarn
