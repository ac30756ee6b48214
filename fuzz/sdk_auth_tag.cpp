// parse_auth_tag takes host-supplied text: it must never crash, and whatever it
// accepts must be a well-formed four-element "auth" tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sdk/nip_oa.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tag = vrim_sdk::parse_auth_tag(text);
  if (tag) {
    if (tag->size() != 4 || (*tag)[0] != "auth" || (*tag)[1].size() != 64 || !vrim_sdk::is_lower_hex((*tag)[1]) ||
        (*tag)[3].size() != 128 || !vrim_sdk::is_lower_hex((*tag)[3]) || !vrim_sdk::parse_conditions((*tag)[2]))
      std::abort();
  } else if (!tag.error().is<vrim_sdk::SdkError::MalformedInput>()) {
    std::abort();
  }
  return 0;
}
