// parse_relay_message on arbitrary frame text: it must return a message or an error,
// never crash, and an accepted message must describe the frame's own type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ws-client/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vrim_ws_client::parse_relay_message(text);
  if (r) {
    const char* expected = nullptr;
    switch (r->value.index()) {
      case 0: expected = "\"EVENT\""; break;
      case 1: expected = "\"OK\""; break;
      case 2: expected = "\"EOSE\""; break;
      case 3: expected = "\"CLOSED\""; break;
      case 4: expected = "\"NOTICE\""; break;
      case 5: expected = "\"AUTH\""; break;
      case 6: expected = "\"COUNT\""; break;
    }
    // The type name appears in the frame as written (escapes aside, which the reader
    // would not produce for these plain names unless the frame used them).
    if (text.find(expected) == std::string_view::npos && text.find('\\') == std::string_view::npos) std::abort();
  } else {
    (void)r.error().display();
  }
  return 0;
}
