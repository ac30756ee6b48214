/*
 * Tests Uuid::parse, to_string and new_v4. Parsing accepts four spellings of the same 16 bytes,
 * namely hyphenated, 32 bare digits, hyphenated in braces, and hyphenated after a lowercase
 * "urn:uuid:" prefix, with hex digits in either case, and to_string gives the lowercase hyphenated
 * text for each. The rejected forms show that nothing is trimmed, wrappers do not combine and
 * hyphens sit at fixed places.
 */
#include "sdk/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vrim_sdk {
namespace {

// The lowercase hyphenated text that every accepted form must print as.
constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidTest, AcceptedFormsAllGiveTheLowercaseHyphenatedText) {
  const char* accepted[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",   "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",   "67E5504410B1426F9247BB680E5FE0C8",
      "{67E55044-10b1-426F-9247-BB680e5fe0c8}", "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->to_string(), kCanonical);
  }
}

// Bytes are stored in the order their digits appear, with no field reordering, so to_string of a
// byte array reverses parse exactly.
TEST(UuidTest, ParsedBytesAreInTextOrder) {
  auto uuid = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(uuid.has_value());
  const std::array<std::uint8_t, 16> expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid->bytes, expected);
  EXPECT_EQ(Uuid{expected}.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
}

// The hyphenated form must be exactly 36 characters with hyphens at fixed positions, the bare form
// exactly 32 hex digits; braces and the urn prefix accept only the hyphenated form.
TEST(UuidTest, RejectedForms) {
  const char* rejected[] = {
      "",
      "67e5504410b1426f9247bb680e5fe0c",        // 31 digits
      "67e5504410b1426f9247bb680e5fe0c8a",      // 33 digits
      "67e55044-10b1-426f-9247-bb680e5fe0c",    // 35 characters
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",  // 37 characters
      "67e5504-410b1-426f-9247-bb680e5fe0c8",   // hyphen moved
      "67e55044-10b1-426f-9247bb680e5fe0c8-",   // hyphen moved
      "67e55044110b1-426f-9247-bb680e5fe0c8",   // hyphen replaced
      "67e55044-10b1-426f-9247-bb680e5fe0cg",   // not hex
      "67e55044-10b1-426f-9247-+b680e5fe0c8",   // sign inside
      "67e5504410b1426f9247bb680e5fe0 8",       // blank inside
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",  // no trimming
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",  // unbalanced braces
      "67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "[67e55044-10b1-426f-9247-bb680e5fe0c8]",
      "{67e5504410b1426f9247bb680e5fe0c8}",               // braces need hyphens
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",        // urn needs hyphens
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",  // urn with braces
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",    // prefix is lowercase only
      "uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uuid::parse(text).has_value());
  }
}

// Version 4 makes the digit after the second hyphen 4 and the first digit of the fourth group one
// of 8, 9, a or b. All 64 calls must succeed, differ from each other and parse back to an equal
// Uuid.
TEST(UuidTest, NewV4HasVersionAndVariantBits) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = Uuid::new_v4();
    ASSERT_TRUE(uuid.has_value());
    const std::string text = uuid->to_string();
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_EQ(Uuid::parse(text), uuid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vrim_sdk
