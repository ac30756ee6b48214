/*
 * Implements URL host parsing. `parse_host` chooses one path: a bracketed IPv6 literal, an opaque
 * host for non-special schemes, or a special-scheme domain. A domain is percent-decoded, cleaned
 * to well-formed UTF-8, converted by `domain_to_ascii`, and then read as IPv4 if its last label
 * looks numeric. Each successful path returns a `Host` holding the serialised text, so later
 * comparison and output need no further normalisation. Failures carry a `ParseErrorKind` that
 * names the rule that rejected the input.
 */
#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "url/idna.hpp"
#include "url/percent.hpp"

namespace url {
namespace {

using Ipv6Pieces = std::array<std::uint16_t, 8>;

std::unexpected<ParseError> fail(ParseErrorKind kind) { return std::unexpected(ParseError{kind}); }

// Opaque hosts are checked against this set alone; domains are checked against the wider set
// below.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Adds every C0 control, '%' and DEL to the host set. Because the domain is already
  // percent-decoded, a '%' left here is a stray literal.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex character, so callers can test for a digit and read its value with
// one call.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An IPv4 number; values past 2^32 are clamped there, as they fail anyway.
[[nodiscard]] std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is not a number. Callers rely on this to reject empty labels such as the middle
  // one in "1..2".
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex and a leading "0" selects octal. A lone "0" has size 1, so
  // it stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" is the number 0.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    int d = hex_value(c);
    // Outside hex, letters fail through `is_digit`, and digits at or above the radix fail, so "08"
    // is rejected as octal.
    if (d < 0 || d >= radix || (radix != 16 && !is_digit(c))) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Any value past 2^32 is out of range for every position, so clamping keeps the rejection and
    // prevents overflow on long inputs.
    if (value > (std::uint64_t{1} << 32)) value = std::uint64_t{1} << 32;
  }
  return value;
}

// Decides whether a domain must be parsed as IPv4, by checking its last label after dropping one
// trailing dot. "1.2.3.4." gives "4" and "foo.0x1f" gives "0x1f", both true; "example.com" gives
// false.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts from one to four dot-separated numbers. Only the last number may fill the bytes left
// over.
[[nodiscard]] std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails here before it is parsed, so "1.2.3.4.5" is rejected.
    if (count == 4) return fail(ParseErrorKind::InvalidIpv4Address);
    auto n = parse_ipv4_number(part);
    if (!n) return fail(ParseErrorKind::InvalidIpv4Address);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(ParseErrorKind::InvalidIpv4Address);
  }
  std::uint64_t last = numbers[count - 1];
  // With `count` parts the last number gets 5 - `count` bytes. For "1.2.3" it must be below 2^16.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(ParseErrorKind::InvalidIpv4Address);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// Reads the text between the brackets into eight 16-bit pieces. `compress` records the piece index
// where "::" was seen so the zeros can be placed afterwards.
[[nodiscard]] std::expected<Ipv6Pieces, ParseError> parse_ipv6(std::string_view input) {
  Ipv6Pieces address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  auto invalid = [] { return fail(ParseErrorKind::InvalidIpv6Address); };

  // A leading colon is valid only as part of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid();
    if (at(p) == ':') {
      // A second "::" is rejected.
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // A piece has at most four hex digits; a fifth stops this loop and then fails the checks
    // below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid();
      // The digits just read are reread as the first decimal number of an embedded IPv4 address.
      p -= length;
      // The dotted address fills two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return invalid();
      std::size_t numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid();
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return invalid();
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          std::uint32_t number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A number with a leading zero, such as "01", is rejected.
            return invalid();
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        // Each pair of decimal bytes completes one 16-bit piece.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", is invalid.
      if (at(p) == -1) return invalid();
    } else if (at(p) != -1) {
      return invalid();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after "::" to the end. For "::1", compress is 1 and piece is 2, so
    // one swap moves the 1 from piece 1 to piece 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces must be present.
    return invalid();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Pieces& address) {
  // Compress the first longest run of two or more zero pieces.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // After the "::" is written, `ignore0` skips the rest of the zero run.
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // For [1,0,0,0,0,0,0,1], piece 0 writes "1:" and piece 1 adds ":". The zeros are then
      // skipped, and the result is "[1::1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 0xF;
      // Leading zero digits are dropped, but one digit is always kept so that a zero piece prints
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

[[nodiscard]] std::expected<Host, ParseError> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (is_forbidden_host_code_point(c)) return fail(ParseErrorKind::InvalidDomainCharacter);
  }
  std::string out;
  percent_encode_append(out, input, EncodeSet::C0Control);
  // An empty input is valid for non-special schemes and produces an Empty host instead of an
  // error.
  return Host{out.empty() ? HostKind::Empty : HostKind::Opaque, std::move(out)};
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  // When every byte is below 0x80, the input goes through the ASCII-only lowercasing branch.
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    // ASCII domains skip UTS #46 entirely, ACE labels included.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    auto mapped = detail::idna_to_ascii(domain);
    if (!mapped) return fail(ParseErrorKind::InvalidInternationalDomainName);
    result = std::move(*mapped);
  }
  // Checked after mapping because IDNA can map a non-empty input to nothing.
  if (result.empty()) return fail(ParseErrorKind::EmptyHost);
  for (unsigned char c : result) {
    if (is_forbidden_domain_code_point(c)) return fail(ParseErrorKind::InvalidDomainCharacter);
  }
  return result;
}

std::expected<Host, ParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails the `back()` test because its last byte is also its first.
    if (input.back() != ']' || input.size() < 2) return fail(ParseErrorKind::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  // Non-special schemes skip percent-decoding, IDNA and IPv4 handling.
  if (!special) return parse_opaque_host(input);
  if (input.empty()) return fail(ParseErrorKind::EmptyHost);

  // Decoding happens before IDNA, so "%41.com" is handled the same as "A.com".
  std::string decoded = percent_decode(input);
  // Ill-formed UTF-8 turns into U+FFFD, which the domain rules reject.
  std::string domain;
  for (char32_t cp : detail::utf8_decode(decoded)) detail::append_utf8(domain, cp);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  // Once the last label looks numeric the host must be valid IPv4. "foo.1" therefore fails instead
  // of falling back to a domain.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace url
