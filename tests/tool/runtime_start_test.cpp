// Starting the runtime when only some worker threads can be created: the started ones are
// stopped and joined, and the binary reports the failure at once instead of hanging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "src/runtime.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// Lets `allowed` threads start, then fails every further start with `error`; counts the
// started threads that have ended.
class LimitedStarts {
public:
  LimitedStarts(std::size_t allowed, int error) : allowed_(allowed), error_(error) {}

  ThreadStart starter() {
    return [this](pthread_t& thread, void* (*body)(void*), void* argument) {
      if (started_ == allowed_) return error_;
      calls_.push_back({this, body, argument});
      const int result = pthread_create(&thread, nullptr, trampoline, &calls_.back());
      if (result == 0) ++started_;
      return result;
    };
  }
  std::size_t started() const { return started_; }
  std::size_t ended() const { return ended_.load(); }

private:
  struct Call {
    LimitedStarts* owner;
    void* (*body)(void*);
    void* argument;
  };
  static void* trampoline(void* raw) {
    auto* call = static_cast<Call*>(raw);
    void* result = call->body(call->argument);
    ++call->owner->ended_;
    return result;
  }
  std::size_t allowed_;
  int error_;
  std::size_t started_ = 0;
  std::atomic<std::size_t> ended_{0};
  std::deque<Call> calls_;  // stable addresses for the running threads
};

using BuildResult = std::expected<std::unique_ptr<Runtime>, std::string>;

// Runs `build` on its own thread so that a hang fails the test instead of stalling it.
std::optional<BuildResult> build_within(std::size_t workers, const ThreadStart& start) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<BuildResult> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, workers, start] {
    BuildResult built = Runtime::build(workers, start);
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(built));
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, 30s, [&] { return shared->result.has_value(); })) return std::nullopt;
  return std::move(shared->result);
}

TEST(RuntimeBuild, AFailedThreadStartStopsAndJoinsTheStartedWorkers) {
  struct Case {
    std::size_t allowed;
    int error;
    std::string text;
  };
  for (const Case& c : {Case{0, EAGAIN, "Resource temporarily unavailable (os error 11)"},
                        Case{1, EAGAIN, "Resource temporarily unavailable (os error 11)"},
                        Case{5, EAGAIN, "Resource temporarily unavailable (os error 11)"},
                        Case{3, EPERM, "Operation not permitted (os error 1)"}}) {
    SCOPED_TRACE(c.allowed);
    LimitedStarts starts(c.allowed, c.error);
    const auto built = build_within(8, starts.starter());
    ASSERT_TRUE(built.has_value()) << "the runtime build did not return";
    ASSERT_FALSE(built->has_value());
    EXPECT_EQ(built->error(), c.text);
    EXPECT_EQ(starts.started(), c.allowed);
    // Joined before the error came back, so every started worker has ended by now.
    EXPECT_EQ(starts.ended(), c.allowed);
  }
}

TEST(RuntimeBuild, EveryWorkerServesThePoolUntilShutdown) {
  constexpr std::size_t kWorkers = 4;
  LimitedStarts starts(kWorkers, EAGAIN);
  auto built = build_within(kWorkers, starts.starter());
  ASSERT_TRUE(built.has_value() && built->has_value());
  Runtime& runtime = ***built;

  // Each job waits until all of them run at once, which takes every worker.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::size_t met = 0;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    boost::asio::post(runtime.workers(), [&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      if (changed.wait_for(lock, 20s, [&] { return running == kWorkers; })) ++met;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return met == kWorkers; }));
  }
  runtime.shutdown();
  EXPECT_EQ(starts.ended(), kWorkers);
  built->value().reset();
}

// The real binary under an operating-system limit that lets a few worker threads start.
struct LimitCase {
  std::string name;
  std::string program;
  std::vector<std::string> prefix;  // arguments before the tool's path
};

std::vector<LimitCase> limit_cases() {
  std::vector<LimitCase> cases;
#if !defined(__SANITIZE_ADDRESS__)
  // Each thread's stack counts against the address space. (The address sanitizer reserves
  // terabytes of shadow memory at start, so it cannot run under this limit.)
  cases.push_back({"address space", "/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\""}});
#endif
  // A thread limit binds only a user without the resource capability; as root the run
  // goes through the nobody account.
  std::vector<std::string> prefix;
  if (geteuid() == 0) prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/prlimit"};
  prefix.insert(prefix.end(), {"--nproc=4", "--"});
  cases.push_back({"thread count", geteuid() == 0 ? "/usr/bin/setpriv" : "/usr/bin/prlimit", prefix});
  return cases;
}

TEST(RuntimeStart, ThreadLimitEndsEveryModeWithTheFailedLine) {
  const std::string expected =
      test::failed_line("runtime initialization failed: Resource temporarily unavailable (os error 11)");
  for (const LimitCase& limit : limit_cases()) {
    if (access(limit.program.c_str(), X_OK) != 0) {
      ADD_FAILURE() << limit.program << " is missing";
      continue;
    }
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--no-such-mode"}, std::vector<std::string>{},
                                                 std::vector<std::string>{"--generate-identity"}}) {
      SCOPED_TRACE(limit.name + " " + (mode.empty() ? "(listener)" : mode[0]));
      std::vector<std::string> arguments = limit.prefix;
      arguments.push_back(test::tool_path());
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      // Far more workers than either limit allows.
      test::Process child(limit.program, arguments, {{"QUARN_WORKER_THREADS", "4096"}});
      // Stdin stays open: the failure must not wait for input.
      const std::string out = child.read_all_stdout(30s);
      const std::optional<int> status = child.wait(10s);
      ASSERT_TRUE(status.has_value()) << "still running; output so far: " << out;
      EXPECT_EQ(out, expected);
      EXPECT_EQ(*status, 1);
      EXPECT_EQ(child.stderr_text(200ms), "");
    }
  }
}

}  // namespace
}  // namespace quarn
