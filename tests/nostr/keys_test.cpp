/*
 * Checks secret key parsing, key pairs, bech32 and Schnorr signing against BIP-340 and BIP-173
 * vectors and fixed cases. bip340_rows reads the BIP-340 CSV file once per test. Its rows are used
 * three ways: signing rows must reproduce their public key and signature, every row must verify as
 * its result column says, and rows whose comment names a bad public key must fail the x-only
 * check. The secret key and IdentityKeys tests share the fixed hex keys below, and compile-time
 * checks require secrets to be copied only through an explicit copy call.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "nostr/bech32.hpp"
#include "nostr/hex.hpp"
#include "nostr/keys.hpp"
#include "nostr/schnorr.hpp"
#include "test_data.hpp"

namespace {

using nostr::hex_lower;

// Decodes hex of any length and unwraps the result, so input must be valid hex; it is used for
// fields such as message and signature, whose length the type doesn't fix.
std::vector<std::uint8_t> unhex(std::string_view s) { return *nostr::hex_decode(s); }

// ---- BIP-340 ----

struct Bip340Row {
  // One CSV row kept as text, in the file's column order; an empty secret marks a row that is only
  // for verification.
  std::string index, secret, pubkey, aux, message, signature, result, comment;
};

// Drops the header line, strips a trailing carriage return so CRLF files parse the same, skips
// blank lines and splits each line on commas.
std::vector<Bip340Row> bip340_rows() {
  std::istringstream in(quarn::test::read_data_file("bip340-test-vectors.csv"));
  std::string line;
  std::getline(in, line);  // header
  std::vector<Bip340Row> rows;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> cols;
    std::string col;
    std::istringstream ls(line);
    while (std::getline(ls, col, ',')) cols.push_back(col);
    // Pads short rows with empty strings so all eight fields exist, because getline yields nothing
    // for a trailing empty field (a line ending in a comma gives seven pieces); pieces past the
    // eighth are dropped.
    cols.resize(8);
    rows.push_back({cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], cols[6], cols[7]});
  }
  return rows;
}

TEST(Bip340, EverySigningRowReproducesItsSignature) {
  int signing_rows = 0;
  for (const auto& row : bip340_rows()) {
    if (row.secret.empty()) continue;
    ++signing_rows;
    SCOPED_TRACE("row " + row.index);
    const auto secret = nostr::parse_secret_key(row.secret);
    ASSERT_TRUE(secret);
    const auto keys = nostr::IdentityKeys::from_secret(*secret);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->public_key(), *nostr::hex_decode_fixed<32>(row.pubkey));
    const auto aux = *nostr::hex_decode_fixed<32>(row.aux);
    // Passing the row's aux value makes signing deterministic, so the signature can be compared
    // byte for byte.
    const auto sig = nostr::sign_schnorr(*keys, unhex(row.message), aux);
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex_lower(*sig), hex_lower(unhex(row.signature)));
  }
  // Guards against a vacuous pass: if the file is missing or has no signing rows, the loop body
  // never runs.
  EXPECT_GT(signing_rows, 0);
}

TEST(Bip340, EveryRowVerifiesAsListed) {
  const auto rows = bip340_rows();
  // Pins the row count, so a truncated or different file fails here instead of passing quietly.
  ASSERT_EQ(rows.size(), 19u);
  for (const auto& row : rows) {
    SCOPED_TRACE("row " + row.index + " " + row.comment);
    const auto pk = *nostr::hex_decode_fixed<32>(row.pubkey);
    const auto sig = *nostr::hex_decode_fixed<64>(row.signature);
    // The expected outcome is true only when the result column is exactly TRUE.
    EXPECT_EQ(nostr::verify_schnorr(pk, unhex(row.message), sig), row.result == "TRUE");
  }
}

TEST(Bip340, PublicKeysOffTheCurveOrAboveTheFieldAreInvalid) {
  for (const auto& row : bip340_rows()) {
    // The match is on comment text, so this check depends on the wording in the vector file.
    const bool bad_key = row.comment.find("public key not on the curve") != std::string::npos ||
                         row.comment.find("public key is not a valid X coordinate") != std::string::npos;
    if (bad_key) {
      EXPECT_FALSE(nostr::is_valid_xonly_public_key(*nostr::hex_decode_fixed<32>(row.pubkey))) << row.index;
    }
    // Any row with a secret must list a public key that is itself valid.
    if (!row.secret.empty()) {
      EXPECT_TRUE(nostr::is_valid_xonly_public_key(*nostr::hex_decode_fixed<32>(row.pubkey))) << row.index;
    }
  }
}

// ---- bech32 ----

TEST(Bech32, Bip173ValidStrings) {
  // Each string must decode, whatever its case; the fifth is 2 + 82 + 6 = 90 characters long.
  for (const std::string& s : std::initializer_list<std::string>{
           "A12UEL5L",
           "a12uel5l",
           "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
           "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
           "11" + std::string(82, 'q') + "c8247j",
           "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
           "?1ezyfcl",
       }) {
    const auto d = nostr::bech32_decode(s);
    ASSERT_TRUE(d) << s;
    // Re-encoding gives the lowercase form of the same text.
    std::string lower(s);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    EXPECT_EQ(nostr::bech32_encode(d->hrp, d->data), lower);
  }
}

TEST(Bech32, Bip173InvalidStrings) {
  for (std::string s : {
           // Each escape is split from the next literal because a hex escape keeps consuming hex
           // digits, so joining the escape to the following 1 would form a single, different
           // escape.
           std::string("\x20"
                       "1nwldj5"),  // hrp character out of range
           std::string("\x7f"
                       "1axkwrx"),
           std::string("\x80"
                       "1eym55h"),
           std::string("an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx"),
           std::string("pzry9x0s0muk"),   // no separator
           std::string("1pzry9x0s0muk"),  // empty hrp
           std::string("x1b4n0q5v"),      // invalid data character
           std::string("li1dgmt3"),       // checksum too short
           std::string("de1lg7wt\xff"),   // invalid character in checksum
           std::string("A1G7SGD8"),       // checksum made with the upper-case hrp
           std::string("10a06t8"),        // empty hrp
           std::string("1qzzfhee"),       // empty hrp
           std::string("A12uEL5L"),       // mixed case
       }) {
    EXPECT_FALSE(nostr::bech32_decode(s)) << s;
  }
}

// ---- secret keys ----

constexpr std::string_view kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// kOrderMinus1 is the top of the accepted range; kOrder itself and the values above it are refused
// in HexForms.
constexpr std::string_view kOrderMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
constexpr std::string_view kKey1 = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";
constexpr std::string_view kPub1 = "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";

TEST(SecretKey, HexForms) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string upper = "B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFEF";
  // Hex must be exactly 64 digits of either case, nonzero and below kOrder; whitespace is not
  // trimmed, so callers must trim before parsing.
  const Case cases[] = {
      {std::string(kKey1), true},
      {upper, true},
      {std::string(kOrderMinus1), true},
      {std::string(63, '1'), false},
      {std::string(65, '1'), false},
      {std::string(64, '0'), false},
      {std::string(kOrder), false},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", false},
      {std::string(64, 'f'), false},
      {" " + std::string(kKey1), false},  // callers trim
      {std::string(kKey1) + "\n", false},
      {std::string(kKey1.substr(0, 63)) + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto key = nostr::parse_secret_key(c.text);
    EXPECT_EQ(key.has_value(), c.ok) << c.text;
  }
  // Upper-case input parses to the same bytes as lower case, shown by printing them back as
  // lowercase hex.
  EXPECT_EQ(hex_lower(nostr::parse_secret_key(upper)->value()), kKey1);
}

TEST(SecretKey, Nip19Example) {
  const auto key = nostr::parse_secret_key("nsen1xb121zjwvfeoet98n03koecv9vbt396thzq4c9u4rp5311cs9rqchycpb7");
  ASSERT_TRUE(key);
  EXPECT_EQ(hex_lower(key->value()), "67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa");
}

TEST(SecretKey, Bech32Forms) {
  const auto secret = *nostr::hex_decode_fixed<32>(kKey1);
  const std::string nsec = nostr::encode_nsec(secret);
  ASSERT_EQ(nsec.substr(0, 5), "nsec1");
  EXPECT_EQ(nostr::parse_secret_key(nsec)->value(), secret);

  std::string upper = nsec;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  EXPECT_EQ(nostr::parse_secret_key(upper)->value(), secret);  // all upper case is allowed

  std::string mixed = nsec;
  // Upper-cases one data character if it is a letter and also sets the first character to N, so
  // the string is mixed case even when position 10 holds a digit.
  mixed[10] = static_cast<char>(mixed[10] >= 'a' && mixed[10] <= 'z' ? mixed[10] - 32 : mixed[10]);
  mixed[0] = 'N';
  EXPECT_FALSE(nostr::parse_secret_key(mixed));

  std::string bad_checksum = nsec;
  // Swapping the last character between q and p always changes it, which breaks the checksum.
  bad_checksum.back() = bad_checksum.back() == 'q' ? 'p' : 'q';
  EXPECT_FALSE(nostr::parse_secret_key(bad_checksum));

  EXPECT_FALSE(nostr::parse_secret_key(nostr::encode_npub(secret)));  // wrong hrp

  const std::vector<std::uint8_t> short_payload(secret.begin(), secret.begin() + 31);
  const std::vector<std::uint8_t> long_payload(33, 1);
  // Payloads of 31 and 33 bytes carry a valid checksum but are refused because of their length.
  EXPECT_FALSE(nostr::parse_secret_key(*nostr::bech32_encode("nsec", nostr::bytes_to_5bit(short_payload))));
  EXPECT_FALSE(nostr::parse_secret_key(*nostr::bech32_encode("nsec", nostr::bytes_to_5bit(long_payload))));

  const std::array<std::uint8_t, 32> zero{};
  EXPECT_FALSE(nostr::parse_secret_key(nostr::encode_nsec(zero)));
  EXPECT_FALSE(nostr::parse_secret_key(" " + nsec));
}

TEST(SecretKey, PaddingBitsOfThePayloadMustBeZero) {
  const auto secret = *nostr::hex_decode_fixed<32>(kKey1);
  auto groups = nostr::bytes_to_5bit(secret);
  // 32 bytes are 256 bits spread over 52 five-bit groups (260 bits), so the last group holds one
  // data bit at its top and four padding bits below it.
  ASSERT_EQ(groups.size(), 52u);
  groups.back() |= 1;  // one of the four padding bits
  EXPECT_FALSE(nostr::parse_secret_key(*nostr::bech32_encode("nsec", groups)));
}

// ---- key pairs ----

TEST(IdentityKeys, DerivesTheXOnlyPublicKey) {
  const auto keys = nostr::IdentityKeys::from_secret(*nostr::parse_secret_key(kKey1));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->public_key_hex(), kPub1);
  EXPECT_EQ(keys->secret_key_hex(), kKey1);
  EXPECT_FALSE(nostr::IdentityKeys::from_secret(nostr::SecretKey{}));
}

TEST(IdentityKeys, GeneratedKeysAreFreshAndConsistent) {
  const auto a = nostr::IdentityKeys::generate();
  const auto b = nostr::IdentityKeys::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->secret_key().value(), b->secret_key().value());
  EXPECT_NE(a->public_key(), b->public_key());
  // Parsing the printed secret again must give the same public key, so generate and from_secret
  // agree.
  const auto again = nostr::IdentityKeys::from_secret(*nostr::parse_secret_key(a->secret_key_hex()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key_hex(), a->public_key_hex());
  EXPECT_EQ(a->public_key_hex().size(), 64u);
}

// Secrets are copied only by an explicit call.
static_assert(!std::is_copy_constructible_v<nostr::SecretKey> && !std::is_copy_assignable_v<nostr::SecretKey>);
static_assert(!std::is_copy_constructible_v<nostr::IdentityKeys> && !std::is_copy_assignable_v<nostr::IdentityKeys>);
static_assert(std::is_nothrow_move_constructible_v<nostr::IdentityKeys>);

TEST(SecretKey, MovingWipesTheSourceAndCopyIsExplicit) {
  auto secret = *nostr::parse_secret_key(kKey1);
  const auto copy = secret.copy();
  EXPECT_EQ(hex_lower(copy.value()), kKey1);
  const auto moved = std::move(secret);
  EXPECT_EQ(hex_lower(moved.value()), kKey1);
  // After the move, the source holds only zero bytes.
  EXPECT_EQ(secret.value(), (std::array<std::uint8_t, 32>{}));  // NOLINT(bugprone-use-after-move)

  auto keys = *nostr::IdentityKeys::from_secret(moved);
  const auto same = keys.copy();
  const auto taken = std::move(keys);
  EXPECT_EQ(taken.secret_key_hex(), kKey1);
  EXPECT_EQ(same.secret_key_hex(), kKey1);
  // Moving an IdentityKeys also zeroes the secret left behind in the source.
  EXPECT_EQ(keys.secret_key().value(), (std::array<std::uint8_t, 32>{}));  // NOLINT(bugprone-use-after-move)
}

TEST(Schnorr, FreshAuxRandomnessStillVerifies) {
  const auto keys = nostr::IdentityKeys::from_secret(*nostr::parse_secret_key(kKey1));
  const std::vector<std::uint8_t> msg(32, 7);
  // Without an aux argument each call gets fresh randomness, so the two signatures differ, yet
  // both must verify.
  const auto s1 = nostr::sign_schnorr(*keys, msg);
  const auto s2 = nostr::sign_schnorr(*keys, msg);
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(*s1, *s2);
  EXPECT_TRUE(nostr::verify_schnorr(keys->public_key(), msg, *s1));
  EXPECT_TRUE(nostr::verify_schnorr(keys->public_key(), msg, *s2));
}

}  // namespace
