#include "json/reader.hpp"

#include "json/cursor.hpp"

namespace json {

std::string Error::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// One walk for building a value and for only checking one: `out` is null when nothing
// is kept, so both follow exactly the same rules.
[[nodiscard]] Status read_value(Cursor& cur, Value* out) {
  const auto keep = [out](auto&& v) {
    if (out != nullptr) *out = Value(std::forward<decltype(v)>(v));
  };
  const int c = cur.skip_whitespace();
  switch (c) {
    case Cursor::kEnd: return std::unexpected(cur.error_at_peek("EOF while parsing a value"));
    case 'n':
      cur.eat();
      if (auto r = cur.expect_literal_rest("ull"); !r) return r;
      keep(nullptr);
      return {};
    case 't':
      cur.eat();
      if (auto r = cur.expect_literal_rest("rue"); !r) return r;
      keep(true);
      return {};
    case 'f':
      cur.eat();
      if (auto r = cur.expect_literal_rest("alse"); !r) return r;
      keep(false);
      return {};
    case '-': {
      cur.eat();
      auto n = cur.read_number(false);
      if (!n) return std::unexpected(n.error());
      keep(*n);
      return {};
    }
    case '"': {
      cur.eat();
      if (out == nullptr) return cur.check_string();
      std::string s;
      if (auto r = cur.read_string(s); !r) return r;
      keep(std::move(s));
      return {};
    }
    case '[': {
      if (!cur.enter_nesting()) return std::unexpected(cur.error_at_peek("recursion limit exceeded"));
      cur.eat();
      Array items;
      bool first = true;
      while (true) {
        auto next = cur.next_element(first);
        if (!next) return std::unexpected(next.error());
        if (*next == Cursor::Next::End) break;
        Value* item = out != nullptr ? &items.emplace_back() : nullptr;
        if (auto r = read_value(cur, item); !r) return r;
      }
      cur.leave_nesting();
      if (auto r = cur.finish_array(); !r) return r;
      keep(std::move(items));
      return {};
    }
    case '{': {
      if (!cur.enter_nesting()) return std::unexpected(cur.error_at_peek("recursion limit exceeded"));
      cur.eat();
      Object members;
      bool first = true;
      std::string key;
      while (true) {
        auto next = cur.next_key(first);
        if (!next) return std::unexpected(next.error());
        if (*next == Cursor::Next::End) break;
        cur.eat();
        if (auto r = out != nullptr ? cur.read_string(key) : cur.check_string(); !r) return r;
        if (auto r = cur.expect_colon(); !r) return r;
        if (out == nullptr) {
          if (auto r = read_value(cur, nullptr); !r) return r;
          continue;
        }
        Value member;
        if (auto r = read_value(cur, &member); !r) return r;
        members.insert_or_assign(key, std::move(member));  // the last of equal keys wins
      }
      cur.leave_nesting();
      if (auto r = cur.finish_object(); !r) return r;
      keep(std::move(members));
      return {};
    }
    default:
      if (c >= '0' && c <= '9') {
        auto n = cur.read_number(true);
        if (!n) return std::unexpected(n.error());
        keep(*n);
        return {};
      }
      return std::unexpected(cur.error_at_peek("expected value"));
  }
}

}  // namespace

Status check_value(Cursor& cur) { return read_value(cur, nullptr); }

std::expected<Value, Error> parse(std::string_view text) {
  Cursor cur(text);
  Value value;
  if (auto r = read_value(cur, &value); !r) return std::unexpected(r.error());
  if (auto r = cur.finish_text(); !r) return std::unexpected(r.error());
  return value;
}

}  // namespace json
