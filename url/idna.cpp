#include "url/idna.hpp"

#include <idn2.h>

#include <cstdint>
#include <limits>

namespace url::detail {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTmin = 1;
constexpr std::uint32_t kTmax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_ascii(std::u32string_view s) {
  for (char32_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--";
}

// The code points whose handling differs between transitional and
// non-transitional processing (directly or through their mapping).
bool has_deviation(std::u32string_view s) {
  for (char32_t c : s) {
    if (c == 0x00DF || c == 0x1E9E || c == 0x03C2 || c == 0x200C || c == 0x200D) return true;
  }
  return false;
}

// Rough test for right-to-left scripts; only used to decide whether a
// workaround that changes the label's ends is safe.
bool has_rtl(std::u32string_view s) {
  for (char32_t c : s) {
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
      return true;
  }
  return false;
}

struct Idn2Result {
  int rc;
  std::string ascii;
};

Idn2Result run_idn2(const std::string& label, int flags) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &out, flags);
  Idn2Result result{rc, {}};
  if (rc == IDN2_OK && out != nullptr) result.ascii = out;
  idn2_free(out);
  return result;
}

// libidn2 layers IDNA2008 rules on top of UTS #46 in its non-transitional
// mode (symbols are disallowed, CONTEXTO rules apply). Without deviation
// characters, transitional processing maps exactly like non-transitional,
// so it serves as the UTS #46 answer for such labels.
Idn2Result idn2_label(const std::string& label, const std::u32string& points) {
  Idn2Result r = run_idn2(label, IDN2_NONTRANSITIONAL);
  // Transitional processing skips the bidi rule, so right-to-left labels
  // get no second chance.
  if ((r.rc == IDN2_DISALLOWED || r.rc == IDN2_CONTEXTO || r.rc == IDN2_CONTEXTO_NO_RULE) &&
      !has_deviation(points) && !has_rtl(points)) {
    r = run_idn2(label, IDN2_TRANSITIONAL);
  }
  return r;
}

std::optional<std::string> encode_label(std::u32string_view points) {
  if (is_ascii(points)) {
    std::string out;
    for (char32_t c : points) out.push_back(static_cast<char>(c));
    return out;
  }
  auto encoded = punycode_encode(points);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// One non-empty label to its ASCII form.
std::optional<std::string> label_to_ascii(const std::string& input) {
  std::u32string points = utf8_decode(input);
  // libidn2's table still maps capital sharp s to "ss"; current UTS #46 maps
  // it to U+00DF, which gives a different host.
  std::string label;
  for (char32_t& c : points) {
    if (c == 0x1E9E) c = 0x00DF;
    append_utf8(label, c);
  }
  Idn2Result r = idn2_label(label, points);
  if (r.rc == IDN2_OK) return ascii_lower(r.ascii);
  // libidn2 always checks hyphens in positions 3-4 and at the ends, which URL
  // hosts allow. Guard the ends with a digit (no composition, no bidi
  // direction) and take the digits off again afterwards.
  if ((r.rc == IDN2_2HYPHEN || r.rc == IDN2_HYPHEN_STARTEND) && !has_rtl(points)) {
    std::string wrapped = "0" + label + "0";
    std::u32string wrapped_points = U"0" + points + U"0";
    Idn2Result w = idn2_label(wrapped, wrapped_points);
    if (w.rc != IDN2_OK) return std::nullopt;
    std::string ascii = ascii_lower(w.ascii);
    std::u32string mapped;
    if (starts_with_ace_prefix(ascii)) {
      auto decoded = punycode_decode(std::string_view(ascii).substr(4));
      if (!decoded) return std::nullopt;
      mapped = *decoded;
    } else {
      for (char c : ascii) mapped.push_back(static_cast<unsigned char>(c));
    }
    if (mapped.size() < 2 || mapped.front() != U'0' || mapped.back() != U'0') return std::nullopt;
    return encode_label(std::u32string_view(mapped).substr(1, mapped.size() - 2));
  }
  return std::nullopt;
}

// An ASCII label with the ACE prefix must hold valid Punycode of a label that
// is already in its mapped, valid form.
bool ace_label_valid(std::string_view lowered) {
  auto decoded = punycode_decode(lowered.substr(4));
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
  std::string utf8;
  for (char32_t c : *decoded) append_utf8(utf8, c);
  auto again = label_to_ascii(utf8);
  return again && *again == lowered;
}

bool is_label_separator(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  std::u32string points = utf8_decode(domain);
  std::string result;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < points.size() && !is_label_separator(points[end])) ++end;
    std::u32string_view label_points = std::u32string_view(points).substr(start, end - start);
    std::string label;
    for (char32_t c : label_points) append_utf8(label, c);

    if (!label.empty()) {
      if (is_ascii(label)) {
        std::string lowered = ascii_lower(label);
        if (starts_with_ace_prefix(lowered) && !ace_label_valid(lowered)) return std::nullopt;
        result += lowered;
      } else {
        // A non-ASCII label may not pose as an ACE label.
        if (starts_with_ace_prefix(label)) return std::nullopt;
        auto ascii = label_to_ascii(label);
        if (!ascii) return std::nullopt;
        if (starts_with_ace_prefix(*ascii) && !ace_label_valid(*ascii)) return std::nullopt;
        result += *ascii;
      }
    }
    if (end == points.size()) break;
    result.push_back('.');
    start = end + 1;
  }
  return result;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  std::size_t basic_end = input.rfind('-');
  std::size_t pos = 0;
  if (basic_end != std::string_view::npos) {
    for (std::size_t i = 0; i < basic_end; ++i) {
      unsigned char c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      output.push_back(c);
    }
    pos = basic_end + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t bias = kInitialBias;
  std::uint64_t i = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  while (pos < input.size()) {
    std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      int d = digit_value(input[pos++]);
      if (d < 0) return std::nullopt;
      i += static_cast<std::uint64_t>(d) * w;
      if (i > kMax) return std::nullopt;
      std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (static_cast<std::uint32_t>(d) < t) break;
      w *= kBase - t;
      if (w > kMax) return std::nullopt;
    }
    std::uint32_t count = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(static_cast<std::uint32_t>(i - old_i), count, old_i == 0);
    std::uint64_t next = n + i / count;
    if (next > 0x10FFFF) return std::nullopt;
    n = static_cast<std::uint32_t>(next);
    i %= count;
    if (n >= 0xD800 && n <= 0xDFFF) return std::nullopt;
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80) output.push_back(static_cast<char>(c));
  }
  std::uint32_t handled = static_cast<std::uint32_t>(output.size());
  std::uint32_t basic = handled;
  if (basic > 0) output.push_back('-');
  std::uint32_t n = kInitialN;
  std::uint32_t bias = kInitialBias;
  std::uint64_t delta = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  while (handled < input.size()) {
    std::uint32_t m = std::numeric_limits<std::uint32_t>::max();
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    delta += static_cast<std::uint64_t>(m - n) * (handled + 1);
    if (delta > kMax) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      if (c < n) {
        if (++delta > kMax) return std::nullopt;
      }
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
          if (q < t) break;
          output.push_back(digit_char(static_cast<std::uint32_t>(t + (q - t) % (kBase - t))));
          q = (q - t) / (kBase - t);
        }
        output.push_back(digit_char(static_cast<std::uint32_t>(q)));
        bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return output;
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
