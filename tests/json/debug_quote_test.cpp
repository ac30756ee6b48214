#include <gtest/gtest.h>

#include <string>

#include "json/debug_quote.hpp"

namespace {

TEST(DebugQuote, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"\xC2\x80\xC2\x9F", "\"\\u{80}\\u{9f}\""},              // C1 controls
      {"\xC2\xA0", "\"\\u{a0}\""},                             // no-break space
      {"\xC2\xAD", "\"\\u{ad}\""},                             // soft hyphen
      {"e\xCC\x81", "\"e\\u{301}\""},                          // combining acute
      {"\xE2\x80\x8B\xE2\x80\x8F", "\"\\u{200b}\\u{200f}\""},  // zero width space, RLM
      {"\xE2\x80\xA8\xE2\x80\xAE", "\"\\u{2028}\\u{202e}\""},  // line separator, RLO
      {"\xE2\x81\xA0\xE2\x81\xA4", "\"\\u{2060}\\u{2064}\""},  // word joiner .. invisible plus
      {"\xEF\xBB\xBF", "\"\\u{feff}\""},                       // byte-order mark
      {"\xEE\x80\x80", "\"\\u{e000}\""},                       // private use
      {"\xEF\xBF\xBF", "\"\\u{ffff}\""},                       // noncharacter
      {"\xF4\x8F\xBF\xBF", "\"\\u{10ffff}\""},
      {"\xCD\xB8", "\"\\u{378}\""},                                                          // unassigned
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},  // printable stays
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json::debug_quote(in), out);
}

TEST(DebugQuote, InvalidBytesShowAsReplacementCharacter) {
  // The literal is split so that \xFF and b stay two characters; one literal would read \xFFb as a
  // single hex escape.
  EXPECT_EQ(json::debug_quote("a\xFF"
                              "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // A cut-off multibyte sequence yields two replacement characters here, not one.
  EXPECT_EQ(json::debug_quote("\xE2\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
