/*
 * Checks the encoding and hashing primitives against known answers: hex encoding and its strict
 * decoding, SHA-256 in one call and piece by piece, HMAC-SHA256, HKDF extract and expand, and
 * base64 in its padded standard form and unpadded URL-safe form. The two helpers turn text into
 * bytes and decode hex fixtures, so each expected value is written as lowercase hex or base64
 * text.
 */
#include <gtest/gtest.h>

#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"

namespace {

using nostr::hex_lower;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Dereferences without checking, so this helper is only for well-formed hex fixtures.
std::vector<std::uint8_t> unhex(std::string_view s) { return *nostr::hex_decode(s); }

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  const std::vector<std::uint8_t> b{0x00, 0xab, 0xCD, 0xff};
  EXPECT_EQ(hex_lower(b), "00abcdff");
  // Decoding accepts either case, while encoding above always writes lowercase.
  EXPECT_EQ(nostr::hex_decode("00ABcdFF"), b);
  EXPECT_FALSE(nostr::hex_decode("abc"));  // odd length
  EXPECT_FALSE(nostr::hex_decode("0g"));   // not a digit
  EXPECT_FALSE(nostr::hex_decode(" 00"));  // no trimming
  // An empty string decodes successfully to an empty vector.
  EXPECT_TRUE(nostr::hex_decode("")->empty());
  // hex_decode_fixed<N> needs exactly 2N digits, so six digits fail for N = 2.
  EXPECT_FALSE(nostr::hex_decode_fixed<2>("00ab00"));
  EXPECT_EQ((nostr::hex_decode_fixed<2>("ABff")), (std::array<std::uint8_t, 2>{0xab, 0xff}));
}

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(hex_lower(nostr::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(nostr::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 case 2.
  EXPECT_EQ(hex_lower(nostr::hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The message is 56 bytes. With the 0x80 byte and the 8-byte length it needs 65 bytes, so padding
// spills into a second block.
TEST(Digest, PiecesHashAsTheWhole) {
  // FIPS 180-2's two-block message, split at every point, and with empty pieces around.
  const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // Splits run from 0 to 56 inclusive, so the first or last piece is empty at the ends.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    nostr::Sha256 hash;
    hash.update(std::string_view(message).substr(0, split));
    hash.update("");
    hash.update(std::string_view(message).substr(split));
    EXPECT_EQ(hex_lower(hash.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << split;
  }
  // A hasher that is finished without any update must equal the hash of the empty string.
  EXPECT_EQ(hex_lower(nostr::Sha256().finish()), hex_lower(nostr::sha256("")));
}

TEST(Hkdf, Rfc5869Case1) {
  const auto ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = unhex("000102030405060708090a0b0c");
  const auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
  const auto prk = nostr::hkdf_extract(salt, ikm);
  EXPECT_EQ(hex_lower(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 output bytes need two HMAC rounds (32 + 10), so expand is checked across a block edge.
  std::array<std::uint8_t, 42> okm{};
  ASSERT_TRUE(nostr::hkdf_expand(prk, info, okm));
  EXPECT_EQ(hex_lower(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// One input byte gets two '=' and two bytes get one, while three bytes need none. The bytes 0xfb
// 0xff encode to '+' and '/', which the URL-safe form writes as '-' and '_', without padding.
TEST(Base64, EncodesStandardPaddedAndUrlSafeUnpadded) {
  EXPECT_EQ(nostr::base64_encode(std::string_view("")), "");
  EXPECT_EQ(nostr::base64_encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(nostr::base64_encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(nostr::base64_encode(std::string_view("foo")), "Zm9v");
  const std::vector<std::uint8_t> b{0xfb, 0xff};
  EXPECT_EQ(nostr::base64_encode(b), "+/8=");
  EXPECT_EQ(nostr::base64url_encode_nopad(b), "-_8");
  EXPECT_EQ(nostr::base64url_encode_nopad(std::string_view("f")), "Zg");
}

// Only canonical text decodes. Its length must be a multiple of 4, padding may appear only at the
// end, and whitespace and the URL-safe alphabet are refused. Unused low bits must be zero. In
// "Zg==" the 'g' is 100000, so its four spare bits are zero, while "Zh==" leaves 0001 and fails.
TEST(Base64, DecodesOnlyCanonicalPaddedText) {
  EXPECT_EQ(nostr::base64_decode("Zm9vYg=="), bytes("foob"));
  EXPECT_EQ(nostr::base64_decode("Zm8="), bytes("fo"));
  EXPECT_EQ(nostr::base64_decode("+/8="), (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_TRUE(nostr::base64_decode("")->empty());
  for (std::string_view bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm 9", "-_8=", "====", "Z===", "Zg==Zg==", "Zm=v"})
    EXPECT_FALSE(nostr::base64_decode(bad)) << bad;
}

// Lengths 0 to 69 cover every remainder mod 3 across several blocks. The byte is pushed after
// encoding, so the first round checks empty data.
TEST(Base64, RoundTripsEveryLengthAroundBlockEdges) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 70; ++n) {
    const auto text = nostr::base64_encode(data);
    EXPECT_EQ(nostr::base64_decode(text), data) << n;
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
