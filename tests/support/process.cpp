/*
 * Spawns the tool with fork and execve, with its stdin, stdout and stderr joined to pipes, and
 * buffers what it writes. read_some is the single poll-then-read step. read_line, read_all_stdout
 * and stderr_text call it in a loop against one deadline, and next_line turns a missing line into
 * a MissingLine exception. wait polls waitpid and caches the status, and the destructor uses that
 * cache to decide whether the child must still be killed. run_tool chains these steps into one
 * run.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

// Used to copy the parent's environment into the child's.
extern char** environ;

namespace quarn::test {

std::string tool_path() { return QUARN_TOOL_PATH; }

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout would make poll wait forever once the deadline has
// passed.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Output bytes for a failure message: printable ASCII as is, the rest escaped.
std::string printable(std::string_view bytes) {
  // Only the first 400 bytes are shown, with the full size added when the output is longer.
  constexpr std::size_t kShown = 400;
  std::string out = "\"";
  for (const char c : bytes.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped so the result reads as one quoted string.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      // Each other byte becomes two hex digits: a line feed (0x0a) is shown as \x0a.
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  out += "\"";
  if (bytes.size() > kShown) out += " (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace

Process::Process(const std::string& path, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
  // A child that exits without reading its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipe descriptors from passing through execve; the copies that dup2 makes
  // onto 0, 1 and 2 do not carry the flag, so only those survive in the child.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The map merges the two sets of variables: names from `environment` overwrite the parent's, and
  // the result comes out sorted by name.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : environment) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv and envp point into the string vectors, which are all built before fork, so after fork
  // the child only calls dup2, execve and _exit.
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(path.c_str(), argv.data(), envp.data());
    // Exit code 127 marks a failed execve, and wait reports it like any other exit.
    _exit(127);
  }
  // The parent closes the child's pipe ends; while it held the write ends of stdout and stderr,
  // reads would never see end of stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
}

Process::~Process() {
  // A child already reaped by wait is not killed again; otherwise it is killed and reaped so it
  // does not linger as a zombie.
  if (!exit_status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool Process::write_stdin(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Short writes continue from where they stopped. EINTR retries; any other error, such as EPIPE
    // once the child has closed its stdin (SIGPIPE being ignored), returns false.
    const ssize_t n = write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Process::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

Process::ReadOutcome Process::read_some(int fd, std::string& into, std::chrono::milliseconds timeout) {
  if (fd < 0) return ReadOutcome::Ended;
  pollfd p{fd, POLLIN, 0};
  // Both a timeout (0) and a poll error (negative) count as Timeout.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return ReadOutcome::Timeout;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // read returns 0 at end of stream, which also covers a hang-up with no data left.
  if (n <= 0) return ReadOutcome::Ended;
  into.append(buffer, static_cast<std::size_t>(n));
  return ReadOutcome::Data;
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned without polling again.
    const auto newline = stdout_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      ++lines_read_;
      return line;
    }
    const auto outcome = read_some(stdout_fd_, stdout_buffer_, std::chrono::milliseconds(remaining_ms(deadline)));
    if (outcome == ReadOutcome::Ended) stdout_ended_ = true;
    // A partial line stays in stdout_buffer_ for the next call or for next_line's message.
    if (outcome != ReadOutcome::Data) return std::nullopt;
  }
}

std::string Process::next_line(std::chrono::milliseconds deadline) {
  if (auto line = read_line(deadline)) return std::move(*line);
  // The partial line, if any, shows how far the child got.
  const std::string what =
      stdout_ended_ ? "standard output ended" : "no line within " + std::to_string(deadline.count()) + " ms";
  throw MissingLine(what + " (after " + std::to_string(lines_read_) +
                    " lines; unterminated output so far: " + printable(stdout_buffer_) + ")");
}

std::string Process::read_all_stdout(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Reading continues until the stream ends or the deadline passes; everything read so far is kept
  // either way.
  while (read_some(stdout_fd_, stdout_buffer_, std::chrono::milliseconds(remaining_ms(deadline))) ==
         ReadOutcome::Data) {
  }
  std::string all = std::move(stdout_buffer_);
  // The moved-from string is cleared so the buffer is definitely empty for later reads.
  stdout_buffer_.clear();
  return all;
}

std::string Process::stderr_text(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (read_some(stderr_fd_, stderr_buffer_, std::chrono::milliseconds(remaining_ms(deadline))) ==
         ReadOutcome::Data) {
  }
  // stderr_buffer_ is kept, so each call returns everything read from stderr so far.
  return stderr_buffer_;
}

std::size_t Process::unread_stdin_bytes() const {
  int pending = 0;
  // FIONREAD on the pipe gives the bytes still waiting in it; a closed descriptor or a failed
  // ioctl reports 0.
  if (stdin_fd_ < 0 || ioctl(stdin_fd_, FIONREAD, &pending) != 0 || pending < 0) return 0;
  return static_cast<std::size_t>(pending);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by a signal is reported as 128 plus the signal number, so SIGKILL (9) gives
      // 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // The exit is checked every 2 ms until the deadline.
    usleep(2000);
  }
}

RunResult run_tool(const std::vector<std::string>& arguments, const std::string& input,
                   const std::map<std::string, std::string>& environment) {
  Process process(tool_path(), arguments, environment);
  process.write_stdin(input);
  // Closing stdin gives the child end of input before its output is read to the end.
  process.close_stdin();
  RunResult result;
  result.out = process.read_all_stdout(std::chrono::seconds(10));
  // stderr gets only 200 ms here, since stdout has already ended or timed out; a wait that times
  // out leaves status at -1.
  result.err = process.stderr_text(std::chrono::milliseconds(200));
  result.status = process.wait(std::chrono::seconds(10)).value_or(-1);
  return result;
}

}  // namespace quarn::test
