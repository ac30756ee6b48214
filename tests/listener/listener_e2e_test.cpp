// The real binary against the fake relay. The binary keeps its real durations, so these
// tests only ever wait for the first (sub-second) and second back-offs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nostr/platform.hpp"
#include "tests/listener/relay_script.hpp"
#include "tests/listener/test_events.hpp"
#include "tests/support/process.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using namespace test;
using test::ClientFrame;
using test::FakeConnection;
using test::FakeRelay;
using test::Process;

// Every event dropped by a check before forwarding yields exactly this line, whatever the check.
const std::string kInvalidNotice =
    R"({"type":"state","state":"notice","message":"ignored invalid or out-of-scope relay event"})";
// Used when an event on the DM subscription passes the outer checks but its layers cannot be
// opened.
const std::string kMalformedWrapNotice =
    R"({"type":"state","state":"notice","message":"ignored malformed direct-message gift wrap"})";
// Valid in form: owner key, conditions, signature (the signature is not evaluated).
const std::string kAuthTag =
    R"(["auth",")" + std::string(64, 'b') + R"(","kind=9",")" + std::string(128, 'c') + R"("])";

// Adds bare quotes with no escaping, so callers only pass text that needs none, such as URLs and
// hex keys.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

#if defined(__SANITIZE_ADDRESS__)
// Detects an address-sanitized build through GCC's macro or Clang's __has_feature. The flag turns
// off one timing check below.
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizedBuild = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizedBuild = false;
#endif

// Each test gets a fresh fake relay and its own tool process. user is the identity the tool runs
// as, since its secret key goes into the configuration. author signs channel events and direct
// messages.
class ListenerE2E : public ::testing::Test {
protected:
  FakeRelay relay;
  nostr::IdentityKeys user = keys_from_seed(7);
  nostr::IdentityKeys author = keys_from_seed(9);
  std::string user_hex = user.public_key_hex();
  std::unique_ptr<Process> tool;

  // Builds the first input line. A non-empty extra is spliced in after a comma; the default sets
  // channels a and b and leaves every other optional field out.
  std::string config(const std::string& extra = R"("channel_ids":["a","b"])") const {
    return R"({"relay_url":)" + quoted(relay.url()) + R"(,"private_key":)" + quoted(user.secret_key_hex()) +
           (extra.empty() ? "" : "," + extra) + "}";
  }
  // Runs the tool with no arguments and sends the configuration as its first line. Standard input
  // stays open, and the tests close it to end the run.
  void start(const std::string& first_line) {
    tool = std::make_unique<Process>(test::tool_path(), std::vector<std::string>{});
    ASSERT_TRUE(tool->write_stdin(first_line + "\n"));
  }
  // A missing line (an unflushed one included) ends the test here with what was read.
  std::string line(std::chrono::milliseconds deadline = 5s) { return tool->next_line(deadline); }
  // The exact ready line: the user's hex pubkey and the relay URL as configured.
  std::string ready_line() const {
    return R"({"type":"state","state":"ready","pubkey":")" + user_hex + R"(","relay":)" + quoted(relay.url()) + "}";
  }
  // The REQ expected for one channel: subscription id quarn-public:<channel>, an #h filter on the
  // channel, the kinds as given, and since only when set.
  std::string channel_req(const std::string& channel, const std::string& kinds,
                          std::optional<std::uint64_t> since) const {
    return R"(["REQ","quarn-public:)" + channel + R"(",{"#h":[")" + channel + R"("],"kinds":[)" + kinds + "]" +
           (since ? ",\"since\":" + std::to_string(*since) : "") + "}]";
  }
  // The REQ expected for gift wraps: subscription quarn-dms, a #p filter on the user, kind 1059,
  // and since only when set.
  std::string dm_req(std::optional<std::uint64_t> since) const {
    return R"(["REQ","quarn-dms",{"#p":[")" + user_hex + R"("],"kinds":[1059])" +
           (since ? ",\"since\":" + std::to_string(*since) : "") + "}]";
  }
  // Authenticates the next connection, takes its REQs and the "ready" line.
  std::shared_ptr<FakeConnection> connect_ready(std::size_t reqs, std::vector<std::string>* texts = nullptr) {
    auto exchange = accept_and_authenticate(relay);
    // Returns nullptr when no authenticated connection arrives. The later checks are EXPECTs, so
    // the caller's ASSERT_TRUE on the result is what stops the test.
    if (!exchange) return nullptr;
    auto sent = client_texts(*exchange->connection, reqs);
    EXPECT_EQ(sent.size(), reqs);
    if (texts) *texts = sent;
    // Ready is expected only after all of the cycle's REQs have been read.
    EXPECT_EQ(line(), ready_line());
    return exchange->connection;
  }
  std::string event_line(const std::string& subscription, const nostr::SignedEvent& event) const {
    // The stdout form of a forwarded event: the subscription id plus the event exactly as
    // event_json renders it.
    return R"({"type":"event","subscription":)" + quoted(subscription) + R"(,"event":)" + event_json(event) + "}";
  }
  nostr::SignedEvent channel_event(const std::string& channel, std::uint64_t created_at = 1700000000,
                                   std::uint16_t kind = 9) const {
    // By default kind 9, created at 1700000000, content "hello <channel>" and a single h tag
    // naming the channel.
    return signed_event(author, kind, "hello " + channel, {{"h", channel}}, created_at);
  }
  // Ends the run by closing standard input and expects a clean exit with no more output.
  void expect_clean_stop() {
    // Closing standard input must lead to exit 0 within 5 s, with nothing left unread on stdout.
    tool->close_stdin();
    EXPECT_EQ(tool->wait(5s), 0);
    EXPECT_EQ(tool->read_all_stdout(1s), "");
  }
};

TEST_F(ListenerE2E, AuthenticatesThenSubscribesPerChannelThenToGiftWrapsBeforeReady) {
  // Blanks and repeats in the lists are normalised away; kinds come out sorted.
  start(config(R"("channel_ids":[" a","a","","b "],"kinds":[45001,9,9])"));
  // The input " a", "a", "", "b " becomes channels a and b, and kinds 45001, 9, 9 become 9,45001.
  auto exchange = accept_and_authenticate(relay);
  ASSERT_TRUE(exchange);
  // The AUTH frame holds an event with empty content, the user's pubkey and a challenge tag with
  // the value challenge-1.
  EXPECT_TRUE(exchange->auth_frame.starts_with(R"(["AUTH",{"content":"","created_at":)")) << exchange->auth_frame;
  EXPECT_NE(exchange->auth_frame.find(R"("kind":22242,"pubkey":")" + user_hex + "\""), std::string::npos);
  EXPECT_NE(exchange->auth_frame.find(R"(["challenge","challenge-1"])"), std::string::npos);

  const auto texts = client_texts(*exchange->connection, 3);
  // The channel REQs come in configured order, then the DM REQ. With no since configured, no
  // filter carries one.
  EXPECT_EQ(texts, (std::vector<std::string>{channel_req("a", "9,45001", std::nullopt),
                                             channel_req("b", "9,45001", std::nullopt), dm_req(std::nullopt)}));
  EXPECT_EQ(line(), ready_line());
  expect_clean_stop();
  // The whole run used a single connection.
  EXPECT_EQ(relay.connection_count(), 1);
}

TEST_F(ListenerE2E, SinceGoesIntoEveryFilterAndTheAttestationIntoTheAuthEvent) {
  // The auth_tag value is the tag's JSON with its quotes escaped and a blank on each side. The
  // tool trims it, and the unescaped tag must then appear verbatim in the AUTH frame.
  start(config(R"("channel_ids":["a"],"kinds":[9],"since":1000,"auth_tag":" )" + [] {
    std::string escaped;
    for (char c : kAuthTag) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return escaped;
  }() + " \""));
  auto exchange = accept_and_authenticate(relay);
  ASSERT_TRUE(exchange);
  EXPECT_NE(exchange->auth_frame.find(kAuthTag), std::string::npos) << exchange->auth_frame;
  // The configured since of 1000 goes into the channel filter and the DM filter alike.
  EXPECT_EQ(client_texts(*exchange->connection, 2),
            (std::vector<std::string>{channel_req("a", "9", 1000), dm_req(1000)}));
  EXPECT_EQ(line(), ready_line());
  expect_clean_stop();
}

TEST_F(ListenerE2E, NoChannelsMeansOnlyTheGiftWrapSubscription) {
  // An empty extra leaves channel_ids out, so only the DM subscription is made.
  start(config(""));
  std::vector<std::string> texts;
  ASSERT_TRUE(connect_ready(1, &texts));
  EXPECT_EQ(texts, std::vector<std::string>{dm_req(std::nullopt)});
  expect_clean_stop();
}

TEST_F(ListenerE2E, ForwardsAChannelEventWithTheSevenNip01KeysOnly) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  const auto event = channel_event("a");
  // The relay adds a key of its own; it is not forwarded.
  const std::string object = event_json(event);
  // substr(1) drops the event's opening brace, so relay_extra becomes the first member of the
  // relayed object.
  relay_side->send_text(R"(["EVENT","quarn-public:a",{"relay_extra":[1,2],)" + object.substr(1) + "]");
  // The forwarded event equals event_json(event), with relay_extra gone.
  EXPECT_EQ(line(), event_line("quarn-public:a", event));
  // The same event again (as after a reconnect) is forwarded again.
  relay_side->send_text(event_frame("quarn-public:a", event));
  EXPECT_EQ(line(), event_line("quarn-public:a", event));
  expect_clean_stop();
}

TEST_F(ListenerE2E, EveryDroppedEventGivesTheSameNoticeAndTheConnectionCarriesOn) {
  start(config(R"("channel_ids":["a","b"],"kinds":[9,45001])"));
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  // Creation times are judged against the real clock: now + 400 is refused and now + 300 passes
  // below.
  const std::uint64_t now = nostr::unix_now();

  auto changed_content = channel_event("a");
  // Changing the content after signing breaks the id.
  changed_content.content = "changed";
  auto other_signer = channel_event("a");
  // other_signer keeps its own id but carries a signature that another key made over a different
  // event.
  other_signer.sig = signed_event(keys_from_seed(11), 9, "hello a", {{"h", "a"}}, 1700000000).sig;
  std::string upper_user = user_hex;
  // An uppercase copy of the user's hex. A p tag that differs only in case is not taken as naming
  // the user.
  for (char& c : upper_user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Each frame fails one check. In turn: bad id, foreign signature, future time, unconfigured
  // kind, h naming another channel, an h tag with no value, an unknown channel, an unknown
  // subscription id, a 1059 event on a channel subscription, and an uppercase p tag on the DM one.
  const std::vector<std::string> dropped = {
      event_frame("quarn-public:a", changed_content),
      event_frame("quarn-public:a", other_signer),
      event_frame("quarn-public:a", channel_event("a", now + 400)),          // too far ahead
      event_frame("quarn-public:a", channel_event("a", 1700000000, 40002)),  // kind not configured
      event_frame("quarn-public:a", channel_event("b")),                     // "h" names another channel
      event_frame("quarn-public:a", signed_event(author, 9, "x", {{"h"}}, 1700000000)),
      event_frame("quarn-public:c", channel_event("c")),  // channel not configured
      event_frame("somebody-else", channel_event("a")),
      event_frame("quarn-public:a", signed_event(author, 1059, "x", {{"h", "a"}}, 1700000000)),
      event_frame("quarn-dms", signed_event(author, 1059, "x", {{"p", upper_user}}, 1700000000)),
  };
  for (const auto& frame : dropped) {
    relay_side->send_text(frame);
    // Each drop gives the same notice and the connection stays up, as the single connection
    // counted at the end confirms.
    EXPECT_EQ(line(), kInvalidNotice) << frame;
  }
  // Right at the limit is still fine.
  const auto at_limit = channel_event("b", now + 300, 45001);
  relay_side->send_text(event_frame("quarn-public:b", at_limit));
  // Kind 45001 on channel b at now + 300 is forwarded.
  EXPECT_EQ(line(), event_line("quarn-public:b", at_limit));
  expect_clean_stop();
  EXPECT_EQ(relay.connection_count(), 1);
}

TEST_F(ListenerE2E, GiftWrapsAreOpenedOrDroppedWithTheirOwnNotice) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  RumorSpec rumor;
  rumor.pubkey = author.public_key_hex();
  rumor.tags = {{"p", user_hex}};
  rumor.content = "psst";
  const auto wrap = make_direct_message(author, user, rumor);
  relay_side->send_text(event_frame("quarn-dms", wrap));
  // The rumor has no id, so the printed event takes the wrap's id, and pubkey is the author's.
  EXPECT_EQ(line(),
            R"({"type":"event","subscription":"quarn-dms","event":{"content":"psst","created_at":1700000000,"id":")" +
                wrap.id + R"(","kind":14,"pubkey":")" + author.public_key_hex() + R"(","tags":[["p",")" + user_hex +
                R"("]]}})");

  // Addressed to the user, encrypted to somebody else.
  const auto seal = make_seal(author, user.public_key(), rumor_json(rumor));
  const auto misdirected = make_wrap(event_json(seal), keys_from_seed(11).public_key(), user_hex);
  relay_side->send_text(event_frame("quarn-dms", misdirected));
  EXPECT_EQ(line(), kMalformedWrapNotice);
  expect_clean_stop();
}

TEST_F(ListenerE2E, NoticesBecomeOneLineAndOtherMessagesAreIgnored) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  // Tab, CR and LF each become one space, so the \r\n pair turns into two spaces.
  relay_side->send_text(R"(["NOTICE","one\ttwo\r\nthree"])");
  EXPECT_EQ(line(), R"({"type":"state","state":"notice","message":"one two  three"})");
  // An empty notice still produces a line, with an empty message.
  relay_side->send_text(R"(["NOTICE",""])");
  EXPECT_EQ(line(), R"({"type":"state","state":"notice","message":""})");
  // Ignored without a line, and no new authentication starts.
  relay_side->send_text(R"(["AUTH","again"])");
  relay_side->send_text(R"(["OK","abc",true,""])");
  relay_side->send_text(R"(["EOSE","quarn-dms"])");
  relay_side->send_text(R"(["COUNT","quarn-dms",{"count":3}])");
  relay_side->send_text(R"(["NOTICE","after"])");
  EXPECT_EQ(line(), R"({"type":"state","state":"notice","message":"after"})");
  // Within 100 ms of the last notice, no frame reaches the relay, so the second AUTH started
  // nothing.
  EXPECT_EQ(relay_side->next_client_frame(100ms), std::nullopt);
  expect_clean_stop();
}

TEST_F(ListenerE2E, ClosedSubscriptionsReconnectFromShortlyBeforeTheNewestEvent) {
  start(config(R"("channel_ids":["a"],"kinds":[9],"since":1000)"));
  std::vector<std::string> texts;
  auto first = connect_ready(2, &texts);
  ASSERT_TRUE(first);
  EXPECT_EQ(texts, (std::vector<std::string>{channel_req("a", "9", 1000), dm_req(1000)}));
  // A CLOSED on any subscription ends the cycle with a reconnecting line that carries the relay's
  // reason.
  first->send_text(R"(["CLOSED","quarn-public:a","auth-required: go away"])");
  EXPECT_EQ(
      line(),
      R"({"type":"state","state":"reconnecting","message":"subscription quarn-public:a closed: auth-required: go away"})");
  // No Close frame on a failed cycle: the connection is just dropped.
  EXPECT_EQ(first->next_client_frame(2s), std::nullopt);

  // No event accepted yet: the configured since minus 30 seconds.
  auto second = connect_ready(2, &texts);
  ASSERT_TRUE(second);
  // 1000 - 30 = 970, because cycles after the first subtract 30 from the base.
  EXPECT_EQ(texts, (std::vector<std::string>{channel_req("a", "9", 970), dm_req(970)}));
  const auto event = channel_event("a", 2000);
  second->send_text(event_frame("quarn-public:a", event));
  EXPECT_EQ(line(), event_line("quarn-public:a", event));
  second->send_text(R"(["CLOSED","quarn-dms"])");
  // A CLOSED without a reason still gives "closed:" followed by nothing.
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"subscription quarn-dms closed:"})");

  auto third = connect_ready(2, &texts);
  ASSERT_TRUE(third);
  // The event accepted at 2000 raises the base: 2000 - 30 = 1970 in both filters.
  EXPECT_EQ(texts, (std::vector<std::string>{channel_req("a", "9", 1970), dm_req(1970)}));
  // A gift wrap that passes the checks but cannot be opened still counts: otherwise every
  // reconnect would bring it, and its notice, back.
  third->send_text(event_frame("quarn-dms", signed_event(author, 1059, "not encrypted", {{"p", user_hex}}, 3000)));
  EXPECT_EQ(line(), kMalformedWrapNotice);
  third->send_text(R"(["CLOSED","quarn-dms","again"])");
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"subscription quarn-dms closed: again"})");

  auto fourth = connect_ready(2, &texts);
  ASSERT_TRUE(fourth);
  // 3000 - 30 = 2970: the wrap that could not be opened still raised the base.
  EXPECT_EQ(texts, (std::vector<std::string>{channel_req("a", "9", 2970), dm_req(2970)}));
  expect_clean_stop();
  // One connection per cycle, four cycles in all.
  EXPECT_EQ(relay.connection_count(), 4);
}

TEST_F(ListenerE2E, WithoutSinceNoCycleSendsOneUntilAnEventIsAccepted) {
  start(config(R"("channel_ids":["a"],"kinds":[9])"));
  auto first = connect_ready(2);
  ASSERT_TRUE(first);
  // Dropping the TCP connection also ends the cycle, with a relay error as the message.
  first->close_tcp();
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"relay: Connection closed unexpectedly"})");
  std::vector<std::string> texts;
  ASSERT_TRUE(connect_ready(2, &texts));
  // Neither a configured since nor an accepted event exists, so the second cycle still sends none.
  EXPECT_EQ(texts, (std::vector<std::string>{channel_req("a", "9", std::nullopt), dm_req(std::nullopt)}));
  expect_clean_stop();
}

TEST_F(ListenerE2E, ReconnectingLinesNeverShowThePrivateKeyOrTheAttestation) {
  start(config(R"("channel_ids":["a"],"auth_tag":)" + [] {
    std::string escaped = "\"";
    for (char c : kAuthTag) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return escaped + "\"";
  }()));
  auto relay_side = connect_ready(2);
  ASSERT_TRUE(relay_side);
  std::string escaped_tag;
  for (char c : kAuthTag) escaped_tag += c == '"' ? std::string("\\\"") : std::string(1, c);
  // The CLOSED reason repeats the secret key twice and the escaped tag once. Every occurrence must
  // come out as [REDACTED].
  relay_side->send_text(R"(["CLOSED","quarn-dms","key )" + user.secret_key_hex() + " tag " + escaped_tag + " key " +
                        user.secret_key_hex() + "\"]");
  const std::string reconnecting = line();
  EXPECT_EQ(
      reconnecting,
      R"({"type":"state","state":"reconnecting","message":"subscription quarn-dms closed: key [REDACTED] tag [REDACTED] key [REDACTED]"})");
  EXPECT_EQ(reconnecting.find(user.secret_key_hex()), std::string::npos);
  expect_clean_stop();
}

TEST_F(ListenerE2E, RefusedAuthenticationEndsTheRunWithoutReadyOrReconnecting) {
  start(config());
  // false and the reason make the fake relay refuse the AUTH with that text.
  ASSERT_TRUE(accept_and_authenticate(relay, false, "restricted: not a member"));
  EXPECT_EQ(line(),
            R"({"type":"state","state":"failed","message":"relay: Authentication failed: restricted: not a member"})");
  // A refused authentication is final: exit 1, no further output, and no second connection.
  EXPECT_EQ(tool->wait(5s), 1);
  EXPECT_EQ(tool->read_all_stdout(1s), "");
  EXPECT_EQ(relay.connection_count(), 1);
}

TEST_F(ListenerE2E, ClosingStdinWhileReceivingSendsOneCloseFrameAndExitsZero) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  tool->close_stdin();
  // Exactly one Close frame with an empty payload, then nothing more within a second.
  auto frame = relay_side->next_client_frame(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, ClientFrame::Close);
  EXPECT_EQ(frame->payload, "");
  EXPECT_EQ(relay_side->next_client_frame(1s), std::nullopt);
  EXPECT_EQ(tool->wait(5s), 0);
  EXPECT_EQ(tool->read_all_stdout(1s), "");
}

// A relay that keeps pinging but has stopped reading leaves a pong stuck in the socket;
// closing standard input still ends the run at once, well before the 20 s write limit.
TEST_F(ListenerE2E, ClosingStdinEndsTheRunWhileAPongIsStuck) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  // The relay stops reading and pings with 125-byte payloads, the WebSocket limit for a control
  // frame, until writes back to it stall.
  relay_side->stop_reading();
  relay_side->flood_pings(std::string(125, 'p'));
  ASSERT_TRUE(relay_side->wait_writes_stalled(1s)) << "the tool never stopped reading";
  tool->close_stdin();
  // The Close frame gets 1 s; the rest is margin for a slow machine, well short of
  // what a longer limit or the 20 s write limit would take.
  EXPECT_EQ(tool->wait(4s), 0) << "still running 4 s after standard input closed";
  EXPECT_EQ(tool->read_all_stdout(1s), "");
}

// Large notices before the challenge: the attempt ends once 64 MiB are set aside, and the
// run goes on.
TEST_F(ListenerE2E, AFloodBeforeTheChallengeEndsTheAttemptNotTheRun) {
  start(config());
  auto flooding = relay.accept(5s);
  ASSERT_TRUE(flooding);
  // Each notice carries 1u << 20 payload bytes. Seventy of them, sent with no challenge, pass the
  // 67108864-byte (64 MiB) limit for messages held back during authentication.
  const std::string notice = R"(["NOTICE",")" + std::string(1u << 20, 'x') + "\"]";
  for (int i = 0; i < 70; ++i) flooding->send_text(notice);
  // The long deadline leaves time to push about 70 MiB through the socket.
  EXPECT_EQ(
      line(20s),
      R"({"type":"state","state":"reconnecting","message":"relay: WebSocket error: Space limit exceeded: Messages queued during authentication exceed 67108864 bytes"})");
  // The next attempt authenticates and subscribes normally.
  ASSERT_TRUE(connect_ready(3));
  expect_clean_stop();
}

TEST_F(ListenerE2E, ClosingStdinDuringABackoffExitsWithoutAnotherConnection) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  relay_side->send_text(R"(["CLOSED","quarn-public:a","bye"])");
  EXPECT_EQ(line(), R"({"type":"state","state":"reconnecting","message":"subscription quarn-public:a closed: bye"})");
  // Timing starts once the reconnecting line has been read.
  const auto line_read = std::chrono::steady_clock::now();
  tool->close_stdin();
  EXPECT_EQ(tool->wait(5s), 0);
  // The back-off began as the line was written and lasts at least 250 ms: a stop that
  // waited for its end could not have exited within 200 ms of the line. A sanitized
  // process can take that long just to tear itself down, so it is not timed.
  if constexpr (!kSanitizedBuild) {
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - line_read),
              200ms);
  }
  EXPECT_EQ(tool->read_all_stdout(1s), "");
  // The back-off is at least 250 ms; a new attempt would have shown up by now.
  EXPECT_EQ(relay.accept(1s), nullptr);
  EXPECT_EQ(relay.connection_count(), 1);
  // The failed cycle's connection went without a Close frame.
  auto frame = relay_side->next_client_frame(500ms);
  EXPECT_EQ(frame, std::nullopt);
}

TEST_F(ListenerE2E, LinesAfterTheFirstAreNeverParsed) {
  start(config());
  // These lines come after the configuration; none of them is parsed, so the run still reaches
  // ready.
  ASSERT_TRUE(tool->write_stdin("not json\n{\"relay_url\":1}\n\n"));
  ASSERT_TRUE(connect_ready(3));
  // Malformed text written later changes nothing: the stop below still sees exit 0 and no output.
  ASSERT_TRUE(tool->write_stdin("{{{{\n"));
  expect_clean_stop();
}

TEST_F(ListenerE2E, BytesAfterTheFirstLineThatAreNotUtf8EndTheListenerLikeEndOfInput) {
  start(config());
  auto relay_side = connect_ready(3);
  ASSERT_TRUE(relay_side);
  // The first line after the configuration is ignored. The invalid bytes on the next one end the
  // run as if standard input had closed, with a Close frame to the relay and exit 0.
  ASSERT_TRUE(tool->write_stdin("fine\n\xff\xfe\n"));  // standard input stays open
  auto frame = relay_side->next_client_frame(5s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, ClientFrame::Close);
  EXPECT_EQ(tool->wait(5s), 0);
  EXPECT_EQ(tool->read_all_stdout(1s), "");
}

TEST_F(ListenerE2E, InvalidPrivateKeyFailsBeforeAnyConnection) {
  // The blanks are trimmed, but what remains is not a key. The run fails with exit 1 before any
  // connection is opened.
  start(R"({"relay_url":)" + quoted(relay.url()) + R"(,"private_key":"  not-a-key  "})");
  EXPECT_EQ(line(), R"({"type":"state","state":"failed","message":"invalid private key"})");
  EXPECT_EQ(tool->wait(5s), 1);
  EXPECT_EQ(relay.connection_count(), 0);
}

TEST_F(ListenerE2E, PrivateKeyWithSurroundingBlanksIsAccepted) {
  // The JSON escapes put a real newline and tab around the URL and the key; both are trimmed. No
  // channel_ids is given, so one REQ follows.
  start(R"({"relay_url":)" + quoted(" " + relay.url() + "\\n") + R"(,"private_key":)" +
        quoted("\\t" + user.secret_key_hex() + " ") + "}");
  ASSERT_TRUE(connect_ready(1));
  expect_clean_stop();
}

TEST(ListenerInput, EmptyInputBadFirstLinesAndBadConfigurations) {
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"", R"({"type":"state","state":"failed","message":"configuration input closed before the first line"})"},
      {"\n",
       R"({"type":"state","state":"failed","message":"invalid configuration: EOF while parsing a value at line 1 column 0"})"},
      {"{}\n",
       R"({"type":"state","state":"failed","message":"invalid configuration: missing field `relay_url` at line 1 column 2"})"},
      {"{\n\"relay_url\":\"ws://x\"}\n",
       R"({"type":"state","state":"failed","message":"invalid configuration: EOF while parsing an object at line 1 column 1"})"},
      {"\xff\n", R"({"type":"state","state":"failed","message":"output: stream did not contain valid UTF-8"})"},
      {R"({"relay_url":"http://127.0.0.1:1","private_key":"k"})"
       "\n",
       R"({"type":"state","state":"failed","message":"invalid configuration: relay_url must use ws:// or wss://"})"},
      {R"({"relay_url":"ws://127.0.0.1:1","private_key":"k","kinds":[9,1059]})"
       "\n",
       R"({"type":"state","state":"failed","message":"invalid configuration: gift wraps use the separate identity-scoped subscription"})"},
      {R"({"relay_url":"ws://127.0.0.1:1","private_key":"01","auth_tag":"[1]"})"
       "\n",
       R"({"type":"state","state":"failed","message":"invalid private key"})"},
  };
  for (const auto& c : cases) {
    const auto result = test::run_tool({}, c.input);
    EXPECT_EQ(result.out, c.output + "\n") << c.input;
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_EQ(result.err, "");
  }
}

TEST(ListenerInput, BadAttestationTagFailsBeforeAnyConnection) {
  FakeRelay relay;
  const auto keys = keys_from_seed(7);
  // The key is valid, so it is the one-element tag that fails, and no connection is opened.
  const auto result =
      test::run_tool({}, R"({"relay_url":")" + relay.url() + R"(","private_key":")" + keys.secret_key_hex() +
                             R"(","auth_tag":"[\"auth\"]"})"
                             "\n");
  EXPECT_EQ(result.out,
            R"({"type":"state","state":"failed","message":"invalid auth tag: owner attestation could not be parsed"})"
            "\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(relay.connection_count(), 0);
}

}  // namespace
}  // namespace quarn
