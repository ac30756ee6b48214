#pragma once
// The one tokenizer behind every JSON reader of the tool. The generic value reader,
// the record reader and the skip of ignored values all walk the text through it, so
// byte rules, messages and positions are the same everywhere.
//
// Positions: the "consumed" point counts the bytes before the next unread one; the
// "peek" point also counts the byte being looked at (capped at the end of the text).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace json {

using Status = std::expected<void, Error>;

// An error raised by record logic has no position of its own (line 0) until the
// enclosing reader places it.
inline bool has_position(const Error& e) { return e.line != 0; }
inline Error unplaced(std::string message) { return Error{std::move(message), 0, 0}; }

class Cursor {
public:
  static constexpr int kEnd = -1;
  static constexpr int kMaxDepth = 128;

  explicit Cursor(std::string_view text) : text_(text) {}

  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  void eat() { ++pos_; }
  // Skips space, tab, line feed and carriage return; returns the byte after them.
  int skip_whitespace();
  std::size_t offset() const { return pos_; }

  Error error_here(std::string message) const;     // at the consumed point
  Error error_at_peek(std::string message) const;  // at the peek point
  // Gives an unplaced error the consumed point; a placed one keeps its own.
  void place(Error& error) const;

  // Nesting guard for arrays and objects, checked before the bracket is consumed.
  [[nodiscard]] bool enter_nesting() { return --depth_left_ > 0; }
  void leave_nesting() { ++depth_left_; }

  // With the first letter of null, true or false ahead: the whole literal.
  [[nodiscard]] Status expect_literal();
  // A string whose opening quote was consumed; the result must be UTF-8.
  [[nodiscard]] Status read_string(std::string& out);
  // The same, appended to `out` (which keeps what it held before).
  [[nodiscard]] Status append_string(std::string& out);
  // The same rules and messages, nothing kept.
  [[nodiscard]] Status check_string();
  // A string whose opening quote was consumed, only scanned for its end.
  [[nodiscard]] Status skip_string();
  // A number; for a negative one the '-' was consumed and positive is false.
  [[nodiscard]] std::expected<Number, Error> read_number(bool positive);
  // Any value, well-formedness checked, nothing built; no nesting limit.
  [[nodiscard]] Status skip_value();
  // The whole text being read.
  std::string_view text() const { return text_; }

  // Start of the next array element / object key. Item: the cursor stands at the value
  // (for a key, at its opening quote); End: at the closing bracket, not consumed.
  enum class Next { Item, End };
  [[nodiscard]] std::expected<Next, Error> next_element(bool& first);
  [[nodiscard]] std::expected<Next, Error> next_key(bool& first);
  [[nodiscard]] Status expect_colon();

  // With an array's '[' ahead: the nesting guard, each element handed to `element()` (the
  // cursor at its value, which `element` consumes), the separators and the closing ']'.
  template <typename Element>
  [[nodiscard]] Status read_elements(Element&& element) {
    if (!enter_nesting()) return std::unexpected(error_at_peek("recursion limit exceeded"));
    eat();
    bool first = true;
    while (true) {
      auto next = next_element(first);
      if (!next) return std::unexpected(next.error());
      if (*next == Next::End) break;
      if (Status r = element(); !r) return r;
    }
    leave_nesting();
    return finish_array();
  }

  // With an object's '{' ahead: the nesting guard, each key read into `*key` (only
  // checked when `key` is null), the colon, the value handed to `member()` (which
  // consumes it), the separators and the closing '}'.
  template <typename Member>
  [[nodiscard]] Status read_members(std::string* key, Member&& member) {
    if (!enter_nesting()) return std::unexpected(error_at_peek("recursion limit exceeded"));
    eat();
    bool first = true;
    while (true) {
      auto next = next_key(first);
      if (!next) return std::unexpected(next.error());
      if (*next == Next::End) break;
      eat();
      if (Status r = key != nullptr ? read_string(*key) : check_string(); !r) return r;
      if (Status r = expect_colon(); !r) return r;
      if (Status r = member(); !r) return r;
    }
    leave_nesting();
    return finish_object();
  }

  // Closing checks: of an array, of an object, and of the whole text.
  [[nodiscard]] Status finish_array();
  [[nodiscard]] Status finish_object();
  [[nodiscard]] Status finish_text();

  // The error for a value of the wrong type ahead: a scalar is read whole first (its
  // own syntax errors win), an array or object is left where it is.
  Error invalid_type(std::string_view expected);

private:
  [[nodiscard]] Status scan_string(std::string* out);
  [[nodiscard]] Status read_escape(std::string& out);
  [[nodiscard]] Status skip_escape();
  [[nodiscard]] std::expected<unsigned, Error> read_hex4();
  // The steps of read_number: integer part, fraction, exponent (a value when the
  // exponent is too large for anything but zero), conversion of a non-integer.
  [[nodiscard]] Status read_integer_digits();
  [[nodiscard]] Status read_fraction_digits();
  [[nodiscard]] std::expected<std::optional<Number>, Error> read_exponent(std::string_view mantissa, bool positive);
  [[nodiscard]] std::expected<Number, Error> float_number(std::size_t start, bool positive) const;
  [[nodiscard]] Status skip_number();
  [[nodiscard]] Status skip_fraction();
  [[nodiscard]] Status skip_exponent();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = kMaxDepth;
};

// Any value exactly as the generic reader reads it (every message, position and the
// nesting limit alike), with nothing built: for values a caller does not keep.
[[nodiscard]] Status check_value(Cursor& cur);

// "integer `5`", "floating point `1.5`": a number as named in type messages.
std::string describe_number(const Number& number);
// "invalid type: U, expected E" without position.
Error invalid_type_error(std::string_view unexpected, std::string_view expected);

}  // namespace json
