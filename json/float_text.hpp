#pragma once
// Texts of finite doubles built from their shortest round-trip digits.
#include <string>

namespace json {

// Exponent form where it is shorter: 1e16, 1.5, 0.0001, 1.234e20, 10.0 (what the writer emits).
std::string float_text(double value);
// Plain positional form, never an exponent, ".0" added to whole numbers:
// 100000000000000000000.0, 1.5, -0.0 (how type messages quote a float).
std::string float_text_positional(double value);

}  // namespace json
