/*
 * Reads fixed-field records through a table of FieldRule entries whose read and fill_default
 * callbacks write into the struct behind a void pointer. read_record accepts an array, matching
 * fields by position, or an object, matching keys by exact bytes. In both forms, absent fields get
 * their defaults or are reported as missing. Errors from the body are built unplaced and given a
 * position after the closing-bracket check. The typed readers are the per-kind callbacks, and each
 * fails with an invalid-type message naming the kind it expected.
 */
#include "json/record.hpp"

namespace json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

[[nodiscard]] Status fail(Error e) { return std::unexpected(std::move(e)); }

// Element i fills field i. An array that ends before a required field fails with its length; for a
// two-field record, ["a"] stops at i 1 with "invalid length 1, expected struct X with 2 elements".
// Elements past the last field are not read here.
[[nodiscard]] Status read_array_form(Cursor& cur, const RecordRule& rule, void* out) {
  bool first = true;
  for (std::size_t i = 0; i < rule.fields.size(); ++i) {
    const FieldRule& field = rule.fields[i];
    auto next = cur.next_element(first);
    if (!next) return fail(next.error());
    if (*next == Cursor::Next::End) {
      if (field.required)
        return fail(unplaced("invalid length " + std::to_string(i) + ", expected " + rule.length_text));
      field.fill_default(out);
      continue;
    }
    if (auto r = field.read(cur, out); !r) return r;
  }
  return {};
}

[[nodiscard]] Status read_object_form(Cursor& cur, const RecordRule& rule, void* out) {
  // Marks the fields already read, for the duplicate check and for the default pass after the
  // loop.
  std::vector<bool> given(rule.fields.size(), false);
  bool first = true;
  std::string key;
  while (true) {
    auto next = cur.next_key(first);
    if (!next) return fail(next.error());
    if (*next == Cursor::Next::End) break;
    cur.eat();
    if (auto r = cur.read_string(key); !r) return r;
    std::size_t i = 0;
    while (i < rule.fields.size() && rule.fields[i].key != key) ++i;
    // A repeated known key is refused as soon as it is read, before its colon or value.
    if (i < rule.fields.size() && given[i]) return fail(unplaced("duplicate field `" + key + "`"));
    if (auto r = cur.expect_colon(); !r) return r;
    if (i == rule.fields.size()) {
      // Values of unknown keys go through skip_value, and any error there still fails the record.
      if (auto r = cur.skip_value(); !r) return r;
      continue;
    }
    if (auto r = rule.fields[i].read(cur, out); !r) return r;
    given[i] = true;
  }
  // After the closing brace, every field not given is either reported missing, the first in
  // declaration order, or filled with its default.
  for (std::size_t i = 0; i < rule.fields.size(); ++i) {
    if (given[i]) continue;
    const FieldRule& field = rule.fields[i];
    if (field.required) return fail(unplaced("missing field `" + field.key + "`"));
    field.fill_default(out);
  }
  return {};
}

// A list of `read_item` values.
template <class T>
[[nodiscard]] Status read_list(Cursor& cur, std::vector<T>& out, Status (*read_item)(Cursor&, T&)) {
  // out is cleared only after the '[' is confirmed, so a wrong type leaves it as it was. Each item
  // starts value-initialized.
  const int c = cur.skip_whitespace();
  if (c == Cursor::kEnd) return fail(cur.error_at_peek(kEofValue));
  if (c != '[') return fail(cur.invalid_type("a sequence"));
  out.clear();
  return cur.read_elements([&]() -> Status {
    T item{};
    if (auto r = read_item(cur, item); !r) return r;
    out.push_back(std::move(item));
    return {};
  });
}

// A number at the cursor, or the invalid-type error naming `expected`.
[[nodiscard]] std::expected<Number, Error> read_number_value(Cursor& cur, std::string_view expected) {
  const int c = cur.skip_whitespace();
  if (c == Cursor::kEnd) return std::unexpected(cur.error_at_peek(kEofValue));
  // The minus is eaten here and passed as the sign, as in the value reader.
  if (c == '-') {
    cur.eat();
    return cur.read_number(false);
  }
  if (is_digit(c)) return cur.read_number(true);
  return std::unexpected(cur.invalid_type(expected));
}

}  // namespace

Status read_record(Cursor& cur, const RecordRule& rule, void* out) {
  const int c = cur.skip_whitespace();
  if (c == Cursor::kEnd) return fail(cur.error_at_peek(kEofValue));
  // The invalid-type message names the record, such as "struct Config".
  if (c != '[' && c != '{') return fail(cur.invalid_type(rule.name_text));
  // Nesting is counted before the bracket is eaten, so a limit error points at the bracket.
  // leave_nesting is called on both body outcomes.
  if (!cur.enter_nesting()) return fail(cur.error_at_peek("recursion limit exceeded"));
  cur.eat();
  Status body = c == '[' ? read_array_form(cur, rule, out) : read_object_form(cur, rule, out);
  cur.leave_nesting();
  // The closing check runs even after a failure: errors of the record itself (missing,
  // duplicate, too short) are placed where it leaves the cursor.
  Status end = c == '[' ? cur.finish_array() : cur.finish_object();
  // A body error takes the position the cursor has after the closing check. end's own error is
  // returned only when the body succeeded.
  if (!body) {
    Error e = body.error();
    cur.place(e);
    return fail(std::move(e));
  }
  return end;
}

Status read_record_text(std::string_view text, const RecordRule& rule, void* out) {
  Cursor cur(text);
  if (auto r = read_record(cur, rule, out); !r) return r;
  return cur.finish_text();
}

std::expected<bool, Error> read_null(Cursor& cur) {
  // Any other byte, end of text included, returns false and consumes nothing, leaving the error to
  // the next reader.
  if (cur.skip_whitespace() != 'n') return false;
  if (auto r = cur.expect_literal(); !r) return std::unexpected(r.error());
  return true;
}

Status read_text(Cursor& cur, std::string& out) {
  const int c = cur.skip_whitespace();
  if (c == Cursor::kEnd) return fail(cur.error_at_peek(kEofValue));
  if (c != '"') return fail(cur.invalid_type("a string"));
  cur.eat();
  return cur.read_string(out);
}

Status read_optional_text(Cursor& cur, std::optional<std::string>& out) {
  auto is_null = read_null(cur);
  if (!is_null) return fail(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = read_text(cur, s); !r) return r;
  out = std::move(s);
  return {};
}

Status read_text_list(Cursor& cur, std::vector<std::string>& out) { return read_list(cur, out, &read_text); }

Status read_u64(Cursor& cur, std::uint64_t& out) {
  auto n = read_number_value(cur, "u64");
  if (!n) return fail(n.error());
  switch (n->kind()) {
    // A negative integer such as -5 is a wrong value, not a wrong type; floats fall out of the
    // switch into an invalid-type error.
    case Number::Kind::PosInt: out = n->as_u64(); return {};
    case Number::Kind::NegInt: {
      Error e = unplaced("invalid value: " + describe_number(*n) + ", expected u64");
      cur.place(e);
      return fail(std::move(e));
    }
    case Number::Kind::Float: break;
  }
  Error e = invalid_type_error(describe_number(*n), "u64");
  cur.place(e);
  return fail(std::move(e));
}

Status read_optional_u64(Cursor& cur, std::optional<std::uint64_t>& out) {
  auto is_null = read_null(cur);
  if (!is_null) return fail(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  std::uint64_t v = 0;
  if (auto r = read_u64(cur, v); !r) return r;
  out = v;
  return {};
}

Status read_u64_list(Cursor& cur, std::vector<std::uint64_t>& out) { return read_list(cur, out, &read_u64); }

Status read_boolean(Cursor& cur, bool& out) {
  const int c = cur.skip_whitespace();
  if (c == Cursor::kEnd) return fail(cur.error_at_peek(kEofValue));
  // The first letter picks the value, and expect_literal checks the rest of the word.
  if (c == 't' || c == 'f') {
    if (auto r = cur.expect_literal(); !r) return r;
    out = c == 't';
    return {};
  }
  return fail(cur.invalid_type("a boolean"));
}

Status read_optional_f64(Cursor& cur, std::optional<double>& out) {
  auto is_null = read_null(cur);
  if (!is_null) return fail(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  auto n = read_number_value(cur, "f64");
  if (!n) return fail(n.error());
  // Both integers and floats are accepted here and converted with as_double.
  out = n->as_double();
  return {};
}

}  // namespace json
