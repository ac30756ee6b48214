#pragma once
// Runs the real binary as a child process with pipes on all three standard streams.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::test {

// Path of the built tool, set by the build.
std::string tool_path();

// Thrown by Process::next_line; the text names the wait and what stdout held so far.
class MissingLine : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Process {
public:
  // `environment` entries are added to (or replace) the parent's environment.
  Process(const std::string& path, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool write_stdin(const std::string& bytes);
  void close_stdin();
  // The next complete stdout line without its line feed; nullopt on timeout or end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The next complete stdout line; throws MissingLine when none comes within `deadline`
  // (an unflushed line, a tool that hangs) or stdout ends first, so the test stops at once.
  std::string next_line(std::chrono::milliseconds deadline);
  // Waits for exit; nullopt on timeout (the child is left running).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Everything read from stdout so far plus the rest until end of stream.
  std::string read_all_stdout(std::chrono::milliseconds timeout);
  std::string stderr_text(std::chrono::milliseconds timeout);
  // Bytes written to stdin that the child has not read (still in the pipe).
  std::size_t unread_stdin_bytes() const;
  pid_t pid() const { return pid_; }

private:
  enum class ReadOutcome { Data, Timeout, Ended };
  ReadOutcome read_some(int fd, std::string& into, std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  std::size_t lines_read_ = 0;
  bool stdout_ended_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_buffer_;
  std::string stderr_buffer_;
  std::optional<int> exit_status_;
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when it did not end in time
};

// Runs the tool once with the given input, closes its stdin and waits (10 s at most).
RunResult run_tool(const std::vector<std::string>& arguments, const std::string& input,
                   const std::map<std::string, std::string>& environment = {});

}  // namespace quarn::test
