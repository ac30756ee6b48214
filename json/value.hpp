#pragma once
// JSON values as the tool reads and writes them. Objects keep their keys sorted by
// byte order (std::map over std::string compares like memcmp), so every generic
// value is written with sorted keys; numbers remember the form they were read in.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace json {

class Number {
public:
  enum class Kind { PosInt, NegInt, Float };

  static Number from_u64(std::uint64_t v) { return Number(Kind::PosInt, v, 0, 0.0); }
  // Non-negative values are stored as PosInt, so equal integers compare equal.
  static Number from_i64(std::int64_t v) {
    return v < 0 ? Number(Kind::NegInt, 0, v, 0.0) : from_u64(static_cast<std::uint64_t>(v));
  }
  static Number from_double(double v) { return Number(Kind::Float, 0, 0, v); }

  Kind kind() const { return kind_; }
  bool is_u64() const { return kind_ == Kind::PosInt; }
  std::uint64_t as_u64() const { return u_; }  // valid when is_u64()
  std::int64_t as_i64() const { return kind_ == Kind::NegInt ? i_ : static_cast<std::int64_t>(u_); }
  double as_double() const {
    switch (kind_) {
      case Kind::PosInt: return static_cast<double>(u_);
      case Kind::NegInt: return static_cast<double>(i_);
      case Kind::Float: return d_;
    }
    return d_;
  }
  bool operator==(const Number& o) const {
    return kind_ == o.kind_ && u_ == o.u_ && i_ == o.i_ && (kind_ != Kind::Float || d_ == o.d_);
  }

private:
  Number(Kind k, std::uint64_t u, std::int64_t i, double d) : kind_(k), u_(u), i_(i), d_(d) {}
  Kind kind_;
  std::uint64_t u_;
  std::int64_t i_;
  double d_;
};

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(bool b) : data(b) {}
  Value(Number n) : data(n) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}
  // Integers of every width go through Number so that none is mistaken for bool.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v)
      : data(std::is_signed_v<T> ? Number::from_i64(static_cast<std::int64_t>(v))
                                 : Number::from_u64(static_cast<std::uint64_t>(v))) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  bool is_bool() const { return std::holds_alternative<bool>(data); }
  bool is_string() const { return std::holds_alternative<std::string>(data); }
  bool is_object() const { return std::holds_alternative<Object>(data); }

  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const Number* as_number() const { return std::get_if<Number>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  Array* as_array() { return std::get_if<Array>(&data); }
  Object* as_object() { return std::get_if<Object>(&data); }

  bool operator==(const Value&) const = default;
};

}  // namespace json
