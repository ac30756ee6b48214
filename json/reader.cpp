/*
 * Reads JSON through one recursive walk that dispatches on the first non-whitespace byte. Each
 * branch either builds a Value or, given a null destination, only checks the text. Because of
 * that, parse and check_value follow the same rules and give the same messages. The Cursor does
 * the scanning and builds the errors, while this file decides what is kept. parse also requires
 * the text to end after the single value.
 */
#include "json/reader.hpp"

#include "json/cursor.hpp"

namespace json {

std::string Error::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// One walk for building a value and for only checking one: `out` is null when nothing
// is kept, so both follow exactly the same rules.
[[nodiscard]] Status read_value(Cursor& cur, Value* out);

// In checking mode out is null and v is dropped.
template <typename T>
void keep(Value* out, T&& v) {
  if (out != nullptr) *out = Value(std::forward<T>(v));
}

// The literal's first letter is ahead.
template <typename T>
[[nodiscard]] inline Status read_literal(Cursor& cur, T v, Value* out) {
  if (auto r = cur.expect_literal(); !r) return r;
  keep(out, v);
  return {};
}

[[nodiscard]] inline Status read_number(Cursor& cur, bool positive, Value* out) {
  auto n = cur.read_number(positive);
  if (!n) return std::unexpected(n.error());
  keep(out, *n);
  return {};
}

// The opening quote is ahead.
[[nodiscard]] inline Status read_string(Cursor& cur, Value* out) {
  // Consumes the opening quote. Checking mode validates the string without building it.
  cur.eat();
  if (out == nullptr) return cur.check_string();
  std::string s;
  if (auto r = cur.read_string(s); !r) return r;
  keep(out, std::move(s));
  return {};
}

// The '[' is ahead.
[[nodiscard]] Status read_array(Cursor& cur, Value* out) {
  Array items;
  // When building, each element is read straight into a new slot at the end of items. In checking
  // mode no slot is added and items stays empty.
  auto r = cur.read_elements([&] { return read_value(cur, out != nullptr ? &items.emplace_back() : nullptr); });
  if (!r) return r;
  keep(out, std::move(items));
  return {};
}

// The '{' is ahead.
[[nodiscard]] Status read_object(Cursor& cur, Value* out) {
  Object members;
  std::string key;
  // The key buffer is passed only when building, so checking mode keeps no keys. The lambda uses
  // the buffer's current contents as the member's name.
  auto read = cur.read_members(out != nullptr ? &key : nullptr, [&]() -> Status {
    if (out == nullptr) return read_value(cur, nullptr);
    Value member;
    if (auto r = read_value(cur, &member); !r) return r;
    members.insert_or_assign(key, std::move(member));  // the last of equal keys wins
    return {};
  });
  if (!read) return read;
  keep(out, std::move(members));
  return {};
}

Status read_value(Cursor& cur, Value* out) {
  const int c = cur.skip_whitespace();
  switch (c) {
    case Cursor::kEnd: return std::unexpected(cur.error_at_peek("EOF while parsing a value"));
    case 'n': return read_literal(cur, nullptr, out);
    case 't': return read_literal(cur, true, out);
    case 'f': return read_literal(cur, false, out);
    // The minus is eaten here and passed on as the sign, while a leading digit is left for
    // read_number.
    case '-': cur.eat(); return read_number(cur, false, out);
    case '"': return read_string(cur, out);
    case '[': return read_array(cur, out);
    case '{': return read_object(cur, out);
    default:
      if (c >= '0' && c <= '9') return read_number(cur, true, out);
      return std::unexpected(cur.error_at_peek("expected value"));
  }
}

}  // namespace

// Validates one value with the same walk and builds nothing.
Status check_value(Cursor& cur) { return read_value(cur, nullptr); }

std::expected<Value, Error> parse(std::string_view text) {
  Cursor cur(text);
  Value value;
  if (auto r = read_value(cur, &value); !r) return std::unexpected(r.error());
  // Any content after the value and its whitespace fails here, after the value has been built.
  if (auto r = cur.finish_text(); !r) return std::unexpected(r.error());
  return value;
}

}  // namespace json
