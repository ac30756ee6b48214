// Frame reading and writing without sockets: violations, fragments, limits, UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <boost/beast/http/message.hpp>

#include "url/url.hpp"
#include "ws-client/frame.hpp"
#include "ws-client/handshake.hpp"

namespace {

using namespace vrim_ws_client;
using frame::FrameReader;
using frame::Item;

// Builds an unmasked frame as a server sends it. The first byte is used as given. Payloads under
// 126 bytes get a 7-bit length; longer ones get the marker 126 and a 16-bit big-endian length. For
// example, 300 bytes gives 0x7E, 0x01, 0x2C, so the whole frame is 304 bytes.
std::string server_frame(std::uint8_t first, std::string_view payload) {
  std::string out(1, static_cast<char>(first));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else {
    out.push_back(126);
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  out += payload;
  return out;
}

// Views the string's bytes as unsigned without copying, so the span is only usable while s lives
// and is unchanged; read_all rebuilds it on every call after erasing.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds `stream` through the reader the way the connection does; returns the items,
// or the violation text as the last entry prefixed with "!".
std::vector<std::string> read_all(FrameReader& reader, std::string stream) {
  std::vector<std::string> out;
  for (;;) {
    auto peeked = reader.peek(bytes(stream));
    if (auto* v = std::get_if<frame::Violation>(&peeked)) {
      out.push_back("!" + v->text);
      return out;
    }
    auto* f = std::get_if<frame::Frame>(&peeked);
    // Any result other than a violation or a whole frame means the remaining bytes are incomplete,
    // so the items gathered so far are returned.
    if (!f) return out;
    // Frames the reader calls partial, like the opening 0x01 and middle 0x00 fragments below, are
    // stored in the reader and yield no item; everything else completes an item or fails in
    // finish.
    if (reader.is_partial(*f)) {
      reader.absorb(*f, bytes(stream));
    } else {
      auto done = reader.finish(*f, bytes(stream));
      if (auto* v = std::get_if<frame::Violation>(&done)) {
        out.push_back("!" + v->text);
        return out;
      }
      const Item& item = std::get<Item>(done);
      // Indexed by the numeric value of item.kind, so this order has to follow the order of the
      // Item kinds.
      static const char* names[] = {"text", "binary", "ping", "pong", "close"};
      out.push_back(std::string(names[static_cast<int>(item.kind)]) + ":" + item.payload);
    }
    // The frame is erased only after absorb or finish, since both read it from these same bytes.
    stream.erase(0, f->total_size());
  }
}

TEST(FrameReader, RefusesProtocolViolations) {
  struct Case {
    std::string stream;
    std::string error;
  };
  // Mask bit set in 0x82 (length 2), then a 4-byte key and the payload; a client must refuse this
  // from a server.
  const std::string masked_text = std::string("\x81\x82", 2) + std::string("\x01\x02\x03\x04", 4) + "hi";
  // First bytes pack FIN, reserved bits and opcode: 0xC1 sets a reserved bit, 0x83 and 0x8B are
  // undefined opcodes, 0x09 is a ping without FIN, 0x89 a 126-byte ping, 0x80 a final continuation
  // with nothing open, and 0x01 then 0x81 starts a new message mid-fragment. The UTF-8 offset
  // counts from the payload start, so 0xFF after "ok" is byte 2.
  const std::vector<Case> cases = {
      {server_frame(0xC1, "x"), "WebSocket protocol error: Reserved bits are non-zero"},
      {masked_text, "WebSocket protocol error: Received a masked frame from server"},
      {server_frame(0x83, "x"), "WebSocket protocol error: Unknown data frame type: 3"},
      {server_frame(0x8B, "x"), "WebSocket protocol error: Unknown control frame type: 11"},
      {server_frame(0x09, "x"), "WebSocket protocol error: Fragmented control frame"},
      {server_frame(0x89, std::string(126, 'p')),
       "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)"},
      {server_frame(0x80, "x"), "WebSocket protocol error: Continue frame but nothing to continue"},
      {server_frame(0x01, "a") + server_frame(0x81, "b"),
       "WebSocket protocol error: Received a new data frame before the fragmented message ended"},
      {server_frame(0x81, "ok\xff"), "UTF-8 encoding error: invalid UTF-8 sequence at byte 2"},
  };
  // A fresh reader per case keeps fragment state out of the next stream; the violation must come
  // last, after any items already read.
  for (const auto& c : cases) {
    FrameReader reader;
    auto out = read_all(reader, c.stream);
    ASSERT_FALSE(out.empty()) << c.error;
    EXPECT_EQ(out.back(), "!" + c.error);
  }
}

TEST(FrameReader, AssemblesFragmentsAroundControlFrames) {
  FrameReader reader;
  // "é" split between two fragments is still valid UTF-8 once assembled.
  const std::string stream = server_frame(0x01, "caf\xc3") + server_frame(0x89, "p1") + server_frame(0x00, "\xa9 ") +
                             server_frame(0x80, "ok") + server_frame(0x82, std::string("\x00\xff", 2)) +
                             server_frame(0x8A, "") + server_frame(0x88, std::string("\x03\xe8", 2));
  // The ping sits inside the fragmented text but comes out first, because control frames finish at
  // once while the text waits for its final 0x80 fragment. The binary string is given length 9 so
  // its zero byte is kept.
  EXPECT_EQ(read_all(reader, stream),
            (std::vector<std::string>{"ping:p1", "text:caf\xc3\xa9 ok", std::string("binary:\x00\xff", 9),
                                      "pong:", "close:\x03\xe8"}));
}

TEST(FrameReader, ChecksLimitsFromTheHeaderAlone) {
  {
    // The texts below show the second argument capping one frame (5 > 4) and the first capping the
    // assembled message (11 > 10).
    FrameReader reader(10, 4);
    // Only the header of a 5-byte frame has arrived.
    const std::string head("\x82\x05", 2);
    auto peeked = reader.peek(bytes(head));
    ASSERT_TRUE(std::holds_alternative<frame::Violation>(peeked));
    EXPECT_EQ(std::get<frame::Violation>(peeked).text, "Space limit exceeded: Message too long: 5 > 4");
  }
  {
    FrameReader reader(10, 4);
    // The first message is 4 + 4 + 2 = 10 bytes and passes at exactly the limit; the second is 4 +
    // 4 + 3 = 11 and fails at its last fragment, though no single frame exceeds 4.
    auto out =
        read_all(reader, server_frame(0x01, "aaaa") + server_frame(0x00, "bbbb") + server_frame(0x80, "cc") +
                             server_frame(0x01, "aaaa") + server_frame(0x00, "bbbb") + server_frame(0x80, "ccc"));
    EXPECT_EQ(out, (std::vector<std::string>{"text:aaaabbbbcc", "!Space limit exceeded: Message too long: 11 > 10"}));
  }
  {
    // 64-bit length with the top bit set is simply too long.
    FrameReader reader;
    // Length byte 0x7F selects the 64-bit form, and the eight bytes after it give 2^63; 16777216
    // is the default reader's limit.
    const std::string head("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10);
    auto peeked = reader.peek(bytes(head));
    ASSERT_TRUE(std::holds_alternative<frame::Violation>(peeked));
    EXPECT_EQ(std::get<frame::Violation>(peeked).text,
              "Space limit exceeded: Message too long: 9223372036854775808 > 16777216");
  }
}

TEST(FrameReader, ReportsTheSizeItWaitsFor) {
  FrameReader reader;
  const std::string full = server_frame(0x81, std::string(300, 'x'));
  // Ten bytes hold the whole 4-byte header, so NeedMore can already report 4 + 300 = 304.
  auto peeked = reader.peek(bytes(full.substr(0, 10)));
  ASSERT_TRUE(std::holds_alternative<frame::NeedMore>(peeked));
  EXPECT_EQ(std::get<frame::NeedMore>(peeked).frame_size, 304u);
  // One byte does not reach the length field, so the size is unknown and reported as 0.
  EXPECT_EQ(std::get<frame::NeedMore>(reader.peek(bytes(full.substr(0, 1)))).frame_size, 0u);
  EXPECT_TRUE(std::holds_alternative<frame::Frame>(reader.peek(bytes(full))));
}

TEST(FrameWriter, MasksEveryLengthForm) {
  const std::array<std::uint8_t, 4> mask = {0x11, 0x22, 0x33, 0x44};
  // 125 is the largest 7-bit length, 126 and 65535 bound the 16-bit form, 65536 needs the 64-bit
  // form.
  for (std::size_t len : {0u, 125u, 126u, 65535u, 65536u}) {
    const std::string payload(len, 'z');
    const std::string f = frame::encode_client_frame(frame::Opcode::Text, payload, mask);
    const auto* b = reinterpret_cast<const std::uint8_t*>(f.data());
    EXPECT_EQ(b[0], 0x81);
    EXPECT_EQ(b[1] & 0x80, 0x80) << "mask bit";
    // Two base bytes, plus 2 or 8 for the extended length; the 4-byte key follows.
    std::size_t header = len < 126 ? 2 : len <= 0xFFFF ? 4 : 10;
    EXPECT_EQ(b[1] & 0x7F, len < 126 ? len : len <= 0xFFFF ? 126u : 127u);
    ASSERT_EQ(f.size(), header + 4 + len);
    EXPECT_EQ(std::memcmp(b + header, mask.data(), 4), 0);
    std::string unmasked;
    // Payload byte i is XORed with key byte i % 4; applying the key again must give back the
    // original.
    for (std::size_t i = 0; i < len; ++i) unmasked.push_back(static_cast<char>(b[header + 4 + i] ^ mask[i % 4]));
    EXPECT_EQ(unmasked, payload);
  }
  // A Close without payload is two header bytes and the key.
  EXPECT_EQ(frame::encode_client_frame(frame::Opcode::Close, "", mask), std::string("\x88\x80\x11\x22\x33\x44", 6));
}

// utf8_error_offset returns npos for valid text, otherwise the offset where the first bad sequence
// starts.
TEST(Utf8, FindsTheFirstInvalidSequence) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"plain", std::string_view::npos},
      {"\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9", std::string_view::npos},
      {"a\xc0\x80", 1},         // overlong
      {"ab\xe0\x80\x80", 2},    // overlong three-byte
      {"\xed\xa0\x80", 0},      // surrogate
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"xy\xe2\x82", 2},        // cut short
      {"\x80", 0},              // stray continuation
      {"\xf8\x88\x80\x80\x80", 0},
  };
  for (const auto& [text, offset] : cases) EXPECT_EQ(frame::utf8_error_offset(text), offset) << text;
}

TEST(Handshake, TargetFollowsTheSerialisedUrl) {
  struct Case {
    std::string url;
    bool tls;
    std::string host;
    std::uint16_t port;
    std::string host_header;
    std::string resource;
  };
  // Scheme and host are lowercased. A port equal to the scheme default (443 for wss, 80 for ws,
  // also used when none is given) is left out of the Host header. IPv6 brackets stay in the header
  // but not in host. Fragment and userinfo are dropped, and an empty path becomes "/".
  const std::vector<Case> cases = {
      {"WSS://Relay.Example.COM:443", true, "relay.example.com", 443, "relay.example.com", "/"},
      {"ws://relay.example.com:80/", false, "relay.example.com", 80, "relay.example.com", "/"},
      {"wss://relay.example.com:8443/a/b?x=1#frag", true, "relay.example.com", 8443, "relay.example.com:8443",
       "/a/b?x=1"},
      {"ws://[::1]:7000/p", false, "::1", 7000, "[::1]:7000", "/p"},
      {"ws://user:pw@127.0.0.1/", false, "127.0.0.1", 80, "127.0.0.1", "/"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    auto t = handshake::target_for(*u);
    ASSERT_TRUE(t) << c.url;
    EXPECT_EQ(t->tls, c.tls) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->host_header, c.host_header) << c.url;
    EXPECT_EQ(t->resource, c.resource) << c.url;
  }
  // The URL parses fine; it is target_for that refuses a scheme other than ws or wss.
  auto http = url::parse("http://relay.example.com/");
  ASSERT_TRUE(http);
  EXPECT_EQ(handshake::target_for(*http).error(), "URL error: URL scheme not supported");
}

TEST(Handshake, RequestHasExactlyTheRfcHeaders) {
  handshake::Target t;
  t.host_header = "relay.example.com:8443";
  t.resource = "/r?x=1";
  EXPECT_EQ(handshake::request_text(t, "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /r?x=1 HTTP/1.1\r\nHost: relay.example.com:8443\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  // The example of RFC 6455 section 1.3.
  EXPECT_EQ(handshake::accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // 24 characters is the base64 length of 16 bytes; two unequal keys show they are not constant.
  const std::string k1 = handshake::make_key(), k2 = handshake::make_key();
  EXPECT_EQ(k1.size(), 24u);
  EXPECT_NE(k1, k2);
}

TEST(Handshake, ChecksTheResponse) {
  namespace http = boost::beast::http;
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // Mixed-case "WebSocket" and a Connection list that merely contains Upgrade must pass, so the
  // checks ignore case and look for the token in a list.
  auto good = [&] {
    http::response_header<> h;
    h.version(11);
    h.result(101);
    h.set(http::field::upgrade, "WebSocket");
    h.set(http::field::connection, "keep-alive, Upgrade");
    h.set(http::field::sec_websocket_accept, handshake::accept_for(key));
    return h;
  };
  EXPECT_TRUE(handshake::check_response(good(), key));

  struct Case {
    std::function<void(http::response_header<>&)> change;
    std::string error;
  };
  // Each lambda breaks one property of the good reply. 599 has no standard reason phrase, hence
  // the placeholder. Extensions and subprotocols are refused because the request offers none.
  // Version 10 is HTTP/1.0 in Beast's encoding.
  const std::vector<Case> cases = {
      {[](auto& h) { h.result(403); }, "HTTP error: 403 Forbidden"},
      {[](auto& h) { h.result(599); }, "HTTP error: 599 <unknown status code>"},
      {[](auto& h) { h.erase(http::field::upgrade); },
       "WebSocket protocol error: No \"Upgrade: websocket\" in server reply"},
      {[](auto& h) { h.set(http::field::connection, "close"); },
       "WebSocket protocol error: No \"Connection: upgrade\" in server reply"},
      {[](auto& h) { h.set(http::field::sec_websocket_accept, "x"); },
       "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
      {[](auto& h) { h.set(http::field::sec_websocket_extensions, "permessage-deflate"); },
       "WebSocket protocol error: Server sent an extension but none was requested"},
      {[](auto& h) { h.set(http::field::sec_websocket_protocol, "nostr"); },
       "WebSocket protocol error: Server sent a subprotocol but none was requested"},
      {[](auto& h) { h.version(10); }, "WebSocket protocol error: HTTP version must be 1.1 or higher"},
  };
  for (const auto& c : cases) {
    auto h = good();
    c.change(h);
    auto r = handshake::check_response(h, key);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
