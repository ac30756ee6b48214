#pragma once
// Records with fixed fields, read from JSON text by a table of fields.
//
// A record is read from an object (keys matched byte for byte, unknown keys skipped,
// duplicates refused) or from an array holding the fields in declaration order, where
// fields that are not required may be left off the end. A field is declared once with
// its key, its kind and what it holds when absent, bound to a member of the struct:
//
//   static const json::Record<Config> rule = json::Record<Config>("Config")
//       .text("relay_url", &Config::relay_url)
//       .optional_u64("since", &Config::since);
//   std::expected<Config, json::Error> config = rule.read(text);
//
// Errors carry the reader's message and position ("missing field `relay_url` at line
// 1 column 2" once rendered with Error::to_string()).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/cursor.hpp"
#include "json/reader.hpp"

namespace json {

struct FieldRule {
  std::string key;
  bool required = true;
  std::function<Status(Cursor&, void*)> read;  // reads the value into the bound member
  std::function<void(void*)> fill_default;     // for a field that is not required
};

struct RecordRule {
  std::string name_text;    // "struct X"
  std::string length_text;  // "struct X with N elements"
  std::vector<FieldRule> fields;
};

// One record at the cursor, object or array form; `out` is the struct the fields bind to.
[[nodiscard]] Status read_record(Cursor& cur, const RecordRule& rule, void* out);
// A whole text holding one record and nothing but whitespace around it.
[[nodiscard]] Status read_record_text(std::string_view text, const RecordRule& rule, void* out);

// Readers of the field kinds; each reads one value at the cursor.
[[nodiscard]] Status read_text(Cursor& cur, std::string& out);
[[nodiscard]] Status read_optional_text(Cursor& cur, std::optional<std::string>& out);
[[nodiscard]] Status read_text_list(Cursor& cur, std::vector<std::string>& out);
[[nodiscard]] Status read_u64(Cursor& cur, std::uint64_t& out);
[[nodiscard]] Status read_optional_u64(Cursor& cur, std::optional<std::uint64_t>& out);
[[nodiscard]] Status read_u64_list(Cursor& cur, std::vector<std::uint64_t>& out);
[[nodiscard]] Status read_boolean(Cursor& cur, bool& out);
[[nodiscard]] Status read_optional_f64(Cursor& cur, std::optional<double>& out);
// Consumes a `null` ahead (true) or leaves any other value alone (false).
[[nodiscard]] std::expected<bool, Error> read_null(Cursor& cur);

enum class ListPresence { Required, DefaultEmpty };

template <class R>
class Record {
public:
  explicit Record(std::string_view type_name) {
    rule_.name_text = "struct " + std::string(type_name);
    update_length_text();
  }

  Record& text(std::string key, std::string R::* member) {
    return add(std::move(key), true, bind(member, &read_text), nullptr);
  }
  Record& optional_text(std::string key, std::optional<std::string> R::* member) {
    return add(std::move(key), false, bind(member, &read_optional_text), reset(member));
  }
  Record& text_list(std::string key, std::vector<std::string> R::* member, ListPresence presence) {
    const bool required = presence == ListPresence::Required;
    return add(std::move(key), required, bind(member, &read_text_list), required ? nullptr : clear(member));
  }
  Record& u64(std::string key, std::uint64_t R::* member) {
    return add(std::move(key), true, bind(member, &read_u64), nullptr);
  }
  Record& optional_u64(std::string key, std::optional<std::uint64_t> R::* member) {
    return add(std::move(key), false, bind(member, &read_optional_u64), reset(member));
  }
  // Absent: a fresh list from `make_default` each time.
  Record& u64_list(std::string key, std::vector<std::uint64_t> R::* member,
                   std::vector<std::uint64_t> (*make_default)()) {
    return add(std::move(key), false, bind(member, &read_u64_list),
               [member, make_default](void* p) { static_cast<R*>(p)->*member = make_default(); });
  }
  // Absent: false.
  Record& boolean(std::string key, bool R::* member) {
    return add(std::move(key), false, bind(member, &read_boolean),
               [member](void* p) { static_cast<R*>(p)->*member = false; });
  }
  Record& required_boolean(std::string key, bool R::* member) {
    return add(std::move(key), true, bind(member, &read_boolean), nullptr);
  }
  Record& optional_f64(std::string key, std::optional<double> R::* member) {
    return add(std::move(key), false, bind(member, &read_optional_f64), reset(member));
  }
  // `null` or absent: none; otherwise the nested record by the same rules.
  template <class N>
  Record& optional_record(std::string key, std::optional<N> R::* member, const Record<N>& nested) {
    RecordRule inner = nested.rule();
    auto read = [member, inner = std::move(inner)](Cursor& cur, void* p) -> Status {
      auto& slot = static_cast<R*>(p)->*member;
      auto is_null = read_null(cur);
      if (!is_null) return std::unexpected(is_null.error());
      if (*is_null) {
        slot.reset();
        return {};
      }
      N value{};
      if (auto r = read_record(cur, inner, &value); !r) return r;
      slot = std::move(value);
      return {};
    };
    return add(std::move(key), false, std::move(read), reset(member));
  }

  const RecordRule& rule() const { return rule_; }

  [[nodiscard]] std::expected<R, Error> read(std::string_view text) const {
    R out{};
    if (auto r = read_record_text(text, rule_, &out); !r) return std::unexpected(r.error());
    return out;
  }

private:
  template <class M>
  static std::function<Status(Cursor&, void*)> bind(M R::* member, Status (*reader)(Cursor&, M&)) {
    return [member, reader](Cursor& cur, void* p) { return reader(cur, static_cast<R*>(p)->*member); };
  }
  template <class M>
  static std::function<void(void*)> reset(std::optional<M> R::* member) {
    return [member](void* p) { (static_cast<R*>(p)->*member).reset(); };
  }
  template <class M>
  static std::function<void(void*)> clear(std::vector<M> R::* member) {
    return [member](void* p) { (static_cast<R*>(p)->*member).clear(); };
  }

  Record& add(std::string key, bool required, std::function<Status(Cursor&, void*)> read,
              std::function<void(void*)> fill_default) {
    rule_.fields.push_back(FieldRule{std::move(key), required, std::move(read), std::move(fill_default)});
    update_length_text();
    return *this;
  }
  void update_length_text() {
    const std::size_t n = rule_.fields.size();
    rule_.length_text = rule_.name_text + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }

  RecordRule rule_;
};

}  // namespace json
