#pragma once
// RFC 6455 framing as a client sees it, without I/O: the connection feeds buffered bytes
// in and decides when a frame is consumed, so an abandoned receive never loses one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <variant>
#include "json/utf8.hpp"

namespace vrim_ws_client::frame {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline constexpr std::size_t kMaxMessageSize = 64u << 20;  // 67,108,864
inline constexpr std::size_t kMaxFrameSize = 16u << 20;    // 16,777,216

// A frame whose header and payload are both in the buffer.
struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::Text;
  std::size_t header_size = 0;
  std::size_t payload_size = 0;
  std::size_t total_size() const { return header_size + payload_size; }
};

struct NeedMore {
  // Bytes the whole frame needs, once the header is known (0 while it is not).
  std::size_t frame_size = 0;
};

// The connection's error text for a stream that breaks the protocol or the limits,
// e.g. "WebSocket protocol error: Received a masked frame from the server".
struct Violation {
  std::string text;
};

// One thing a receive hands to its caller.
struct Item {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;
};

class FrameReader {
public:
  explicit FrameReader(std::size_t max_message = kMaxMessageSize, std::size_t max_frame = kMaxFrameSize)
      : max_message_(max_message), max_frame_(max_frame) {}

  // Looks at the start of `buffered` without changing anything. Limits are checked as
  // soon as a header is complete, before its payload has arrived.
  std::variant<NeedMore, Frame, Violation> peek(std::span<const std::uint8_t> buffered) const;

  // True when `frame` (from peek) only continues a fragmented message: absorb() takes it
  // and nothing is handed out yet.
  bool is_partial(const Frame& frame) const;
  void absorb(const Frame& frame, std::span<const std::uint8_t> buffered);

  // Completes a data message or yields a control frame. The caller consumes
  // frame.total_size() bytes afterwards, whatever the result.
  std::variant<Item, Violation> finish(const Frame& frame, std::span<const std::uint8_t> buffered);

private:
  std::size_t max_message_;
  std::size_t max_frame_;
  bool in_message_ = false;
  Opcode message_opcode_ = Opcode::Text;
  std::string message_;
};

// A masked client frame.
std::string encode_client_frame(Opcode opcode, std::string_view payload, std::array<std::uint8_t, 4> mask,
                                bool fin = true);

// Offset of the first byte of a text payload that is not UTF-8; npos when it all is.
using json::utf8_error_offset;

}  // namespace vrim_ws_client::frame
