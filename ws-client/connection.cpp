#include "ws-client/connection.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "json/writer.hpp"
#include "nostr/platform.hpp"
#include "url/url.hpp"
#include "ws-client/frame.hpp"
#include "ws-client/handshake.hpp"
#include "ws-client/io_text.hpp"
#include "ws-client/tls.hpp"

namespace vrim_ws_client {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 128 * 1024;

// Runs `op` with cancellation reported as a value instead of an exception, so that a
// cancelled operation can still finish its bookkeeping; the caller's setting is restored.
template <typename T>
asio::awaitable<T> without_cancel_throw(asio::awaitable<T> op) {
  const bool previous = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  T result = co_await std::move(op);
  co_await asio::this_coro::throw_if_cancelled(previous);
  co_return result;
}

asio::awaitable<bool> cancel_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

WsClientError closed_error() { return WsClientError::transport("Trying to work with closed connection"); }

// The transport. A frame still on its way out holds a reference, so the stream outlives
// a connection released meanwhile until that write has ended.
struct Stream {
  explicit Stream(asio::any_io_executor ex) : socket(ex) {}

  std::unique_ptr<asio::ssl::context> tls_context;  // outlives the TLS stream below
  tcp::socket socket;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;

  template <typename Token>
  auto async_read_some(asio::mutable_buffer buf, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer b) {
          if (tls) tls->async_read_some(b, std::move(handler));
          else socket.async_read_some(b, std::move(handler));
        },
        token, buf);
  }

  template <typename Token>
  auto async_write(asio::const_buffer buf, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::const_buffer b) {
          if (tls) asio::async_write(*tls, b, std::move(handler));
          else asio::async_write(socket, b, std::move(handler));
        },
        token, buf);
  }
};

// One frame to send. Whoever queued it may stop waiting; the frame still goes out whole.
struct OutgoingFrame {
  OutgoingFrame(asio::any_io_executor ex, std::string data) : bytes(std::move(data)), finished(ex) {
    finished.expires_at(Clock::time_point::max());
  }
  std::string bytes;
  asio::steady_timer finished;  // cancelled once the write has ended
  bool done = false;
  error_code ec;
};

// Frames are written one after another in the order queued, independently of the
// operations that queued them: a write cut short would leave half a frame on the wire,
// and a write the caller had to wait out could hold it for as long as the peer likes.
class Outbox : public std::enable_shared_from_this<Outbox> {
public:
  explicit Outbox(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  void push(std::shared_ptr<OutgoingFrame> frame) {
    queue_.push_back(std::move(frame));
    if (queue_.size() == 1) write_front();
  }

private:
  void write_front() {
    auto frame = queue_.front();
    stream_->async_write(asio::buffer(frame->bytes), [self = shared_from_this(), frame](error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        // Nothing behind a failed write can reach the peer intact.
        self->finish(*frame, ec);
        for (auto& later : self->queue_) self->finish(*later, ec);
        self->queue_.clear();
        return;
      }
      self->finish(*frame, {});
      if (!self->queue_.empty()) self->write_front();
    });
  }

  void finish(OutgoingFrame& frame, error_code ec) {
    frame.done = true;
    frame.ec = ec;
    frame.finished.cancel();
  }

  std::shared_ptr<Stream> stream_;
  std::deque<std::shared_ptr<OutgoingFrame>> queue_;  // the front one is being written
};

WsClientError timed_out_error() { return WsClientError::transport("IO error: connection timed out"); }
WsClientError write_timed_out_error() { return WsClientError::transport("IO error: write timed out"); }

// Bounds the whole of connect. When it passes, the socket is closed, which ends whatever
// step waits on it; each step then reports the timeout instead of its own error.
class ConnectDeadline {
public:
  ConnectDeadline(asio::any_io_executor ex, tcp::socket& socket, Clock::time_point at)
      : at_(at), state_(std::make_shared<State>()), timer_(ex, at) {
    state_->socket = &socket;
    timer_.async_wait([state = state_](error_code ec) {
      if (ec || state->finished) return;
      state->passed = true;
      error_code ignored;
      state->socket->close(ignored);
    });
  }
  ~ConnectDeadline() {
    state_->finished = true;
    timer_.cancel();
  }
  ConnectDeadline(const ConnectDeadline&) = delete;
  ConnectDeadline& operator=(const ConnectDeadline&) = delete;

  Clock::time_point at() const { return at_; }
  bool passed() const { return state_->passed; }

private:
  // Shared with the timer's handler, which may run while connect waits.
  struct State {
    tcp::socket* socket = nullptr;
    bool passed = false;
    bool finished = false;
  };
  Clock::time_point at_;
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// The URL's target, or the parser's or the client's failure.
[[nodiscard]] Result<handshake::Target> connection_target(std::string_view url_text) {
  auto parsed = url::parse(url_text);
  if (!parsed) return std::unexpected(WsClientError::url_parse(std::string(parsed.error().message())));
  auto target = handshake::target_for(*parsed);
  if (!target) return std::unexpected(WsClientError::transport(target.error()));
  return std::move(*target);
}

// The target's addresses, never empty. A lookup cannot be interrupted, so the wait for it
// stops at the deadline and leaves it to finish on its own.
[[nodiscard]] asio::awaitable<Result<tcp::resolver::results_type>> resolve(asio::any_io_executor ex,
                                                                           const handshake::Target& target,
                                                                           Clock::time_point deadline) {
  struct Resolution {
    explicit Resolution(asio::any_io_executor ex) : resolver(ex), done(ex, Clock::time_point::max()) {}
    tcp::resolver resolver;
    asio::steady_timer done;
    error_code ec;
    tcp::resolver::results_type results;
    bool finished = false;
  };
  auto resolution = std::make_shared<Resolution>(ex);
  resolution->resolver.async_resolve(target.host, std::to_string(target.port), tcp::resolver::numeric_service,
                                     [resolution](error_code ec, tcp::resolver::results_type results) {
                                       resolution->ec = ec;
                                       resolution->results = std::move(results);
                                       resolution->finished = true;
                                       resolution->done.cancel();
                                     });
  if (!resolution->finished) {
    asio::steady_timer limit(ex, deadline);
    co_await asio::experimental::make_parallel_group(resolution->done.async_wait(asio::deferred),
                                                     limit.async_wait(asio::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  }
  if (!resolution->finished) {
    resolution->resolver.cancel();
    co_return std::unexpected(timed_out_error());
  }
  if (resolution->ec) co_return std::unexpected(WsClientError::transport(io_error_text(resolution->ec)));
  if (resolution->results.empty())
    co_return std::unexpected(WsClientError::transport("IO error: could not resolve to any address"));
  co_return resolution->results;
}

}  // namespace

struct NostrWsConnection::Impl {
  explicit Impl(asio::any_io_executor ex)
      : executor(ex), stream(std::make_shared<Stream>(ex)), outbox(std::make_shared<Outbox>(stream)) {}
  // A frame still queued must not keep the socket open.
  ~Impl() { drop(); }

  asio::any_io_executor executor;
  std::shared_ptr<Stream> stream;
  std::shared_ptr<Outbox> outbox;
  Duration write_limit = kWriteLimit;
  Duration close_limit = kCloseLimit;

  boost::beast::flat_buffer rbuf;  // bytes read and not yet consumed as frames
  frame::FrameReader reader;
  bool end_of_stream = false;
  bool closed = false;

  // A message authenticate set aside, with what it counts against the bound.
  struct PendingMessage {
    InboundRelayMessage message;
    std::size_t cost = 0;
  };
  std::deque<PendingMessage> pending;
  std::size_t pending_bytes = 0;
  std::string relay_url;
  std::optional<std::string> last_challenge;

  template <typename Token>
  auto async_read_some(asio::mutable_buffer buf, Token&& token) {
    return stream->async_read_some(buf, std::forward<Token>(token));
  }

  template <typename Token>
  auto async_write(asio::const_buffer buf, Token&& token) {
    return stream->async_write(buf, std::forward<Token>(token));
  }

  void drop() {
    error_code ignored;
    stream->socket.shutdown(tcp::socket::shutdown_both, ignored);
    stream->socket.close(ignored);
  }

  // --- reading -----------------------------------------------------------------------

  struct Next {
    enum class Kind { Item, End, Timeout, Cancelled, Failed } kind;
    frame::Item item;
    std::string error;  // Failed: the Transport text
  };

  std::span<const std::uint8_t> buffered() const {
    auto d = rbuf.data();
    return {static_cast<const std::uint8_t*>(d.data()), d.size()};
  }

  // The next whole message or control frame, reading until `deadline`. A frame that
  // completes an item is consumed only when that item is returned, so a cancelled call
  // leaves it for the next one.
  asio::awaitable<Next> next_item(Clock::time_point deadline) {
    for (;;) {
      auto peeked = reader.peek(buffered());
      if (auto* v = std::get_if<frame::Violation>(&peeked)) co_return Next{Next::Kind::Failed, {}, v->text};
      if (auto* f = std::get_if<frame::Frame>(&peeked)) {
        if (reader.is_partial(*f)) {
          reader.absorb(*f, buffered());
          rbuf.consume(f->total_size());
          continue;
        }
        if (co_await cancel_requested()) co_return Next{Next::Kind::Cancelled, {}, {}};
        auto finished = reader.finish(*f, buffered());
        rbuf.consume(f->total_size());
        if (auto* v = std::get_if<frame::Violation>(&finished)) co_return Next{Next::Kind::Failed, {}, v->text};
        co_return Next{Next::Kind::Item, std::move(std::get<frame::Item>(finished)), {}};
      }
      if (end_of_stream) co_return Next{Next::Kind::End, {}, {}};
      if (co_await cancel_requested()) co_return Next{Next::Kind::Cancelled, {}, {}};

      const std::size_t need = std::get<frame::NeedMore>(peeked).frame_size;
      const std::size_t have = rbuf.size();
      const std::size_t want = std::max(kReadChunk, need > have ? need - have : 0);
      asio::steady_timer timer(executor, deadline);
      // The group reports the read's byte count even when the timer or a cancellation
      // won, so bytes that did arrive are always kept.
      auto [order, read_ec, n, timer_ec] =
          co_await asio::experimental::make_parallel_group(async_read_some(rbuf.prepare(want), asio::deferred),
                                                           timer.async_wait(asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)timer_ec;
      rbuf.commit(n);
      if (n > 0 || !read_ec) continue;
      if (read_ec == asio::error::eof || read_ec == asio::ssl::error::stream_truncated) {
        // A TLS peer that drops TCP without close_notify has ended the stream all the same.
        end_of_stream = true;
        continue;
      }
      if (read_ec == asio::error::operation_aborted) {
        if (co_await cancel_requested()) co_return Next{Next::Kind::Cancelled, {}, {}};
        if (order[0] == 1 || Clock::now() >= deadline) co_return Next{Next::Kind::Timeout, {}, {}};
      }
      co_return Next{Next::Kind::Failed, {}, io_error_text(read_ec)};
    }
  }

  // --- writing -----------------------------------------------------------------------

  // Queues one frame and waits until it is flushed, at most until `deadline` (counting any
  // frame queued before it); false when the deadline passed first. A caller that is
  // cancelled stops waiting; the frame still goes out. A frame that does not get out in
  // time means the peer has stopped reading: the connection is dropped, which also ends
  // the stuck write.
  [[nodiscard]] asio::awaitable<Result<bool>> flush_frame(frame::Opcode opcode, std::string_view payload,
                                                          Clock::time_point deadline) {
    std::array<std::uint8_t, 4> mask{};
    if (!nostr::random_bytes(mask))
      co_return std::unexpected(WsClientError::transport("IO error: the random source failed"));
    auto frame = std::make_shared<OutgoingFrame>(executor, frame::encode_client_frame(opcode, payload, mask));
    outbox->push(frame);
    if (!frame->done && !co_await cancel_requested()) {
      asio::steady_timer timer(executor, deadline);
      co_await asio::experimental::make_parallel_group(frame->finished.async_wait(asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    }
    if (frame->done) {
      if (frame->ec) co_return std::unexpected(WsClientError::transport(io_error_text(frame->ec)));
      co_return true;
    }
    if (co_await cancel_requested())
      co_return std::unexpected(WsClientError::transport(io_error_text(asio::error::operation_aborted)));
    closed = true;
    drop();
    co_return false;
  }

  [[nodiscard]] asio::awaitable<Result<void>> write_frame(frame::Opcode opcode, std::string_view payload,
                                                          Duration limit) {
    auto flushed = co_await flush_frame(opcode, payload, Clock::now() + limit);
    if (!flushed) co_return std::unexpected(std::move(flushed.error()));
    if (!*flushed) co_return std::unexpected(write_timed_out_error());
    co_return Result<void>{};
  }

  // One step of a wait: what the caller does next with an item from the stream.
  struct Step {
    enum class Kind { Message, Skip, Timeout, Fail } kind;
    std::optional<InboundRelayMessage> message;
    std::optional<WsClientError> error;
    std::size_t text_size = 0;  // Message: the frame's text length
  };

  // How a wait's deadline treats the pongs it sends: a receive restarts its limit after
  // every frame and gives a pong the write limit; an authentication wait has one fixed
  // deadline that a pong must not outlast.
  enum class Deadline { PerFrame, Fixed };

  // Reads one item and handles the frames that every wait treats alike: pings are
  // answered, binary frames and pongs ignored, close and end of stream fail.
  asio::awaitable<Step> step(Clock::time_point deadline, Deadline rule) {
    Next next = co_await next_item(deadline);
    switch (next.kind) {
      case Next::Kind::Timeout: co_return Step{Step::Kind::Timeout, {}, {}};
      case Next::Kind::End: co_return Step{Step::Kind::Fail, {}, WsClientError::unexpected_close()};
      case Next::Kind::Failed: co_return Step{Step::Kind::Fail, {}, WsClientError::transport(next.error)};
      case Next::Kind::Cancelled:
        co_return Step{Step::Kind::Fail, {}, WsClientError::transport(io_error_text(asio::error::operation_aborted))};
      case Next::Kind::Item: break;
    }
    switch (next.item.kind) {
      case frame::Item::Kind::Close: co_return Step{Step::Kind::Fail, {}, WsClientError::unexpected_close()};
      case frame::Item::Kind::Ping: {
        const auto write_deadline = Clock::now() + write_limit;
        const bool wait_ends_first = rule == Deadline::Fixed && deadline < write_deadline;
        auto flushed =
            co_await flush_frame(frame::Opcode::Pong, next.item.payload, wait_ends_first ? deadline : write_deadline);
        if (!flushed) co_return Step{Step::Kind::Fail, {}, std::move(flushed.error())};
        if (*flushed) co_return Step{Step::Kind::Skip, {}, {}};
        // The pong may be half written, so the connection is already dropped either way.
        if (wait_ends_first) co_return Step{Step::Kind::Timeout, {}, {}};
        co_return Step{Step::Kind::Fail, {}, write_timed_out_error()};
      }
      case frame::Item::Kind::Pong:
      case frame::Item::Kind::Binary: co_return Step{Step::Kind::Skip, {}, {}};
      case frame::Item::Kind::Text: break;
    }
    auto parsed = parse_relay_message(next.item.payload);
    if (!parsed) co_return Step{Step::Kind::Fail, {}, parsed.error()};
    co_return Step{Step::Kind::Message, std::move(*parsed), {}, next.item.payload.size()};
  }

  // --- the queue of messages set aside ------------------------------------------------

  // Sets a message aside for recv_message. A relay that floods before authenticating
  // must not grow the queue without bound; a message's text size alone would let a
  // flood of tiny ones cost far more than it counts, hence its own size as well.
  [[nodiscard]] Result<void> set_aside(InboundRelayMessage message, std::size_t text_size, std::size_t max_bytes) {
    const std::size_t cost = text_size + sizeof(InboundRelayMessage);
    if (!pending.empty() && (cost > max_bytes || pending_bytes > max_bytes - cost)) {
      return std::unexpected(
          WsClientError::transport("Space limit exceeded: Messages queued during authentication exceed " +
                                   std::to_string(max_bytes) + " bytes"));
    }
    pending.push_back({std::move(message), cost});
    pending_bytes += cost;
    return {};
  }

  // Removes the oldest queued message that `wanted` picks; the others keep their order.
  template <typename Pick>
  [[nodiscard]] std::optional<InboundRelayMessage> take_pending(Pick wanted) {
    const auto found = std::ranges::find_if(pending, [&](const PendingMessage& p) { return wanted(p.message); });
    if (found == pending.end()) return std::nullopt;
    InboundRelayMessage m = std::move(found->message);
    pending_bytes -= found->cost;
    pending.erase(found);
    return m;
  }

  // An authentication wait: reads until `use` ends it with a result or its fixed deadline
  // passes (`on_deadline`). Every message `use` leaves is set aside for recv_message.
  // Frames that arrive, pings answered and messages set aside do not extend the deadline.
  template <typename T, typename Use>
  [[nodiscard]] asio::awaitable<Result<T>> wait_for(Clock::time_point deadline, WsClientError on_deadline,
                                                    std::size_t max_pending_bytes, Use use) {
    if (closed) co_return std::unexpected(closed_error());
    for (;;) {
      if (Clock::now() >= deadline) co_return std::unexpected(on_deadline);
      Step s = co_await step(deadline, Deadline::Fixed);
      switch (s.kind) {
        case Step::Kind::Timeout: co_return std::unexpected(on_deadline);
        case Step::Kind::Fail: co_return std::unexpected(std::move(*s.error));
        case Step::Kind::Skip: continue;
        case Step::Kind::Message: break;
      }
      if (std::optional<Result<T>> ended = use(*s.message)) co_return std::move(*ended);
      if (auto kept = set_aside(std::move(*s.message), s.text_size, max_pending_bytes); !kept)
        co_return std::unexpected(std::move(kept.error()));
    }
  }

  // --- operations --------------------------------------------------------------------

  [[nodiscard]] asio::awaitable<Result<InboundRelayMessage>> recv_message(Duration limit) {
    if (!pending.empty()) co_return *take_pending([](const InboundRelayMessage&) { return true; });
    if (closed) co_return std::unexpected(closed_error());
    for (;;) {
      Step s = co_await step(Clock::now() + limit, Deadline::PerFrame);
      switch (s.kind) {
        case Step::Kind::Timeout: co_return std::unexpected(WsClientError::message_timeout());
        case Step::Kind::Fail: co_return std::unexpected(std::move(*s.error));
        case Step::Kind::Skip: continue;
        case Step::Kind::Message: break;
      }
      if (const auto* auth = s.message->get<InboundRelayMessage::Auth>()) last_challenge = auth->challenge;
      co_return std::move(*s.message);
    }
  }

  [[nodiscard]] asio::awaitable<Result<std::string>> wait_for_auth_challenge(Duration wait,
                                                                             std::size_t max_pending_bytes) {
    using Auth = InboundRelayMessage::Auth;
    if (last_challenge) {
      std::string c = std::move(*last_challenge);
      last_challenge.reset();
      co_return c;
    }
    if (auto queued = take_pending([](const InboundRelayMessage& m) { return m.get<Auth>() != nullptr; }))
      co_return std::move(std::get<Auth>(queued->value).challenge);
    co_return co_await wait_for<std::string>(
        Clock::now() + wait, WsClientError::no_auth_challenge(), max_pending_bytes,
        [](InboundRelayMessage& m) -> std::optional<Result<std::string>> {
          auto* auth = std::get_if<Auth>(&m.value);
          if (!auth) return std::nullopt;
          if (auth->challenge.size() > kMaxChallengeBytes)
            return std::unexpected(WsClientError::authentication_failed("challenge exceeds 1024 bytes"));
          return Result<std::string>(std::move(auth->challenge));
        });
  }

  [[nodiscard]] asio::awaitable<Result<AuthAnswer>> wait_for_auth_ok(std::string event_id, Duration wait,
                                                                     std::size_t max_pending_bytes) {
    using Ok = InboundRelayMessage::Ok;
    // The deadline counts from the send of the AUTH message, before the queue is looked at.
    const auto deadline = Clock::now() + wait;
    const auto is_answer = [&event_id](const InboundRelayMessage& m) {
      const auto* ok = m.get<Ok>();
      return ok && ok->event_id == event_id;
    };
    auto answer_of = [](InboundRelayMessage& m) {
      auto& ok = std::get<Ok>(m.value);
      return AuthAnswer{ok.accepted, std::move(ok.message)};
    };
    if (auto queued = take_pending(is_answer)) co_return answer_of(*queued);
    co_return co_await wait_for<AuthAnswer>(
        deadline, WsClientError::message_timeout(), max_pending_bytes,
        [this, &is_answer, &answer_of](InboundRelayMessage& m) -> std::optional<Result<AuthAnswer>> {
          // Stored for a later challenge wait, and queued like any other message.
          if (const auto* auth = m.get<InboundRelayMessage::Auth>()) last_challenge = auth->challenge;
          if (!is_answer(m)) return std::nullopt;
          return Result<AuthAnswer>(answer_of(m));
        });
  }

  [[nodiscard]] asio::awaitable<Result<void>> send_raw(json::Value value) {
    if (closed) co_return std::unexpected(closed_error());
    const std::string text = json::to_string(value);
    co_return co_await write_frame(frame::Opcode::Text, text, write_limit);
  }

  [[nodiscard]] asio::awaitable<Result<void>> close() {
    if (closed) co_return std::unexpected(closed_error());
    closed = true;
    auto sent = co_await write_frame(frame::Opcode::Close, {}, close_limit);
    // The relay's answering Close is not awaited.
    drop();
    pending.clear();
    pending_bytes = 0;
    last_challenge.reset();
    co_return sent;
  }

  [[nodiscard]] asio::awaitable<Result<void>> authenticate(const nostr::IdentityKeys& keys, const nostr::EventTag* tag,
                                                           AuthOptions options) {
    auto challenge = co_await wait_for_auth_challenge(options.challenge_wait, options.max_pending_bytes);
    if (!challenge) co_return std::unexpected(challenge.error());
    auto event = build_auth_event(*challenge, relay_url, keys, tag);
    if (!event) co_return std::unexpected(event.error());
    json::Array frame;
    frame.emplace_back("AUTH");
    frame.push_back(nostr::event_to_value(*event));
    auto sent = co_await send_raw(json::Value(std::move(frame)));
    if (!sent) co_return std::unexpected(sent.error());
    auto answer = co_await wait_for_auth_ok(event->id, options.answer_wait, options.max_pending_bytes);
    if (!answer) co_return std::unexpected(answer.error());
    if (!answer->accepted) co_return std::unexpected(WsClientError::authentication_failed(answer->message));
    co_return Result<void>{};
  }

  // --- connecting --------------------------------------------------------------------

  // Tries the addresses in the resolver's order until one connects.
  [[nodiscard]] asio::awaitable<Result<void>> open_tcp(const tcp::resolver::results_type& endpoints,
                                                       const ConnectDeadline& deadline) {
    error_code last_ec;
    for (const auto& entry : endpoints) {
      error_code ignored;
      stream->socket.close(ignored);
      auto [ec] = co_await stream->socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
      if (deadline.passed()) co_return std::unexpected(timed_out_error());
      if (!ec) co_return Result<void>{};
      last_ec = ec;
    }
    co_return std::unexpected(WsClientError::transport(io_error_text(last_ec)));
  }

  // The TLS handshake over the open TCP connection, with a fresh client context.
  [[nodiscard]] asio::awaitable<Result<void>> start_tls(const handshake::Target& target,
                                                        const std::optional<std::string>& trust_store_pem,
                                                        const ConnectDeadline& deadline) {
    auto ctx =
        tls::make_client_context(trust_store_pem ? std::optional<std::string_view>(*trust_store_pem) : std::nullopt);
    if (!ctx) co_return std::unexpected(WsClientError::transport(ctx.error()));
    Stream& s = *stream;
    s.tls_context = std::move(*ctx);
    s.tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(s.socket, *s.tls_context);
    auto prepared = tls::prepare_session(s.tls->native_handle(), target.host, target.host_is_ip);
    if (!prepared) co_return std::unexpected(WsClientError::transport(prepared.error()));
    auto [ec] = co_await s.tls->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (deadline.passed()) co_return std::unexpected(timed_out_error());
    if (ec) co_return std::unexpected(WsClientError::transport(tls::handshake_error_text(s.tls->native_handle(), ec)));
    co_return Result<void>{};
  }

  // The opening handshake: the request, then the relay's response head.
  [[nodiscard]] asio::awaitable<Result<void>> upgrade(const handshake::Target& target,
                                                      const ConnectDeadline& deadline) {
    const std::string key = handshake::make_key();
    if (key.empty()) co_return std::unexpected(WsClientError::transport("IO error: the random source failed"));
    const std::string request = handshake::request_text(target, key);
    auto [write_ec, written] = co_await async_write(asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (deadline.passed()) co_return std::unexpected(timed_out_error());
    if (write_ec) co_return std::unexpected(WsClientError::transport(io_error_text(write_ec)));
    auto response = co_await read_handshake_response(key);
    if (deadline.passed()) co_return std::unexpected(timed_out_error());
    co_return response;
  }

  // Reads the relay's response head; bytes after it stay in rbuf as the first frames.
  [[nodiscard]] asio::awaitable<Result<void>> read_handshake_response(std::string_view key) {
    http::response_parser<http::empty_body> parser;
    parser.eager(false);
    for (;;) {
      if (rbuf.size() > 0) {
        error_code ec;
        const std::size_t used = parser.put(rbuf.data(), ec);
        rbuf.consume(used);
        if (parser.is_header_done()) break;
        if (ec && ec != http::error::need_more)
          co_return std::unexpected(WsClientError::transport("HTTP format error: " + ec.message()));
        if (used > 0) continue;
      }
      auto [ec, n] = co_await async_read_some(rbuf.prepare(4096), asio::as_tuple(asio::use_awaitable));
      rbuf.commit(n);
      if (n > 0) continue;
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || !ec)
        co_return std::unexpected(WsClientError::transport("WebSocket protocol error: Handshake not finished"));
      co_return std::unexpected(WsClientError::transport(io_error_text(ec)));
    }
    auto checked = handshake::check_response(parser.get().base(), key);
    if (!checked) co_return std::unexpected(WsClientError::transport(checked.error()));
    co_return Result<void>{};
  }
};

NostrWsConnection::NostrWsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NostrWsConnection::NostrWsConnection(NostrWsConnection&&) noexcept = default;
NostrWsConnection& NostrWsConnection::operator=(NostrWsConnection&&) noexcept = default;
NostrWsConnection::~NostrWsConnection() = default;

const std::string& NostrWsConnection::relay_url() const { return impl_->relay_url; }
std::vector<InboundRelayMessage> NostrWsConnection::pending_messages() const {
  std::vector<InboundRelayMessage> out;
  out.reserve(impl_->pending.size());
  for (const auto& p : impl_->pending) out.push_back(p.message);
  return out;
}
const std::optional<std::string>& NostrWsConnection::last_challenge() const { return impl_->last_challenge; }

asio::awaitable<Result<NostrWsConnection>> NostrWsConnection::connect(std::string url_text, ConnectOptions options) {
  auto target = connection_target(url_text);
  if (!target) co_return std::unexpected(std::move(target.error()));

  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_unique<Impl>(ex);
  impl->relay_url = url_text;
  impl->write_limit = options.write_limit;
  impl->close_limit = options.close_limit;

  const ConnectDeadline deadline(ex, impl->stream->socket, Clock::now() + options.timeout);
  auto endpoints = co_await resolve(ex, *target, deadline.at());
  if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
  if (auto opened = co_await impl->open_tcp(*endpoints, deadline); !opened) {
    co_return std::unexpected(std::move(opened.error()));
  }
  if (target->tls) {
    if (auto secured = co_await impl->start_tls(*target, options.trust_store_pem, deadline); !secured) {
      co_return std::unexpected(std::move(secured.error()));
    }
  }
  if (auto upgraded = co_await impl->upgrade(*target, deadline); !upgraded) {
    co_return std::unexpected(std::move(upgraded.error()));
  }
  co_return NostrWsConnection(std::move(impl));
}

asio::awaitable<Result<void>> NostrWsConnection::send_raw(json::Value value) {
  return without_cancel_throw(impl_->send_raw(std::move(value)));
}

asio::awaitable<Result<InboundRelayMessage>> NostrWsConnection::recv_message(Duration limit) {
  return without_cancel_throw(impl_->recv_message(limit));
}

asio::awaitable<Result<void>> NostrWsConnection::close() { return without_cancel_throw(impl_->close()); }

asio::awaitable<Result<void>> NostrWsConnection::authenticate(const nostr::IdentityKeys& keys,
                                                              const nostr::EventTag* attestation_tag,
                                                              AuthOptions options) {
  return without_cancel_throw(impl_->authenticate(keys, attestation_tag, options));
}

asio::awaitable<Result<std::string>> NostrWsConnection::wait_for_auth_challenge(Duration wait,
                                                                                std::size_t max_pending_bytes) {
  return without_cancel_throw(impl_->wait_for_auth_challenge(wait, max_pending_bytes));
}

asio::awaitable<Result<AuthAnswer>> NostrWsConnection::wait_for_auth_ok(std::string event_id, Duration wait,
                                                                        std::size_t max_pending_bytes) {
  return without_cancel_throw(impl_->wait_for_auth_ok(std::move(event_id), wait, max_pending_bytes));
}

asio::awaitable<Result<NostrWsConnection>> connect_and_authenticate(std::string url, const nostr::IdentityKeys& keys,
                                                                    const nostr::EventTag* attestation_tag,
                                                                    ConnectOptions connect_options,
                                                                    AuthOptions auth_options) {
  auto conn = co_await NostrWsConnection::connect(std::move(url), std::move(connect_options));
  if (!conn) co_return std::unexpected(conn.error());
  auto authenticated = co_await conn->authenticate(keys, attestation_tag, auth_options);
  if (!authenticated) co_return std::unexpected(authenticated.error());
  co_return std::move(*conn);
}

}  // namespace vrim_ws_client
