/*
 * Buffers reads from one file descriptor in a string, where start_ marks the first byte not yet
 * handed out. read_line and read_to_end both refill through fill, which first drops the consumed
 * prefix so the unread bytes sit at the front. Every text returned is checked as UTF-8 before it
 * leaves.
 */
#include "src/input.hpp"

#include <unistd.h>

#include <cerrno>

#include "json/utf8.hpp"

namespace quarn {

namespace {
constexpr std::size_t kBufferSize = 8 * 1024;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
}  // namespace

InputReader::InputReader(int fd) : fd_(fd) {}

std::expected<bool, std::string> InputReader::fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old_size = buffer_.size();
  // Room for one full read is added past the held bytes; after the read, the string is cut back to
  // what actually arrived.
  buffer_.resize(old_size + kBufferSize);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old_size, kBufferSize);
    if (n >= 0) {
      buffer_.resize(old_size + static_cast<std::size_t>(n));
      return n > 0;
    }
    if (errno != EINTR) {
      const int error = errno;
      buffer_.resize(old_size);
      return std::unexpected(os_error_text(error));
    }
  }
}

std::expected<std::optional<std::string>, std::string> InputReader::read_line() {
  std::size_t scanned = 0;  // bytes after start_ known to hold no line feed
  std::size_t end;
  for (;;) {
    // After a fill, the unread bytes start at 0 again, so start_ + scanned still skips exactly the
    // bytes already searched.
    const std::size_t newline = buffer_.find('\n', start_ + scanned);
    if (newline != std::string::npos) {
      end = newline + 1;
      break;
    }
    scanned = buffer_.size() - start_;
    auto more = fill();  // keeps the unread bytes, moved to the front
    if (!more) return std::unexpected(more.error());
    if (*more) continue;
    // End of input with nothing unread means no line. Bytes left over form a last line without a
    // LF.
    if (scanned == 0) return std::optional<std::string>();
    end = buffer_.size();
    break;
  }
  std::string line = buffer_.substr(start_, end - start_);
  start_ = end;
  // start_ has already moved, so a line that fails the check is consumed, and the next call starts
  // after it.
  if (!json::is_valid_utf8(line)) return std::unexpected(std::string(kNotUtf8));
  // A carriage return goes only with the line feed after it.
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return std::optional<std::string>(std::move(line));
}

void InputReader::drain() {
  for (;;) {
    auto line = read_line();
    if (!line || !*line) return;
  }
}

std::expected<std::string, std::string> InputReader::read_to_end() {
  for (;;) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  std::string all = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  if (!json::is_valid_utf8(all)) return std::unexpected(std::string(kNotUtf8));
  return all;
}

std::expected<std::string, ToolError> read_first_input_line(InputReader& reader) {
  auto line = reader.read_line();
  if (!line) return std::unexpected(ToolError::output(line.error()));
  if (!*line) return std::unexpected(ToolError::config_input_closed());
  return std::move(**line);
}

std::expected<std::string, ToolError> read_all_input() {
  InputReader reader;
  auto all = reader.read_to_end();
  if (!all) return std::unexpected(ToolError::output(all.error()));
  return std::move(*all);
}

}  // namespace quarn
