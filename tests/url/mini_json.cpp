/*
 * Turns JSON text into the Json tree declared in the header, for loading test data. Reader keeps
 * one cursor over a string_view. value() looks at the first non-space character and recurses for
 * arrays and objects. document() accepts only one value plus trailing whitespace. Numbers are kept
 * as the characters written, strings are unescaped, and object members stay in input order with
 * duplicates kept. Json::find returns the first member whose key matches. load_test_json reads a
 * file under QUARN_TESTDATA_DIR and aborts the process if reading or parsing fails.
 */
#include "mini_json.hpp"

#include "json/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarn::test {
namespace {

using json::append_utf8;

// Holds a view, not a copy, so the text must outlive the reader. pos_ only moves forward, except
// when a surrogate-pair lookahead is undone.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Json> document() {
    auto v = value();
    skip_ws();
    // Leftovers other than whitespace reject the whole input: for example, "1 2" parses 1 and then
    // fails here.
    if (!v || pos_ != text_.size()) return std::nullopt;
    return v;
  }

private:
  void skip_ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    // substr clamps at the end of the text, so near the end a shorter slice just compares unequal.
    // pos_ is left unchanged on failure.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Json> value() {
    skip_ws();
    if (pos_ >= text_.size()) return std::nullopt;
    Json j;
    char c = text_[pos_];
    if (c == 'n') {
      // Only a prefix is checked. "nullx" is then rejected by document() or by the separator check
      // inside a container.
      if (!literal("null")) return std::nullopt;
    } else if (c == 't' || c == 'f') {
      j.type = Json::Type::Bool;
      j.boolean = c == 't';
      if (!literal(c == 't' ? "true" : "false")) return std::nullopt;
    } else if (c == '"') {
      j.type = Json::Type::String;
      auto s = string();
      if (!s) return std::nullopt;
      j.text = std::move(*s);
    } else if (c == '[') {
      j.type = Json::Type::Array;
      ++pos_;
      skip_ws();
      // "[]" is handled here because the loop below demands a value after "[" and after every
      // comma. That same rule is what makes "[1,]" fail.
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return j;
      }
      while (true) {
        auto item = value();
        if (!item) return std::nullopt;
        j.items.push_back(std::move(*item));
        skip_ws();
        if (pos_ >= text_.size()) return std::nullopt;
        if (text_[pos_] == ',') {
          ++pos_;
        } else if (text_[pos_] == ']') {
          ++pos_;
          return j;
        } else {
          return std::nullopt;
        }
      }
    } else if (c == '{') {
      j.type = Json::Type::Object;
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return j;
      }
      while (true) {
        skip_ws();
        // After "{" or a comma, a quoted key is required, so "{}" works only through the early
        // return above and a trailing comma fails.
        if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
        auto key = string();
        if (!key) return std::nullopt;
        skip_ws();
        if (pos_ >= text_.size() || text_[pos_] != ':') return std::nullopt;
        ++pos_;
        auto member = value();
        if (!member) return std::nullopt;
        // Appended without checking for an existing key, so duplicates are all kept and find()
        // sees the first one.
        j.members.emplace_back(std::move(*key), std::move(*member));
        skip_ws();
        if (pos_ >= text_.size()) return std::nullopt;
        if (text_[pos_] == ',') {
          ++pos_;
        } else if (text_[pos_] == '}') {
          ++pos_;
          return j;
        } else {
          return std::nullopt;
        }
      }
    } else {
      // Any run of characters from the set is accepted without checking number grammar, so "1e+-."
      // is stored as is. A character outside the set and the other cases, like "x", leaves start
      // == pos_ and fails.
      j.type = Json::Type::Number;
      std::size_t start = pos_;
      while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
        ++pos_;
      if (start == pos_) return std::nullopt;
      j.text = std::string(text_.substr(start, pos_ - start));
    }
    return j;
  }

  // Consumes exactly four hex digits of either case: "00e9" gives 0xE9. Fewer than four characters
  // left gives nullopt without moving.
  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }

  // Expects pos_ on the opening quote and leaves it just past the closing quote. Raw bytes,
  // including control characters and multi-byte UTF-8, are copied through unchecked. Input that
  // ends before a closing quote falls through to nullopt.
  std::optional<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto u = hex4();
          if (!u) return std::nullopt;
          char32_t cp = *u;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::size_t save = pos_;
            if (text_.substr(pos_, 2) == "\\u") {
              pos_ += 2;
              auto low = hex4();
              if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate with no high surrogate before it is replaced the same way.
            cp = 0xFFFD;
          }
          append_utf8(out, cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Linear scan in member order, so with duplicate keys the earliest wins.
const Json* Json::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<Json> parse_json(std::string_view text) { return Reader(text).document(); }

Json load_test_json(const std::string& name) {
  std::string path = std::string(QUARN_TESTDATA_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  // Reads the whole file in one go. A file that cannot be opened yields empty content, which
  // parse_json rejects because value() finds no input.
  content << file.rdbuf();
  auto json = parse_json(content.str());
  // Either failure prints the full path and aborts, so a missing data file stops the binary rather
  // than producing an empty suite.
  if (!file || !json) {
    std::fprintf(stderr, "cannot load test data %s\n", path.c_str());
    std::abort();
  }
  return std::move(*json);
}

}  // namespace quarn::test
