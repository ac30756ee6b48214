// build_auth_event: the relay tag value rules and the signed event itself.
#include <gtest/gtest.h>

#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "nostr/platform.hpp"
#include "ws-client/message.hpp"

namespace {

using namespace vrim_ws_client;

// Builds the same identity on every call from a fixed secret key, so every test signs with one
// known pubkey. The two dereferences assume that parsing and key derivation both succeed.
nostr::IdentityKeys test_keys() {
  auto secret = nostr::parse_secret_key("b7e200be023d6c97e7e8f602a621915d455948d5b475ab4191cd9ebb7bc7374a");
  return *nostr::IdentityKeys::from_secret(*secret);
}

TEST(RelayTagValue, Table) {
  struct Case {
    std::string url;
    std::string expected;  // the value, or "error: <display>"
  };
  // Taken together the rows show the rules. The scheme and host are lowercased, and the scheme's
  // default port (443 for wss, 80 for ws) is dropped. A query with no path gains "/" before "?".
  // Otherwise the path, including any trailing or doubled slash, is kept as written. Only ws and
  // wss pass, so https and http fail.
  const std::vector<Case> cases = {
      {"wss://relay.example.com", "wss://relay.example.com"},
      {"wss://relay.example.com/", "wss://relay.example.com/"},
      {"wss://relay.example.com/path", "wss://relay.example.com/path"},
      {"wss://relay.example.com/path/", "wss://relay.example.com/path/"},
      {"wss://relay.example.com/path//", "wss://relay.example.com/path//"},
      {"WSS://Relay.Example.COM:443", "wss://relay.example.com"},
      {"wss://relay.example.com:443/", "wss://relay.example.com/"},
      {"ws://relay.example.com:80", "ws://relay.example.com"},
      {"ws://relay.example.com:8080", "ws://relay.example.com:8080"},
      {"wss://relay.example.com?x=1", "wss://relay.example.com/?x=1"},
      {"wss://relay.example.com/a?b/", "wss://relay.example.com/a?b/"},
      // Trailing spaces are dropped by the parser, so the text does not "end with /".
      {"wss://relay.example.com/path/ ", "wss://relay.example.com/path"},
      {"wss://relay.example.com/?next=wss://other", "error: URL parse error: Multiple scheme separators"},
      {"wss://wss://relay.example.com", "error: URL parse error: Multiple scheme separators"},
      {"https://relay.example.com", "error: URL parse error: Unsupported scheme"},
      {"http://relay.example.com/", "error: URL parse error: Unsupported scheme"},
      {"wss://", "error: URL parse error: empty host"},
      {"wss://relay.example.com:70000", "error: URL parse error: invalid port number"},
      {"relay.example.com", "error: URL parse error: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto r = relay_tag_value(c.url);
    // Folds success and failure into one string so that a single expected column covers both. The
    // URL is streamed into the failure message, so a failing row names its input.
    EXPECT_EQ(r ? *r : "error: " + r.error().display(), c.expected) << c.url;
  }
}

TEST(BuildAuthEvent, SignsTheChallengeAndRelayTags) {
  const auto keys = test_keys();
  // Read before the event is built, so created_at must lie between this value and a second
  // unix_now read after the build.
  const std::uint64_t before = nostr::unix_now();
  // A null attestation pointer means the event carries only the challenge and relay tags.
  auto e = build_auth_event("chal-1", "WSS://Relay.Example.COM:443", keys, nullptr);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->kind, 22242);
  EXPECT_EQ(e->content, "");
  EXPECT_EQ(e->pubkey, keys.public_key_hex());
  EXPECT_GE(e->created_at, before);
  EXPECT_LE(e->created_at, nostr::unix_now());
  // The challenge tag comes first, then the relay tag. The relay URL is normalised exactly as in
  // the table: scheme and host lowercased and port 443 dropped.
  EXPECT_EQ(e->tags, (std::vector<nostr::EventTag>{{"challenge", "chal-1"}, {"relay", "wss://relay.example.com"}}));
  EXPECT_TRUE(nostr::verify_event(*e));
}

TEST(BuildAuthEvent, EmptyChallengeAndAttestationTagThird) {
  const auto keys = test_keys();
  // The attestation tag is passed through untouched and lands third, after challenge and relay.
  const nostr::EventTag attestation = {"auth", std::string(64, 'f'), "kind=22242", std::string(128, 'e')};
  // An empty challenge is not refused; it is signed as an empty tag value.
  auto e = build_auth_event("", "wss://relay.example.com/", keys, &attestation);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->tags,
            (std::vector<nostr::EventTag>{{"challenge", ""}, {"relay", "wss://relay.example.com/"}, attestation}));
  EXPECT_TRUE(nostr::verify_event(*e));
}

TEST(BuildAuthEvent, UrlFailuresComeFirst) {
  const auto keys = test_keys();
  // An unusable relay URL fails the whole build with UrlParse, and its display is the same as
  // relay_tag_value's for that URL.
  auto e = build_auth_event("c", "https://relay.example.com", keys, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), WsClientError::Kind::UrlParse);
  EXPECT_EQ(e.error().display(), "URL parse error: Unsupported scheme");
}

}  // namespace
