#pragma once
// One WebSocket connection to the community relay, with NIP-42 authentication.
//
// Every operation is an Asio coroutine and returns its failure as a value. Operations on
// one connection must not overlap, and all of them (with the timers they start) must run
// on one strand or on a single-threaded io_context.
//
// Abandoning a receive: `recv_message` may be cancelled while it waits, e.g. by racing
// it against a stop signal with asio::experimental::awaitable_operators:
//
//   auto r = co_await (conn.recv_message(45s) || stop.async_wait(asio::use_awaitable));
//   if (r.index() == 1) co_await conn.close();
//
// or by binding a cancellation slot and emitting terminal cancellation. Bytes already
// read stay buffered in the connection and a frame is consumed only when the receive that
// read it returns. Writes are never cut short: a frame belongs to the connection once
// queued, so a receive abandoned while its pong is stuck returns at once and the pong
// still goes out ahead of any later frame. Nothing queued or received is lost and
// `close` still works afterwards. A cancelled receive itself completes with a Transport
// error that the racing caller discards.
//
// Every write has a bound: a frame not flushed within ConnectOptions::write_limit (the
// relay has stopped reading) fails with Transport "IO error: write timed out" and leaves
// the connection closed. A pong sent inside an authentication wait gets no more than what
// is left of that wait (see wait_for_auth_challenge).
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "ws-client/error.hpp"
#include "ws-client/message.hpp"

namespace vrim_ws_client {

using Duration = std::chrono::steady_clock::duration;

// Bound on the whole of connect: resolution, TCP, TLS and the WebSocket handshake.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(30);
// authenticate: time for the relay's challenge, and for its OK after the AUTH was sent.
inline constexpr Duration kChallengeWait = std::chrono::seconds(20);
inline constexpr Duration kAnswerWait = std::chrono::seconds(20);
// Longest challenge accepted from the stream, in bytes.
inline constexpr std::size_t kMaxChallengeBytes = 1024;
// Time for one frame (pong, AUTH, REQ) to be flushed to a relay that may have stopped
// reading; close gives its Close frame much less, since the caller is leaving anyway.
inline constexpr Duration kWriteLimit = std::chrono::seconds(20);
inline constexpr Duration kCloseLimit = std::chrono::seconds(1);
// Bound on the messages authenticate sets aside: as much as one message of the largest
// accepted size, each message counting its frame text plus its own size in the queue.
inline constexpr std::size_t kMaxPendingBytes = 64u << 20;

struct ConnectOptions {
  Duration timeout = kConnectTimeout;
  // Kept by the connection for all of its writes, and for the Close frame of close.
  Duration write_limit = kWriteLimit;
  Duration close_limit = kCloseLimit;
  // Replaces the built-in root certificates for wss (PEM). Tests only.
  std::optional<std::string> trust_store_pem;
};

struct AuthOptions {
  Duration challenge_wait = kChallengeWait;
  Duration answer_wait = kAnswerWait;
  // Passing it ends authenticate with Transport "Space limit exceeded: ..."; the first
  // message set aside is always taken (its size is bounded by the message limit).
  std::size_t max_pending_bytes = kMaxPendingBytes;
};

// The relay's answer to the AUTH event.
struct AuthAnswer {
  bool accepted = false;
  std::string message;
};

template <typename T>
using Result = std::expected<T, WsClientError>;

// Defined by the tests.
struct ConnectionTestAccess;

class NostrWsConnection {
public:
  // Opens a connection to a ws or wss URL. Failures: UrlParse (the URL parser's text) or
  // Transport.
  [[nodiscard]] static boost::asio::awaitable<Result<NostrWsConnection>> connect(std::string url,
                                                                                 ConnectOptions options = {});

  NostrWsConnection(NostrWsConnection&&) noexcept;
  NostrWsConnection& operator=(NostrWsConnection&&) noexcept;
  ~NostrWsConnection();

  // Sends the value as one compact text frame (keys sorted) and waits until it is flushed.
  [[nodiscard]] boost::asio::awaitable<Result<void>> send_raw(json::Value value);

  // The oldest queued message, else the next relay message read from the stream. The
  // limit bounds the silence between frames: it restarts after every answered ping and
  // every ignored frame. Failures: MessageTimeout, UnexpectedClose, Transport, Json,
  // UnexpectedRelayMessage.
  [[nodiscard]] boost::asio::awaitable<Result<InboundRelayMessage>> recv_message(Duration limit);

  // Sends a Close frame without payload, waits until it is flushed (after any frame still
  // queued, all within the close limit) and drops the connection without waiting for the
  // relay's answer. Later operations fail.
  [[nodiscard]] boost::asio::awaitable<Result<void>> close();

  // NIP-42: waits for the challenge, sends the signed AUTH event and waits for the OK
  // for its id. Messages that arrive meanwhile are queued for recv_message.
  // `attestation_tag` (may be null) is borrowed for the duration of the call.
  [[nodiscard]] boost::asio::awaitable<Result<void>> authenticate(const nostr::IdentityKeys& keys,
                                                                  const nostr::EventTag* attestation_tag,
                                                                  AuthOptions options = {});
  // The two waits of authenticate. Each has one fixed deadline, `wait` from its start,
  // that nothing extends: a pong still unsent when it passes ends the wait with its own
  // error (NoAuthChallenge, MessageTimeout) and drops the connection, since that frame
  // may be half written. Other messages are queued while the queue stays within
  // `max_pending_bytes`.
  [[nodiscard]] boost::asio::awaitable<Result<std::string>> wait_for_auth_challenge(
      Duration wait, std::size_t max_pending_bytes = kMaxPendingBytes);
  [[nodiscard]] boost::asio::awaitable<Result<AuthAnswer>> wait_for_auth_ok(
      std::string event_id, Duration wait, std::size_t max_pending_bytes = kMaxPendingBytes);

private:
  // Tests read the state that authenticate and recv_message leave behind; nothing else
  // needs it.
  friend struct ConnectionTestAccess;
  // The URL text exactly as given to connect.
  [[nodiscard]] const std::string& relay_url() const;
  // Copies of the messages read by authenticate and not handed out yet, oldest first.
  [[nodiscard]] std::vector<InboundRelayMessage> pending_messages() const;
  // The challenge of the latest AUTH message seen by recv_message or by the wait for
  // the AUTH answer; taken by authenticate.
  [[nodiscard]] const std::optional<std::string>& last_challenge() const;

  struct Impl;
  explicit NostrWsConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// connect, then authenticate; the first failure is returned unchanged.
[[nodiscard]] boost::asio::awaitable<Result<NostrWsConnection>> connect_and_authenticate(
    std::string url, const nostr::IdentityKeys& keys, const nostr::EventTag* attestation_tag,
    ConnectOptions connect_options = {}, AuthOptions auth_options = {});

}  // namespace vrim_ws_client
