// NIP-42 authentication against the fake relay: the AUTH frame, the queue of other
// messages, the challenge limit, refusals and the two time limits.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/event.hpp"
#include "tests/ws-client/client_harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quarn::test;
using namespace vrim_ws_client;
using Msg = InboundRelayMessage;
using Access = ConnectionTestAccess;

nostr::IdentityKeys test_keys() {
  auto secret = nostr::parse_secret_key("b7e200be023d6c97e7e8f602a621915d455948d5b475ab4191cd9ebb7bc7374a");
  return *nostr::IdentityKeys::from_secret(*secret);
}

// Reduces a message to its kind and one key field so that queues and receive sequences can be
// compared as plain strings. Any kind not listed becomes "other".
std::string describe(const Msg& m) {
  if (auto* n = m.get<Msg::Notice>()) return "NOTICE " + n->message;
  if (auto* a = m.get<Msg::Auth>()) return "AUTH " + a->challenge;
  if (auto* o = m.get<Msg::Ok>()) return "OK " + o->event_id;
  if (auto* e = m.get<Msg::Event>()) return "EVENT " + e->subscription_id;
  if (auto* e = m.get<Msg::Eose>()) return "EOSE " + e->subscription_id;
  return "other";
}

std::vector<std::string> describe_all(const std::vector<Msg>& q) {
  std::vector<std::string> out;
  for (const auto& m : q) out.push_back(describe(m));
  return out;
}

// Fields are fixed fills of the right lengths. The JSON text is spliced into an EVENT frame that
// the relay sends before its challenge, so the client has a non-NOTICE message to set aside.
std::string sample_event_text() {
  nostr::SignedEvent e;
  e.id = std::string(64, 'a');
  e.pubkey = std::string(64, 'b');
  e.created_at = 1;
  e.kind = 9;
  e.content = "x";
  e.sig = std::string(128, 'c');
  return json::to_string(nostr::event_to_value(e));
}

// The signed event inside the client's ["AUTH", event] frame.
nostr::SignedEvent auth_event_of(const ClientFrame& f) {
  // The client's frame must be a two-element JSON array whose element 1 is the event. Failures are
  // recorded with EXPECT so that the calling test keeps running.
  auto v = json::parse(f.payload);
  EXPECT_TRUE(v);
  const json::Array* a = v->as_array();
  EXPECT_TRUE(a && a->size() == 2);
  auto e = nostr::event_from_value((*a)[1]);
  EXPECT_TRUE(e);
  return *e;
}

class AuthTest : public RelayFixture {
protected:
  // Both limits default to 3 s, so a wait the relay never ends finishes well inside get_within's
  // 10 s bound.
  AuthOptions fast(Duration challenge = 3s, Duration answer = 3s) {
    AuthOptions o;
    o.challenge_wait = challenge;
    o.answer_wait = answer;
    return o;
  }

  // Runs authenticate on the client thread and hands back its future, so the test thread can play
  // the relay meanwhile. The tag is captured as a pointer, so what it points to must outlive the
  // future.
  std::future<Result<void>> authenticate(AuthOptions options, const nostr::EventTag* tag = nullptr) {
    return client.spawn([this, options, tag]() { return conn->authenticate(keys, tag, options); });
  }

  // Reads the client's AUTH frame (skipping pongs) and returns its event.
  nostr::SignedEvent read_auth() {
    // Loops because pings sent earlier by the relay are answered with pong frames that can reach
    // the relay ahead of the AUTH frame.
    for (;;) {
      auto f = server->next_client_frame();
      EXPECT_TRUE(f);
      if (!f) return {};
      if (f->opcode == ClientFrame::Pong) continue;
      EXPECT_EQ(f->opcode, ClientFrame::Text);
      // Keeps the raw text so that a test can compare the exact bytes of the frame, not just the
      // parsed event.
      last_auth_frame = f->payload;
      return auth_event_of(*f);
    }
  }

  // Fixed keys make the pubkey in the expected frame predictable.
  nostr::IdentityKeys keys = test_keys();
  std::string last_auth_frame;
};

TEST_F(AuthTest, KeepsEveryOtherMessageInOrderAndSendsTheExactFrame) {
  open();
  // Started before the relay sends anything, so every frame below arrives while the client is
  // waiting for its challenge.
  auto done = authenticate(fast());
  server->send_text(R"(["NOTICE","before"])");
  server->send_text(R"(["EVENT","s1",)" + sample_event_text() + "]");
  server->send_ping("keepalive");
  // The challenge comes only after a NOTICE, an EVENT and a ping. The two messages must be set
  // aside, and the ping must not count as a message.
  server->send_text(R"(["AUTH","chal"])");
  const nostr::SignedEvent e = read_auth();

  // One compact frame, keys sorted, tags challenge then relay (the URL as given ends in "/").
  const std::string relay_value = relay->url("/");
  // The expected text has its object keys in alphabetical order (content, created_at, id, kind,
  // pubkey, sig, tags) and no whitespace. Only created_at, id and sig are taken from the parsed
  // event because they vary per run.
  EXPECT_EQ(last_auth_frame, R"(["AUTH",{"content":"","created_at":)" + std::to_string(e.created_at) + R"(,"id":")" +
                                 e.id + R"(","kind":22242,"pubkey":")" + keys.public_key_hex() + R"(","sig":")" +
                                 e.sig + R"(","tags":[["challenge","chal"],["relay",")" + relay_value + R"("]]}])");
  EXPECT_TRUE(nostr::verify_event(e));

  // An uppercased copy of the id shows that OK matching is case-sensitive. That OK, like the
  // all-zero one, does not end the wait and is queued instead.
  std::string upper = e.id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server->send_text(R"(["NOTICE","during"])");
  server->send_text(R"(["OK",")" + std::string(64, '0') + R"(",true,""])");
  server->send_text(R"(["OK",")" + upper + R"(",true,""])");
  // Only this OK, with the exact id, completes authenticate.
  server->send_text(R"(["OK",")" + e.id + R"(",true,""])");
  auto r = get_within(done);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error().display();

  // The matching OK is consumed, not queued. The ping produced no message, so five entries remain,
  // in arrival order.
  EXPECT_EQ(describe_all(Access::pending_messages(*conn)),
            (std::vector<std::string>{"NOTICE before", "EVENT s1", "NOTICE during", "OK " + std::string(64, '0'),
                                      "OK " + upper}));
  // Queued messages come before newer frames, oldest first.
  server->send_text(R"(["NOTICE","newer"])");
  std::vector<std::string> received;
  // Six reads: the five queued messages drain first, then the NOTICE sent after authentication.
  for (int i = 0; i < 6; ++i) {
    auto m = recv();
    ASSERT_TRUE(m) << m.error().display();
    received.push_back(describe(*m));
  }
  EXPECT_EQ(received, (std::vector<std::string>{"NOTICE before", "EVENT s1", "NOTICE during",
                                                "OK " + std::string(64, '0'), "OK " + upper, "NOTICE newer"}));
}

TEST_F(AuthTest, ChallengeLimitCountsBytes) {
  // The limit counts bytes, not characters. 512 copies of a two-byte sequence make 1024 bytes and
  // are accepted. 513 copies make 1026 bytes and are refused, just like 1025 ASCII bytes.
  std::string two_byte_512, two_byte_513;
  for (int i = 0; i < 512; ++i) two_byte_512 += "\xc3\xa9";
  two_byte_513 = two_byte_512 + "\xc3\xa9";
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {two_byte_512, true},
      {two_byte_513, false},
  };
  for (const auto& [challenge, accepted] : cases) {
    open();
    auto done = authenticate(fast());
    server->send_text(R"(["AUTH",")" + challenge + R"("])");
    // A refused challenge produces no AUTH frame, so the relay reads nothing and authenticate
    // fails on its own.
    if (accepted) {
      const auto e = read_auth();
      EXPECT_EQ(e.tags.at(0), (nostr::EventTag{"challenge", challenge}));
      server->send_text(R"(["OK",")" + e.id + R"(",true,""])");
    }
    auto r = get_within(done);
    ASSERT_TRUE(r);
    if (accepted) {
      EXPECT_TRUE(*r) << challenge.size();
    } else {
      ASSERT_FALSE(*r) << challenge.size();
      EXPECT_EQ(r->error().kind(), WsClientError::Kind::AuthenticationFailed);
      EXPECT_EQ(r->error().display(), "Authentication failed: challenge exceeds 1024 bytes");
    }
    // Dropping the connection lets the next open() emplace a fresh one. The relay started by the
    // first open() is reused.
    conn.reset();
  }
}

TEST_F(AuthTest, RefusalsCarryTheRelaysText) {
  // What follows the id in the relay's OK, and the resulting display.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(false,"restricted: not a member")", "Authentication failed: restricted: not a member"},
      {"false", "Authentication failed: "},
      {R"("true","looks accepted")", "Authentication failed: looks accepted"},
  };
  for (const auto& [tail, display] : cases) {
    open();
    auto done = authenticate(fast());
    server->send_text(R"(["AUTH",""])");  // an empty challenge is signed as it is
    const auto e = read_auth();
    EXPECT_EQ(e.tags.at(0), (nostr::EventTag{"challenge", ""}));
    // Each row's tail follows the id inside the OK array, giving for example ["OK","<id>",false].
    server->send_text(R"(["OK",")" + e.id + "\"," + tail + "]");
    auto r = get_within(done);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind(), WsClientError::Kind::AuthenticationFailed);
    EXPECT_EQ(r->error().display(), display);
    conn.reset();
  }
}

TEST_F(AuthTest, NoChallengeWithinTheFixedDeadline) {
  open();
  // Measured on the client thread: the wait must end at its deadline, not when the relay stops.
  auto done = client.spawn([this]() -> asio::awaitable<std::pair<Result<void>, Duration>> {
    const auto began = std::chrono::steady_clock::now();
    auto r = co_await conn->authenticate(keys, nullptr, fast(1s));
    co_return std::pair{std::move(r), std::chrono::steady_clock::now() - began};
  });
  // Frames keep arriving; none of them extends the deadline.
  for (int i = 0; i < 20; ++i) {
    server->send_text(R"(["NOTICE","n)" + std::to_string(i) + R"("])");
    server->send_ping("p");
    std::this_thread::sleep_for(100ms);
  }
  auto r = get_within(done);
  ASSERT_TRUE(r);
  const auto& [result, took] = *r;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "No AUTH challenge received from relay");
  // Frames went on for 2 s; a deadline counted twice would end the wait then.
  EXPECT_GE(took, 990ms);
  EXPECT_LT(took, 1500ms);
  // Roughly ten notices arrive before the deadline. The check asks only that at least three were
  // set aside and that those form the sequence n0, n1, … in order.
  const auto queued = describe_all(Access::pending_messages(*conn));
  ASSERT_GE(queued.size(), 3u);
  for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i], "NOTICE n" + std::to_string(i));
}

// A relay that stops reading while the waits answer its pings: a pong stuck behind a frame
// that never drains must not hold a wait past its own deadline, however long the write
// limit. The pong may be half written, so the connection is given up without a Close.
TEST_F(AuthTest, AWaitEndsAtItsDeadlineWhileAPongIsStuck) {
  using namespace asio::experimental::awaitable_operators;
  struct Case {
    bool answer_wait;
    std::string display;
  };
  // One row for each wait: the challenge wait and the answer wait report different texts when they
  // time out.
  const std::vector<Case> cases = {
      {false, "No AUTH challenge received from relay"},
      {true, "Timeout waiting for relay message"},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      // The write limit is 60 s, far beyond the 1 s waits, so only a wait's own deadline can end
      // it inside get_within's bound.
      ASSERT_TRUE(open_with_stuck_writes(tls, 60s));

      auto waited = client.spawn([this, c]() -> asio::awaitable<std::pair<std::string, Duration>> {
        const auto began = std::chrono::steady_clock::now();
        std::string outcome;
        if (c.answer_wait) {
          // The waits are called directly. The relay never sends an OK for "id-1" or an AUTH, so
          // both can only time out.
          auto r = co_await conn->wait_for_auth_ok("id-1", 1s);
          outcome = r ? "answered" : r.error().display();
        } else {
          auto r = co_await conn->wait_for_auth_challenge(1s);
          outcome = r ? "challenge " + *r : r.error().display();
        }
        co_return std::pair{outcome, std::chrono::steady_clock::now() - began};
      });
      // Every ping needs a pong, and the first pong queues behind the stuck frame while the wait
      // is in progress.
      server->flood_pings("p");
      auto r = get_within(waited);
      ASSERT_TRUE(r) << "the wait outlasted its deadline behind the stuck pong";
      const auto& [outcome, took] = *r;
      EXPECT_EQ(outcome, c.display) << tls;
      // Well short of twice the wait: a deadline counted twice fails here.
      EXPECT_GE(took, 990ms);
      EXPECT_LT(took, 1500ms);

      // After the wait, a pong may be partly written, so close is expected to fail with the
      // closed-connection error instead of sending a Close frame into the middle of it.
      auto closing = client.spawn([this]() { return conn->close(); });
      auto closed = get_within(closing, 5s);
      ASSERT_TRUE(closed) << "close tried to send after the half-written pong";
      ASSERT_FALSE(*closed);
      EXPECT_EQ(closed->error().display(), "WebSocket error: Trying to work with closed connection");
      conn.reset();
    }
  }
}

TEST_F(AuthTest, AnswerWaitQueuesOtherOksAndTimesOut) {
  open();
  // Challenge wait 3 s, answer wait 400 ms: the relay below never sends a matching OK, so the 400
  // ms wait is what ends authenticate.
  auto done = authenticate(fast(3s, 400ms));
  server->send_text(R"(["AUTH","c1"])");
  const auto e = read_auth();
  std::string upper = e.id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server->send_text(R"(["OK",")" + upper + R"(",true,""])");
  // An AUTH arriving during the answer wait is both queued and stored as the latest challenge.
  server->send_text(R"(["AUTH","c2"])");
  auto r = get_within(done);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().display(), "Timeout waiting for relay message");
  // The uppercased OK did not match the id, so it was queued alongside the AUTH, in arrival order.
  EXPECT_EQ(describe_all(Access::pending_messages(*conn)), (std::vector<std::string>{"OK " + upper, "AUTH c2"}));
  // The AUTH seen during the answer wait was stored as well as queued.
  EXPECT_EQ(Access::last_challenge(*conn), "c2");

  // Handing out the queued AUTH does not touch the stored challenge.
  EXPECT_EQ(describe(*recv()), "OK " + upper);
  EXPECT_EQ(describe(*recv()), "AUTH c2");
  EXPECT_EQ(Access::last_challenge(*conn), "c2");
  // The next challenge wait takes the stored one without reading.
  auto c = client.run([this]() { return conn->wait_for_auth_challenge(100ms); });
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "c2");
  // The stored challenge is consumed by the wait that returns it, so a later challenge wait would
  // have to read or take a queued AUTH.
  EXPECT_FALSE(Access::last_challenge(*conn));
}

TEST_F(AuthTest, ChallengeWaitTakesAQueuedAuthFirst) {
  open();
  // An AUTH answered while waiting for an OK lands in the queue behind a NOTICE.
  auto ok = client.spawn([this]() { return conn->wait_for_auth_ok("id-1", 3s); });
  server->send_text(R"(["NOTICE","n"])");
  server->send_text(R"(["AUTH","queued"])");
  server->send_text(R"(["OK","id-1",true,"fine"])");
  auto answer = get_within(ok);
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE((*answer)->accepted);
  EXPECT_EQ((*answer)->message, "fine");
  // The first wait takes the stored copy, the second the queued message.
  auto first = client.run([this]() { return conn->wait_for_auth_challenge(100ms); });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "queued");
  auto second = client.run([this]() { return conn->wait_for_auth_challenge(100ms); });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "queued");
  // The second wait removed the queued AUTH and left the NOTICE in place, so only messages of
  // other kinds stay queued.
  EXPECT_EQ(describe_all(Access::pending_messages(*conn)), (std::vector<std::string>{"NOTICE n"}));
}

// A relay may send anything before its challenge, but not without limit: each message set
// aside counts its frame text plus its own size in the queue.
TEST_F(AuthTest, MessagesSetAsideAreBoundedInBytes) {
  const std::string notice = R"(["NOTICE","n"])";
  // Each set-aside message costs its frame text plus sizeof(Msg). The NOTICE text is 14 bytes, so
  // cost = 14 + sizeof(Msg).
  const std::size_t cost = notice.size() + sizeof(Msg);
  struct Case {
    std::size_t bound;
    std::size_t notices;
    bool fits;
  };
  // Three notices under 3 * cost fit exactly. A fourth, or a bound one byte smaller, exceeds it.
  // With a bound of 1 the first message is still taken, so a lone message never trips the limit,
  // but a second one does.
  const std::vector<Case> cases = {
      {3 * cost, 3, true},                                           // exactly at the bound
      {3 * cost, 4, false}, {3 * cost - 1, 3, false}, {1, 1, true},  // the first message is always taken
      {1, 2, false},
  };
  // Both waits apply the same byte bound, passed as their third argument.
  for (bool during_answer : {false, true}) {
    for (const auto& c : cases) {
      open();
      auto done = client.spawn([this, c, during_answer]() -> asio::awaitable<Result<void>> {
        if (during_answer) {
          auto answer = co_await conn->wait_for_auth_ok("id-1", 3s, c.bound);
          if (!answer) co_return std::unexpected(answer.error());
        } else {
          auto challenge = co_await conn->wait_for_auth_challenge(3s, c.bound);
          if (!challenge) co_return std::unexpected(challenge.error());
        }
        co_return Result<void>{};
      });
      for (std::size_t i = 0; i < c.notices; ++i) server->send_text(notice);
      // The frame that ends the wait is not queued, so on success the queue holds exactly the
      // notices.
      server->send_text(during_answer ? R"(["OK","id-1",true,""])" : R"(["AUTH","c"])");
      auto r = get_within(done);
      ASSERT_TRUE(r);
      if (c.fits) {
        EXPECT_TRUE(*r) << r->error().display();
        EXPECT_EQ(Access::pending_messages(*conn).size(), c.notices);
      } else {
        ASSERT_FALSE(*r) << c.bound << " " << c.notices;
        EXPECT_EQ(r->error().kind(), WsClientError::Kind::Transport);
        EXPECT_EQ(r->error().display(),
                  "WebSocket error: Space limit exceeded: Messages queued during authentication exceed " +
                      std::to_string(c.bound) + " bytes");
        // The notice that would cross the bound is not queued, so one fewer than was sent remains.
        EXPECT_EQ(Access::pending_messages(*conn).size(), c.notices - 1);
      }
      conn.reset();
    }
  }

  // A message handed out no longer counts.
  open();
  // Two notices fill a 2 * cost bound exactly. recv then hands one out, which frees its share, so
  // the third notice fits again and two remain queued.
  server->send_text(notice);
  server->send_text(notice);
  server->send_text(R"(["OK","id-1",true,""])");
  ASSERT_TRUE(client.run([this, cost]() { return conn->wait_for_auth_ok("id-1", 3s, 2 * cost); }));
  ASSERT_TRUE(recv());
  server->send_text(notice);
  server->send_text(R"(["AUTH","c"])");
  auto challenge = client.run([this, cost]() { return conn->wait_for_auth_challenge(3s, 2 * cost); });
  ASSERT_TRUE(challenge) << challenge.error().display();
  EXPECT_EQ(Access::pending_messages(*conn).size(), 2u);
}

// Each failure is tried in both waits: before any challenge, and after the AUTH frame has been
// read. The display is checked by prefix because the JSON error text goes on with the parser's
// detail.
TEST_F(AuthTest, UnusableFramesAndClosesEndTheWaits) {
  struct Case {
    std::function<void(FakeConnection&)> send;
    std::string display;
  };
  const std::vector<Case> cases = {
      {[](FakeConnection& s) { s.send_text("{oops"); }, "JSON error: "},
      {[](FakeConnection& s) { s.send_text(R"(["HELLO"])"); }, "Unexpected relay message: unknown message type: HELLO"},
      {[](FakeConnection& s) { s.send_close(1000, ""); }, "Connection closed unexpectedly"},
      {[](FakeConnection& s) { s.close_tcp(); }, "Connection closed unexpectedly"},
  };
  for (bool during_answer : {false, true}) {
    for (const auto& c : cases) {
      open();
      auto done = authenticate(fast());
      if (during_answer) {
        server->send_text(R"(["AUTH","c"])");
        // Reading the AUTH frame here moves authenticate into its answer wait before the failure
        // is sent.
        read_auth();
      }
      c.send(*server);
      auto r = get_within(done);
      ASSERT_TRUE(r);
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error().display().substr(0, c.display.size()), c.display) << during_answer;
      conn.reset();
    }
  }
}

TEST_F(AuthTest, ConnectAndAuthenticateWithAttestationTag) {
  // Only the relay is started. connect_and_authenticate opens the connection itself, so the relay
  // end is accepted by hand below.
  start();
  const nostr::EventTag attestation = {"auth", std::string(64, 'f'), "kind=22242", std::string(128, 'e')};
  // With no path the URL is used unchanged as the relay tag, as the check on the tags shows.
  const std::string url = relay->url("");
  // The optional wrapper gives co_spawn the default-constructible result it needs, since a
  // connection is not.
  auto done = client.spawn([&]() -> asio::awaitable<std::optional<Result<NostrWsConnection>>> {
    AuthOptions o;
    o.challenge_wait = 3s;
    o.answer_wait = 3s;
    co_return co_await connect_and_authenticate(url, keys, &attestation, ConnectOptions{}, o);
  });
  server = relay->accept();
  ASSERT_TRUE(server);
  server->send_text(R"(["AUTH","c"])");
  const auto e = read_auth();
  EXPECT_EQ(e.tags, (std::vector<nostr::EventTag>{{"challenge", "c"}, {"relay", url}, attestation}));
  server->send_text(R"(["OK",")" + e.id + R"(",true,""])");
  // Sent after the OK, so it is not consumed by authentication and must be readable from the
  // returned connection.
  server->send_text(R"(["NOTICE","welcome"])");
  auto r = get_within(done);
  ASSERT_TRUE(r && *r);
  ASSERT_TRUE(**r) << (*r)->error().display();
  // Unwraps, in turn, get_within's optional, the coroutine's optional and the Result.
  conn.emplace(std::move(***r));
  EXPECT_EQ(Access::relay_url(*conn), url);
  EXPECT_EQ(describe(*recv()), "NOTICE welcome");
}

}  // namespace
