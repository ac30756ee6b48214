// The binary's entry behaviour: version line, mode table, failed lines and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
using quarn::test::failed_line;

// What is left of a deadline shared by several runs.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  // duration_cast truncates toward zero, so 3.7 ms left gives 3 ms. Once the deadline has passed
  // the difference is negative, and the clamp turns it into 0 so that read_line never gets a
  // negative wait.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// The second argument list shows that once "--version" comes first, the arguments after it are
// never read as a mode. It still prints the version line, exits 0 and writes nothing to stderr.
TEST(Cli, VersionIsPlainTextAndIgnoresFurtherArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "--identity", "x"}}) {
    const RunResult r = run_tool(args, "");
    EXPECT_EQ(r.out, "quarn-vrim-listener 0.1.5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// Only the first argument picks the mode: "--nope" decides, so the "--version" after it is ignored
// and the run fails with status 1.
TEST(Cli, VersionAsSecondArgumentHasNoEffect) {
  const RunResult r = run_tool({"--nope", "--version"}, "");
  EXPECT_EQ(r.out, failed_line("invalid configuration: unsupported command mode"));
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, UnsupportedModesFailWithoutReadingInput) {
  // The input would be a valid identity record; it must not be looked at, and it stays open.
  const std::string input = "{\"private_key\":\"x\"}";
  // Near misses of real modes: wrong case, one dash, a trailing space, an attached value, the
  // empty string and a bare word. Each must be rejected exactly, not matched loosely.
  const std::vector<std::string> modes = {"--Identity", "-identity", "--identity ", "--identity=1",
                                          "",           "--VERSION", "--version=1", "listen"};
  // All at once, so a tool that waits for its input costs one deadline, not one per mode.
  std::vector<std::unique_ptr<Process>> runs;
  // Records whether each write reached the child. A child that has already exited can refuse the
  // write, and then zero unread bytes are expected instead of the whole input.
  std::vector<bool> written;
  for (const std::string& mode : modes) {
    runs.push_back(std::make_unique<Process>(tool_path(), std::vector<std::string>{mode}));
    // A tool already gone has read nothing either.
    written.push_back(runs.back()->write_stdin(input));
  }
  // One 10-second budget covers every run. Each read gets only what time_left says remains, so a
  // tool that hangs costs at most 10 s in total.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t k = 0; k < modes.size(); ++k) {
    SCOPED_TRACE(modes[k]);
    Process& run = *runs[k];
    const auto line = run.read_line(time_left(deadline));
    // read_line returns the line without its line feed, hence the appended "\n". The placeholder
    // puts a readable reason into the failure when no line came.
    EXPECT_EQ(line.value_or("<no line within 10 s>") + "\n",
              failed_line("invalid configuration: unsupported command mode"));
    // Without a line the child may still be running. The checks below would each wait out their
    // own timeout, so they are skipped.
    if (!line) continue;
    EXPECT_EQ(run.wait(5s), 1);
    // If the write succeeded, every byte of the input must still sit unread in the pipe, which
    // shows the tool never read its standard input.
    EXPECT_EQ(run.unread_stdin_bytes(), written[k] ? input.size() : 0);
    EXPECT_EQ(run.read_all_stdout(1s), "");
    EXPECT_EQ(run.stderr_text(200ms), "");
  }
}

// The listener's first read runs on the worker pool: with no workers it would never end.
TEST(Cli, WorkerThreadSettingThatIsNotPositiveIsIgnored) {
  // "0", "-3", "abc" and "" are not positive and must fall back to the default worker count. "2"
  // is a valid control that must give the same result.
  const std::vector<std::string> values = {"0", "-3", "abc", "", "2"};
  std::vector<std::unique_ptr<Process>> runs;
  for (const std::string& value : values) {
    // With no arguments the tool runs in listener mode, and only the worker-thread variable
    // differs between runs.
    runs.push_back(std::make_unique<Process>(tool_path(), std::vector<std::string>{},
                                             std::map<std::string, std::string>{{"QUARN_WORKER_THREADS", value}}));
    // Closing standard input at once makes the closed-before-first-line message the expected
    // result; a run without workers would never reach that message.
    runs.back()->close_stdin();
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t k = 0; k < values.size(); ++k) {
    SCOPED_TRACE("QUARN_WORKER_THREADS=" + values[k]);
    Process& run = *runs[k];
    const auto line = run.read_line(time_left(deadline));
    EXPECT_EQ(line.value_or("<no line within 10 s>") + "\n",
              failed_line("configuration input closed before the first line"));
    // Wait for the exit only when a line arrived; otherwise the 5-second wait would add to the
    // shared deadline.
    if (line) {
      EXPECT_EQ(run.wait(5s), 1);
    }
  }
}

// One failing run: the command-line arguments, the exact standard input, and the message expected
// in the failed line.
struct ConfigCase {
  std::vector<std::string> args;
  std::string input;
  std::string message;
};

class ConfigurationFailures : public ::testing::TestWithParam<ConfigCase> {};

// Every case must give exactly one failed line on stdout, exit status 1 and an empty stderr.
TEST_P(ConfigurationFailures, GiveOneFailedLineAndExitOne) {
  const ConfigCase& c = GetParam();
  const RunResult r = run_tool(c.args, c.input);
  EXPECT_EQ(r.out, failed_line(c.message));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Listener, ConfigurationFailures,
    ::testing::Values(
        ConfigCase{{}, "", "configuration input closed before the first line"},
        ConfigCase{{}, "\n", "invalid configuration: EOF while parsing a value at line 1 column 0"},
        ConfigCase{{}, "{}\n", "invalid configuration: missing field `relay_url` at line 1 column 2"},
        ConfigCase{{},
                   "[]\n",
                   "invalid configuration: invalid length 0, expected struct ListenerConfiguration with 6 "
                   "elements at line 1 column 2"},
        ConfigCase{{},
                   "{\n\"relay_url\":\"ws://x\"}\n",
                   "invalid configuration: EOF while parsing an object at line 1 column 1"},
        ConfigCase{{},
                   "{\"relay_url\":\"ws://x\"}\r\n",
                   "invalid configuration: missing field `private_key` at line 1 column 22"},
        // Only a carriage return directly before the line feed is dropped.
        ConfigCase{{}, "{\r\n", "invalid configuration: EOF while parsing an object at line 1 column 1"},
        ConfigCase{{}, "{\r\r\n", "invalid configuration: EOF while parsing an object at line 1 column 2"},
        ConfigCase{{}, "{\r", "invalid configuration: EOF while parsing an object at line 1 column 2"},
        ConfigCase{{}, "\r", "invalid configuration: EOF while parsing a value at line 1 column 1"},
        ConfigCase{{},
                   "[\"ws://x\",\"k\",null,[],[],null,1]",
                   "invalid configuration: trailing characters at line 1 column 31"},
        ConfigCase{{},
                   "{\"relay_url\":\"ws://x\",\"private_key\":\"k\",\"since\":-1}\n",
                   "invalid configuration: invalid value: integer `-1`, expected u64 at line 1 column 50"},
        ConfigCase{{},
                   "{\"relay_url\":\"a\\tb\"} x\n",
                   "invalid configuration: missing field `private_key` at line 1 column 20"},
        ConfigCase{{}, "\xff\n", "output: stream did not contain valid UTF-8"},
        // The listener's own checks come after reading.
        ConfigCase{{}, "[\"http://x\",\"\"]\n", "invalid configuration: relay_url must use ws:// or wss://"},
        ConfigCase{{}, "[\"ws://x\",\"  \"]\n", "invalid private key"},
        ConfigCase{
            {}, "[\"ws://x\",\"k\",null,[],[]]\n", "invalid configuration: at least one public event kind is required"},
        ConfigCase{{},
                   "[\"ws://x\",\"k\",null,[],[9,1059]]\n",
                   "invalid configuration: gift wraps use the separate identity-scoped subscription"},
        ConfigCase{{},
                   "[\"ws://x\",\"0000000000000000000000000000000000000000000000000000000000000001\",\"[]\"]\n",
                   "invalid auth tag: owner attestation could not be parsed"}));

INSTANTIATE_TEST_SUITE_P(
    WholeInput, ConfigurationFailures,
    ::testing::Values(
        ConfigCase{{"--identity"}, "", "invalid configuration: EOF while parsing a value at line 1 column 0"},
        ConfigCase{{"--identity"}, "{}", "invalid configuration: missing field `private_key` at line 1 column 2"},
        ConfigCase{{"--identity"},
                   "{\"private_key\":\"k\"} {\"private_key\":\"k\"}",
                   "invalid configuration: trailing characters at line 1 column 21"},
        ConfigCase{{"--identity"},
                   "\xEF\xBB\xBF{\"private_key\":\"k\"}",
                   "invalid configuration: expected value at line 1 column 1"},
        ConfigCase{{"--identity"},
                   "{\"private_key\":\"k\",\n\"x\":[1,2,{\"a\":tru}]}",
                   "invalid configuration: expected ident at line 2 column 18"},
        ConfigCase{{"--identity"}, "{\"private_key\":\"k\"}\xff", "output: stream did not contain valid UTF-8"},
        ConfigCase{{"--identity"},
                   "{\"private_key\":\"a\\n\\nb\"",
                   "invalid configuration: EOF while parsing an object at line 1 column 23"},
        ConfigCase{{"--identity"},
                   std::string(200, '[') + std::string(200, ']'),
                   "invalid configuration: invalid type: sequence, expected a string at line 1 column 1"},
        ConfigCase{{"--edit"},
                   "{\"relay_url\":1}",
                   "invalid configuration: invalid type: integer `1`, expected a string at line 1 column 14"},
        ConfigCase{{"--send-with-files"},
                   "[\"a\",\"b\"]",
                   "invalid configuration: invalid length 3, expected struct FileSendConfiguration with 10 "
                   "elements at line 1 column 9"},
        ConfigCase{{"--claim-invite"},
                   "{\"relay_url\":\"a\",\"private_key\":\"b\",\"code\":\"c\",\"age_confirmed\":null}",
                   "invalid configuration: invalid type: null, expected a boolean at line 1 column 66"},
        ConfigCase{{"--invite-policy"},
                   "{\"relay_url\":\"a\",\"relay_url\":\"b\"}",
                   "invalid configuration: duplicate field `relay_url` at line 1 column 28"}));

}  // namespace
}  // namespace quarn::test
