/*
 * Checks the exact bytes that the output functions write to standard output. CapturedStdout points
 * file descriptor 1 at a pipe, captured runs one write between that redirect and finish(), and
 * each test compares the captured text with a literal. The tests cover field order and key
 * sorting, string escaping, number forms, null fields in policy lines, and the error returned when
 * the reading end is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "src/output.hpp"
#include "src/records.hpp"

namespace quarn {
namespace {

// Points standard output at a pipe for the duration of one write.
class CapturedStdout {
public:
  // Flushing first sends anything already buffered to the real stdout; dup keeps that descriptor
  // so finish() can put it back.
  CapturedStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    EXPECT_EQ(pipe(fds_), 0);
    dup2(fds_[1], 1);
  }
  // Output is read only after the write has finished, so it must fit in the pipe's buffer. Both
  // write ends (descriptor 1 once restored, and fds_[1]) are closed before reading, so read ends
  // with end-of-file instead of blocking.
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(fds_[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(fds_[0]);
    return out;
  }

private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

// Runs the write while capture is active, and only after restoring stdout checks that the write
// reported success.
template <typename Write>
std::string captured(Write&& write) {
  CapturedStdout capture;
  const auto result = write();
  std::string out = capture.finish();
  EXPECT_TRUE(result);
  return out;
}

TEST(WriteOutputLine, StateLineKeepsFieldOrderAndLeavesOutAbsentTexts) {
  EXPECT_EQ(captured([] { return write_output_line(StateLine{.state = "ready"}); }),
            "{\"type\":\"state\",\"state\":\"ready\"}\n");
  EXPECT_EQ(captured([] {
              return write_output_line(StateLine{.state = "ready", .pubkey = "pk", .relay = "wss://r", .message = ""});
            }),
            "{\"type\":\"state\",\"state\":\"ready\",\"pubkey\":\"pk\",\"relay\":\"wss://r\",\"message\":\"\"}\n");
  EXPECT_EQ(
      captured([] { return write_output_line(StateLine{.state = "failed", .message = "q\"b\\t\t\x01/\xC3\xA9\x7F"}); }),
      "{\"type\":\"state\",\"state\":\"failed\",\"message\":\"q\\\"b\\\\t\\t\\u0001/\xC3\xA9\x7F\"}\n");
}

// "type" and "subscription" come first in a fixed order, while the event's own keys are written
// sorted: content, kind, pubkey, tags.
TEST(WriteOutputLine, EventLineSortsTheEventKeys) {
  json::Object event{{"pubkey", "p"}, {"content", "c"}, {"tags", json::Array{json::Array{"h", "x"}}}, {"kind", 9}};
  EXPECT_EQ(
      captured([&] { return write_output_line(EventLine{.subscription = "quarn-dms", .event = event}); }),
      "{\"type\":\"event\",\"subscription\":\"quarn-dms\",\"event\":{\"content\":\"c\",\"kind\":9,\"pubkey\":\"p\","
      "\"tags\":[[\"h\",\"x\"]]}}\n");
}

// Passing a pointer to the SignedEvent must give the same bytes as passing its generic value from
// event_to_value, escapes in tags included.
TEST(WriteOutputLine, ReceivedEventIsWrittenAsItsGenericObject) {
  nostr::SignedEvent event;
  event.id = std::string(64, 'a');
  event.pubkey = std::string(64, 'b');
  event.created_at = 1700000000;
  event.kind = 9;
  event.tags = {{"h", "x\"\n"}, {"t"}};
  event.content = "c\x01\xC3\xA9";
  event.sig = std::string(128, 'c');
  const EventLine direct_line{.subscription = "s", .event = &event};
  const EventLine generic_line{.subscription = "s", .event = nostr::event_to_value(event)};
  const std::string direct = captured([&] { return write_output_line(direct_line); });
  EXPECT_EQ(direct, captured([&] { return write_output_line(generic_line); }));
  EXPECT_NE(direct.find(R"("tags":[["h","x\"\n"],["t"]])"), std::string::npos) << direct;
}

// Keys are sorted by byte at every level, so "B" comes before "a". 1.5 made from a double keeps
// its fraction, and integers print with no decimal point.
TEST(WriteJsonLine, SortsNestedKeysAndKeepsNumberForms) {
  json::Object value{{"pubkey", "a"},
                     {"private_key", "b"},
                     {"b", json::Object{{"b", 1}, {"a", 2}, {"B", 3}}},
                     {"n", json::Array{json::Number::from_double(1.5), 10, -3, json::Value(), true}}};
  EXPECT_EQ(captured([&] { return write_json_line(value); }),
            "{\"b\":{\"B\":3,\"a\":2,\"b\":1},\"n\":[1.5,10,-3,null,true],\"private_key\":\"b\",\"pubkey\":\"a\"}\n");
  EXPECT_EQ(captured([] { return write_json_line(json::Object{}); }), "{}\n");
}

// The policy fields keep a fixed order rather than sorted order, and unset markdown texts are
// written as null rather than left out.
TEST(WritePolicyLine, FieldOrderAndNulls) {
  EXPECT_EQ(captured([] { return write_policy_line(std::nullopt); }), "{\"policy\":null}\n");
  JoinPolicy policy;
  policy.age_attestation_required = true;
  policy.version = "v\"1\n";
  EXPECT_EQ(captured([&] { return write_policy_line(policy); }),
            "{\"policy\":{\"terms_markdown\":null,\"privacy_markdown\":null,\"age_attestation_required\":true,"
            "\"version\":\"v\\\"1\\n\"}}\n");
  policy.terms_markdown = "# T";
  policy.privacy_markdown = "";
  policy.age_attestation_required = false;
  EXPECT_EQ(captured([&] { return write_policy_line(policy); }),
            "{\"policy\":{\"terms_markdown\":\"# T\",\"privacy_markdown\":\"\",\"age_attestation_required\":false,"
            "\"version\":\"v\\\"1\\n\"}}\n");
}

// The text handed to a line sink is exactly what standard output gets, less the line feed.
TEST(WriteOutputLine, LineTextIsThePrintedLineWithoutItsLineFeed) {
  nostr::SignedEvent event;
  event.id = std::string(64, 'a');
  event.pubkey = std::string(64, 'b');
  event.kind = 9;
  event.tags = {{"h", "a"}};
  event.content = "x\ty";
  event.sig = std::string(128, 'c');
  // The expected text is output_line_text plus "\n", compared with what write_output_line actually
  // printed.
  const auto same_as_printed = [](const OutputLine& line) {
    EXPECT_EQ(output_line_text(line) + "\n", captured([&] { return write_output_line(line); }));
  };
  same_as_printed(StateLine{.state = "notice", .message = "q\"b\\t\t\x01/\xC3\xA9"});
  same_as_printed(StateLine{.state = "ready", .pubkey = "pk", .relay = "wss://r"});
  same_as_printed(EventLine{.subscription = "quarn-public:a", .event = &event});
  same_as_printed(EventLine{.subscription = "quarn-dms", .event = json::Object{{"b", 1}, {"a", "x"}}});
}

TEST(WriteOutputLine, ClosedOutputIsAnErrorNotASignal) {
  // With SIGPIPE ignored, writing to a pipe that has no reader fails with EPIPE instead of ending
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int saved = dup(1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closing the read end first makes any write to the pipe a broken-pipe write.
  close(fds[0]);
  dup2(fds[1], 1);
  const auto result = write_output_line(StateLine{.state = "ready"});
  // Clears stdout's error flag so that later writes to stdout in this process are not refused.
  std::clearerr(stdout);
  // Whatever the buffer held is dropped with the broken pipe.
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  ASSERT_FALSE(result);
  const std::string text = result.error().display();
  // The failure may show up in the write itself or in the flush after it, so either prefix is
  // accepted.
  EXPECT_TRUE(text == "output: Broken pipe (os error 32)" || text == "serialization: Broken pipe (os error 32)")
      << text;
}

}  // namespace
}  // namespace quarn
