/*
 * Tests the listener's subscription layer: the exact JSON text of REQ frames and their filters for
 * public channels and for gift wraps, which relay events each subscription name admits, and the
 * full set of checks an incoming event must pass. The tests build a configuration with the local
 * helper, sign events with the seeded test keys, and compare either exact JSON text or a yes/no
 * verdict. The last test sends every check through one public-key cache, so a key parsed for a
 * valid event is reused when later forged events arrive.
 */
#include "src/listener/subscriptions.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "json/writer.hpp"
#include "tests/listener/test_events.hpp"

namespace quarn {
namespace {

using test::keys_from_seed;
using test::signed_event;

// Builds a configuration from only what these tests vary, the channel ids and the kinds. Both
// vectors are moved in, and the expected filter text lists kinds in the order given here.
ListenerConfiguration configuration(std::vector<std::string> channels, std::vector<std::uint64_t> kinds) {
  ListenerConfiguration c;
  c.relay_url = "ws://127.0.0.1:1";
  c.private_key = "unused";
  c.channel_ids = std::move(channels);
  c.kinds = std::move(kinds);
  return c;
}

// A 64-digit lowercase hex public key used as the gift-wrap recipient. The expected text splices
// it into the "#p" array unchanged.
const std::string kUser = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// A REQ frame is an array of "REQ", the subscription name and one filter object. The filter's keys
// come out as "#h", "kinds", "since". "since" is left out for nullopt, but it is written for 0, as
// the escaped-id case shows.
TEST(Filters, ChannelFilterAndReqFrameTextExactly) {
  const auto config = configuration({"a", "b"}, {9, 40002, 45001, 45003});
  EXPECT_EQ(json::to_string(req_message("quarn-public:a", public_channel_filter(config, "a", std::nullopt))),
            R"(["REQ","quarn-public:a",{"#h":["a"],"kinds":[9,40002,45001,45003]}])");
  // The channel id passed to the filter fills "#h", not the subscription name. With 1000 given, a
  // trailing "since" key appears.
  EXPECT_EQ(json::to_string(req_message("quarn-public:b", public_channel_filter(config, "b", 1000))),
            R"(["REQ","quarn-public:b",{"#h":["b"],"kinds":[9,40002,45001,45003],"since":1000}])");
  // Unsigned integers of the full range, written as plain digits.
  EXPECT_EQ(
      json::to_string(public_channel_filter(configuration({"c"}, {9}), "c", std::numeric_limits<std::uint64_t>::max())),
      R"({"#h":["c"],"kinds":[9],"since":18446744073709551615})");
  // Channel ids go out as text, escaped like any JSON string.
  EXPECT_EQ(json::to_string(public_channel_filter(configuration({"x\"y"}, {9}), "x\"y", 0)),
            R"({"#h":["x\"y"],"kinds":[9],"since":0})");
}

// The gift-wrap filter names the user under "#p" and asks for kind 1059 only. As with the channel
// filter, "since" appears only when a value is given.
TEST(Filters, GiftWrapFilterAndReqFrameTextExactly) {
  EXPECT_EQ(json::to_string(req_message("quarn-dms", gift_wrap_filter(kUser, std::nullopt))),
            R"(["REQ","quarn-dms",{"#p":[")" + kUser + R"("],"kinds":[1059]}])");
  EXPECT_EQ(json::to_string(req_message("quarn-dms", gift_wrap_filter(kUser, 970))),
            R"(["REQ","quarn-dms",{"#p":[")" + kUser + R"("],"kinds":[1059],"since":970}])");
}

// The cases show two kinds of subscription name. One is exactly "quarn-dms". The other is
// "quarn-public:" followed by a configured channel id, compared byte for byte, which also has to
// equal the second element of some "h" tag. Only one prefix is stripped:
// "quarn-public:quarn-public:nested" is accepted because "quarn-public:nested" is itself a
// configured channel id.
TEST(AcceptsRelayEvent, ScopesEventsToTheirSubscription) {
  const auto config = configuration({"general", "quarn-public:nested"}, {9, 45001, 70000});
  const auto author = keys_from_seed(9);
  const std::string user = keys_from_seed(7).public_key_hex();
  // An upper-case copy of the user's key shows that the "p" tag is compared exactly and not
  // case-folded. The cast to unsigned char keeps std::toupper defined for every byte.
  std::string upper_user = user;
  for (char& ch : upper_user) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // Each row gives a subscription name, an event kind, its tags and the expected verdict. The name
  // is printed when a row fails.
  const struct {
    const char* name;
    std::string subscription;
    std::uint16_t kind;
    std::vector<nostr::EventTag> tags;
    bool accepted;
  } cases[] = {
      {"channel event", "quarn-public:general", 9, {{"h", "general"}}, true},
      {"h tag anywhere among others",
       "quarn-public:general",
       45001,
       {{"e", "x"}, {"h", "other"}, {"h", "general", "extra"}},
       true},
      {"kind not configured", "quarn-public:general", 40002, {{"h", "general"}}, false},
      {"h tag names another channel", "quarn-public:general", 9, {{"h", "other"}}, false},
      {"one-element h tag", "quarn-public:general", 9, {{"h"}}, false},
      {"tag name is not exactly h", "quarn-public:general", 9, {{"H", "general"}}, false},
      {"tag name with more letters", "quarn-public:general", 9, {{"hh", "general"}}, false},
      {"channel not configured", "quarn-public:elsewhere", 9, {{"h", "elsewhere"}}, false},
      {"channel compared exactly", "quarn-public:General", 9, {{"h", "General"}}, false},
      {"prefix alone", "quarn-public:", 9, {{"h", ""}}, false},
      {"channel id holding the prefix", "quarn-public:quarn-public:nested", 9, {{"h", "quarn-public:nested"}}, true},
      {"gift wrap on a channel subscription", "quarn-public:general", 1059, {{"h", "general"}}, false},
      {"unknown subscription", "other", 9, {{"h", "general"}}, false},
      {"gift wrap", "quarn-dms", 1059, {{"p", user}}, true},
      {"gift wrap p tag among others", "quarn-dms", 1059, {{"p", "someone"}, {"p", user, "relay"}}, true},
      {"gift wrap p tag in capitals", "quarn-dms", 1059, {{"p", upper_user}}, false},
      {"gift wrap without p tag", "quarn-dms", 1059, {{"h", "general"}}, false},
      {"wrong kind on dms", "quarn-dms", 9, {{"p", user}}, false},
      {"dms compared exactly", "quarn-dms ", 1059, {{"p", user}}, false},
  };
  // Every row is signed by the same author, with the same content and the same time. Only the
  // subscription, the kind and the tags differ between rows.
  for (const auto& c : cases) {
    const auto event = signed_event(author, c.kind, "x", c.tags, 1700000000);
    EXPECT_EQ(accepts_relay_event(config, user, c.subscription, event), c.accepted) << c.name;
  }
}

// relay_event_passes_checks has to reject an event when the id no longer matches the fields, when
// the signature fails, when the key is not a curve point, when the event is more than 300 seconds
// ahead of `at`, or when the event is outside the subscription's scope.
TEST(RelayEventChecks, DropsForgedFutureAndOutOfScopeEvents) {
  const auto config = configuration({"general"}, {9});
  const auto author = keys_from_seed(9);
  const std::string user = keys_from_seed(7).public_key_hex();
  const std::uint64_t now = 1'700'000'000;
  const auto valid = signed_event(author, 9, "hi", {{"h", "general"}}, now);
  const std::string sub = "quarn-public:general";
  // One cache for the whole test, as the listener keeps one per connection: a key seen
  // before must not let a forged event through.
  nostr::PublicKeyCache authors;
  // The lambda captures `authors` by reference, so every call shares and fills the same cache.
  const auto passes = [&](std::string_view subscription, const nostr::SignedEvent& event, std::uint64_t at) {
    return relay_event_passes_checks(config, user, subscription, event, at, authors);
  };

  EXPECT_TRUE(passes(sub, valid, now));

  // The signature still belongs to the old id, but the recomputed id no longer matches the changed
  // content.
  auto changed_content = valid;
  changed_content.content = "hi!";
  EXPECT_FALSE(passes(sub, changed_content, now));

  // Same id, signature made by another key.
  auto other_signer = valid;
  // The id still matches the event's fields, so only signature verification can reject this event.
  other_signer.sig = signed_event(keys_from_seed(11), 9, "hi", {{"h", "general"}}, now).sig;
  EXPECT_FALSE(passes(sub, other_signer, now));

  auto broken_sig = valid;
  // Flips one hex digit. An 'a' becomes 'b' and anything else becomes 'a', so the signature always
  // changes.
  broken_sig.sig[10] = broken_sig.sig[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(passes(sub, broken_sig, now));

  // A public key that is no curve point, with an id that matches it.
  auto bad_key = valid;
  bad_key.pubkey = std::string(64, 'f');
  // The id is recomputed for the bad key so that it matches. The rejection then has to come from
  // parsing the key, not from the id check.
  bad_key.id = nostr::compute_event_id(bad_key.pubkey, bad_key.created_at, bad_key.kind, bad_key.tags, bad_key.content);
  EXPECT_FALSE(passes(sub, bad_key, now));

  // The future bound is inclusive. With now = 1,700,000,000, created_at 1,700,000,300 passes and
  // 1,700,000,301 fails.
  const auto at_limit = signed_event(author, 9, "hi", {{"h", "general"}}, now + 300);
  const auto beyond = signed_event(author, 9, "hi", {{"h", "general"}}, now + 301);
  EXPECT_TRUE(passes(sub, at_limit, now));
  EXPECT_FALSE(passes(sub, beyond, now));
  // No lower bound: old events pass.
  EXPECT_TRUE(passes(sub, signed_event(author, 9, "x", {{"h", "general"}}, 0), now));

  // now + 300 saturates instead of wrapping around.
  const auto far_future = signed_event(author, 9, "hi", {{"h", "general"}}, std::numeric_limits<std::uint64_t>::max());
  // Here now + 300 would wrap to 199: (2^64 − 1 − 100) + 300 = 2^64 + 199. The limit saturates at
  // the maximum instead, so created_at = max passes.
  EXPECT_TRUE(passes(sub, far_future, std::numeric_limits<std::uint64_t>::max() - 100));
  EXPECT_FALSE(passes(sub, far_future, 1'700'000'000));

  // A correctly signed event still fails under a subscription for a channel that is not
  // configured.
  EXPECT_FALSE(passes("quarn-public:other", valid, now));
}

}  // namespace
}  // namespace quarn
