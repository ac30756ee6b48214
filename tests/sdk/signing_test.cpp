// Builders leave the signer's own mention in the draft; signing drops it.
#include <gtest/gtest.h>

#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "sdk/builders.hpp"

namespace vrim_sdk {
namespace {

// The own key is given in uppercase: build_message lowercases it into a "p" tag and keeps it,
// along with the duplicate extra tags, while sign_event removes only the "p" tag equal to the
// signer's own key, leaving the other mention and both "x" tags.
TEST(SigningTest, OwnMentionIsDroppedOnlyWhenSigned) {
  nostr::SecretKey secret;
  // A fixed secret gives the same identity on every run.
  secret.value().fill(0x01);
  auto keys = nostr::IdentityKeys::from_secret(secret);
  ASSERT_TRUE(keys.has_value());
  const std::string own = keys->public_key_hex();
  const std::string other(64, 'b');

  std::string own_upper = own;
  for (char& c : own_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::vector<std::string> mentions = {own_upper, other};
  const std::vector<std::vector<std::string>> extra = {{"x", "1"}, {"x", "1"}};
  auto draft =
      build_message(*Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), "hi", std::nullopt, mentions, false, extra);
  ASSERT_TRUE(draft.has_value());
  const std::vector<nostr::EventTag> draft_tags = {
      {"h", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}, {"p", own}, {"p", other}, {"x", "1"}, {"x", "1"}};
  EXPECT_EQ(draft->tags, draft_tags);

  auto signed_event = nostr::sign_event(*draft, *keys, 1700000000);
  ASSERT_TRUE(signed_event.has_value()) << signed_event.error();
  const std::vector<nostr::EventTag> signed_tags = {
      {"h", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}, {"p", other}, {"x", "1"}, {"x", "1"}};
  EXPECT_EQ(signed_event->tags, signed_tags);
  // The signed event keeps kind 9 and carries a signature that verify_event accepts over the
  // reduced tag list.
  EXPECT_EQ(signed_event->kind, 9);
  EXPECT_TRUE(nostr::verify_event(*signed_event));
}

}  // namespace
}  // namespace vrim_sdk
