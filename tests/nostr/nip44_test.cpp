/*
 * Tests NIP-44 version 2 against a JSON vector file: conversation-key derivation, message-key
 * expansion, padded lengths, decryption of every valid payload and refusal of invalid ones. The v2
 * and list helpers walk the parsed file by group and name. The Nip44Tamper fixture encrypts with a
 * fixed key and nonce through the test-only encryptor. Its reseal helper builds payloads from
 * altered padded plaintexts with a correct MAC, so padding and UTF-8 checks can be reached past
 * the MAC check.
 */
#include <gtest/gtest.h>

#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"
#include "nostr/nip44.hpp"
#include "test_data.hpp"
#include "tests/support/nip44_encrypt.hpp"

namespace {

using nostr::hex_lower;
using quarn::test::str;

const json::Object& v2(const char* group) {
  // Parsed once on first use and shared by all tests; lookups go through v2 and then the named
  // group, valid or invalid.
  static const json::Value vectors = *json::parse(quarn::test::read_data_file("nip44.vectors.json"));
  return *vectors.as_object()->at("v2").as_object()->at(group).as_object();
}
const json::Array& list(const char* group, const char* name) { return *v2(group).at(name).as_array(); }

std::array<std::uint8_t, 32> b32(const std::string& hex) { return *nostr::hex_decode_fixed<32>(hex); }

// The derived key as plain bytes, to compare with the vectors.
std::optional<std::array<std::uint8_t, 32>> conversation_key(const nostr::SecretKey& secret,
                                                             std::span<const std::uint8_t, 32> pubkey) {
  const auto key = nostr::nip44_conversation_key(secret, pubkey);
  if (!key) return std::nullopt;
  return key->value();
}

TEST(Nip44, ConversationKeys) {
  for (const auto& v : list("valid", "get_conversation_key")) {
    // Only sec1 with pub2 is checked here; DecryptsEveryValidVector checks both directions.
    const auto key = conversation_key(nostr::SecretKey{b32(str(v, "sec1"))}, b32(str(v, "pub2")));
    ASSERT_TRUE(key) << str(v, "sec1");
    EXPECT_EQ(hex_lower(*key), str(v, "conversation_key"));
  }
}

TEST(Nip44, InvalidConversationKeys) {
  for (const auto& v : list("invalid", "get_conversation_key")) {
    const auto sec = b32(str(v, "sec1"));
    // Each vector's note is printed so a failing entry can be identified.
    EXPECT_FALSE(nostr::nip44_conversation_key(nostr::SecretKey{sec}, b32(str(v, "pub2")))) << str(v, "note");
  }
}

TEST(Nip44, MessageKeys) {
  const auto& mk = *v2("valid").at("get_message_keys").as_object();
  const auto conversation_key = b32(*mk.at("conversation_key").as_string());
  for (const auto& k : *mk.at("keys").as_array()) {
    // One conversation key serves all entries; only the nonce changes.
    const auto keys = nostr::nip44_message_keys(conversation_key, b32(str(k, "nonce")));
    ASSERT_TRUE(keys);
    EXPECT_EQ(hex_lower(keys->value().chacha_key), str(k, "chacha_key"));
    EXPECT_EQ(hex_lower(keys->value().chacha_nonce), str(k, "chacha_nonce"));
    EXPECT_EQ(hex_lower(keys->value().hmac_key), str(k, "hmac_key"));
  }
}

TEST(Nip44, PaddedLengths) {
  for (const auto& v : list("valid", "calc_padded_len")) {
    const auto& pair = *v.as_array();
    // Each entry is a pair: unpadded length, then expected padded length.
    EXPECT_EQ(nostr::nip44_calc_padded_len(pair[0].as_number()->as_u64()), pair[1].as_number()->as_u64())
        << pair[0].as_number()->as_u64();
  }
}

TEST(Nip44, DecryptsEveryValidVector) {
  for (const auto& v : list("valid", "encrypt_decrypt")) {
    SCOPED_TRACE(str(v, "plaintext").substr(0, 40));
    const nostr::SecretKey sec1{b32(str(v, "sec1"))};
    const nostr::SecretKey sec2{b32(str(v, "sec2"))};
    const auto expected_key = b32(str(v, "conversation_key"));
    // Both sides derive the same key.
    const auto pub1 = nostr::IdentityKeys::from_secret(sec1)->public_key();
    const auto pub2 = nostr::IdentityKeys::from_secret(sec2)->public_key();
    // Both directions must give the listed key, showing the derivation is symmetric.
    EXPECT_EQ(conversation_key(sec1, pub2), expected_key);
    EXPECT_EQ(conversation_key(sec2, pub1), expected_key);

    const auto plain = nostr::nip44_decrypt(expected_key, str(v, "payload"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, str(v, "plaintext"));
    // decrypt_from takes the peer key as hex text and must reach the same plaintext.
    EXPECT_EQ(nostr::nip44_decrypt_from(sec2, hex_lower(pub1), str(v, "payload")), str(v, "plaintext"));

    // The test-only encryptor reproduces the payload, so tests built on it are sound.
    EXPECT_EQ(quarn::test::nip44_encrypt(expected_key, str(v, "plaintext"), b32(str(v, "nonce"))), str(v, "payload"));
  }
}

TEST(Nip44, DecryptsTheLongMessageVector) {
  for (const auto& v : list("valid", "encrypt_decrypt_long_msg")) {
    std::string plaintext;
    const std::uint64_t repeat = v.as_object()->at("repeat").as_number()->as_u64();
    for (std::uint64_t i = 0; i < repeat; ++i) plaintext += str(v, "letter");
    // This vector's text (65535 two-byte letters) is longer than any payload can carry and
    // it gives no payload digest: encryption must refuse it, and the longest message made of
    // the same letter must survive the round trip.
    if (plaintext.size() > 65535) {
      EXPECT_FALSE(quarn::test::nip44_encrypt(b32(str(v, "conversation_key")), plaintext, b32(str(v, "nonce"))));
      // Trims to a whole number of letters: for a two-byte letter 65535 % 2 = 1, so 65534 bytes
      // remain and no letter is cut.
      plaintext.resize(65535 - 65535 % str(v, "letter").size());
    }
    // No expected payload exists for the trimmed text, so only the round trip is checked.
    const auto payload = quarn::test::nip44_encrypt(b32(str(v, "conversation_key")), plaintext, b32(str(v, "nonce")));
    ASSERT_TRUE(payload);
    const auto plain = nostr::nip44_decrypt(b32(str(v, "conversation_key")), *payload);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, plaintext);
  }
}

TEST(Nip44, RefusesEveryInvalidPayloadVector) {
  for (const auto& v : list("invalid", "decrypt")) {
    const auto plain = nostr::nip44_decrypt(b32(str(v, "conversation_key")), str(v, "payload"));
    EXPECT_FALSE(plain) << str(v, "note");
  }
}

TEST(Nip44, RefusesPayloadsOfImpossibleLengths) {
  // A fixed key of 32 bytes of 0x11; only the payload length varies in these cases.
  const auto key = b32(std::string(64, '1'));
  for (const auto& v : list("invalid", "decrypt_msg_lengths")) {
    const auto n = v.as_number()->as_u64();
    EXPECT_FALSE(nostr::nip44_decrypt(key, std::string(n, 'a'))) << n;
  }
  // Encryption refuses empty and oversized plaintexts.
  for (const auto& v : list("invalid", "encrypt_msg_lengths")) {
    const auto n = v.as_number()->as_u64();
    // Skips the huge listed lengths rather than building strings of that size.
    if (n > 1'000'000) continue;
    // The key also serves as the nonce, since any fixed 32-byte value will do.
    EXPECT_FALSE(quarn::test::nip44_encrypt(key, std::string(n, 'a'), key)) << n;
  }
}

class Nip44Tamper : public ::testing::Test {
protected:
  // A fixed key and nonce make every payload reproducible; the nonce is 32 bytes of 0x77.
  const std::array<std::uint8_t, 32> key = b32("c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");
  const std::array<std::uint8_t, 32> nonce = b32(std::string(64, '7'));

  std::vector<std::uint8_t> raw(std::string_view plaintext) {
    return *nostr::base64_decode(*quarn::test::nip44_encrypt(key, plaintext, nonce));
  }
  // Re-seals a changed padded plaintext with a correct MAC, to reach the checks after it.
  std::string reseal(const std::vector<std::uint8_t>& padded) {
    const auto keys = *nostr::nip44_message_keys(key, nonce);
    std::vector<std::uint8_t> ct(padded.size());
    EXPECT_TRUE(nostr::chacha20_xor(keys.value().chacha_key, keys.value().chacha_nonce, 0, padded, ct));
    std::vector<std::uint8_t> out{2};
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), ct.begin(), ct.end());
    std::vector<std::uint8_t> aad(nonce.begin(), nonce.end());
    aad.insert(aad.end(), ct.begin(), ct.end());
    const auto mac = nostr::hmac_sha256(keys.value().hmac_key, aad);
    out.insert(out.end(), mac.begin(), mac.end());
    return nostr::base64_encode(out);
  }
  // Declared length goes big-endian into two bytes, then body_len bytes whose first min(declared,
  // body_len) are fill and the rest zero; padded(3, 32) is 00 03 61 61 61 followed by 29 zeros.
  static std::vector<std::uint8_t> padded(std::uint16_t declared, std::size_t body_len, std::uint8_t fill = 'a') {
    std::vector<std::uint8_t> p(2 + body_len, 0);
    p[0] = static_cast<std::uint8_t>(declared >> 8);
    p[1] = static_cast<std::uint8_t>(declared & 0xff);
    for (std::size_t i = 0; i < std::min<std::size_t>(declared, body_len); ++i) p[2 + i] = fill;
    return p;
  }
};

TEST_F(Nip44Tamper, AnyFlippedBitFailsTheMac) {
  const auto good = raw("hello there");
  ASSERT_TRUE(nostr::nip44_decrypt(key, nostr::base64_encode(good)));
  // Byte 0 is the version, 1 to 32 the nonce and 33 onward the ciphertext, so these positions hit
  // the nonce, the first and a later ciphertext byte, and the last MAC byte.
  for (std::size_t pos : {std::size_t{1}, std::size_t{20}, std::size_t{33}, std::size_t{40}, good.size() - 1}) {
    auto bad = good;
    bad[pos] ^= 0x01;
    const auto res = nostr::nip44_decrypt(key, nostr::base64_encode(bad));
    ASSERT_FALSE(res) << pos;
    EXPECT_EQ(res.error(), "invalid MAC") << pos;
  }
  auto other_version = good;
  // A version byte of 1 is refused; only the failure is checked, not its message.
  other_version[0] = 1;
  EXPECT_FALSE(nostr::nip44_decrypt(key, nostr::base64_encode(other_version)));
}

TEST_F(Nip44Tamper, PaddingRules) {
  // Three declared bytes in a 32-byte body is an accepted layout.
  EXPECT_EQ(nostr::nip44_decrypt(key, reseal(padded(3, 32))), "aaa");
  // Maps success to the word accepted, so one comparison covers both outcomes.
  const auto error_of = [&](const std::vector<std::uint8_t>& p) {
    const auto r = nostr::nip44_decrypt(key, reseal(p));
    return r ? std::string("accepted") : r.error();
  };
  EXPECT_EQ(error_of(padded(0, 32)), "invalid padding");    // declared length zero
  EXPECT_EQ(error_of(padded(33, 32)), "invalid padding");   // longer than the body
  EXPECT_EQ(error_of(padded(3, 64)), "invalid padding");    // body too long for 3 bytes
  EXPECT_EQ(error_of(padded(40, 128)), "invalid padding");  // should be 64
  EXPECT_EQ(error_of(padded(40, 64)), "accepted");
}

TEST_F(Nip44Tamper, NonUtf8PlaintextIsRefused) {
  for (std::string_view bad : {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"}) {
    std::vector<std::uint8_t> p(2 + 32, 0);
    // Each length fits in the low byte, and each sequence starts a 32-byte body.
    p[1] = static_cast<std::uint8_t>(bad.size());
    std::copy(bad.begin(), bad.end(), p.begin() + 2);
    const auto r = nostr::nip44_decrypt(key, reseal(p));
    EXPECT_FALSE(r) << nostr::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
  }
  // Two zero bytes with no body are refused as well.
  EXPECT_EQ(nostr::nip44_decrypt(key, reseal(padded(0, 0))).has_value(), false);
}

TEST(Nip44, DecryptFromPeerKeyText) {
  const auto alice = *nostr::IdentityKeys::generate();
  const auto bob = *nostr::IdentityKeys::generate();
  // Two fresh pairs; the payload is sealed from the first to the second.
  const auto payload = quarn::test::nip44_encrypt_to(alice.secret_key(), bob.public_key(), "hi bob");
  ASSERT_TRUE(payload);
  EXPECT_EQ(nostr::nip44_decrypt_from(bob.secret_key(), alice.public_key_hex(), *payload), "hi bob");
  // Using the sender's own public key as the peer is refused, as are non-hex text and 64 hex
  // digits of f.
  EXPECT_FALSE(nostr::nip44_decrypt_from(alice.secret_key(), alice.public_key_hex(), *payload));  // wrong key
  EXPECT_FALSE(nostr::nip44_decrypt_from(bob.secret_key(), "xyz", *payload));
  EXPECT_FALSE(nostr::nip44_decrypt_from(bob.secret_key(), std::string(64, 'f'), *payload));
}

}  // namespace
