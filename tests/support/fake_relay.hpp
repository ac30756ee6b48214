#pragma once
// A scriptable WebSocket relay for tests: listens on 127.0.0.1 with an ephemeral port,
// plain or TLS (a test CA and server certificate made at start-up), and runs on its own
// thread. Tests decide how each handshake is answered, push any frame they like
// (including malformed ones) and read back every frame the client sent.
//
//   quarn::test::FakeRelay relay{{.tls = false}};
//   // ... client connects to relay.url() ...
//   auto conn = relay.accept(2s);
//   conn->send_text(R"(["AUTH","challenge"])");
//   auto frame = conn->next_client_frame(2s);
//
// Frames the relay sends are written in the order the calls were made; send calls do
// not block on the client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::test {

using namespace std::chrono_literals;

// One frame as the client sent it (payload unmasked).
struct ClientFrame {
  enum Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
  };
  std::uint8_t opcode = 0;
  bool fin = true;
  std::uint8_t rsv = 0;  // the three reserved bits, as sent
  bool masked = false;
  std::string payload;
};

// The client's opening handshake.
struct HandshakeRequest {
  std::string request_line;                                  // "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string raw;                                           // every byte up to the blank line

  // First value of a header (case-insensitive name), if present.
  std::optional<std::string> header(std::string_view name) const;
};

// A frame written exactly as described, for protocol violations and size tests.
struct RawFrame {
  bool fin = true;
  std::uint8_t rsv = 0;
  std::uint8_t opcode = 0x1;
  std::optional<std::uint32_t> mask_key = std::nullopt;  // masks the payload and sets the mask bit
  std::string payload;
  // Length written in the header instead of the payload's size (the payload bytes that
  // follow are still exactly `payload`).
  std::optional<std::uint64_t> declared_length = std::nullopt;
};

class FakeConnection {
public:
  struct State;
  explicit FakeConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // 0 for the first TCP connection the relay accepted, then 1, 2, ...
  int index() const;
  const HandshakeRequest& request() const;
  // False when the handshake ended without a WebSocket session (refused, silent, TLS failure).
  bool upgraded() const;

  void send_text(std::string_view text);
  void send_binary(std::string_view bytes);
  void send_ping(std::string_view payload);
  void send_pong(std::string_view payload);
  // A Close frame; without a code the payload is empty.
  void send_close(std::optional<std::uint16_t> code = std::nullopt, std::string_view reason = {});
  void send_frame(const RawFrame& frame);
  void send_bytes(std::string_view bytes);
  // Closes the TCP connection once everything sent before has been written.
  void close_tcp();

  // A relay that has stopped reading: client bytes are left in the socket (a read already
  // in progress still takes what arrives), so the client's writes eventually block.
  void stop_reading();
  // Sends Ping frames with `payload` for as long as the client takes them, a batch at a
  // time behind whatever was sent before.
  void flood_pings(std::string_view payload);
  // True once one write to the client has been waiting for at least `stall`: the client
  // has stopped reading.
  bool wait_writes_stalled(std::chrono::milliseconds stall, std::chrono::milliseconds timeout = 10000ms);

  // The next frame the client sent, or nullopt when none arrives in time or the
  // client's side has ended.
  std::optional<ClientFrame> next_client_frame(std::chrono::milliseconds timeout = 2000ms);
  // True once the client's side of the TCP connection has ended (end of stream or error),
  // after every frame before it has been taken or not.
  bool wait_client_gone(std::chrono::milliseconds timeout = 2000ms);

private:
  std::shared_ptr<State> state_;
};

class FakeRelay {
public:
  struct Options {
    bool tls = false;
    // Names and IP addresses (subjectAltName) of the server certificate.
    std::vector<std::string> cert_hosts = {"127.0.0.1"};
  };

  // How the next connections' handshakes are answered.
  struct Handshake {
    enum class Mode {
      Accept,   // 101 Switching Protocols with the right Sec-WebSocket-Accept
      Respond,  // write `response` verbatim after reading the request, keep the socket open
      Silent,   // accept TCP, then never read or write (no TLS handshake either)
      Drop,     // close the TCP connection right after accepting it
    };
    Mode mode = Mode::Accept;
    std::string response;

    static Handshake accept() { return {}; }
    static Handshake silent() { return {Mode::Silent, {}}; }
    static Handshake drop() { return {Mode::Drop, {}}; }
    static Handshake respond(std::string raw) { return {Mode::Respond, std::move(raw)}; }
    // "HTTP/1.1 <status> <reason>" with a short body.
    static Handshake refuse(int status, std::string_view reason);
  };

  FakeRelay();
  explicit FakeRelay(Options options);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" (or wss) followed by `path`.
  std::string url(std::string_view path = "/") const;
  // PEM of the test CA that issued the server certificate (TLS only).
  std::string ca_pem() const;

  void set_handshake(Handshake handshake);

  // The next connection whose handshake phase has ended (upgraded, refused, silent or
  // failed), in the order they were accepted; nullptr on timeout.
  std::shared_ptr<FakeConnection> accept(std::chrono::milliseconds timeout = 2000ms);
  // Number of TCP connections accepted so far.
  int connection_count() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A test CA and a certificate it signed, made with the OpenSSL API.
struct TestCertificates {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};
// `hosts` entries that parse as IP addresses become IP subjectAltNames, others DNS names.
TestCertificates make_test_certificates(const std::vector<std::string>& hosts);

}  // namespace quarn::test
