/*
 * Tests the attestation parsing helpers: parse_bounded_decimal for bounded decimal fields,
 * is_lower_hex, parse_conditions for the '&'-joined clause text, and parse_auth_tag, which reads a
 * JSON array and runs those checks on its elements. Every failure is expected as an
 * SdkError::MalformedInput whose exact text the tables spell out, so any change of wording shows
 * up here. Each failing case expects only the first error reported, so the tables also fix the
 * order in which checks run. The JSON text of tags is built with the community fixtures.
 */
#include "sdk/nip_oa.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "tests/support/community_fixtures.hpp"

namespace vrim_sdk {
namespace {

using quarn::test::auth_tag_json;
using quarn::test::kOwner;
using quarn::test::kSignature;

// Returns the MalformedInput text, or an empty string after recording a failure when the error is
// of another kind, so one wrong kind does not abort the table loop.
std::string malformed_text(const SdkError& e) {
  EXPECT_TRUE(e.is<SdkError::MalformedInput>());
  auto* m = std::get_if<SdkError::MalformedInput>(&e.value);
  return m ? m->text : "";
}

// One table row for parse_conditions or parse_auth_tag: the input and the exact MalformedInput
// text expected.
struct Case {
  std::string input;
  std::string error;  // empty: accepted
};

// The rows fix the order of checks: empty first, then a leading '0' followed by anything (so "0a"
// reports a leading zero, not a bad digit), then any non-digit including signs, then the range. A
// value too large for uint64 gives an overflow message without the number, while one that fits but
// exceeds max is quoted with the range [0, max].
TEST(NipOaTest, ParseBoundedDecimal) {
  struct DecimalCase {
    std::string text;
    std::uint64_t max;
    std::variant<std::uint64_t, std::string> expected;
  };
  // The UINT64_MAX rows show that max is inclusive and may be the whole type; twenty nines
  // overflow before the 65535 bound is ever compared.
  const std::vector<DecimalCase> cases = {
      {"0", 65535, 0u},
      {"7", 65535, 7u},
      {"65535", 65535, 65535u},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"", 65535, "n value must not be empty"},
      {"00", 65535, "n value has leading zero: \"00\""},
      {"01", 65535, "n value has leading zero: \"01\""},
      {"0a", 65535, "n value has leading zero: \"0a\""},
      {"1a", 65535, "n value is not a valid decimal: \"1a\""},
      {"+1", 65535, "n value is not a valid decimal: \"+1\""},
      {"-1", 65535, "n value is not a valid decimal: \"-1\""},
      {"a", 65535, "n value is not a valid decimal: \"a\""},
      {"65536", 65535, "n value 65536 out of range [0, 65535]"},
      {"18446744073709551616", UINT64_MAX, "n value out of range: number too large to fit in target type"},
      {std::string(20, '9'), 65535, "n value out of range: number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_bounded_decimal("n", c.text, c.max);
    // The variant alternative picks the branch: a number means success with that value, a string
    // means failure with that text.
    if (auto* v = std::get_if<std::uint64_t>(&c.expected)) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(*r, *v);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(malformed_text(r.error()), std::get<std::string>(c.expected));
    }
  }
}

// Only the digits and a to f count; the empty string passes because there is nothing to reject,
// and an embedded NUL is checked like any other byte, since the string_view carries its length.
TEST(NipOaTest, IsLowerHex) {
  EXPECT_TRUE(is_lower_hex(""));
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex("A"));
  EXPECT_FALSE(is_lower_hex("g"));
  EXPECT_FALSE(is_lower_hex(std::string_view("0\0", 2)));
}

// The accepted rows show that clauses are neither deduplicated nor cross-checked: a repeated kind
// and a created_at> bound above the created_at< bound both parse. The bounds are 65535 for kind
// and 4294967295 for both created_at clauses, and each error names the field with its operator, as
// in "created_at<".
TEST(NipOaTest, Conditions) {
  const std::vector<Case> cases = {
      {"", ""},
      {"kind=0", ""},
      {"kind=65535", ""},
      {"created_at<4294967295", ""},
      {"created_at>0", ""},
      {"kind=1&kind=2", ""},
      {"created_at>5&created_at<3", ""},
      {"kind=1&created_at>1700000000&created_at<1800000000", ""},
      {"kind=00", "kind value has leading zero: \"00\""},
      {"kind=01", "kind value has leading zero: \"01\""},
      {"kind=0a", "kind value has leading zero: \"0a\""},
      {"kind=", "kind value must not be empty"},
      {"created_at<", "created_at< value must not be empty"},
      {"created_at>", "created_at> value must not be empty"},
      {"kind=65536", "kind value 65536 out of range [0, 65535]"},
      {"kind=70000", "kind value 70000 out of range [0, 65535]"},
      {"created_at<4294967296", "created_at< value 4294967296 out of range [0, 4294967295]"},
      {"created_at>4294967296", "created_at> value 4294967296 out of range [0, 4294967295]"},
      {"kind=99999999999999999999", "kind value out of range: number too large to fit in target type"},
      {"kind=+1", "kind value is not a valid decimal: \"+1\""},
      {"kind=-1", "kind value is not a valid decimal: \"-1\""},
      {"kind=1a", "kind value is not a valid decimal: \"1a\""},
      {"kind==1", "kind value is not a valid decimal: \"=1\""},
      {"&kind=1", "empty clause in conditions (leading/trailing/double '&')"},
      {"kind=1&", "empty clause in conditions (leading/trailing/double '&')"},
      {"kind=1&&kind=2", "empty clause in conditions (leading/trailing/double '&')"},
      {"&", "empty clause in conditions (leading/trailing/double '&')"},
      // The first failing clause wins.
      {"kind=x&&", "kind value is not a valid decimal: \"x\""},
      {"kind=1&bogus&kind=", "unsupported clause: \"bogus\""},
      // Whitespace is checked over the whole text before any clause.
      {"kind=1 ", "conditions must not contain whitespace"},
      {" kind=1", "conditions must not contain whitespace"},
      {"&& ", "conditions must not contain whitespace"},
      {"bogus&x y", "conditions must not contain whitespace"},
      {"kind=1\t", "conditions must not contain whitespace"},
      {"kind=1\n", "conditions must not contain whitespace"},
      {"kind=1\r", "conditions must not contain whitespace"},
      {"kind=1\f", "conditions must not contain whitespace"},
      {"kind=1\v", "kind value is not a valid decimal: \"1\\u{b}\""},  // vertical tab is not whitespace here
      {"created_at=5", "unsupported clause: \"created_at=5\""},
      {"KIND=1", "unsupported clause: \"KIND=1\""},
      {"kind", "unsupported clause: \"kind\""},
      {"created_at", "unsupported clause: \"created_at\""},
      {"x\"y\\z", "unsupported clause: \"x\\\"y\\\\z\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_conditions(c.input);
    // An empty expected error marks an accepted input; gtest evaluates the streamed display only
    // when the expectation fails, so error() is not called on a success.
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(malformed_text(r.error()), c.error);
    }
  }
}

// The parsed tag holds the four texts as received: JSON whitespace around the array is dropped,
// but the conditions keep their order and their repeated clause, so the tag can be reproduced
// exactly.
TEST(NipOaTest, AcceptedTagKeepsItsTextsExactly) {
  // 64 lowercase hex digits for the owner and 128 for the signature, the lengths the parser
  // demands.
  const std::string owner = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string sig = owner + "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
  auto r = parse_auth_tag(" \n" + auth_tag_json(owner, "created_at>5&kind=1&kind=1", sig) + "\t ");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, (nostr::EventTag{"auth", owner, "created_at>5&kind=1&kind=1", sig}));

  r = parse_auth_tag(auth_tag_json(kOwner, "", kSignature));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, (nostr::EventTag{"auth", kOwner, "", kSignature}));
}

// Each row fails one step of parse_auth_tag, in its order: a JSON array, exactly 4 elements,
// element 0 a string equal to "auth", the owner a string of 64 lowercase hex digits, the
// conditions a string that parse_conditions accepts, the signature a string of 128 lowercase hex
// digits. An object with four members is still refused, so the element count is never taken from a
// non-array.
TEST(NipOaTest, AuthTagSteps) {
  // 63 valid characters plus one uppercase letter, so only the case check can reject it.
  const std::string upper_owner = std::string(63, 'a') + "A";
  const std::vector<Case> cases = {
      {"{\"0\":\"auth\"}", "auth tag must be a JSON array"},
      {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4}", "auth tag must be a JSON array"},
      {"\"auth\"", "auth tag must be a JSON array"},
      {"null", "auth tag must be a JSON array"},
      {"[]", "auth tag must have 4 elements, got 0"},
      {"[\"auth\",\"a\",\"b\"]", "auth tag must have 4 elements, got 3"},
      {"[\"auth\",\"a\",\"b\",\"c\",\"d\"]", "auth tag must have 4 elements, got 5"},
      {"[1,2,3,4]", "element 0 must be a string"},
      {"[\"AUTH\"," + auth_tag_json(kOwner, "", kSignature).substr(8), "first element must be \"auth\", got \"AUTH\""},
      {"[\"auth \",1,2,3]", "first element must be \"auth\", got \"auth \""},
      // The received name is quoted as it is, without escaping.
      {"[\"a\\\"b\\n\",1,2,3]", "first element must be \"auth\", got \"a\"b\n\""},
      {"[\"auth\",null,2,3]", "element 1 (owner pubkey) must be a string"},
      {auth_tag_json(std::string(63, 'a'), "", kSignature),
       "owner pubkey must be 64 hex chars, got \"" + std::string(63, 'a') + "\""},
      {auth_tag_json(std::string(65, 'a'), "", kSignature),
       "owner pubkey must be 64 hex chars, got \"" + std::string(65, 'a') + "\""},
      {auth_tag_json(std::string(64, 'A'), "", kSignature),
       "owner pubkey must be 64 hex chars, got \"" + std::string(64, 'A') + "\""},
      {auth_tag_json(upper_owner, "", kSignature), "owner pubkey must be 64 hex chars, got \"" + upper_owner + "\""},
      {auth_tag_json("a\\\"\\\\\\n\\u0001", "", kSignature),
       "owner pubkey must be 64 hex chars, got \"a\\\"\\\\\\n\\u{1}\""},
      {"[\"auth\",\"" + kOwner + "\",[],3]", "element 2 (conditions) must be a string"},
      {auth_tag_json(kOwner, "kind=01", kSignature), "kind value has leading zero: \"01\""},
      {auth_tag_json(kOwner, "kind=1 ", kSignature), "conditions must not contain whitespace"},
      {"[\"auth\",\"" + kOwner + "\",\"\",{}]", "element 3 (signature) must be a string"},
      {auth_tag_json(kOwner, "", std::string(127, '0')), "signature must be 128 hex chars, got length 127"},
      {auth_tag_json(kOwner, "", std::string(129, '0')), "signature must be 128 hex chars, got length 129"},
      {auth_tag_json(kOwner, "", std::string(127, '0') + "g"), "signature must be 128 hex chars, got length 128"},
      {auth_tag_json(kOwner, "", std::string(128, 'F')), "signature must be 128 hex chars, got length 128"},
      // Checks run in element order: the first bad element is reported.
      {auth_tag_json("x", "bogus", "y"), "owner pubkey must be 64 hex chars, got \"x\""},
      {auth_tag_json(kOwner, "bogus", "y"), "unsupported clause: \"bogus\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_auth_tag(c.input);
    // Every row must fail, and display must be the "invalid input: " prefix followed by the same
    // text.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(malformed_text(r.error()), c.error);
    EXPECT_EQ(r.error().display(), "invalid input: " + c.error);
  }
}

// JSON syntax errors, including trailing text after a complete value, are passed on as "invalid
// JSON: " followed by the JSON reader's own message, which carries a line and column.
TEST(NipOaTest, InvalidJsonCarriesTheReaderMessage) {
  const std::string inputs[] = {"", "not json", "[\"auth\",", auth_tag_json(kOwner, "", kSignature) + " x",
                                "[\"auth\"] []"};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    // The reader is run on the same input to get the expected message, so the test follows the
    // reader's wording rather than fixing it.
    auto json_error = json::parse(input);
    ASSERT_FALSE(json_error.has_value());
    auto r = parse_auth_tag(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(malformed_text(r.error()), "invalid JSON: " + json_error.error().to_string());
    EXPECT_NE(malformed_text(r.error()).find(" at line 1 column "), std::string::npos);
  }
}

}  // namespace
}  // namespace vrim_sdk
