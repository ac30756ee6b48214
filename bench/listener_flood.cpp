// End-to-end throughput and peak memory of the listener: a local relay floods the real
// binary with N distinct, valid, pre-signed events (channel events, or gift wraps with
// --gift-wraps), this program reads the forwarded lines and reports events per second,
// the rate of raw signature verification on one core in the same run, and the tool's
// peak resident memory.
//
//   bench_listener_flood [N=100000] [--gift-wraps] [--polling-reader]
//
// By default the bench reads the tool's output like a host blocked on the pipe, so every
// line wakes it (in a virtual machine a cross-CPU wake-up costs the writer several
// microseconds). --polling-reader drains the pipe and naps when it is empty, as a busy
// host's event loop would, which shows the tool's own cost.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "nostr/platform.hpp"
#include "tests/listener/test_events.hpp"
#include "tests/support/fake_relay.hpp"
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <csignal>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace lt = quarn::test;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_listener_flood: %s\n", why.c_str());
  // Exit code 2 marks a set-up failure, apart from the 1 that main returns when the flood itself
  // falls short.
  std::exit(2);
}

// Builds the events on every core; signing is the slow part of the set-up.
std::vector<nostr::SignedEvent> make_events(std::size_t n, bool gift_wraps, const nostr::IdentityKeys& user) {
  std::vector<nostr::SignedEvent> events(n);
  // hardware_concurrency may return 0, hence at least one thread.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  // Event i gets created_at base + i, so timestamps are distinct and the newest is now; with
  // N=100000 the oldest is about 27.8 hours old.
  const std::uint64_t base = nostr::unix_now() - n;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Each thread signs as its own author; seeds repeat only past 200 threads.
      const auto author = lt::keys_from_seed(static_cast<std::uint8_t>(9 + t % 200));
      // fetch_add hands out each index once, and the vector is sized up front, so threads write
      // separate slots without a lock.
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        if (gift_wraps) {
          lt::RumorSpec rumor;
          rumor.pubkey = author.public_key_hex();
          rumor.created_at = base + i;
          rumor.content = "direct message " + std::to_string(i);
          rumor.tags = {{"p", user.public_key_hex()}};
          events[i] = lt::make_direct_message(author, user, rumor, base + i);
        } else {
          events[i] =
              lt::signed_event(author, 9, "channel message number " + std::to_string(i), {{"h", "bench"}}, base + i);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  return events;
}

double raw_verifications_per_second(const std::vector<nostr::SignedEvent>& events) {
  // Capped at 20000 events to bound the time taken; any failed check aborts, since a rate that
  // includes failures would not be a floor.
  const std::size_t count = std::min<std::size_t>(events.size(), 20000);
  const auto start = Clock::now();
  std::size_t ok = 0;
  for (std::size_t i = 0; i < count; ++i) ok += nostr::verify_event_signature(events[i]) ? 1 : 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (ok != count) die("raw verification failed");
  return static_cast<double>(count) / seconds;
}

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the process's peak resident size in kB; strtol skips the spaces after the colon and
    // stops before " kB". Returns -1 when the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// User and system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so fields are read after the
  // last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Counting starts at 3 (the state field); fields 14 and 15 are user and system time in clock
  // ticks, so 250 ticks at 100 Hz gives 2.5 s.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string auth_event_id(const std::string& frame) {
  auto parsed = json::parse(frame);
  const json::Array* array = parsed ? parsed->as_array() : nullptr;
  // Expects exactly ["AUTH", {event}] and dies on anything else.
  const json::Object* event = array && array->size() == 2 ? (*array)[1].as_object() : nullptr;
  if (event == nullptr) die("no AUTH event");
  auto id = event->find("id");
  if (id == event->end() || !id->second.is_string()) die("AUTH event without id");
  return *id->second.as_string();
}

// The tool with pipes on stdin and stdout; stderr is inherited.
class Child {
public:
  explicit Child(const std::string& path) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's ends out of the child; dup2 clears that flag on the copies at 0
    // and 1, so those survive exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    pid_ = fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      // _exit, not exit, so a failed exec runs none of the parent's exit handlers in the child.
      _exit(127);
    }
    // The parent drops the child's ends so that, once the tool closes its stdout, read returns 0.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
    // A child never reaped by wait is killed and collected here, so no process outlives the bench.
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool write_stdin(const std::string& text) {
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_stdin() {
    close(stdin_);
    stdin_ = -1;
  }
  // The next line; `polling` naps instead of blocking when the pipe is empty.
  std::optional<std::string> read_line(bool polling, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Lines are taken by advancing start_; the buffer is compacted only when no whole line
      // remains, once per chunk instead of once per line.
      const auto newline = buffer_.find('\n', start_);
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(start_, newline - start_);
        start_ = newline + 1;
        return line;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      // The deadline is checked only when no complete line is buffered.
      if (Clock::now() > deadline) return std::nullopt;
      if (!polling) {
        // Waits up to 1 s for data; the read after it blocks until data arrives or the pipe
        // reaches end of file.
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0) return std::nullopt;
      }
      char chunk[1 << 16];
      const ssize_t n = polling ? recv_nonblocking(chunk, sizeof chunk) : ::read(stdout_, chunk, sizeof chunk);
      // Zero bytes means the tool's stdout is closed; a negative count, in polling mode the empty
      // pipe, leads to a 200 µs nap and a retry.
      if (n == 0) return std::nullopt;
      if (n < 0) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // Reports the exit code, or 128 plus the signal number for a process killed by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

private:
  ssize_t recv_nonblocking(char* into, std::size_t size) {
    const int flags = fcntl(stdout_, F_GETFL);
    // O_NONBLOCK is set only around this read and the old flags restored, so blocking reads are
    // unaffected.
    fcntl(stdout_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = ::read(stdout_, into, size);
    fcntl(stdout_, F_SETFL, flags);
    return n;
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 100000;
  bool gift_wraps = false;
  bool polling = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--gift-wraps") gift_wraps = true;
    else if (arg == "--polling-reader") polling = true;
    else n = std::strtoull(arg.c_str(), nullptr, 10);
  }
  if (n == 0) die("N must be positive");

  const auto user = lt::keys_from_seed(7);
  std::fprintf(stderr, "signing %zu %s...\n", n, gift_wraps ? "gift wraps" : "channel events");
  const auto events = make_events(n, gift_wraps, user);
  // These ids match channel "bench" in the configuration below and are what the tool's checks
  // expect to see.
  const std::string subscription = gift_wraps ? "quarn-dms" : "quarn-public:bench";
  std::vector<std::string> frames;
  frames.reserve(n);
  for (const auto& e : events) frames.push_back(lt::event_frame(subscription, e));
  // Other load on the machine moves both figures; measure before and after the flood.
  const double raw_before = raw_verifications_per_second(events);

  quarn::test::FakeRelay relay;
  Child tool(quarn::test::tool_path());
  // The configuration goes to the tool as one JSON line on stdin: the relay's address, the user's
  // secret, channel bench and kind 9.
  const std::string config = R"({"relay_url":")" + relay.url() + R"(","private_key":")" + user.secret_key_hex() +
                             R"(","channel_ids":["bench"],"kinds":[9]})"
                             "\n";
  std::fprintf(stderr, "tool pid %d\n", static_cast<int>(tool.pid()));
  if (!tool.write_stdin(config)) die("cannot write the configuration");
  auto connection = relay.accept(10s);
  if (!connection || !connection->upgraded()) die("no connection");
  // Handshake: the relay sends an AUTH challenge, the tool answers with an AUTH event, the relay
  // accepts its id with OK, then two REQ frames must arrive before the tool prints its ready line.
  connection->send_text(R"(["AUTH","bench"])");
  auto auth = connection->next_client_frame(10s);
  if (!auth) die("no AUTH frame");
  connection->send_text(R"(["OK",")" + auth_event_id(auth->payload) + R"(",true,""])");
  for (int i = 0; i < 2; ++i) {
    if (!connection->next_client_frame(10s)) die("missing REQ");
  }
  auto ready = tool.read_line(false, 10s);
  if (!ready || ready->find("\"ready\"") == std::string::npos) die("no ready line");

  // CPU and wall time start only after the ready line, so start-up and the handshake are excluded.
  const double cpu_before = cpu_seconds(tool.pid());
  const auto start = Clock::now();
  // Fed in slices so the relay's own buffer stays small.
  std::size_t sent = 0;
  std::size_t received = 0;
  std::size_t forwarded = 0;
  while (received < n) {
    while (sent < n && sent < received + 2000) connection->send_text(frames[sent++]);
    auto line = tool.read_line(polling);
    if (!line) die("stalled after " + std::to_string(received) + " lines");
    ++received;
    // Every line counts toward received, but only event lines count as forwarded, and the rate is
    // computed from those.
    if (line->starts_with(R"({"type":"event")")) ++forwarded;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Peak memory and CPU are read while the tool still runs, before its stdin is closed and it is
  // reaped.
  const long peak_kib = peak_rss_kib(tool.pid());
  const double tool_cpu = cpu_seconds(tool.pid()) - cpu_before;
  tool.close_stdin();
  // Gives the tool 10 s to exit; a missing status is printed as -1.
  const auto status = tool.wait(10s);

  const double raw_after = raw_verifications_per_second(events);
  // Averaging the before and after runs evens out drift from other load during the flood.
  const double raw_rate = (raw_before + raw_after) / 2;
  const double rate = static_cast<double>(forwarded) / seconds;
  std::printf("kind              %s\n", gift_wraps ? "gift wraps" : "channel events");
  std::printf("reader            %s\n", polling ? "polling" : "blocking");
  std::printf("events            %zu (forwarded %zu)\n", n, forwarded);
  std::printf("seconds           %.3f\n", seconds);
  std::printf("forwarded/s       %.0f\n", rate);
  std::printf("raw verify/s      %.0f (one core; %.0f before, %.0f after the flood)\n", raw_rate, raw_before,
              raw_after);
  std::printf("ratio             %.1f %%\n", 100.0 * rate / raw_rate);
  std::printf("tool CPU          %.3f s (%.0f %% of the wall time), %.1f us per event\n", tool_cpu,
              100.0 * tool_cpu / seconds, 1e6 * tool_cpu / static_cast<double>(forwarded));
  std::printf("raw verify CPU    %.1f us per event\n", 1e6 / raw_rate);
  std::printf("tool peak RSS     %.1f MiB\n", static_cast<double>(peak_kib) / 1024.0);
  std::printf("tool exit status  %d\n", status.value_or(-1));
  // Succeeds only if every event was forwarded and the tool exited with 0; a missing status never
  // equals 0.
  return forwarded == n && status == 0 ? 0 : 1;
}
