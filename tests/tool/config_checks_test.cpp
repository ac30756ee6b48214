/*
 * Checks the listener configuration rules directly, without starting the binary. The tests mirror
 * the order the checks run in: text trimming and ID-list cleanup first, then normalization of a
 * whole configuration and the first check that rejects it. Auth-tag parsing and the derivation of
 * a public key from a private key are tested on their own. Each failure is compared by its
 * displayed message, which is the same text the binary prints in its failed line.
 */
#include <gtest/gtest.h>

#include "src/config_checks.hpp"

namespace quarn {
namespace {

// Secret key 1 (the generator point): a fixed, public test value.
constexpr std::string_view kKeyOneHex = "0000000000000000000000000000000000000000000000000000000000000001";
// The public key that public_key_hex must return for kKeyOneHex, in lower-case hex.
constexpr std::string_view kPubkeyOfKeyOne = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// A configuration that passes every check; each test changes only the fields it is about, so any
// failure comes from that change.
ListenerConfiguration valid_configuration() {
  ListenerConfiguration c;
  c.relay_url = "wss://relay.example";
  c.private_key = std::string(kKeyOneHex);
  c.kinds = {9};
  return c;
}

// Trimming uses the Unicode White_Space property, so multibyte spaces at either end go too, while
// U+200B is kept; all-space and empty input both give an empty string.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t\n a b \r\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not White_Space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

// Trace: " a","a","","b ","A","b" trims to a,a,"",b,A,b; dropping the empty entry and later
// repeats leaves a,b,A. The comparison is case-sensitive, so "A" stays.
TEST(NormalizeIdList, TrimsDropsEmptyAndRepeatsKeepsFirstOrder) {
  EXPECT_EQ(normalize_id_list({" a", "a", "", "b ", "A", "b"}), (std::vector<std::string>{"a", "b", "A"}));
  EXPECT_TRUE(normalize_id_list({}).empty());
}

// Kinds come back sorted without repeats: {45001, 9, 9} becomes {9, 45001}. An auth tag that trims
// to nothing becomes absent, while " [1] " only loses its spaces; normalization accepts "[1]" as
// text without rejecting it.
TEST(NormalizeListenerConfiguration, NormalizesBeforeChecking) {
  ListenerConfiguration c = valid_configuration();
  c.relay_url = "  wss://relay.example\n";
  c.private_key = " " + c.private_key + " ";
  c.auth_tag = "  ";
  c.channel_ids = {" a", "a", "", "b "};
  c.kinds = {45001, 9, 9};
  c.since = 7;
  ASSERT_TRUE(normalize_listener_configuration(c));
  EXPECT_EQ(c.relay_url, "wss://relay.example");
  EXPECT_EQ(c.private_key, kKeyOneHex);
  EXPECT_FALSE(c.auth_tag);
  EXPECT_EQ(c.channel_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.kinds, (std::vector<std::uint64_t>{9, 45001}));
  EXPECT_EQ(c.since, 7u);

  ListenerConfiguration t = valid_configuration();
  t.auth_tag = " [1] ";
  ASSERT_TRUE(normalize_listener_configuration(t));
  EXPECT_EQ(t.auth_tag, "[1]");
}

TEST(NormalizeListenerConfiguration, FirstFailingCheckDecides) {
  struct Case {
    std::string relay_url;
    std::string private_key;
    std::vector<std::uint64_t> kinds;
    std::string message;
  };
  const Case cases[] = {
      {"http://x", "", {}, "invalid configuration: relay_url must use ws:// or wss://"},
      {"WSS://x", "k", {9}, "invalid configuration: relay_url must use ws:// or wss://"},
      {"ws:/x", "k", {9}, "invalid configuration: relay_url must use ws:// or wss://"},
      {"ws://x", "  ", {}, "invalid private key"},
      {"ws://x", "k", {}, "invalid configuration: at least one public event kind is required"},
      {"wss://x", "k", {9, 1059}, "invalid configuration: gift wraps use the separate identity-scoped subscription"},
  };
  for (const Case& c : cases) {
    ListenerConfiguration configuration = valid_configuration();
    configuration.relay_url = c.relay_url;
    configuration.private_key = c.private_key;
    configuration.kinds = c.kinds;
    const auto result = normalize_listener_configuration(configuration);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().display(), c.message);
  }
}

// An absent tag gives success holding an empty optional. Every malformed text, empty included,
// gets the same fixed message and never the parser's own text. A well-formed tag keeps its
// elements in order.
TEST(ParseOptionalAuthTag, AbsentStaysAbsentAndFailuresHideTheParserText) {
  const auto absent = parse_optional_auth_tag(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  for (const std::string text : {"", "[]", "{\"a\":1}", "[\"auth\",\"x\",\"\",\"y\"]", "not json"}) {
    const auto result = parse_optional_auth_tag(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().display(), "invalid auth tag: owner attestation could not be parsed");
  }

  const std::string good =
      "[\"auth\",\"" + std::string(kPubkeyOfKeyOne) + "\",\"kind=1\",\"" + std::string(128, 'a') + "\"]";
  const auto parsed = parse_optional_auth_tag(good);
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ((**parsed)[0], "auth");
  EXPECT_EQ((**parsed)[2], "kind=1");
}

// A key is accepted after trimming and in either hex case. Rejected keys are the wrong length (63
// or 65 digits), zero, the group order and above, an npub string and the empty string, all with
// the single message "invalid private key".
TEST(PublicKeyHex, AcceptsTrimmedHexInEitherCaseAndRejectsBadKeys) {
  std::string upper(kKeyOneHex);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& key : {std::string(kKeyOneHex), " \n" + std::string(kKeyOneHex) + "\t", upper}) {
    const auto pubkey = public_key_hex(key);
    ASSERT_TRUE(pubkey) << key;
    EXPECT_EQ(*pubkey, kPubkeyOfKeyOne);
  }
  const std::string bad[] = {
      std::string(63, '1'),
      std::string(65, '1'),
      std::string(64, '0'),
      "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // the group order
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "npub1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
      "",
  };
  for (const std::string& key : bad) {
    const auto result = public_key_hex(key);
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().display(), "invalid private key");
  }
}

}  // namespace
}  // namespace quarn
