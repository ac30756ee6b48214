#include "tests/support/fake_relay.hpp"

#include "tests/support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quarn::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Compares by folding only ASCII A to Z, so header names match in any letter case; strings of
// different length never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strips only spaces and tabs at both ends, which is all a header value's surrounding whitespace
// is expected to be.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Builds the Sec-WebSocket-Accept value by appending the fixed string to the client key, taking
// SHA-1 and base64 encoding the 20-byte digest into 28 characters; out has room for 64.
std::string accept_value(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// Builds one server frame from the first byte, the length field and an optional mask, with no
// checks on opcode or reserved bits so tests can send malformed frames. declared_length, when set,
// is written instead of the real payload size.
std::string encode_frame(const RawFrame& f) {
  std::string out;
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | ((f.rsv & 7) << 4) | (f.opcode & 0x0F)));
  std::uint64_t len = f.declared_length.value_or(f.payload.size());
  std::uint8_t mask_bit = f.mask_key ? 0x80 : 0;
  // The length field is chosen by size: a 300-byte payload is written as marker 126 and then 0x01
  // 0x2C, and lengths above 65535 take marker 127 and eight big-endian bytes.
  if (len < 126) {
    out.push_back(static_cast<char>(mask_bit | len));
  } else if (len <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(len >> (8 * i)));
  }
  if (f.mask_key) {
    // The 32-bit mask key is sent high byte first, so 0x11223344 goes out as 11 22 33 44, and
    // payload byte i is XORed with key[i % 4].
    std::uint8_t key[4] = {static_cast<std::uint8_t>(*f.mask_key >> 24), static_cast<std::uint8_t>(*f.mask_key >> 16),
                           static_cast<std::uint8_t>(*f.mask_key >> 8), static_cast<std::uint8_t>(*f.mask_key)};
    out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < f.payload.size(); ++i)
      out.push_back(static_cast<char>(f.payload[i] ^ static_cast<char>(key[i % 4])));
  } else {
    out += f.payload;
  }
  return out;
}

}  // namespace

// Makes a fresh CA on every call and issues one server identity for the given hosts, returning the
// CA certificate for clients to trust plus the server's certificate and key.
TestCertificates make_test_certificates(const std::vector<std::string>& hosts) {
  test::TestCa ca;
  test::TlsIdentity server = ca.issue(hosts);
  return {ca.certificate_pem(), std::move(server.certificate_pem), std::move(server.key_pem)};
}

std::optional<std::string> HandshakeRequest::header(std::string_view name) const {
  // The first matching name wins when a header is repeated.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// For example refuse(403, "Forbidden") passes a head with status line "HTTP/1.1 403 Forbidden" and
// Content-Length 7, followed by the body "refused".
FakeRelay::Handshake FakeRelay::Handshake::refuse(int status, std::string_view reason) {
  std::string body = "refused";
  return respond("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                 "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// --- connection state ----------------------------------------------------------------

struct FakeConnection::State {
  explicit State(asio::any_io_executor ex) : executor(ex) {}

  asio::any_io_executor executor;
  int index = 0;
  std::unique_ptr<tcp::socket> socket;
  // Wraps a reference to socket, so socket must outlive it; the relay destructor resets tls before
  // socket for that reason.
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;

  // Written only on the relay thread before the connection is handed to a test.
  HandshakeRequest request;
  // Set before hand_over, so a test that got the connection from accept sees its final value.
  bool upgraded = false;

  // Relay thread only.
  std::string rbuf;
  std::deque<std::string> outq;  // an empty optional marks "close now"
  std::deque<bool> out_is_close;
  bool writing = false;
  bool closed = false;
  bool reading = true;
  // When non-empty, pump queues another copy every time the queue drains, so writes never stop
  // until an error or close.
  std::string flood;  // a batch of frames sent again whenever the queue runs dry

  // When the write in progress began (steady clock ticks), 0 when none is.
  std::atomic<std::int64_t> write_started{0};

  // Shared with the test thread.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<ClientFrame> frames;
  bool gone = false;

  // Reads and writes go through the TLS stream when one exists and through the raw socket
  // otherwise, so the session and frame code serve ws and wss alike.
  template <typename Token>
  auto async_read_some(asio::mutable_buffer buf, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer b) {
          if (tls) tls->async_read_some(b, std::move(handler));
          else socket->async_read_some(b, std::move(handler));
        },
        token, buf);
  }

  template <typename Token>
  auto async_write(asio::const_buffer buf, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::const_buffer b) {
          if (tls) asio::async_write(*tls, b, std::move(handler));
          else asio::async_write(*socket, b, std::move(handler));
        },
        token, buf);
  }

  void mark_gone() {
    std::lock_guard lock(mutex);
    gone = true;
    cv.notify_all();
  }

  // The closed flag makes this idempotent and also stops pump from writing after a close.
  void shut() {
    if (closed) return;
    closed = true;
    error_code ignored;
    if (socket) {
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
    }
  }

  // Relay thread: queue bytes (or a close) and write them in order.
  void enqueue(std::string bytes, bool is_close) {
    outq.push_back(std::move(bytes));
    out_is_close.push_back(is_close);
    pump();
  }

  // One write is in flight at a time and each buffer stays at the front of outq until its
  // completion handler pops it, keeping its memory valid and bytes in order. A close marker only
  // acts once it reaches the front, so bytes queued earlier are written first; it then drops
  // everything after it.
  void pump() {
    if (!writing && outq.empty() && !flood.empty() && !closed) {
      outq.push_back(flood);
      out_is_close.push_back(false);
    }
    if (writing || outq.empty()) return;
    if (closed) {
      outq.clear();
      out_is_close.clear();
      return;
    }
    if (out_is_close.front()) {
      outq.clear();
      out_is_close.clear();
      shut();
      return;
    }
    writing = true;
    // Stored as steady-clock ticks so the test thread can read it without the relay thread's
    // locks; wait_writes_stalled compares against it.
    write_started = std::chrono::steady_clock::now().time_since_epoch().count();
    // The handler holds a shared_ptr to this State, so the State outlives a write still pending
    // when the test drops its FakeConnection.
    async_write(asio::buffer(outq.front()), [this, keep = shared_from_this_hack()](error_code ec, std::size_t) {
      writing = false;
      write_started = 0;
      outq.pop_front();
      out_is_close.pop_front();
      // On a write error the remaining queue is discarded but the socket is not shut here.
      if (ec) {
        outq.clear();
        out_is_close.clear();
        return;
      }
      pump();
    });
  }

  // Set right after creation in accept_loop; locking it yields the owning shared_ptr for
  // completion handlers.
  std::weak_ptr<State> self;
  std::shared_ptr<State> shared_from_this_hack() { return self.lock(); }
};

int FakeConnection::index() const { return state_->index; }
const HandshakeRequest& FakeConnection::request() const { return state_->request; }
bool FakeConnection::upgraded() const { return state_->upgraded; }

void FakeConnection::send_bytes(std::string_view bytes) {
  // The bytes are copied before posting because the view may not outlive the call, and the queue
  // is only touched on the relay thread.
  asio::post(state_->executor, [st = state_, b = std::string(bytes)]() mutable { st->enqueue(std::move(b), false); });
}
void FakeConnection::send_frame(const RawFrame& frame) { send_bytes(encode_frame(frame)); }
void FakeConnection::send_text(std::string_view text) { send_frame({.opcode = 0x1, .payload = std::string(text)}); }
void FakeConnection::send_binary(std::string_view bytes) { send_frame({.opcode = 0x2, .payload = std::string(bytes)}); }
void FakeConnection::send_ping(std::string_view payload) {
  send_frame({.opcode = 0x9, .payload = std::string(payload)});
}
void FakeConnection::send_pong(std::string_view payload) {
  send_frame({.opcode = 0xA, .payload = std::string(payload)});
}
// A code goes first, high byte first, so 1000 becomes 0x03 0xE8 then the reason; with no code the
// payload is empty and reason is ignored.
void FakeConnection::send_close(std::optional<std::uint16_t> code, std::string_view reason) {
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code));
    payload += reason;
  }
  send_frame({.opcode = 0x8, .payload = payload});
}
// Queues a close marker, so bytes sent before this call are written before the socket shuts.
void FakeConnection::close_tcp() {
  asio::post(state_->executor, [st = state_] { st->enqueue({}, true); });
}

// Takes effect the next time read_frames loops; a read already in flight still completes and its
// frames are recorded.
void FakeConnection::stop_reading() {
  asio::post(state_->executor, [st = state_] { st->reading = false; });
}

// Repeats one ping frame until the batch reaches 32 KiB: a 4-byte payload makes a 6-byte frame, so
// 5462 copies give 32772 bytes.
void FakeConnection::flood_pings(std::string_view payload) {
  std::string batch;
  const std::string one = encode_frame({.opcode = 0x9, .payload = std::string(payload)});
  while (batch.size() < 32 * 1024) batch += one;
  asio::post(state_->executor, [st = state_, batch = std::move(batch)]() mutable {
    st->flood = std::move(batch);
    st->pump();
  });
}

// Polls every 10 ms and succeeds once one write has been pending for at least stall, such as when
// the client has stopped reading and socket buffers are full; writes that keep completing never
// count.
bool FakeConnection::wait_writes_stalled(std::chrono::milliseconds stall, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::int64_t started = state_->write_started;
    const auto now = std::chrono::steady_clock::now();
    if (started != 0 &&
        now - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(started)) >= stall)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Frames recorded before the client went away are still returned; nullopt means timeout, or gone
// with nothing left.
std::optional<ClientFrame> FakeConnection::next_client_frame(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_for(lock, timeout, [&] { return !state_->frames.empty() || state_->gone; });
  if (state_->frames.empty()) return std::nullopt;
  ClientFrame f = std::move(state_->frames.front());
  state_->frames.pop_front();
  return f;
}

bool FakeConnection::wait_client_gone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->gone; });
}

// --- relay -------------------------------------------------------------------------

struct FakeRelay::Impl {
  Options options;
  asio::io_context ioc;
  std::unique_ptr<asio::ssl::context> ssl_ctx;
  TestCertificates certs;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::uint16_t port = 0;

  std::mutex mutex;  // guards everything below
  std::condition_variable cv;
  Handshake handshake;
  // ready holds sessions waiting for accept, each handed out once; all keeps every State so the
  // destructor can shut them.
  std::deque<std::shared_ptr<FakeConnection::State>> ready;
  std::vector<std::shared_ptr<FakeConnection::State>> all;
  int accepted = 0;

  void hand_over(const std::shared_ptr<FakeConnection::State>& st) {
    std::lock_guard lock(mutex);
    ready.push_back(st);
    cv.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Errors other than operation_aborted are skipped so one failed accept does not end the
      // loop; operation_aborted comes from the destructor closing the acceptor.
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto st = std::make_shared<FakeConnection::State>(ioc.get_executor());
      st->self = st;
      st->socket = std::make_unique<tcp::socket>(std::move(sock));
      Handshake hs;
      {
        std::lock_guard lock(mutex);
        st->index = accepted++;
        all.push_back(st);
        // The handshake is copied under the lock, so set_handshake only affects connections
        // accepted after it.
        hs = handshake;
      }
      asio::co_spawn(ioc, session(st, std::move(hs)), asio::detached);
    }
  }

  // Reads until the blank line that ends the request head; leaves the rest in rbuf.
  asio::awaitable<bool> read_request(FakeConnection::State& st) {
    char chunk[4096];
    for (;;) {
      auto end = st.rbuf.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = st.rbuf.substr(0, end + 4);
        st.rbuf.erase(0, end + 4);
        st.request.raw = head;
        std::size_t pos = head.find("\r\n");
        st.request.request_line = head.substr(0, pos);
        pos += 2;
        // end + 2 is where the final blank line starts, so the loop visits every header line: for
        // "GET / HTTP/1.1\r\nHost: a\r\n\r\n" end is 23, pos starts at 16, reads "Host: a" and
        // stops at 25.
        while (pos < end + 2) {
          std::size_t eol = head.find("\r\n", pos);
          std::string line = head.substr(pos, eol - pos);
          pos = eol + 2;
          auto colon = line.find(':');
          // Lines without a colon are skipped; names keep their case and surrounding spaces, while
          // values are trimmed.
          if (colon == std::string::npos) continue;
          st.request.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
        }
        co_return true;
      }
      // Checked before each read, so a head not finished within about 64 KiB fails the session.
      if (st.rbuf.size() > 65536) co_return false;
      auto [ec, n] = co_await st.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
      st.rbuf.append(chunk, n);
    }
  }

  asio::awaitable<void> session(std::shared_ptr<FakeConnection::State> st, Handshake hs) {
    // Drop closes before any handshake and hands the connection over already gone, so a test can
    // still accept and inspect it.
    if (hs.mode == Handshake::Mode::Drop) {
      st->shut();
      st->mark_gone();
      hand_over(st);
      co_return;
    }
    if (hs.mode == Handshake::Mode::Silent) {
      hand_over(st);
      // Hold the socket open; only the test's close_tcp or the relay's end closes it.
      co_return;
    }
    if (options.tls) {
      st->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(*st->socket, *ssl_ctx);
      auto [ec] =
          co_await st->tls->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        st->shut();
        st->mark_gone();
        hand_over(st);
        co_return;
      }
    }
    // A failed or oversized request head leaves the socket open but marks the client gone.
    if (!co_await read_request(*st)) {
      st->mark_gone();
      hand_over(st);
      co_return;
    }
    // A Respond reply still leaves the connection reading frames, so whatever the client sends
    // afterwards is recorded too.
    if (hs.mode == Handshake::Mode::Respond) {
      st->enqueue(hs.response, false);
    } else {
      std::string key = st->request.header("Sec-WebSocket-Key").value_or("");
      st->enqueue(
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
              accept_value(key) + "\r\n\r\n",
          false);
      st->upgraded = true;
    }
    hand_over(st);
    co_await read_frames(*st);
    st->mark_gone();
  }

  // Records every client frame until the stream ends.
  asio::awaitable<void> read_frames(FakeConnection::State& st) {
    char chunk[65536];
    for (;;) {
      // Parse every complete frame in the buffer.
      for (;;) {
        // An incomplete frame breaks out and waits for more bytes; a complete one is consumed
        // whole, so 0x81 0x85 plus a 4-byte key and 5 payload bytes yields a final text frame of 5
        // bytes and removes 11 bytes.
        const auto* b = reinterpret_cast<const std::uint8_t*>(st.rbuf.data());
        std::size_t have = st.rbuf.size();
        if (have < 2) break;
        std::size_t pos = 2;
        std::uint64_t len = b[1] & 0x7F;
        bool masked = (b[1] & 0x80) != 0;
        if (len == 126) {
          if (have < 4) break;
          len = (std::uint64_t{b[2]} << 8) | b[3];
          pos = 4;
        } else if (len == 127) {
          if (have < 10) break;
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | b[2 + i];
          pos = 10;
        }
        std::uint8_t key[4] = {0, 0, 0, 0};
        if (masked) {
          if (have < pos + 4) break;
          for (int i = 0; i < 4; ++i) key[i] = b[pos + i];
          pos += 4;
        }
        // The earlier header checks guarantee have is at least pos here, so the subtraction cannot
        // wrap.
        if (have - pos < len) break;
        ClientFrame f;
        f.fin = (b[0] & 0x80) != 0;
        f.rsv = static_cast<std::uint8_t>((b[0] >> 4) & 7);
        f.opcode = b[0] & 0x0F;
        f.masked = masked;
        f.payload.assign(st.rbuf, pos, static_cast<std::size_t>(len));
        if (masked)
          for (std::size_t i = 0; i < f.payload.size(); ++i)
            f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
        st.rbuf.erase(0, pos + static_cast<std::size_t>(len));
        // Only the frame queue is shared with the test thread, so the lock covers just the push
        // and notify.
        std::lock_guard lock(st.mutex);
        st.frames.push_back(std::move(f));
        st.cv.notify_all();
      }
      if (!st.reading) {
        // Left unread for good; the relay's shutdown ends the wait.
        asio::steady_timer never(st.executor, std::chrono::steady_clock::time_point::max());
        // The timer never fires on its own; the relay destructor stops the io_context.
        co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      auto [ec, n] = co_await st.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (n > 0) st.rbuf.append(chunk, n);
      if (ec) co_return;
    }
  }
};

FakeRelay::FakeRelay() : FakeRelay(Options{}) {}

// Certificates exist only in TLS mode; otherwise ca_pem returns an empty string.
FakeRelay::FakeRelay(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->certs = make_test_certificates(impl_->options.cert_hosts);
    impl_->ssl_ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->ssl_ctx->use_certificate_chain(asio::buffer(impl_->certs.cert_pem));
    impl_->ssl_ctx->use_private_key(asio::buffer(impl_->certs.key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, read back after listen.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts so run has pending work and does not return at once.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

// Both lambdas run in posting order on the relay thread, so sockets are shut before the loop
// stops, which also ends Silent sessions and the read_frames timer wait.
FakeRelay::~FakeRelay() {
  asio::post(impl_->ioc, [this] {
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& st : impl_->all) st->shut();
  });
  // Give the posted shutdown a moment, then stop whatever is still pending.
  asio::post(impl_->ioc, [this] { impl_->ioc.stop(); });
  impl_->thread.join();
  // After join no handler can run, so the streams are released here, tls first, and any test still
  // waiting on a connection is woken.
  for (auto& st : impl_->all) {
    st->tls.reset();
    st->socket.reset();
    st->mark_gone();
  }
}

std::uint16_t FakeRelay::port() const { return impl_->port; }

std::string FakeRelay::url(std::string_view path) const {
  return std::string(impl_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::string FakeRelay::ca_pem() const { return impl_->certs.ca_pem; }

void FakeRelay::set_handshake(Handshake handshake) {
  std::lock_guard lock(impl_->mutex);
  impl_->handshake = std::move(handshake);
}

// Returns nullptr if no session is handed over within timeout; sessions that failed or were
// dropped are handed over as well.
std::shared_ptr<FakeConnection> FakeRelay::accept(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->cv.wait_for(lock, timeout, [&] { return !impl_->ready.empty(); })) return nullptr;
  auto st = impl_->ready.front();
  impl_->ready.pop_front();
  return std::make_shared<FakeConnection>(st);
}

// Counts every accepted TCP connection, including ones dropped or whose handshake or request
// failed.
int FakeRelay::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace quarn::test
