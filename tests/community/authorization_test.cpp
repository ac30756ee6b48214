// NIP-98 and Blossom Authorization values, decoded and checked field by field.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "json/reader.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "nostr/platform.hpp"
#include "sdk/uuid.hpp"
#include "src/community/authorization.hpp"

namespace quarn {
namespace {

// Largest `std::uint64_t`, used below to push `blossom_expiration` to its saturation point.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Generates one identity per process, held in a function-local static, and hands each caller a
// copy, so every test here signs with the same public key.
nostr::IdentityKeys test_keys() {
  static const auto keys = nostr::IdentityKeys::generate();
  return keys->copy();
}

std::string after_prefix(const std::string& value) {
  // On a missing `Nostr ` scheme the check fails, but the first six characters are still dropped.
  EXPECT_TRUE(value.starts_with("Nostr ")) << value;
  return value.substr(6);
}

// Decodes with the standard alphabet, padding required.
nostr::SignedEvent decode_standard(const std::string& value) {
  const std::string text = after_prefix(value);
  // A `-` or `_` here would mean the URL-safe alphabet leaked into a standard-alphabet value.
  EXPECT_EQ(text.find_first_of("-_"), std::string::npos);
  const auto bytes = nostr::base64_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  const std::string json(bytes->begin(), bytes->end());
  // Fixed key order, not sorted.
  EXPECT_TRUE(json.starts_with("{\"id\":\"")) << json;
  // Parsing and re-serialising must reproduce the decoded text byte for byte, so any difference in
  // white space, escaping or key order fails here.
  EXPECT_EQ(json, nostr::event_to_ordered_json(*nostr::event_from_json(json)));
  return *nostr::event_from_json(json);
}

// Decodes with the URL-safe alphabet, no padding allowed.
nostr::SignedEvent decode_url_safe(const std::string& value) {
  std::string text = after_prefix(value);
  // The value must use only the URL-safe alphabet and carry no `=` padding at all.
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
  // The value is mapped back to the standard alphabet and its padding restored so the standard
  // decoder can read it; for example, a 10-character text gains two `=` to reach 12.
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  const auto bytes = nostr::base64_decode(text);
  EXPECT_TRUE(bytes.has_value());
  const std::string json(bytes->begin(), bytes->end());
  EXPECT_TRUE(json.starts_with("{\"id\":\"")) << json;
  return *nostr::event_from_json(json);
}

// True only for 36 characters with dashes at exactly 8, 13, 18 and 23, lowercase hex everywhere
// else, `4` at index 14 and one of `89ab` at index 19; an uppercase digit fails.
bool is_lowercase_v4_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// The value must decode to a verifiable kind 27235 event with empty content and exactly four tags
// in the order `u`, `method`, `nonce` and `payload`.
TEST(Nip98Authorization, DecodesToTheSignedRequestEvent) {
  const auto keys = test_keys();
  const std::string url = "https://relay.example.com/base/events";
  // The body holds non-ASCII bytes, so the payload tag is checked against the hash of the raw
  // bytes.
  const std::string body = "{\"id\":\"x\",\"content\":\"h\xc3\xa9\"}";
  const std::uint64_t before = nostr::unix_now();
  auto value = nip98_authorization(keys, "POST", url, body);
  ASSERT_TRUE(value.has_value());
  const auto event = decode_standard(*value);

  EXPECT_TRUE(nostr::verify_event(event));
  EXPECT_EQ(event.kind, 27235);
  EXPECT_EQ(event.content, "");
  EXPECT_EQ(event.pubkey, keys.public_key_hex());
  // The clock is read once before signing and once after, so `created_at` must fall between the
  // two readings.
  EXPECT_GE(event.created_at, before);
  EXPECT_LE(event.created_at, nostr::unix_now());
  ASSERT_EQ(event.tags.size(), 4u);
  EXPECT_EQ(event.tags[0], (nostr::EventTag{"u", url}));
  EXPECT_EQ(event.tags[1], (nostr::EventTag{"method", "POST"}));
  ASSERT_EQ(event.tags[2].size(), 2u);
  EXPECT_EQ(event.tags[2][0], "nonce");
  EXPECT_TRUE(is_lowercase_v4_uuid(std::string(event.tags[2][1]))) << event.tags[2][1];
  // The payload is the lowercase hex SHA-256 of the exact body passed in.
  EXPECT_EQ(event.tags[3], (nostr::EventTag{"payload", nostr::hex_lower(nostr::sha256(body))}));
}

// The first two bodies are checked against fixed digests and the last two against computed ones,
// covering an embedded NUL byte (a length of 3, not 1) and a 1 MiB body.
TEST(Nip98Authorization, PayloadCoversExactlyTheBytesGiven) {
  const auto keys = test_keys();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), nostr::hex_lower(nostr::sha256(std::string_view("a\0b", 3)))},
      {std::string(1 << 20, 'z'), nostr::hex_lower(nostr::sha256(std::string(1 << 20, 'z')))},
  };
  for (const auto& [body, digest] : cases) {
    const auto event = decode_standard(*nip98_authorization(keys, "POST", "http://h/events", body));
    EXPECT_EQ(event.tags[3], (nostr::EventTag{"payload", digest})) << body.size();
  }
}

TEST(Nip98Authorization, UrlAndMethodGoInAsGiven) {
  const auto keys = test_keys();
  // Not parsed or re-serialised: the text the caller hands to the client.
  const std::string url = "HTTP://Relay.Example.com:80//x/../events?q=1";
  const auto event = decode_standard(*nip98_authorization(keys, "PUT", url, "{}"));
  EXPECT_EQ(event.tags[0], (nostr::EventTag{"u", url}));
  EXPECT_EQ(event.tags[1], (nostr::EventTag{"method", "PUT"}));
}

// Twenty values for the same request share `u` and `payload`, but a set size of 20 proves that no
// nonce repeats.
TEST(Nip98Authorization, EveryValueHasAFreshNonce) {
  const auto keys = test_keys();
  std::set<std::string> nonces;
  for (int i = 0; i < 20; ++i) {
    const auto event = decode_standard(*nip98_authorization(keys, "POST", "http://h/events", "{}"));
    EXPECT_EQ(event.tags[0][1], "http://h/events");
    EXPECT_EQ(event.tags[3][1], nostr::hex_lower(nostr::sha256(std::string_view("{}"))));
    nonces.insert(std::string(event.tags[2][1]));
  }
  EXPECT_EQ(nonces.size(), 20u);
}

// The upload event is kind 24242 with content `Upload file` and tags `t`, `x`, `expiration` and
// `server`, in that order.
TEST(BlossomAuthorization, DecodesToTheSignedUploadEvent) {
  const auto keys = test_keys();
  const std::string sha = nostr::hex_lower(nostr::sha256(std::string_view("file bytes")));
  const std::uint64_t now = nostr::unix_now();
  auto value = blossom_upload_authorization(keys, "https://relay.example.com:8443/community", sha);
  ASSERT_TRUE(value.has_value()) << value.error().display();
  const auto event = decode_url_safe(*value);

  EXPECT_TRUE(nostr::verify_event(event));
  EXPECT_EQ(event.kind, 24242);
  EXPECT_EQ(event.content, "Upload file");
  EXPECT_EQ(event.pubkey, keys.public_key_hex());
  ASSERT_EQ(event.tags.size(), 4u);
  EXPECT_EQ(event.tags[0], (nostr::EventTag{"t", "upload"}));
  EXPECT_EQ(event.tags[1], (nostr::EventTag{"x", sha}));
  ASSERT_EQ(event.tags[2].size(), 2u);
  EXPECT_EQ(event.tags[2][0], "expiration");
  const std::uint64_t expiration = std::stoull(std::string(event.tags[2][1]));
  // Round-tripping through `to_string` rejects a leading zero, a sign or white space that `stoull`
  // would otherwise accept.
  EXPECT_EQ(event.tags[2][1], std::to_string(expiration));
  // Expiration is 3600 seconds after signing, bounded by clock readings taken before and after the
  // call.
  EXPECT_GE(expiration, now + 3600);
  EXPECT_LE(expiration, nostr::unix_now() + 3600);
  // The server tag keeps the port and drops the path of the relay base.
  EXPECT_EQ(event.tags[3], (nostr::EventTag{"server", "relay.example.com:8443"}));
}

TEST(BlossomAuthorization, NeverPadsWhateverTheLength) {
  const auto keys = test_keys();
  // Authorities of successive lengths move the JSON length through every remainder mod 3.
  for (const std::string host : {"a", "ab", "abc", "abcd", "abcde", "abcdef"}) {
    auto value = blossom_upload_authorization(keys, "http://" + host, "00");
    ASSERT_TRUE(value.has_value());
    const auto event = decode_url_safe(*value);
    EXPECT_EQ(event.tags[3][1], host);
  }
}

TEST(BlossomAuthorization, ExpirationAtTheClockEdges) {
  // One hour is added, saturating at `kMax`: `kMax - 3601` gives `kMax - 1`, `kMax - 3600` reaches
  // `kMax` exactly, and anything larger stays at `kMax`.
  EXPECT_EQ(blossom_expiration(0), 3600u);
  EXPECT_EQ(blossom_expiration(1700000000), 1700003600u);
  EXPECT_EQ(blossom_expiration(kMax - 3601), kMax - 1);
  EXPECT_EQ(blossom_expiration(kMax - 3600), kMax);
  EXPECT_EQ(blossom_expiration(kMax - 3599), kMax);
  EXPECT_EQ(blossom_expiration(kMax), kMax);

  const auto keys = test_keys();
  // The `_at` form takes the clock explicitly; `kMax - 10` saturates, so the tag holds the full
  // decimal of 2^64−1.
  const auto saturated = decode_url_safe(*blossom_upload_authorization_at(keys, "http://h", "ab", kMax - 10));
  EXPECT_EQ(saturated.tags[2][1], "18446744073709551615");
  // The platform clock reads 0 before the epoch.
  const auto early = decode_url_safe(*blossom_upload_authorization_at(keys, "http://h", "ab", 0));
  EXPECT_EQ(early.tags[2][1], "3600");
}

TEST(BlossomAuthorization, ServerAuthority) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://relay.example.com:8443/base/path", "relay.example.com:8443"},
      {"https://relay.example.com", "relay.example.com"},
      {"http://Relay.EXAMPLE.com/", "Relay.EXAMPLE.com"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"x://host?q=1/y", "host?q=1"},
      {"http://a://b/c", "a:"},
  };
  for (const auto& [base, authority] : accepted) {
    auto result = relay_authority(base);
    ASSERT_TRUE(result.has_value()) << base;
    EXPECT_EQ(*result, authority);
  }
  // A base without `://` is an invalid URL, while an empty authority or one containing `@` is an
  // invalid authority.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"relay.example.com", "invalid configuration: invalid relay URL"},
      {"https:/relay.example.com", "invalid configuration: invalid relay URL"},
      {"https://", "invalid configuration: invalid relay authority"},
      {"https:///path", "invalid configuration: invalid relay authority"},
      {"https://user@relay.example.com", "invalid configuration: invalid relay authority"},
      {"https://user:pw@relay.example.com/x", "invalid configuration: invalid relay authority"},
  };
  const auto keys = test_keys();
  // Refusals are checked through the full authorization call, so both the error kind and its
  // display text come from it.
  for (const auto& [base, text] : refused) {
    auto value = blossom_upload_authorization(keys, base, "ab");
    ASSERT_FALSE(value.has_value()) << base;
    EXPECT_EQ(value.error().kind(), ToolError::Kind::InvalidConfiguration);
    EXPECT_EQ(value.error().display(), text);
  }
}

}  // namespace
}  // namespace quarn
