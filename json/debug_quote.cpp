#include "json/debug_quote.hpp"

#include <algorithm>
#include <cstdint>

#include "json/quote_table.hpp"
#include "json/utf8.hpp"

namespace json {
namespace {

// upper_bound finds the first range starting above cp, so only the range before it can hold cp; a
// cp below the first range's start lies in no range.
bool needs_code_escape(std::uint32_t cp) {
  const CodePointRange* end = kQuotedAsEscape + kQuotedAsEscapeCount;
  const CodePointRange* it =
      std::upper_bound(kQuotedAsEscape, end, cp, [](std::uint32_t v, const CodePointRange& r) { return v < r.first; });
  if (it == kQuotedAsEscape) return false;
  --it;
  return cp <= it->last;
}

// Returns 0 for continuation bytes 0x80 to 0xBF, for 0xC0 and 0xC1, and for 0xF5 and up, since
// none of these can start a valid sequence.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = sequence_length(lead);
    // Bad sequences give one replacement character and advance one byte, so the next byte gets its
    // own chance to start a sequence. The check must come first because next_code_point trusts its
    // input.
    if (len == 0 || text.size() - i < len || !is_valid_utf8(text.substr(i, len))) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Keeps the start so a code point that is not escaped is copied as its exact original bytes.
    const std::size_t at = i;
    const std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      // These continue statements go back to the while loop and skip the table lookup.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!needs_code_escape(cp)) {
      out.append(text.substr(at, i - at));
      continue;
    }
    out += "\\u{";
    // Code points fit in 21 bits, so digits start at bits 20 to 23; leading zero nibbles are
    // skipped but the last one is always written. For example 0x200B stops at shift 12 and gives
    // 200b.
    int shift = 20;
    while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

}  // namespace json
