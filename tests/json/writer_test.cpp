/*
 * Tests the JSON writer: string escaping, byte-ordered object keys, the text of each number form,
 * stopping on a failed sink write, and that reader output written back gives the same text.
 * string_text drives write_string through a StringSink into a std::string. The other tests go
 * through to_string, number_text, or write_value on a sink that refuses writes after a set count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using json::Number;
using json::Value;

// Returns what write_string emits for s, surrounding quotes included, and also checks that the
// write reported success.
std::string string_text(std::string_view s) {
  std::string out;
  json::StringSink sink(out);
  EXPECT_TRUE(json::write_string(sink, s));
  return out;
}

TEST(Writer, StringEscapes) {
  EXPECT_EQ(string_text("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  // The explicit length keeps the literal's bytes exact; each of the five becomes its
  // two-character short escape.
  EXPECT_EQ(string_text(std::string("\b\t\n\f\r", 5)), "\"\\b\\t\\n\\f\\r\"");
  EXPECT_EQ(string_text(std::string("\x00\x01\x0b\x1f", 4)), "\"\\u0000\\u0001\\u000b\\u001f\"");
  // Slash, DEL and non-ASCII go out unchanged.
  EXPECT_EQ(string_text("a/b\x7f\xC3\xA9\xE2\x80\xA8"), "\"a/b\x7f\xC3\xA9\xE2\x80\xA8\"");
  // Empty input still yields the two quote characters.
  EXPECT_EQ(string_text(""), "\"\"");
}

TEST(Writer, ObjectKeysInByteOrderAtEveryLevel) {
  // Keys are compared as raw bytes, at the top level and inside the nested object. So "B" sorts
  // before "a", "private_key" before "pubkey" ('r' < 'u'), and the key with lead byte 0xC3 after
  // every ASCII key.
  json::Object inner{{"b", 1}, {"a", 2}, {"B", 3}};
  json::Object outer{{"pubkey", "x"}, {"private_key", Value(inner)}, {"\xC3\xA9", nullptr}, {"Z", json::Array{}}};
  EXPECT_EQ(json::to_string(Value(outer)),
            "{\"Z\":[],\"private_key\":{\"B\":3,\"a\":2,\"b\":1},\"pubkey\":\"x\",\"\xC3\xA9\":null}");
}

TEST(Writer, Literals) {
  // Literals and empty containers are written with no whitespace at all.
  EXPECT_EQ(json::to_string(Value(json::Array{true, false, nullptr, json::Object{}, json::Array{}})),
            "[true,false,null,{},[]]");
}

// Integers keep their exact 64-bit value. Each double here shows a fraction or an exponent, so
// 10.0 stays "10.0" rather than "10". Plain decimals run from 1e15 down to 0.00001. From 1e16 up
// and from 1e-6 down, the shortest digits take an exponent with no plus sign and no leading zeros.
// Infinity has no JSON form and is expected as null.
TEST(Writer, NumberForms) {
  const std::pair<Number, std::string> cases[] = {
      {Number::from_u64(0), "0"},
      {Number::from_u64(18446744073709551615ull), "18446744073709551615"},
      {Number::from_i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Number::from_double(0.0), "0.0"},
      {Number::from_double(-0.0), "-0.0"},
      {Number::from_double(1.5), "1.5"},
      {Number::from_double(10.0), "10.0"},
      {Number::from_double(-2.0), "-2.0"},
      {Number::from_double(1e15), "1000000000000000.0"},
      {Number::from_double(1e16), "1e16"},
      {Number::from_double(1.5e16), "1.5e16"},
      {Number::from_double(123456789012345680.0), "1.2345678901234568e17"},
      {Number::from_double(1.234e20), "1.234e20"},
      {Number::from_double(0.0001), "0.0001"},
      {Number::from_double(0.00001), "0.00001"},
      {Number::from_double(0.000012), "0.000012"},
      {Number::from_double(0.000001), "1e-6"},
      {Number::from_double(0.0000012), "1.2e-6"},
      {Number::from_double(0.1 + 0.2), "0.30000000000000004"},
      {Number::from_double(1.7976931348623157e308), "1.7976931348623157e308"},
      {Number::from_double(5e-324), "5e-324"},
      {Number::from_double(123.456), "123.456"},
      {Number::from_double(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(json::number_text(number), text);
}

TEST(Writer, RepliesKeepTheirNumberForms) {
  // 1.50 is read as a double and written as the shortest form 1.5. 1E3 is a double too, so it
  // comes back as 1000.0, while the integer literals stay integers. The keys are re-sorted.
  auto value = json::parse("{\"b\":1.50,\"a\":10,\"c\":-3,\"d\":1E3}");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_string(*value), "{\"a\":10,\"b\":1.5,\"c\":-3,\"d\":1000.0}");
}

// A sink that accepts a fixed number of writes.
class FailingSink final : public json::Sink {
public:
  explicit FailingSink(int allowed) : allowed_(allowed) {}
  // Refuses every write once allowed_ reaches zero and appends only the accepted bytes, so written
  // holds exactly what got through.
  bool write(std::string_view bytes) override {
    if (allowed_ == 0) return false;
    --allowed_;
    written += bytes;
    return true;
  }
  std::string written;

private:
  int allowed_;
};

TEST(Writer, StopsAtTheFirstFailedWrite) {
  const Value value(json::Object{{"a", json::Array{1, "x\ny", 2}}, {"b", true}});
  const std::string full = json::to_string(value);
  // Tries 0, 1, 2, ... allowed writes in turn. Each failing run is checked and the next count
  // tried; the loop ends at the first count for which write_value succeeds.
  for (int allowed = 0;; ++allowed) {
    FailingSink sink(allowed);
    const bool ok = json::write_value(sink, value);
    // The accepted bytes must match the start of the full text, so the pieces go out in their
    // final order.
    EXPECT_EQ(sink.written, full.substr(0, sink.written.size()));
    if (ok) {
      EXPECT_EQ(sink.written, full);
      break;
    }
    // A run that reported failure must not have produced the whole text.
    ASSERT_LT(sink.written.size(), full.size());
  }
}

TEST(Writer, RoundTripThroughTheReader) {
  // Each text is already in the writer's form: sorted keys, only the required escapes, -0.0 and
  // 1e300 as the writer prints doubles, and the largest u64. Writing the parsed value must give
  // the same bytes, and parsing that must give an equal value.
  const char* texts[] = {
      "{\"a\":[1,-2,3.25,-0.0,1e300,\"\\u0000\\\"\\\\\xC3\xA9\"],\"b\":{\"\":null}}",
      "[[],{},[[{}]],\"\\u001f\\b\"]",
      "18446744073709551615",
  };
  for (const char* text : texts) {
    auto first = json::parse(text);
    ASSERT_TRUE(first) << text;
    const std::string written = json::to_string(*first);
    EXPECT_EQ(written, text);
    auto second = json::parse(written);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
  }
}

}  // namespace
