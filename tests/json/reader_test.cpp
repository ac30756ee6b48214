/*
 * Runs the JSON reader over tables that pair each input with either the compact text
 * json::to_string writes for the parsed value or "ERR " plus the error text. check_all sends every
 * input both to json::parse and to a json::Cursor checked with json::check_value and then
 * finish_text. The building path and the checking path must therefore accept the same texts and
 * report the same messages at the same line and column.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/cursor.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

struct Case {
  std::string input;
  std::string expected;  // compact text of the value, or "ERR " + message with position
};

std::string outcome(std::string_view input) {
  auto value = json::parse(input);
  if (!value) return "ERR " + value.error().to_string();
  return json::to_string(*value);
}

// Checking a value without building it must accept and refuse exactly the same texts,
// with the same messages and positions.
std::string checked_outcome(std::string_view input) {
  json::Cursor cur(input);
  auto r = json::check_value(cur);
  // check_value stops after one value, so finish_text is what refuses leftovers such as the 2 in
  // "1 2"; it runs only after a successful check, so the first error is the one reported.
  if (r) r = cur.finish_text();
  if (!r) return "ERR " + r.error().to_string();
  return "OK";
}

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
    // A successful check builds nothing to print, so it is compared with "OK" instead of the value
    // text.
    EXPECT_EQ(checked_outcome(c.input), c.expected.starts_with("ERR ") ? c.expected : "OK") << "input: " << c.input;
  }
}

// Objects print with keys sorted, a repeated key keeps its last value, \/ prints as /, and the u64
// maximum and i64 minimum stay integers.
TEST(Reader, ReadsEveryKindOfValue) {
  check_all({
      {"null", "null"},
      {" \t\r\ntrue \n", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\""},
      {"\"\\u00e9\\u00E9\\ud83d\\ude00\"", "\"\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\""},
      {"[1, [2, []], {}]", "[1,[2,[]],{}]"},
      {"{\"b\":1,\"a\":{\"d\":[],\"c\":null}}", "{\"a\":{\"c\":null,\"d\":[]},\"b\":1}"},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
  });
}

// A fraction, exponent, minus zero or integer beyond the integer range yields a double printed
// with .0 or an exponent; tiny results underflow to zero keeping their sign, while huge ones are
// errors.
TEST(Reader, NumberForms) {
  check_all({
      {"-0", "-0.0"},
      {"1.50", "1.5"},
      {"10.0", "10.0"},
      {"1e2", "100.0"},
      {"1E+2", "100.0"},
      {"25e-1", "2.5"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"0.1", "0.1"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0e999999999999", "0.0"},
      {"1e-99999999999", "0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
  });
}

// Lines count from 1 and the column counts bytes read on the current line, so it equals the length
// at EOF ("   " gives 3) and otherwise points at the offending byte, as "]" at column 4 in "[1,]".
// A leading byte-order mark is not skipped.
TEST(Reader, SyntaxErrorsWithPositions) {
  check_all({
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {"   ", "ERR EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
      {"x", "ERR expected value at line 1 column 1"},
      {"nul", "ERR EOF while parsing a value at line 1 column 3"},
      {"nulL", "ERR expected ident at line 1 column 4"},
      {"tru", "ERR EOF while parsing a value at line 1 column 3"},
      {"fals3", "ERR expected ident at line 1 column 5"},
      {"1 2", "ERR trailing characters at line 1 column 3"},
      {"{}\n\n  x", "ERR trailing characters at line 3 column 3"},
      {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
      {"[1,]", "ERR trailing comma at line 1 column 4"},
      {"[1,", "ERR EOF while parsing a value at line 1 column 3"},
      {"[1", "ERR EOF while parsing a list at line 1 column 2"},
      {"[,]", "ERR expected value at line 1 column 2"},
      {"{", "ERR EOF while parsing an object at line 1 column 1"},
      {"{,}", "ERR key must be a string at line 1 column 2"},
      {"{1:2}", "ERR key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
      {"{\"a\":1,", "ERR EOF while parsing a value at line 1 column 7"},
      {"{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
      {"{\"a\"", "ERR EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "ERR EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1 \"b\"}", "ERR expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "ERR EOF while parsing an object at line 1 column 6"},
      {"{\n\"a\":\n[1,\n2,]}", "ERR trailing comma at line 4 column 3"},
  });
}

// Out-of-range numbers are reported at their last digit: "1e400" at column 5, and 1 followed by
// 400 zeros at column 401.
TEST(Reader, NumberErrors) {
  check_all({
      {"-", "ERR EOF while parsing a value at line 1 column 1"},
      {"-a", "ERR invalid number at line 1 column 2"},
      {"01", "ERR invalid number at line 1 column 2"},
      {"-01", "ERR invalid number at line 1 column 3"},
      {"1.", "ERR EOF while parsing a value at line 1 column 2"},
      {"1.a", "ERR invalid number at line 1 column 3"},
      {"1.e5", "ERR invalid number at line 1 column 3"},
      {"1e", "ERR EOF while parsing a value at line 1 column 2"},
      {"1e+", "ERR EOF while parsing a value at line 1 column 3"},
      {"1e+a", "ERR invalid number at line 1 column 4"},
      {"1ex", "ERR invalid number at line 1 column 3"},
      {"1e400", "ERR number out of range at line 1 column 5"},
      {"[-1.5e309]", "ERR number out of range at line 1 column 9"},
      {"1e99999999999", "ERR number out of range at line 1 column 12"},
      {"1" + std::string(400, '0'), "ERR number out of range at line 1 column 401"},
  });
}

TEST(Reader, StringErrors) {
  check_all({
      {"\"abc", "ERR EOF while parsing a string at line 1 column 4"},
      {"\"\\", "ERR EOF while parsing a string at line 1 column 2"},
      {"\"\\q\"", "ERR invalid escape at line 1 column 3"},
      {"\"\\u12\"", "ERR EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "ERR invalid escape at line 1 column 6"},
      {"\"a\x01\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "ERR unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "ERR unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", "ERR EOF while parsing a string at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\ud800\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xFF\"", "ERR invalid unicode code point at line 1 column 3"},
      {"[\"ok\", \"\xC3\"]", "ERR invalid unicode code point at line 1 column 10"},
      {"{\"\xED\xA0\x80\":1}", "ERR invalid unicode code point at line 1 column 6"},
      {"\"\xC0\xAF\"", "ERR invalid unicode code point at line 1 column 4"},
  });
}

// Outside strings a bad byte gets only the generic message for its position.
TEST(Reader, NonUtf8OutsideStringsIsOnlyAnUnexpectedByte) {
  check_all({
      {"[1]\xFF", "ERR trailing characters at line 1 column 4"},
      {"\xFF", "ERR expected value at line 1 column 1"},
  });
}

TEST(Reader, NestingLimit) {
  // 127 nested arrays are accepted; at depth 128 the error falls on the 128th opening bracket,
  // column 128.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(outcome(ok), ok);
  EXPECT_EQ(outcome(std::string(128, '[') + std::string(128, ']')),
            "ERR recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(checked_outcome(std::string(128, '[') + std::string(128, ']')),
            "ERR recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each "{\"a\":" prefix is 5 bytes, so the 128th brace sits at column 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(outcome(objects), "ERR recursion limit exceeded at line 1 column 636");
  // Depth is given back when an array closes.
  std::string siblings =
      "[" + std::string(126, '[') + std::string(126, ']') + "," + std::string(126, '[') + std::string(126, ']') + "]";
  // Each branch reaches depth 127 (the outer bracket plus 126), so the second branch parses only
  // if closing the first gives its depth back.
  EXPECT_TRUE(json::parse(siblings).has_value());
}

TEST(Reader, ErrorToString) {
  // to_string appends " at line L column C", with the fields given in message, line, column order.
  json::Error e{"expected value", 3, 7};
  EXPECT_EQ(e.to_string(), "expected value at line 3 column 7");
}

}  // namespace
