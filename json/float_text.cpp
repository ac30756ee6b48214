/*
 * Formats finite doubles from the shortest round-trip digits that std::to_chars gives in
 * scientific form. shortest splits that text into a digit string and the power of ten of its last
 * digit. The two formatters place a decimal point or an exponent from those two values. The sign
 * comes from signbit, so negative zero keeps its minus, and zero returns early because it never
 * reaches the digit step.
 */
#include "json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace json {
namespace {

// Shortest digits d (no leading/trailing zeros) and exponent k with |value| = d * 10^k.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// For example 1234.5 gives "1.2345e+03": digits 12345, exp10 3, exponent 3 - 5 + 1 = -1, so 12345
// * 10^-1.
Decimal shortest(double magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  // Form: d[.ddd]e[+-]xx
  auto e = s.find('e');
  Decimal d;
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  // atoi reads the signed exponent after 'e', such as "+03" or "-05".
  int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.exponent = exp10 - static_cast<int>(d.digits.size()) + 1;
  return d;
}

}  // namespace

std::string float_text(double value) {
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  double m = std::fabs(value);
  if (m == 0.0) return out + "0.0";
  Decimal d = shortest(m);
  const int n = static_cast<int>(d.digits.size());
  const int k = d.exponent;
  // kk is the number of digits before the decimal point, and zero or negative when the value is
  // below 1.
  const int kk = n + k;  // 10^(kk-1) <= value < 10^kk
  // Whole numbers below 10^16 are written out with zeros; digits 1 with k 3 give kk 4 and
  // "1000.0".
  if (k >= 0 && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += d.digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// Never uses an exponent; 1e20 has n 1 and kk 21, so it gives "1" followed by 20 zeros and ".0".
std::string float_text_positional(double value) {
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  double m = std::fabs(value);
  if (m == 0.0) return out + "0.0";
  Decimal d = shortest(m);
  const int n = static_cast<int>(d.digits.size());
  const int kk = n + d.exponent;
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else if (kk >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += d.digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

}  // namespace json
