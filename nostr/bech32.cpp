/*
 * Implements bech32 encoding and decoding of human-readable prefix plus 5-bit data with a
 * six-symbol checksum, along with the regrouping between 8-bit bytes and 5-bit groups. Both
 * directions run the same checksum: the expanded prefix, then the data groups, then six checksum
 * groups. Decoding accepts a checksum that leaves the residue 1 and returns only the data groups,
 * which bytes_from_5bit then regroups strictly. The nsec/npub helpers chain bytes_to_5bit into
 * bech32_encode, and decode_bech32_32 chains decoding, a prefix match and regrouping back to
 * exactly 32 bytes.
 */
#include "nostr/bech32.hpp"

namespace nostr {
namespace {

// The 32-symbol alphabet: a symbol's index in this string is its 5-bit value.
constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Linear search over the alphabet; -1 marks a character outside it, including '1', 'b', 'i' and
// 'o'.
int charset_value(char c) {
  for (int i = 0; i < 32; ++i)
    if (kCharset[i] == c) return i;
  return -1;
}

// Feeds each 5-bit value through the checksum register, which starts at 1. The five bits shifted
// out at the top select which generator words are folded back in.
std::uint32_t polymod(std::span<const std::uint8_t> values, std::uint32_t chk = 1) {
  static constexpr std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  for (std::uint8_t v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

// Expands the prefix into the high 3 bits of each character, a 0, then the low 5 bits of each
// character; 'a' (0x61) contributes 3 to the first half and 1 to the second.
std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
  return out;
}

}  // namespace

std::optional<Bech32Data> bech32_decode(std::string_view text) {
  if (text.size() > 90) return std::nullopt;
  bool lower = false, upper = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return std::nullopt;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  if (lower && upper) return std::nullopt;
  // rfind, because the prefix may itself contain '1'; the separator is the last one.
  const auto sep = text.rfind('1');
  // Non-empty hrp and at least the six checksum characters after the separator.
  if (sep == std::string_view::npos || sep == 0 || sep + 7 > text.size()) return std::nullopt;

  Bech32Data out;
  out.hrp.reserve(sep);
  // The prefix is lowercased here, so an all-uppercase text yields a lowercase hrp that compares
  // equal to a lowercase one.
  for (char c : text.substr(0, sep)) out.hrp.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  std::vector<std::uint8_t> values = hrp_expand(out.hrp);
  const std::size_t hrp_len = values.size();
  for (char c : text.substr(sep + 1)) {
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const int v = charset_value(l);
    if (v < 0) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(v));
  }
  if (polymod(values) != 1) return std::nullopt;
  // Drops the expanded prefix and the six checksum groups; "a1qqqqqq" passes the length test (1 +
  // 7 = 8) and yields empty data.
  out.data.assign(values.begin() + static_cast<std::ptrdiff_t>(hrp_len), values.end() - 6);
  return out;
}

std::optional<std::string> bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data5) {
  if (hrp.empty()) return std::nullopt;
  for (char c : hrp) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || (c >= 'A' && c <= 'Z')) return std::nullopt;
  }
  for (std::uint8_t v : data5)
    if (v > 31) return std::nullopt;
  std::vector<std::uint8_t> values = hrp_expand(hrp);
  values.insert(values.end(), data5.begin(), data5.end());
  values.insert(values.end(), 6, 0);
  // The six zero groups appended above make room for the checksum. XOR with 1 makes a decoder's
  // polymod over the full text come out as 1.
  const std::uint32_t mod = polymod(values) ^ 1;
  std::string out(hrp);
  out.push_back('1');
  for (std::uint8_t v : data5) out.push_back(kCharset[v]);
  // Emits the 30-bit checksum as six groups, highest first: shifts 25, 20, 15, 10, 5, 0.
  for (int i = 0; i < 6; ++i) out.push_back(kCharset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

// 32 bytes are 256 bits, which give 51 full groups plus 1 leftover bit; that bit is shifted left
// by 4 into a 52nd group.
std::vector<std::uint8_t> bytes_to_5bit(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // acc is never masked; only its low bits (at most 12 live ones) are read, so the high bits
    // lost to the shift do not matter.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  return out;
}

std::optional<std::vector<std::uint8_t>> bytes_from_5bit(std::span<const std::uint8_t> data5) {
  std::vector<std::uint8_t> out;
  out.reserve(data5.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t v : data5) {
    if (v > 31) return std::nullopt;
    // The mask keeps 12 bits, enough for up to 7 unread bits plus the 5 just added.
    acc = ((acc << 5) | v) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Padding must be shorter than one group and all zero.
  if (bits >= 5 || ((acc << (8 - bits)) & 0xff) != 0) return std::nullopt;
  return out;
}

namespace {
std::string encode_32(std::string_view hrp, std::span<const std::uint8_t, 32> bytes) {
  // Cannot be empty: both prefixes are fixed lowercase ASCII and bytes_to_5bit emits only values
  // 0..31, which are the only conditions bech32_encode rejects.
  return *bech32_encode(hrp, bytes_to_5bit(bytes));
}
}  // namespace

std::string encode_nsec(std::span<const std::uint8_t, 32> secret) { return encode_32("nsec", secret); }
std::string encode_npub(std::span<const std::uint8_t, 32> xonly_public_key) {
  return encode_32("npub", xonly_public_key);
}

std::optional<std::array<std::uint8_t, 32>> decode_bech32_32(std::string_view text, std::string_view hrp) {
  auto decoded = bech32_decode(text);
  // decoded->hrp is lowercase, so callers must pass a lowercase `hrp` for uppercase texts to
  // match.
  if (!decoded || decoded->hrp != hrp) return std::nullopt;
  auto bytes = bytes_from_5bit(decoded->data);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace nostr
