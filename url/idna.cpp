#include "url/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace url::detail {
namespace {

// What URL hosts allow that UTS #46 reports: hyphens anywhere in a label
// (CheckHyphens off) and labels or names of any length, empty labels included
// (VerifyDnsLength off). ICU has no options for these, so they are masked.
constexpr std::uint32_t kAllowedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Opened once and never changed; ICU allows concurrent use of one instance.
// Null when ICU cannot load its data, which fails every conversion.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
        &error);
    return U_SUCCESS(error) ? opened : nullptr;
  }();
  return instance;
}

// ICU 72's tables still map U+1E9E (capital sharp s) to "ss"; UTS #46 maps it to
// U+00DF since Unicode 15.1. Both are strong left-to-right letters, so mapping it
// up front changes nothing else. Harmless once ICU has the newer table.
std::string map_capital_sharp_s(std::string_view domain) {
  static constexpr std::string_view kCapital = "\xE1\xBA\x9E";
  static constexpr std::string_view kSmall = "\xC3\x9F";
  std::string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  for (std::size_t at; (at = domain.find(kCapital, start)) != std::string_view::npos; start = at + kCapital.size()) {
    out.append(domain.substr(start, at - start));
    out.append(kSmall);
  }
  out.append(domain.substr(start));
  return out;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  constexpr std::size_t kMaxLength = std::numeric_limits<std::int32_t>::max();
  const UIDNA* idna = uts46();
  const std::string input = map_capital_sharp_s(domain);
  if (idna == nullptr || input.size() > kMaxLength) return std::nullopt;
  // Punycode rarely takes more than twice the UTF-8 length; one retry covers the rest.
  std::string out(std::min(input.size() * 2 + 16, kMaxLength), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, input.data(), static_cast<std::int32_t>(input.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(error) || (info.errors & ~kAllowedErrors) != 0 || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::u32string utf8_decode(std::string_view input) {
  std::u32string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    int taken = 1;
    bool ok = len > 0;
    for (; ok && taken < len; ++taken) {
      if (i + static_cast<std::size_t>(taken) >= input.size()) {
        ok = false;
        break;
      }
      unsigned char cc = static_cast<unsigned char>(input[i + static_cast<std::size_t>(taken)]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
      // Reject overlong forms, surrogates and values past U+10FFFF as soon as
      // the second byte shows them, so the maximal subpart is replaced.
      if (taken == 1) {
        char32_t partial_min = min >> (6 * (len - 2));
        char32_t partial_max = 0x10FFFF >> (6 * (len - 2));
        bool surrogate = len == 3 && cp >= (0xD800 >> 6) && cp <= (0xDFFF >> 6);
        if (cp < partial_min || cp > partial_max || surrogate) {
          ok = false;
          break;
        }
      }
    }
    if (ok) {
      out.push_back(cp);
      i += static_cast<std::size_t>(len);
    } else {
      out.push_back(0xFFFD);
      i += static_cast<std::size_t>(taken);
    }
  }
  return out;
}

}  // namespace url::detail
