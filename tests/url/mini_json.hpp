#pragma once

// A minimal JSON reader for loading test data only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::test {

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // strings, and numbers as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  bool is_null() const { return type == Type::Null; }
  bool is_string() const { return type == Type::String; }
  bool is_object() const { return type == Type::Object; }
  // Member lookup; nullptr when absent.
  const Json* find(std::string_view key) const;
};

// Lone surrogates in \u escapes become U+FFFD, as a USVString would hold them.
std::optional<Json> parse_json(std::string_view text);

// Reads QUARN_TESTDATA_DIR/<name> and parses it; aborts the test binary on failure.
Json load_test_json(const std::string& name);

}  // namespace quarn::test
