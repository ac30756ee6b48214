#include "json/reader.hpp"

#include "json/cursor.hpp"

namespace json {

std::string Error::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

std::expected<Value, Error> read_value(Cursor& cur) {
  const int c = cur.skip_whitespace();
  switch (c) {
    case Cursor::kEnd: return std::unexpected(cur.error_at_peek("EOF while parsing a value"));
    case 'n':
      cur.eat();
      if (auto r = cur.expect_literal_rest("ull"); !r) return std::unexpected(r.error());
      return Value(nullptr);
    case 't':
      cur.eat();
      if (auto r = cur.expect_literal_rest("rue"); !r) return std::unexpected(r.error());
      return Value(true);
    case 'f':
      cur.eat();
      if (auto r = cur.expect_literal_rest("alse"); !r) return std::unexpected(r.error());
      return Value(false);
    case '-': {
      cur.eat();
      auto n = cur.read_number(false);
      if (!n) return std::unexpected(n.error());
      return Value(*n);
    }
    case '"': {
      cur.eat();
      std::string s;
      if (auto r = cur.read_string(s); !r) return std::unexpected(r.error());
      return Value(std::move(s));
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
        auto item = read_value(cur);
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      cur.leave_nesting();
      if (auto r = cur.finish_array(); !r) return std::unexpected(r.error());
      return Value(std::move(items));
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
        if (auto r = cur.read_string(key); !r) return std::unexpected(r.error());
        if (auto r = cur.expect_colon(); !r) return std::unexpected(r.error());
        auto member = read_value(cur);
        if (!member) return member;
        members.insert_or_assign(key, std::move(*member));  // the last of equal keys wins
      }
      cur.leave_nesting();
      if (auto r = cur.finish_object(); !r) return std::unexpected(r.error());
      return Value(std::move(members));
    }
    default:
      if (c >= '0' && c <= '9') {
        auto n = cur.read_number(true);
        if (!n) return std::unexpected(n.error());
        return Value(*n);
      }
      return std::unexpected(cur.error_at_peek("expected value"));
  }
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  Cursor cur(text);
  auto value = read_value(cur);
  if (!value) return value;
  if (auto r = cur.finish_text(); !r) return std::unexpected(r.error());
  return value;
}

}  // namespace json
