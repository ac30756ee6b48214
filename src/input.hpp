#pragma once
// Standard input: the listener reads its first line, the other modes read to the end.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "src/tool_error.hpp"

namespace quarn {

// Buffered reader over standard input (8 KiB), handed from the configuration read to the
// listener's stop watcher with whatever it has already buffered.
class InputReader {
public:
  explicit InputReader(int fd = 0);
  // A line without its LF and one CR directly before that LF (a CR at the end of input
  // stays); nullopt at end of input before any byte.
  // Errors are I/O texts ("stream did not contain valid UTF-8", "<os text> (os error N)").
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_line();
  [[nodiscard]] std::expected<std::string, std::string> read_to_end();
  // Reads and discards input until its end; returns when it ends or a read fails.
  void drain();

private:
  [[nodiscard]] std::expected<bool, std::string> fill();  // false at end of input
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// Both fail with ToolError::Output (or ConfigInputClosed for a missing first line).
[[nodiscard]] std::expected<std::string, ToolError> read_first_input_line(InputReader& reader);
[[nodiscard]] std::expected<std::string, ToolError> read_all_input();

}  // namespace quarn
