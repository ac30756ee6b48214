// --identity and --generate-identity end to end.
#include <gtest/gtest.h>

#include <regex>

#include "nostr/bech32.hpp"
#include "nostr/hex.hpp"
#include "tests/support/process.hpp"

namespace quarn::test {
namespace {

// A fixed key pair used only as data: for kKeyHex, --identity must print kPubkey.
constexpr std::string_view kKeyHex = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";
constexpr std::string_view kPubkey = "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";

// The exact line --identity prints: a single JSON object holding the pubkey, followed by a line
// feed.
std::string identity_line(std::string_view pubkey) { return "{\"pubkey\":\"" + std::string(pubkey) + "\"}\n"; }

// The accepted forms are: an object, upper-case hex, escaped white space around the key, a
// one-element array followed by blank lines, extra fields before the key, and the nsec encoding of
// the same bytes. All of them must give the same pubkey line, and the extra "ignored" argument has
// no effect.
TEST(IdentityMode, SameKeyInEveryAcceptedForm) {
  std::string upper(kKeyHex);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string forms[] = {
      "{\"private_key\":\"" + std::string(kKeyHex) + "\"}",
      "{\"private_key\":\"" + upper + "\"}",
      "{\"private_key\":\" \\n" + std::string(kKeyHex) + "\\t \"}",
      "[\"" + std::string(kKeyHex) + "\"]\n\n",
      "{\"other\":[1,{\"x\":null}],\"private_key\":\"" + std::string(kKeyHex) + "\"}",
      "{\"private_key\":\"" + nostr::encode_nsec(*nostr::hex_decode_fixed<32>(kKeyHex)) + "\"}",
  };
  for (const std::string& input : forms) {
    const RunResult r = run_tool({"--identity", "ignored"}, input);
    EXPECT_EQ(r.out, identity_line(kPubkey)) << input;
    EXPECT_EQ(r.status, 0);
  }
}

// The keys are too short, all zero, a malformed nsec and empty; each must give the same failed
// line and status 1.
TEST(IdentityMode, InvalidKeysFail) {
  for (const std::string& key :
       {std::string(63, 'a'), std::string(64, '0'), std::string("nsec1xyz"), std::string("")}) {
    const RunResult r = run_tool({"--identity"}, "{\"private_key\":\"" + key + "\"}");
    EXPECT_EQ(r.out, "{\"type\":\"state\",\"state\":\"failed\",\"message\":\"invalid private key\"}\n") << key;
    EXPECT_EQ(r.status, 1);
  }
}

// Two runs must give different private keys. Feeding the first key back to --identity must print
// the pubkey that the generate run printed, which ties the two modes together.
TEST(GenerateIdentity, PrintsFreshKeysThatRoundTrip) {
  const std::regex shape(R"re(\{"private_key":"([0-9a-f]{64})","pubkey":"([0-9a-f]{64})"\}\n)re");
  std::smatch first, second;
  const RunResult a = run_tool({"--generate-identity"}, "");
  const RunResult b = run_tool({"--generate-identity"}, "");
  ASSERT_TRUE(std::regex_match(a.out, first, shape)) << a.out;
  ASSERT_TRUE(std::regex_match(b.out, second, shape)) << b.out;
  EXPECT_EQ(a.status, 0);
  EXPECT_NE(first[1].str(), second[1].str());

  const RunResult back = run_tool({"--identity"}, "{\"private_key\":\"" + first[1].str() + "\"}");
  EXPECT_EQ(back.out, identity_line(first[2].str()));
}

// The Process is neither written to nor closed, so a mode that read its input would block and miss
// the 10-second read.
TEST(GenerateIdentity, DoesNotWaitForInput) {
  Process process(tool_path(), {"--generate-identity"});
  // Standard input stays open; the mode must finish anyway.
  const auto line = process.read_line(std::chrono::seconds(10));
  ASSERT_TRUE(line);
  EXPECT_EQ(process.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace quarn::test
