#pragma once
// Reading JSON text. Messages and positions are part of the host contract:
// "missing field `relay_url` at line 1 column 2" and the rest of that family.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json {

struct Error {
  std::string message;     // e.g. "expected value", "missing field `relay_url`"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // bytes from the start of the line, up to and including the offending byte

  // "<message> at line <line> column <column>"
  std::string to_string() const;
};

// Reads exactly one JSON value surrounded by optional whitespace. The bytes need not be
// UTF-8 as a whole, but every string taken must be ("invalid unicode code point").
// Nesting deeper than 128 arrays/objects fails ("recursion limit exceeded").
// Duplicate object keys: the last one wins.
[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

}  // namespace json
