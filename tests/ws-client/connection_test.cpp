// NostrWsConnection against the fake relay: handshake, receive rules, limits, TLS,
// the connect bound, close, and a receive abandoned by a racing stop.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/evp.h>

#include "json/value.hpp"
#include "tests/ws-client/client_harness.hpp"
#include "ws-client/root_certificates.hpp"
#include "ws-client/tls.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quarn::test;
using namespace vrim_ws_client;
using Msg = InboundRelayMessage;
using Access = ConnectionTestAccess;

// Takes a Result, so that errors and messages can be compared in the same string form.
std::string describe(const Result<Msg>& r) {
  if (!r) return "error: " + r.error().display();
  const Msg& m = *r;
  if (auto* n = m.get<Msg::Notice>()) return "NOTICE " + n->message;
  if (auto* a = m.get<Msg::Auth>()) return "AUTH " + a->challenge;
  if (auto* e = m.get<Msg::Eose>()) return "EOSE " + e->subscription_id;
  if (auto* o = m.get<Msg::Ok>()) return "OK " + o->event_id;
  return "other";
}

// The bytes of an unmasked text frame as a relay sends it.
std::string text_frame(std::string_view payload) {
  // 0x81 is FIN plus the text opcode. The second byte carries the payload length with the mask bit
  // clear, and that one-byte form holds lengths up to 125.
  std::string out = "\x81";
  out.push_back(static_cast<char>(payload.size()));
  out += payload;
  return out;
}

using ConnectionTest = RelayFixture;

TEST_F(ConnectionTest, HandshakeSendsExactlyTheRfcHeaders) {
  start();
  // An empty path is sent as "/" in the request line.
  open("");  // no path at all
  const HandshakeRequest& req = server->request();
  EXPECT_EQ(req.request_line, "GET / HTTP/1.1");
  std::vector<std::string> names;
  for (const auto& [name, value] : req.headers) names.push_back(name);
  // The request must carry exactly these five headers in this order, and nothing else.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(relay->port()));
  EXPECT_EQ(req.header("Connection"), "Upgrade");
  EXPECT_EQ(req.header("Upgrade"), "websocket");
  EXPECT_EQ(req.header("Sec-WebSocket-Version"), "13");
  const std::string key = req.header("Sec-WebSocket-Key").value_or("");
  unsigned char raw[64];
  ASSERT_EQ(key.size(), 24u);
  // The key is base64 of 16 bytes: 24 characters. EVP_DecodeBlock yields 3 bytes per 4 characters
  // and counts the padding, so 24 / 4 * 3 = 18.
  EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), 24), 18);  // 16 bytes + padding

  // A second connection is told apart from the first and gets a fresh key.
  auto second = client.connect("WS://127.0.0.1:" + std::to_string(relay->port()) + "/Path/x?q=1#frag");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(Access::relay_url(*second), "WS://127.0.0.1:" + std::to_string(relay->port()) + "/Path/x?q=1#frag");
  auto server2 = relay->accept();
  ASSERT_TRUE(server2);
  // The relay numbers accepted connections from 0, in order.
  EXPECT_EQ(server->index(), 0);
  EXPECT_EQ(server2->index(), 1);
  EXPECT_EQ(server2->request().request_line, "GET /Path/x?q=1 HTTP/1.1");
  EXPECT_NE(server2->request().header("Sec-WebSocket-Key"), key);
  EXPECT_EQ(relay->connection_count(), 2);
}

// Every refused or malformed handshake surfaces as a Transport error. A status with no known
// reason phrase is shown as "<unknown status code>".
TEST_F(ConnectionTest, HandshakeFailuresHaveTheClientTexts) {
  struct Case {
    FakeRelay::Handshake handshake;
    std::string error;
  };
  const std::vector<Case> cases = {
      {FakeRelay::Handshake::refuse(403, "Forbidden"), "WebSocket error: HTTP error: 403 Forbidden"},
      {FakeRelay::Handshake::refuse(599, "Odd"), "WebSocket error: HTTP error: 599 <unknown status code>"},
      {FakeRelay::Handshake::respond("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"),
       "WebSocket error: WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
      {FakeRelay::Handshake::respond("SSH-2.0-nope\r\n\r\n"), "WebSocket error: HTTP format error: bad version"},
  };
  start();
  for (const auto& c : cases) {
    relay->set_handshake(c.handshake);
    auto r = client.connect(relay->url());
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().kind(), WsClientError::Kind::Transport);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // The relay closes without answering the handshake. Only the kind is checked here, not the text.
  relay->set_handshake(FakeRelay::Handshake::drop());
  auto dropped = client.connect(relay->url());
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), WsClientError::Kind::Transport);
}

TEST_F(ConnectionTest, UnusableUrlsAndUnreachableRelays) {
  // A port that nothing listens on.
  std::uint16_t free_port;
  {
    // Binding port 0 lets the OS pick a free port. The acceptor closes at the end of the block,
    // leaving nothing listening there.
    asio::io_context ioc;
    asio::ip::tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = a.local_endpoint().port();
  }
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1/", "WebSocket error: URL error: URL scheme not supported"},
      {"wss://", "URL parse error: empty host"},
      {"ws://127.0.0.1:99999/", "URL parse error: invalid port number"},
      {"not a url", "URL parse error: relative URL without a base"},
      {"ws://127.0.0.1:" + std::to_string(free_port) + "/",
       "WebSocket error: IO error: Connection refused (os error 111)"},
  };
  for (const auto& c : cases) {
    auto r = client.connect(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().display(), c.error) << c.url;
  }
}

TEST_F(ConnectionTest, ConnectIsBoundedAgainstASilentRelay) {
  for (bool tls : {false, true}) {
    start({.tls = tls});
    // The relay accepts TCP and then says nothing. For TLS this stalls the TLS handshake too, so
    // the timeout must bound the whole connect.
    relay->set_handshake(FakeRelay::Handshake::silent());
    ConnectOptions options = tls ? tls_options() : ConnectOptions{};
    options.timeout = 300ms;
    const auto began = std::chrono::steady_clock::now();
    auto r = client.connect(relay->url(), options);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "WebSocket error: IO error: connection timed out");
    // The 250 ms floor leaves slack for timer resolution under the 300 ms timeout. The 5 s ceiling
    // catches an unbounded connect.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
  }
}

TEST_F(ConnectionTest, ReceivesTextFramesAndKeepsTheLatestChallenge) {
  open();
  server->send_text(R"(["NOTICE","one"])");
  // A non-JSON frame fails that one receive with a Json error, and later frames are still
  // delivered.
  server->send_text("not json");
  server->send_text(R"(["AUTH","x"])");
  server->send_text(R"(["AUTH","y"])");
  EXPECT_EQ(describe(recv()), "NOTICE one");
  auto bad = recv();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), WsClientError::Kind::Json);
  EXPECT_EQ(describe(recv()), "AUTH x");
  // Each AUTH received replaces the stored challenge, so it always holds the latest one.
  EXPECT_EQ(Access::last_challenge(*conn), "x");
  EXPECT_EQ(describe(recv()), "AUTH y");
  EXPECT_EQ(Access::last_challenge(*conn), "y");
}

TEST_F(ConnectionTest, SendRawWritesOneCompactMaskedTextFrame) {
  open();
  json::Object filter;
  // Keys are inserted as kinds, #h, authors but serialised in sorted order ("#h" first, since '#'
  // sorts before letters) with no whitespace.
  filter["kinds"] = json::Array{json::Value(9)};
  filter["#h"] = json::Array{json::Value("c1")};
  filter["authors"] = json::Array{};
  json::Array req;
  req.emplace_back("REQ");
  req.emplace_back("quarn-public:c1");
  req.emplace_back(std::move(filter));
  auto sent = client.run([&]() { return conn->send_raw(json::Value(std::move(req))); });
  ASSERT_TRUE(sent) << sent.error().display();
  auto f = server->next_client_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, ClientFrame::Text);
  EXPECT_TRUE(f->fin);
  EXPECT_TRUE(f->masked);
  EXPECT_EQ(f->payload, R"(["REQ","quarn-public:c1",{"#h":["c1"],"authors":[],"kinds":[9]}])");
}

TEST_F(ConnectionTest, PingsAreAnsweredAndRestartTheLimit) {
  open();
  // Pings every 100 ms for well over the 400 ms limit, then a message.
  auto pending = client.spawn([this]() { return conn->recv_message(400ms); });
  for (int i = 0; i < 10; ++i) {
    server->send_ping("p" + std::to_string(i));
    std::this_thread::sleep_for(100ms);
  }
  server->send_text(R"(["EOSE","s"])");
  auto r = get_within(pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "EOSE s");
  // Each pong echoes its ping's payload, masked as client frames must be, and in the order the
  // pings came.
  for (int i = 0; i < 10; ++i) {
    auto pong = server->next_client_frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, ClientFrame::Pong);
    EXPECT_TRUE(pong->masked);
    EXPECT_EQ(pong->payload, "p" + std::to_string(i));
  }
}

TEST_F(ConnectionTest, BinaryAndPongFramesAreIgnoredWithAFreshTimer) {
  open();
  // Gaps of 400 ms total 1.2 s against a 700 ms limit. This only succeeds if the binary and pong
  // frames each restart the timer, while neither is returned as a message.
  auto pending = client.spawn([this]() { return conn->recv_message(700ms); });
  std::this_thread::sleep_for(400ms);
  server->send_binary("bin");
  std::this_thread::sleep_for(400ms);
  server->send_pong("po");
  std::this_thread::sleep_for(400ms);
  server->send_text(R"(["NOTICE","late"])");
  auto r = get_within(pending);
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "NOTICE late");
}

TEST_F(ConnectionTest, TimeoutLeavesTheConnectionUsable) {
  open();
  const auto began = std::chrono::steady_clock::now();
  // The timeout ends this receive only. The NOTICE sent afterwards is still delivered on the same
  // connection.
  auto r = recv(200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Timeout waiting for relay message");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 190ms);
  server->send_text(R"(["NOTICE","after"])");
  EXPECT_EQ(describe(recv()), "NOTICE after");
}

TEST_F(ConnectionTest, CloseFrameAndEndOfStreamAreUnexpectedClose) {
  for (bool tls : {false, true}) {
    for (bool close_frame : {false, true}) {
      start({.tls = tls});
      open("/", tls ? tls_options() : ConnectOptions{});
      // A Close frame and a bare end of stream give the same error, over plain TCP and over TLS
      // alike.
      if (close_frame) server->send_close(1000, "bye");
      else server->close_tcp();
      auto r = recv();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Connection closed unexpectedly") << tls << close_frame;
      conn.reset();
    }
  }
}

TEST_F(ConnectionTest, OversizedFramesAndMessagesAreRefused) {
  open();
  RawFrame huge;
  huge.opcode = 0x2;
  // Only the header is sent, declaring 16 MiB + 1 = 16777217 bytes. The refusal comes from the
  // declared length against the 16777216-byte frame limit.
  huge.declared_length = (16u << 20) + 1;
  server->send_frame(huge);
  auto r = recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "WebSocket error: Space limit exceeded: Message too long: 16777217 > 16777216");
}

TEST_F(ConnectionTest, MessagesUpTo64MiBPassAndOneByteMoreFails) {
  open();
  // Two limits apply: 16 MiB per frame and 64 MiB per message. Four full 16 MiB fragments reach
  // 67108864 bytes exactly and pass.
  const std::string chunk(16u << 20, 'a');
  // Exactly 16 MiB in one frame, and exactly 64 MiB in four: both fine (binary, ignored).
  server->send_binary(chunk);
  for (int i = 0; i < 4; ++i) {
    RawFrame f;
    f.opcode = i == 0 ? 0x2 : 0x0;
    f.fin = i == 3;
    f.payload = chunk;
    server->send_frame(f);
  }
  server->send_text(R"(["NOTICE","fits"])");
  // The 10 s limit leaves room to transfer the 96 MiB sent before the NOTICE.
  EXPECT_EQ(describe(recv(10s)), "NOTICE fits");

  for (int i = 0; i < 4; ++i) {
    // A text message of four 16 MiB fragments, none final, plus one more byte makes 67108865
    // bytes, one over the message limit.
    RawFrame f;
    f.opcode = i == 0 ? 0x1 : 0x0;
    f.fin = false;
    f.payload = chunk;
    server->send_frame(f);
  }
  RawFrame last;
  last.opcode = 0x0;
  last.payload = "a";
  server->send_frame(last);
  auto r = recv(10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "WebSocket error: Space limit exceeded: Message too long: 67108865 > 67108864");
}

TEST_F(ConnectionTest, ProtocolViolationsAreTransportErrors) {
  struct Case {
    RawFrame frame;
    std::string error;
  };
  RawFrame masked;
  masked.payload = R"(["NOTICE","x"])";
  // A server must not mask its frames (RFC 6455), so any mask key is a protocol error.
  masked.mask_key = 0x01020304;
  RawFrame bad_utf8;
  // Byte 11, counted from 0, is the lead byte of a two-byte sequence followed by "(", which is not
  // a continuation byte, so decoding fails there.
  bad_utf8.payload = "[\"NOTICE\",\"\xc3\x28\"]";
  const std::vector<Case> cases = {
      {masked, "WebSocket error: WebSocket protocol error: Received a masked frame from server"},
      {bad_utf8, "WebSocket error: UTF-8 encoding error: invalid UTF-8 sequence at byte 11"},
  };
  for (const auto& c : cases) {
    open();
    server->send_frame(c.frame);
    auto r = recv();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    conn.reset();
  }
}

TEST_F(ConnectionTest, CloseSendsAnEmptyCloseFrameAndDoesNotWait) {
  open();
  // Close sends a Close frame with an empty payload and returns without waiting for the relay's
  // reply. Any later receive then fails on the closed connection.
  auto closed = client.run([this]() { return conn->close(); });
  ASSERT_TRUE(closed) << closed.error().display();
  auto f = server->next_client_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, ClientFrame::Close);
  EXPECT_TRUE(f->masked);
  EXPECT_EQ(f->payload, "");
  EXPECT_TRUE(server->wait_client_gone());
  auto again = recv();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "WebSocket error: Trying to work with closed connection");
}

// The listener races recv_message against its stop signal; when the stop wins, nothing
// read so far may be lost and close must still produce a well-formed Close frame.
TEST_F(ConnectionTest, AbandonedReceiveLosesNothingAndCloseStillWorks) {
  using namespace asio::experimental::awaitable_operators;
  for (bool tls : {false, true}) {
    start({.tls = tls});
    open("/", tls ? tls_options() : ConnectOptions{});
    const std::string frame = text_frame(R"(["NOTICE","split"])");
    // The first 7 bytes are the 2 header bytes plus 5 of the 18 payload bytes, so the receive
    // below blocks mid-frame.
    server->send_bytes(frame.substr(0, 7));
    auto raced = client.run([this]() -> asio::awaitable<std::size_t> {
      asio::steady_timer stop(co_await asio::this_coro::executor, 300ms);
      auto winner = co_await (conn->recv_message(10s) || stop.async_wait(asio::use_awaitable));
      co_return winner.index();
    });
    // The frame is incomplete, so the 300 ms stop must win the race.
    EXPECT_EQ(raced, 1u) << "the stop should win";
    server->send_bytes(frame.substr(7));
    server->send_ping("after-abandon");
    server->send_text(R"(["NOTICE","next"])");
    // The bytes read by the abandoned receive are kept and joined with the rest of the frame.
    EXPECT_EQ(describe(recv()), "NOTICE split");
    EXPECT_EQ(describe(recv()), "NOTICE next");

    // Abandon once more while idle, then close.
    auto raced_again = client.run([this]() -> asio::awaitable<std::size_t> {
      asio::steady_timer stop(co_await asio::this_coro::executor, 100ms);
      auto winner = co_await (conn->recv_message(10s) || stop.async_wait(asio::use_awaitable));
      co_return winner.index();
    });
    EXPECT_EQ(raced_again, 1u);
    auto closed = client.run([this]() { return conn->close(); });
    ASSERT_TRUE(closed) << closed.error().display();
    // The pong for the ping sent after the abandoned receive is written before the Close frame, so
    // close does not lose or reorder it.
    auto pong = server->next_client_frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, ClientFrame::Pong);
    EXPECT_EQ(pong->payload, "after-abandon");
    auto close = server->next_client_frame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, ClientFrame::Close);
    EXPECT_EQ(close->payload, "");
    EXPECT_TRUE(server->wait_client_gone());
    conn.reset();
  }
}

// A relay that keeps pinging but has stopped reading: the pong that no longer fits in the
// socket's buffers must not hold the connection for ever.
TEST_F(ConnectionTest, APongThatCannotBeWrittenEndsTheReceiveAfterTheWriteLimit) {
  for (bool tls : {false, true}) {
    start({.tls = tls});
    ConnectOptions options = tls ? tls_options() : ConnectOptions{};
    // A 300 ms write limit. Pings carry 125 bytes, the largest control payload RFC 6455 allows, so
    // the unread pongs fill the buffers quickly.
    options.write_limit = 300ms;
    open("/", options);
    server->stop_reading();
    server->flood_pings(std::string(125, 'p'));
    auto pending = client.spawn([this]() { return conn->recv_message(60s); });
    auto r = get_within(pending, 30s);
    ASSERT_TRUE(r) << "the receive is stuck";
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().display(), "WebSocket error: IO error: write timed out") << tls;
    // The connection is given up: a peer that stopped reading will not start again.
    auto again = recv();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "WebSocket error: Trying to work with closed connection");
    conn.reset();
  }
}

// The listener's stop races a receive that is stuck sending a pong: the receive must give
// way at once, and close must give up on its Close frame after the close limit.
TEST_F(ConnectionTest, AReceiveStuckOnAPongIsAbandonedAtOnceAndCloseIsBounded) {
  using namespace asio::experimental::awaitable_operators;
  for (bool tls : {false, true}) {
    // With a 200 ms close limit, close must fail after at most about that long, not wait for the
    // stuck frames.
    EXPECT_TRUE(open_with_stuck_writes(tls, 200ms));

    // The timer never expires on its own and serves only as a stop signal. as_tuple makes its
    // cancellation complete with a value instead of throwing, so the race reports index 1.
    asio::steady_timer stop(client.context(), std::chrono::steady_clock::time_point::max());
    auto raced = client.spawn([this, &stop]() -> asio::awaitable<std::size_t> {
      auto winner = co_await (conn->recv_message(60s) || stop.async_wait(asio::as_tuple(asio::use_awaitable)));
      co_return winner.index();
    });
    // The first ping's pong queues behind the stuck frame; the client reads no more after
    // it, so the relay's writes stall.
    server->flood_pings(std::string(125, 'p'));
    // This proves the client is stuck writing a pong and has stopped reading, before the stop is
    // fired.
    ASSERT_TRUE(server->wait_writes_stalled(1s)) << "the client never stopped reading";
    // The cancel is posted so that it runs on the client thread, which owns the timer.
    asio::post(client.context(), [&stop] { stop.cancel(); });
    auto winner = get_within(raced, 5s);
    ASSERT_TRUE(winner) << "the race waited for the stuck pong";
    EXPECT_EQ(*winner, 1u);

    auto closing = client.spawn([this]() { return conn->close(); });
    auto closed = get_within(closing, 5s);
    ASSERT_TRUE(closed) << "close waited for the stuck frames";
    ASSERT_FALSE(*closed);
    // The Close frame cannot get past the stuck frames, so close reports the write timeout once
    // its limit passes.
    EXPECT_EQ(closed->error().display(), "WebSocket error: IO error: write timed out");
    // Released with the abandoned writes still in the socket's hands.
    conn.reset();
  }
}

TEST_F(ConnectionTest, WssTrustsOnlyTheGivenRoots) {
  start({.tls = true});
  // The test CA: works end to end.
  open("/", tls_options());
  server->send_text(R"(["NOTICE","over tls"])");
  EXPECT_EQ(describe(recv()), "NOTICE over tls");

  // The built-in roots do not include the test CA.
  auto untrusted = client.connect(relay->url());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().display(),
            "WebSocket error: TLS error: invalid peer certificate: unable to get local issuer certificate");
}

TEST_F(ConnectionTest, WssChecksTheHostName) {
  start({.tls = true, .cert_hosts = {"relay.example.com", "127.0.0.2"}});
  auto r = client.connect(relay->url(), tls_options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "WebSocket error: TLS error: invalid peer certificate: IP address mismatch");
}

}  // namespace

namespace {

TEST(BuiltinRoots, EveryEmbeddedCertificateLoads) {
  // With no trust store given, the context loads only the embedded roots. Every one must parse and
  // appear as a store object, so the count matches the embedded count, and more than 100 is
  // expected.
  auto ctx = vrim_ws_client::tls::make_client_context(std::nullopt);
  ASSERT_TRUE(ctx) << ctx.error();
  X509_STORE* store = SSL_CTX_get_cert_store((*ctx)->native_handle());
  const int loaded = sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
  EXPECT_EQ(static_cast<std::size_t>(loaded), vrim_ws_client::builtin_root_certificate_count());
  EXPECT_GT(loaded, 100);
}

}  // namespace
