// The client's frame reader on arbitrary relay bytes, fed the way the connection feeds
// it: limits hold, and every frame it accepts lies inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "ws-client/frame.hpp"

using namespace vrim_ws_client::frame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small limits so the fuzzer reaches them.
  FrameReader reader(1024, 256);
  std::span<const std::uint8_t> rest(data, size);
  for (;;) {
    auto peeked = reader.peek(rest);
    if (!std::holds_alternative<Frame>(peeked)) break;
    const Frame f = std::get<Frame>(peeked);
    if (f.total_size() > rest.size() || f.payload_size > 256) std::abort();
    if (reader.is_partial(f)) {
      reader.absorb(f, rest);
    } else {
      auto done = reader.finish(f, rest);
      if (auto* item = std::get_if<Item>(&done); item && item->payload.size() > 1024) std::abort();
    }
    rest = rest.subspan(f.total_size());
  }
  return 0;
}
