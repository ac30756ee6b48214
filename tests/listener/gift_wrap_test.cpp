/*
 * Exercises unwrap_direct_message on gift wraps built by the test helpers: a wrap encrypted to a
 * key, holding a seal signed by the sender, which holds the rumor. The fixture fixes three seeded
 * identities and renders a successful unwrap through json::to_string. Results therefore compare as
 * sorted, compact JSON, and every refusal shows up as nullopt.
 */
#include "src/listener/gift_wrap.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "tests/listener/test_events.hpp"
#include "tests/support/nip44_encrypt.hpp"

namespace quarn {
namespace {

using namespace test;

class GiftWrapTest : public ::testing::Test {
protected:
  nostr::IdentityKeys user = keys_from_seed(7);
  nostr::IdentityKeys sender = keys_from_seed(9);
  nostr::IdentityKeys stranger = keys_from_seed(11);

  // Authored by the sender and tagged with the user. The other fields come from RumorSpec's
  // defaults, which expected_json assumes to be content hello, created_at 1700000000 and kind 14.
  RumorSpec rumor() const {
    RumorSpec r;
    r.pubkey = sender.public_key_hex();
    r.tags = {{"p", user.public_key_hex()}};
    return r;
  }
  std::string expected_json(const std::string& id, const std::string& pubkey) const {
    return R"({"content":"hello","created_at":1700000000,"id":")" + id + R"(","kind":14,"pubkey":")" + pubkey +
           R"(","tags":[["p",")" + user.public_key_hex() + R"("]]})";
  }
  // Opens the wrap with the user's keys; nullopt on refusal, otherwise the rumor as compact JSON.
  std::optional<std::string> unwrap(const nostr::SignedEvent& wrap) const {
    auto value = unwrap_direct_message(user, wrap);
    if (!value) return std::nullopt;
    return json::to_string(*value);
  }
};

TEST_F(GiftWrapTest, RumorWithoutIdTakesTheWrapsId) {
  // The rumor carries no id, so the result takes the outer wrap's id.
  const auto wrap = make_direct_message(sender, user, rumor());
  EXPECT_EQ(unwrap(wrap), expected_json(wrap.id, sender.public_key_hex()));
}

TEST_F(GiftWrapTest, RumorIdIsForwardedUncheckedAndNullIdFallsBack) {
  auto spec = rumor();
  // The id is passed through exactly as given.
  spec.id = std::string(64, 'a');  // not the hash of the rumor
  const auto wrap = make_direct_message(sender, user, spec);
  EXPECT_EQ(unwrap(wrap), expected_json(std::string(64, 'a'), sender.public_key_hex()));

  // An explicit null id counts as absent.
  std::string text = rumor_json(rumor());
  // Inserted right after the opening brace, so the null id becomes the rumor's first member.
  text.insert(1, R"("id":null,)");
  // Built layer by layer, because make_direct_message takes a RumorSpec, not this edited text.
  const auto seal = make_seal(sender, user.public_key(), text);
  const auto null_wrap = make_wrap(event_json(seal), user.public_key(), user.public_key_hex());
  EXPECT_EQ(unwrap(null_wrap), expected_json(null_wrap.id, sender.public_key_hex()));
}

TEST_F(GiftWrapTest, SealKindIsNotExamined) {
  // The trailing 1 passed to make_seal is the seal kind this test varies; unwrapping still
  // succeeds.
  const auto seal = make_seal(sender, user.public_key(), rumor_json(rumor()), 1);
  const auto wrap = make_wrap(event_json(seal), user.public_key(), user.public_key_hex());
  EXPECT_EQ(unwrap(wrap), expected_json(wrap.id, sender.public_key_hex()));
}

TEST_F(GiftWrapTest, RumorByAnotherAuthorThanTheSealIsRefused) {
  auto spec = rumor();
  // The seal is signed by the sender, but the rumor claims the stranger's pubkey.
  spec.pubkey = stranger.public_key_hex();
  EXPECT_EQ(unwrap(make_direct_message(sender, user, spec)), std::nullopt);
}

TEST_F(GiftWrapTest, BrokenSealsAreRefused) {
  const auto seal = make_seal(sender, user.public_key(), rumor_json(rumor()));

  auto bad_sig = seal;
  // Swaps the first signature character between '0' and '1', so it always changes and stays hex.
  bad_sig.sig[0] = bad_sig.sig[0] == '0' ? '1' : '0';
  EXPECT_EQ(unwrap(make_wrap(event_json(bad_sig), user.public_key(), user.public_key_hex())), std::nullopt);

  // Content changed after signing: the id no longer matches.
  auto bad_id = make_seal(sender, user.public_key(), rumor_json(rumor()));
  // bad_id keeps its own id and signature but carries the first seal's content.
  bad_id.content = seal.content;
  EXPECT_EQ(unwrap(make_wrap(event_json(bad_id), user.public_key(), user.public_key_hex())), std::nullopt);

  // A seal that is not an event at all.
  EXPECT_EQ(unwrap(make_wrap(R"({"hello":"world"})", user.public_key(), user.public_key_hex())), std::nullopt);
  EXPECT_EQ(unwrap(make_wrap("not json", user.public_key(), user.public_key_hex())), std::nullopt);
}

TEST_F(GiftWrapTest, LayersEncryptedToAnotherKeyAreRefused) {
  // The wrap names the user in its p tag but is encrypted to someone else.
  const auto seal = make_seal(sender, user.public_key(), rumor_json(rumor()));
  // The p tag names the user, but only the stranger's key could open this layer.
  EXPECT_EQ(unwrap(make_wrap(event_json(seal), stranger.public_key(), user.public_key_hex())), std::nullopt);

  // The wrap opens, but the seal's content is encrypted to someone else.
  const auto foreign_seal = make_seal(sender, stranger.public_key(), rumor_json(rumor()));
  EXPECT_EQ(unwrap(make_wrap(event_json(foreign_seal), user.public_key(), user.public_key_hex())), std::nullopt);
}

TEST_F(GiftWrapTest, UnreadableRumorAndWrongKindAreRefused) {
  // A rumor object with only content cannot be read as a rumor.
  const auto seal = make_seal(sender, user.public_key(), R"({"content":"no other fields"})");
  EXPECT_EQ(unwrap(make_wrap(event_json(seal), user.public_key(), user.public_key_hex())), std::nullopt);

  auto wrap = make_direct_message(sender, user, rumor());
  // Altering the wrap's kind after it was built is enough for refusal.
  wrap.kind = 4;
  EXPECT_EQ(unwrap(wrap), std::nullopt);

  auto garbled = make_direct_message(sender, user, rumor());
  // Content replaced with a string that does not open as a payload is refused.
  garbled.content = "AgAA";
  EXPECT_EQ(unwrap(garbled), std::nullopt);
}

}  // namespace
}  // namespace quarn
