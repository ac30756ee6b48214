#pragma once
// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte that starts no valid sequence; npos for valid UTF-8.
std::size_t utf8_error_offset(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, std::uint32_t code_point);

// Decodes the code point at bytes[i] of text already known to be UTF-8 and advances i.
std::uint32_t next_code_point(std::string_view bytes, std::size_t& i);

}  // namespace json
