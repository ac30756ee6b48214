/*
 * Decodes server frames and encodes masked client frames. peek inspects the front of the buffer
 * without changing state. For a complete frame, the caller passes it to absorb when is_partial
 * holds, or else to finish, and then drops total_size bytes. The open fragmented message lives in
 * in_message_, message_opcode_ and message_.
 */
#include "ws-client/frame.hpp"

namespace vrim_ws_client::frame {

namespace {

Violation protocol(std::string detail) { return {"WebSocket protocol error: " + std::move(detail)}; }

// With the default frame limit, a 20,000,000-byte frame gives "Space limit exceeded: Message too
// long: 20000000 > 16777216".
Violation too_long(std::uint64_t size, std::size_t max) {
  return {"Space limit exceeded: Message too long: " + std::to_string(size) + " > " + std::to_string(max)};
}

// Every opcode from 0x8 to 0xF counts as control, including the unknown ones that peek rejects.
bool is_control(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

// Points into the caller's buffer, so the view lives only until those bytes are consumed.
std::string_view payload_of(const Frame& f, std::span<const std::uint8_t> buffered) {
  return {reinterpret_cast<const char*>(buffered.data()) + f.header_size, f.payload_size};
}

}  // namespace

std::variant<NeedMore, Frame, Violation> FrameReader::peek(std::span<const std::uint8_t> b) const {
  // With fewer than two bytes even the length form is unknown, so NeedMore carries 0.
  if (b.size() < 2) return NeedMore{};
  const bool fin = (b[0] & 0x80) != 0;
  const std::uint8_t rsv = (b[0] >> 4) & 0x7;
  const std::uint8_t op = b[0] & 0x0F;
  const bool masked = (b[1] & 0x80) != 0;
  std::uint64_t len = b[1] & 0x7F;

  // The first two bytes already decide most violations; report them before waiting.
  if (rsv != 0) return protocol("Reserved bits are non-zero");
  if (masked) return protocol("Received a masked frame from server");
  // Control frames may arrive between fragments, so only data frames are checked against the open
  // message.
  if (is_control(op)) {
    if (op != 0x8 && op != 0x9 && op != 0xA) return protocol("Unknown control frame type: " + std::to_string(op));
    if (!fin) return protocol("Fragmented control frame");
    if (len > 125) return protocol("Control frame too big (payload must be 125 bytes or less)");
  } else {
    if (op != 0x0 && op != 0x1 && op != 0x2) return protocol("Unknown data frame type: " + std::to_string(op));
    if (op == 0x0 && !in_message_) return protocol("Continue frame but nothing to continue");
    if (op != 0x0 && in_message_) return protocol("Received a new data frame before the fragmented message ended");
  }

  std::size_t header = 2;
  // Bytes 0x81 0x7E 0x01 0x00 give a final 256-byte text frame with a 4-byte header.
  if (len == 126) {
    if (b.size() < 4) return NeedMore{};
    len = (std::uint64_t{b[2]} << 8) | b[3];
    header = 4;
  } else if (len == 127) {
    if (b.size() < 10) return NeedMore{};
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | b[2 + i];
    header = 10;
  }
  // Data limits are checked from the header alone, so an oversized frame fails before its payload
  // is awaited. With 60 MiB already absorbed, a 5 MiB continuation makes 65 MiB and fails against
  // the 64 MiB default.
  if (!is_control(op)) {
    if (len > max_frame_) return too_long(len, max_frame_);
    const std::uint64_t total = (in_message_ ? message_.size() : 0) + len;
    if (total > max_message_) return too_long(total, max_message_);
  }
  const std::size_t frame_size = header + static_cast<std::size_t>(len);
  // Once the header is known, NeedMore reports the full frame size so the caller knows how much to
  // read.
  if (b.size() < frame_size) return NeedMore{frame_size};
  return Frame{fin, static_cast<Opcode>(op), header, static_cast<std::size_t>(len)};
}

bool FrameReader::is_partial(const Frame& f) const {
  // A final continuation is not partial: it goes to finish, which closes the message.
  return !f.fin && (f.opcode == Opcode::Text || f.opcode == Opcode::Binary || f.opcode == Opcode::Continuation);
}

void FrameReader::absorb(const Frame& f, std::span<const std::uint8_t> buffered) {
  // The first fragment fixes the message kind; later fragments arrive as Continuation and only
  // append.
  if (!in_message_) {
    in_message_ = true;
    message_opcode_ = f.opcode;
    message_.clear();
  }
  message_ += payload_of(f, buffered);
}

std::variant<Item, Violation> FrameReader::finish(const Frame& f, std::span<const std::uint8_t> buffered) {
  const std::string_view payload = payload_of(f, buffered);
  // Control frames leave any open fragmented message untouched.
  switch (f.opcode) {
    case Opcode::Ping: return Item{Item::Kind::Ping, std::string(payload)};
    case Opcode::Pong: return Item{Item::Kind::Pong, std::string(payload)};
    case Opcode::Close: return Item{Item::Kind::Close, std::string(payload)};
    default: break;
  }
  Item item;
  if (f.opcode == Opcode::Continuation) {
    item.kind = message_opcode_ == Opcode::Text ? Item::Kind::Text : Item::Kind::Binary;
    message_ += payload;
    item.payload = std::move(message_);
    // A moved-from string is valid but unspecified, so it is cleared before the next message.
    message_.clear();
    in_message_ = false;
  } else {
    item.kind = f.opcode == Opcode::Text ? Item::Kind::Text : Item::Kind::Binary;
    item.payload = std::string(payload);
  }
  // UTF-8 is checked on the joined text, so a character split across fragments passes, and the
  // offset counts from the start of the whole message.
  if (item.kind == Item::Kind::Text) {
    const std::size_t bad = utf8_error_offset(item.payload);
    if (bad != std::string_view::npos)
      return Violation{"UTF-8 encoding error: invalid UTF-8 sequence at byte " + std::to_string(bad)};
  }
  return item;
}

std::string encode_client_frame(Opcode opcode, std::string_view payload, std::array<std::uint8_t, 4> mask, bool fin) {
  std::string out;
  // 14 is the longest prefix: two header bytes, eight of extended length and four of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t len = payload.size();
  // A 300-byte payload takes the 16-bit form, giving an 8-byte prefix with the mask.
  if (len < 126) {
    out.push_back(static_cast<char>(0x80 | len));
  } else if (len <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  }
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  // Payload byte i is XORed with mask byte i mod 4, so byte 5 uses mask[1].
  for (std::size_t i = 0; i < payload.size(); ++i)
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  return out;
}

}  // namespace vrim_ws_client::frame
