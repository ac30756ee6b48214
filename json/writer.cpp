/*
 * Serialises json::Value trees to compact text through a Sink, stopping at the first failed write
 * and passing that failure up. write_value dispatches on the held alternative and recurses into
 * arrays and objects. Objects come out in the std::map's key order, and strings go through
 * write_string. Numbers go through number_text, which to_string and outside callers share.
 */
#include "json/writer.hpp"

#include <cmath>

#include "json/float_text.hpp"

namespace json {

// Escapes only control bytes below 0x20, the quote and the backslash. Bytes from 0x80 up pass
// through unchanged, and each run of plain bytes is handed to the sink in one write rather than
// byte by byte.
bool write_string(Sink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!sink.write("\"")) return false;
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain run that ends just before this byte; when two escapes sit next to each
    // other, i equals run and nothing is written.
    if (i > run && !sink.write(text.substr(run, i - run))) return false;
    run = i + 1;
    char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
    std::size_t len = 2;
    switch (c) {
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      default:
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = kHex[c >> 4];
        esc[5] = kHex[c & 0xF];
        len = 6;
    }
    if (!sink.write(std::string_view(esc, len))) return false;
  }
  // Writes the plain tail after the last escaped byte; for text with no escapes at all, this is
  // the single write of the whole body.
  if (run < text.size() && !sink.write(text.substr(run))) return false;
  return sink.write("\"");
}

std::string number_text(const Number& number) {
  switch (number.kind()) {
    // Integers are printed exactly in decimal. A Float holding an integral value such as 2.0 still
    // takes the float_text path below.
    case Number::Kind::PosInt: return std::to_string(number.as_u64());
    case Number::Kind::NegInt: return std::to_string(number.as_i64());
    case Number::Kind::Float: break;
  }
  const double d = number.as_double();
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(d)) return "null";
  return float_text(d);
}

bool write_number(Sink& sink, const Number& number) { return sink.write(number_text(number)); }

bool write_value(Sink& sink, const Value& value) {
  if (value.is_null()) return sink.write("null");
  if (const bool* b = value.as_bool()) return sink.write(*b ? "true" : "false");
  if (const Number* n = value.as_number()) return write_number(sink, *n);
  if (const std::string* s = value.as_string()) return write_string(sink, *s);
  if (const Array* a = value.as_array()) {
    if (!sink.write("[")) return false;
    bool first = true;
    for (const Value& item : *a) {
      if (!first && !sink.write(",")) return false;
      first = false;
      if (!write_value(sink, item)) return false;
    }
    return sink.write("]");
  }
  // Every other alternative returned above, so only Object is left and the dereference cannot see
  // a null pointer.
  const Object& o = *value.as_object();
  if (!sink.write("{")) return false;
  bool first = true;
  for (const auto& [key, member] : o) {
    if (!first && !sink.write(",")) return false;
    first = false;
    // Short-circuiting stops at the first failed piece, so a failing sink never sees the ':' or
    // the member after a failed key.
    if (!write_string(sink, key) || !sink.write(":") || !write_value(sink, member)) return false;
  }
  return sink.write("}");
}

std::string to_string(const Value& value) {
  std::string out;
  StringSink sink(out);
  (void)write_value(sink, value);  // a string sink never fails
  return out;
}

}  // namespace json
