#pragma once
// Quoted, escaped form of a text for messages: the text in double quotes; `"` and `\`
// after a backslash; tab, carriage return, line feed and NUL as \t \r \n \0; every
// other control, format, separator, unassigned, private-use or combining code point
// as \u{hex} (lowercase, no leading zeros); everything else unchanged.
// Invalid UTF-8 bytes (not expected from the readers) are shown as U+FFFD.
#include <string>
#include <string_view>

namespace json {

std::string debug_quote(std::string_view text);

}  // namespace json
