// parse_relay_message on arbitrary frame text: it must return a message or an error,
// never crash, fail on unsound JSON as the generic reader does, and an accepted message
// must describe the frame's own type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "ws-client/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vrim_ws_client::parse_relay_message(text);
  // Unsound JSON anywhere in the frame fails as the generic reader does.
  const auto generic = json::parse(text);
  if (!generic && (r || r.error().kind() != vrim_ws_client::WsClientError::Kind::Json ||
                   r.error().payload() != generic.error().to_string())) {
    // Except a frame that is not an array at all: its type is reported first.
    const std::size_t start = text.find_first_not_of(" \t\n\r");
    if (start != std::string_view::npos && text[start] == '[') std::abort();
  }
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
