#pragma once

#include <string>
#include <string_view>

namespace url {

// The percent-encode sets of the URL Standard, each a superset of the one
// before it except where noted.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
};

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `input` with every byte of `set` written as %XX (uppercase hex).
// Bytes of non-ASCII UTF-8 sequences are in every set.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// %XX sequences become their bytes; a "%" without two hex digits stays.
std::string percent_decode(std::string_view input);

}  // namespace url
