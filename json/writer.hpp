#pragma once
// Writing compact JSON text: no whitespace, object keys in byte order, numbers in the
// form they were read, strings with the tool's escapes.
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json {

// Destination of written text; write() returns false when the bytes could not be written.
class Sink {
public:
  virtual ~Sink() = default;
  [[nodiscard]] virtual bool write(std::string_view bytes) = 0;
};

class StringSink final : public Sink {
public:
  explicit StringSink(std::string& out) : out_(out) {}
  [[nodiscard]] bool write(std::string_view bytes) override {
    out_.append(bytes);
    return true;
  }

private:
  std::string& out_;
};

// Each returns false at the first failed write of the sink.
[[nodiscard]] bool write_string(Sink& sink, std::string_view text);  // quoted and escaped
[[nodiscard]] bool write_number(Sink& sink, const Number& number);
[[nodiscard]] bool write_value(Sink& sink, const Value& value);

// Compact text of a value (keys sorted).
std::string to_string(const Value& value);
// Text of a number as write_number writes it.
std::string number_text(const Number& number);

}  // namespace json
