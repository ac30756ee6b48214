/*
 * Reads, checks and skips JSON text one byte at a time over a string_view, keeping one position
 * and a nesting budget. The read paths (read_string, read_number) decode and validate; the skip
 * paths (skip_string, skip_number, skip_value) check only the form and build nothing. Error
 * positions are found by counting lines and columns from the start of the text, either at the
 * consumed point or one byte further at the peek point. next_element, next_key, expect_colon and
 * the finish checks supply the separators and closing rules to the read_elements and read_members
 * templates, and invalid_type reads a scalar whole before naming it in a type message.
 */
#include "json/cursor.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "json/debug_quote.hpp"
#include "json/float_text.hpp"
#include "json/utf8.hpp"

namespace json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex byte, kEnd included, so read_hex4 needs only one test per digit.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a plain run inside a string.
bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// True when the digits before the exponent are all zero.
bool is_zero_mantissa(std::string_view mantissa) {
  // Only digit characters count, so a '.' in the mantissa is ignored: "0.000" counts as zero and
  // "0.01" does not.
  return mantissa.find_first_of("123456789") == std::string_view::npos;
}

// An integer that fits 64 bits, as the kind it reads as; nullopt beyond 64 bits.
std::optional<Number> integer_number(std::string_view digits, bool positive) {
  std::uint64_t magnitude = 0;
  // The digits were already checked, so the only failure here is result_out_of_range, for a value
  // above 2^64-1. That gives nullopt and read_number falls back to a double.
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)ptr;
  if (ec != std::errc()) return std::nullopt;
  if (positive) return Number::from_u64(magnitude);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  // "-0" becomes a float negative zero rather than integer 0, so the sign survives.
  if (magnitude == 0) return Number::from_double(-0.0);
  // For example "-5" has magnitude 5, which is below 2^63 and so negates safely to the int64 -5.
  if (magnitude < kMinMagnitude) return Number::from_i64(-static_cast<std::int64_t>(magnitude));
  // A magnitude of 2^63 cannot be negated as an int64, so the minimum is produced directly.
  if (magnitude == kMinMagnitude) return Number::from_i64(std::numeric_limits<std::int64_t>::min());
  // Magnitudes from 2^63+1 up to 2^64-1 have no int64 form and become negative doubles, possibly
  // rounded.
  return Number::from_double(-static_cast<double>(magnitude));
}

constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

// Stops at the first byte that is not whitespace and returns it, or kEnd at the end of the text.
int Cursor::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

static Error error_at(std::string_view text, std::size_t index, std::string message) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error{std::move(message), line, column};
}

Error Cursor::error_here(std::string message) const { return error_at(text_, pos_, std::move(message)); }

Error Cursor::error_at_peek(std::string message) const {
  // Capped so that a peek at the end of the text still points inside it.
  return error_at(text_, std::min(text_.size(), pos_ + 1), std::move(message));
}

void Cursor::place(Error& error) const {
  if (!has_position(error)) error = error_here(std::move(error.message));
}

// The caller must have n, t or f ahead; any other first letter is treated like 'f'. Each byte is
// consumed before it is compared, so "nulx" reports "expected ident" after the x, and "nul"
// reports EOF.
Status Cursor::expect_literal() {
  const int first = peek();
  const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
  eat();
  for (char expected : rest) {
    int c = peek();
    if (c == kEnd) return std::unexpected(error_here("EOF while parsing a value"));
    eat();
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

std::expected<unsigned, Error> Cursor::read_hex4() {
  // With fewer than four bytes left, the cursor jumps to the end and reports EOF, even when the
  // bytes that are there are not hex.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error_here("EOF while parsing a string"));
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(peek());
    eat();
    // The bad digit is consumed first, so the error points just past it.
    if (v < 0) return std::unexpected(error_here("invalid escape"));
    // Digits build up most significant first: "00e9" gives 0xE9.
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

Status Cursor::read_escape(std::string& out) {
  int c = peek();
  if (c == kEnd) return std::unexpected(error_here("EOF while parsing a string"));
  eat();
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error_here("invalid escape"));
  }
  auto first = read_hex4();
  if (!first) return std::unexpected(first.error());
  unsigned n = *first;
  // A trailing surrogate with no leading one before it is rejected.
  if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
  // A code point outside the surrogate ranges is encoded at once.
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    int next = peek();
    if (next == kEnd) return std::unexpected(error_here("EOF while parsing a string"));
    eat();
    if (next != expected) return std::unexpected(error_here("unexpected end of hex escape"));
  }
  auto second = read_hex4();
  if (!second) return std::unexpected(second.error());
  unsigned n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Status Cursor::read_string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

Status Cursor::append_string(std::string& out) { return scan_string(&out); }

Status Cursor::check_string() { return scan_string(nullptr); }

// With `out` null the string is only checked: the same rules and messages, nothing kept.
Status Cursor::scan_string(std::string* out) {
  // first marks where the string begins, for check mode. kept_from marks where this string's bytes
  // begin in out, so append_string validates only the part it added. start marks the beginning of
  // the current raw run.
  const std::size_t first = pos_;
  const std::size_t kept_from = out != nullptr ? out->size() : 0;
  std::string escaped;  // a checked string's decoded escapes, at most four bytes each
  std::size_t start = pos_;
  while (true) {
    while (pos_ < text_.size() && !is_string_stop(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    char c = text_[pos_];
    if (c == '"') {
      // Escapes decode to whole code points, so the text is UTF-8 exactly when every
      // raw run between them is; checking the raw bytes needs no decoded copy.
      bool valid;
      if (out != nullptr) {
        out->append(text_.substr(start, pos_ - start));
        // Decoded escapes are themselves well-formed UTF-8, so checking everything from kept_from
        // is the same as checking the raw runs.
        valid = is_valid_utf8(std::string_view(*out).substr(kept_from));
      } else {
        // In check mode the raw text, escape sequences included, is validated directly. Escapes
        // are plain ASCII and cannot change the result.
        valid = is_valid_utf8(text_.substr(first, pos_ - first));
      }
      // The closing quote is consumed before the UTF-8 verdict, so an invalid string is reported
      // just after its quote.
      ++pos_;
      if (!valid) return std::unexpected(error_here("invalid unicode code point"));
      return {};
    }
    if (c == '\\') {
      if (out != nullptr) out->append(text_.substr(start, pos_ - start));
      ++pos_;
      escaped.clear();
      // In check mode each escape decodes into a scratch buffer that is cleared every time.
      // Surrogate pairing and its errors therefore match read mode exactly.
      if (auto r = read_escape(out != nullptr ? *out : escaped); !r) return r;
      start = pos_;
      continue;
    }
    // The control byte is consumed, so this error points after it, whereas skip_string reports
    // before it.
    ++pos_;
    return std::unexpected(error_here(kControlInString));
  }
}

Status Cursor::skip_escape() {
  int c = peek();
  if (c == kEnd) return std::unexpected(error_here("EOF while parsing a string"));
  eat();
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return {};
    case 'u':
      // Surrogates are not paired up here: nothing is built from a skipped string.
      if (auto r = read_hex4(); !r) return std::unexpected(r.error());
      return {};
    default: return std::unexpected(error_here("invalid escape"));
  }
}

Status Cursor::skip_string() {
  while (true) {
    while (pos_ < text_.size() && !is_string_stop(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    // Reaching the end of the text before a closing quote means the string never ended.
    if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      ++pos_;
      if (auto r = skip_escape(); !r) return r;
      continue;
    }
    // The skip reports a raw control byte before consuming it.
    return std::unexpected(error_here(kControlInString));
  }
}

// Reads "0" or a digit 1 to 9 followed by any digits. "01" fails at the peek point, which is the
// '1'.
Status Cursor::read_integer_digits() {
  const int c = peek();
  if (c == kEnd) return std::unexpected(error_here("EOF while parsing a value"));
  eat();
  if (c == '0') {
    if (is_digit(peek())) return std::unexpected(error_at_peek("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    // For example "-a": the byte after the minus is consumed and then reported.
    return std::unexpected(error_here("invalid number"));
  }
  return {};
}

Status Cursor::read_fraction_digits() {
  eat();  // '.'
  // "1." at the end of the text reports EOF; "1.x" reports an invalid number at the x.
  if (!is_digit(peek())) {
    if (peek() == kEnd) return std::unexpected(error_at_peek("EOF while parsing a value"));
    return std::unexpected(error_at_peek("invalid number"));
  }
  while (is_digit(peek())) eat();
  return {};
}

// Returns a Number only when the exponent overflows 32 bits. Otherwise it returns nullopt, and
// read_number goes on to convert the whole text.
std::expected<std::optional<Number>, Error> Cursor::read_exponent(std::string_view mantissa, bool positive) {
  eat();  // 'e' or 'E'
  bool negative_exp = false;
  if (peek() == '+') {
    eat();
  } else if (peek() == '-') {
    eat();
    negative_exp = true;
  }
  const int d = peek();
  if (d == kEnd) return std::unexpected(error_here("EOF while parsing a value"));
  eat();
  if (!is_digit(d)) return std::unexpected(error_here("invalid number"));
  std::int64_t exp = d - '0';
  while (is_digit(peek())) {
    const int digit = peek() - '0';
    eat();
    // exp stays at or below INT32_MAX before each step, so the int64 arithmetic cannot overflow.
    // In "1e2147483648" the last digit gives 2147483648, so the result is out of range.
    // "1e-99999999999" and "0e99999999999" both become zero.
    if (exp * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
      // An exponent beyond 32 bits: zero or a vanishing value, else out of range
      // right at the digit that overflowed.
      if (!is_zero_mantissa(mantissa) && !negative_exp) return std::unexpected(error_here("number out of range"));
      while (is_digit(peek())) eat();
      // The sign is kept: "-0e99999999999" gives -0.0.
      return std::optional(Number::from_double(positive ? 0.0 : -0.0));
    }
    exp = exp * 10 + digit;
  }
  return std::nullopt;
}

std::expected<Number, Error> Cursor::float_number(std::size_t start, bool positive) const {
  double value = 0.0;
  // Converts the text from start to pos_, which excludes the '-'; the sign is applied afterwards.
  auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  (void)ptr;
  // from_chars reports result_out_of_range for both overflow and underflow. strtod, which needs a
  // terminated copy, tells them apart: infinity is an error, and anything else keeps the tiny or
  // zero value.
  if (ec == std::errc::result_out_of_range) {
    // Either too large (an error) or too small (rounds towards zero).
    std::string copy(text_.substr(start, pos_ - start));
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
  } else if (ec != std::errc()) {
    return std::unexpected(error_here("invalid number"));
  }
  return Number::from_double(positive ? value : -value);
}

// Reads the integer part, then an optional fraction and an optional exponent. The number is an
// integer only if neither appears.
std::expected<Number, Error> Cursor::read_number(bool positive) {
  const std::size_t start = pos_;
  if (auto r = read_integer_digits(); !r) return std::unexpected(r.error());
  // int_end lets integer_number see only the integer digits.
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    if (auto r = read_fraction_digits(); !r) return std::unexpected(r.error());
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    auto vanishing = read_exponent(text_.substr(start, pos_ - start), positive);
    if (!vanishing) return std::unexpected(vanishing.error());
    // A vanishing exponent's value is returned directly, without float conversion.
    if (*vanishing) return **vanishing;
  }
  if (!is_float) {
    // Beyond 64 bits an integer is read as a double.
    if (auto integer = integer_number(text_.substr(start, int_end - start), positive)) return *integer;
  }
  return float_number(start, positive);
}

Status Cursor::skip_fraction() {
  eat();  // '.'
  // Unlike read_fraction_digits, the end of the text here reports "invalid number" rather than
  // EOF.
  if (!is_digit(peek())) return std::unexpected(error_at_peek("invalid number"));
  while (is_digit(peek())) eat();
  if (peek() == 'e' || peek() == 'E') return skip_exponent();
  return {};
}

Status Cursor::skip_exponent() {
  eat();  // 'e' or 'E'
  if (peek() == '+' || peek() == '-') eat();
  int c = peek();
  // The byte is consumed only when one exists, so the error points after it.
  if (c != kEnd) eat();
  if (!is_digit(c)) return std::unexpected(error_here("invalid number"));
  while (is_digit(peek())) eat();
  return {};
}

// Skipped numbers only have their form checked; no value, so no range check.
Status Cursor::skip_number() {
  // The first byte is a digit, or the byte after a consumed '-'.
  int c = peek();
  if (c != kEnd) eat();
  if (c == '0') {
    if (is_digit(peek())) return std::unexpected(error_at_peek("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return std::unexpected(error_here("invalid number"));
  }
  if (peek() == '.') return skip_fraction();
  if (peek() == 'e' || peek() == 'E') return skip_exponent();
  return {};
}

Status Cursor::skip_value() {
  // Open brackets are kept on an explicit stack so that depth costs no recursion.
  std::string open;
  while (true) {
    // Each pass of the outer loop reads one value; the inner loop then deals with what follows it.
    int c = skip_whitespace();
    bool opened = false;
    switch (c) {
      case kEnd: return std::unexpected(error_at_peek("EOF while parsing a value"));
      case 'n':
      case 't':
      case 'f':
        if (auto r = expect_literal(); !r) return r;
        break;
      case '-':
        eat();
        if (auto r = skip_number(); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = skip_string(); !r) return r;
        break;
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (is_digit(c)) {
          if (auto r = skip_number(); !r) return r;
          break;
        }
        return std::unexpected(error_at_peek("expected value"));
    }
    // A scalar outside any bracket ends the skip at once.
    if (open.empty()) return {};
    // After a value (or right after an opening bracket): close brackets until a comma
    // or the next value of the innermost one.
    bool accept_comma = !opened;
    while (true) {
      char frame = open.back();
      int n = skip_whitespace();
      // A comma is accepted only after a value, never straight after an opening bracket.
      if (n == ',' && accept_comma) {
        eat();
        break;
      }
      // A closer that does not match, as in "[}", falls through. Right after an opening bracket it
      // breaks out, and the '}' then fails as "expected value".
      if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) {
        eat();
        open.pop_back();
        // The skip ends when the outermost bracket closes.
        if (open.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (n == kEnd) {
        return std::unexpected(
            error_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      if (accept_comma) {
        return std::unexpected(error_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      break;
    }
    // Inside an object, after '{' or a comma, a key and a colon must come before the next value.
    if (open.back() == '{') {
      int k = skip_whitespace();
      if (k == kEnd) return std::unexpected(error_at_peek("EOF while parsing an object"));
      if (k != '"') return std::unexpected(error_at_peek("key must be a string"));
      eat();
      if (auto r = skip_string(); !r) return r;
      int colon = skip_whitespace();
      if (colon == kEnd) return std::unexpected(error_at_peek("EOF while parsing an object"));
      if (colon != ':') return std::unexpected(error_at_peek("expected `:`"));
      eat();
    }
  }
}

// first is true until the first element is reached. In "[1 2]" the '2' fails as "expected `,` or
// `]`" because first is already false.
std::expected<Cursor::Next, Error> Cursor::next_element(bool& first) {
  int c = skip_whitespace();
  if (c == ']') return Next::End;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c == kEnd) {
    return std::unexpected(error_at_peek("EOF while parsing a list"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(error_at_peek("expected `,` or `]`"));
  }
  // For example "[1,]" fails with "trailing comma".
  if (c == ']') return std::unexpected(error_at_peek("trailing comma"));
  if (c == kEnd) return std::unexpected(error_at_peek("EOF while parsing a value"));
  return Next::Item;
}

std::expected<Cursor::Next, Error> Cursor::next_key(bool& first) {
  int c = skip_whitespace();
  if (c == '}') return Next::End;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c == kEnd) {
    return std::unexpected(error_at_peek("EOF while parsing an object"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(error_at_peek("expected `,` or `}`"));
  }
  // The opening quote is left unconsumed; read_members eats it before reading the key.
  if (c == '"') return Next::Item;
  if (c == '}') return std::unexpected(error_at_peek("trailing comma"));
  if (c == kEnd) return std::unexpected(error_at_peek("EOF while parsing a value"));
  return std::unexpected(error_at_peek("key must be a string"));
}

Status Cursor::expect_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c == kEnd) return std::unexpected(error_at_peek("EOF while parsing an object"));
  return std::unexpected(error_at_peek("expected `:`"));
}

// In read_elements the loop ends only with ']' ahead, so there the first branch is taken.
Status Cursor::finish_array() {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    // After a comma, a ']' is a trailing comma and anything else counts as trailing characters.
    if (skip_whitespace() == ']') return std::unexpected(error_at_peek("trailing comma"));
    return std::unexpected(error_at_peek("trailing characters"));
  }
  if (c == kEnd) return std::unexpected(error_at_peek("EOF while parsing a list"));
  return std::unexpected(error_at_peek("trailing characters"));
}

Status Cursor::finish_object() {
  int c = skip_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(error_at_peek("trailing comma"));
  if (c == kEnd) return std::unexpected(error_at_peek("EOF while parsing an object"));
  return std::unexpected(error_at_peek("trailing characters"));
}

Status Cursor::finish_text() {
  // Only whitespace may follow the value.
  if (skip_whitespace() != kEnd) return std::unexpected(error_at_peek("trailing characters"));
  return {};
}

Error invalid_type_error(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return unplaced(std::move(m));
}

std::string describe_number(const Number& number) {
  switch (number.kind()) {
    case Number::Kind::PosInt: return "integer `" + std::to_string(number.as_u64()) + "`";
    case Number::Kind::NegInt: return "integer `" + std::to_string(number.as_i64()) + "`";
    case Number::Kind::Float: break;
  }
  // Floats are written with float_text_positional.
  return "floating point `" + float_text_positional(number.as_double()) + "`";
}

Error Cursor::invalid_type(std::string_view expected) {
  std::string unexpected;
  int c = peek();
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      // A broken literal's own error is returned instead of a type error.
      if (auto r = expect_literal(); !r) return r.error();
      unexpected = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '-': {
      eat();
      auto n = read_number(false);
      if (!n) return n.error();
      unexpected = describe_number(*n);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (auto r = read_string(s); !r) return r.error();
      // The decoded string is quoted with debug_quote for the message.
      unexpected = "string " + debug_quote(s);
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (is_digit(c)) {
        auto n = read_number(true);
        if (!n) return n.error();
        unexpected = describe_number(*n);
        break;
      }
      // A byte that cannot begin a value gets the syntax error, not a type error.
      return error_at_peek("expected value");
  }
  Error e = invalid_type_error(unexpected, expected);
  // The type error takes the consumed point: after a scalar read whole, or before an array or
  // object bracket, which stays unread.
  place(e);
  return e;
}

}  // namespace json
