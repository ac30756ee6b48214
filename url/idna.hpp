#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/utf8.hpp"

namespace url::detail {

// UTS #46 ToASCII (ICU) as URL hosts use it: non-transitional, no hyphen or
// DNS length checks, bidi and joiner checks on, no STD3 rules. `domain` is
// well-formed UTF-8. Returns nullopt when the domain is invalid.
[[nodiscard]] std::optional<std::string> idna_to_ascii(std::string_view domain);

// UTF-8 to code points; ill-formed sequences become U+FFFD.
std::u32string utf8_decode(std::string_view input);
inline void append_utf8(std::string& out, char32_t cp) { json::append_utf8(out, cp); }

}  // namespace url::detail
