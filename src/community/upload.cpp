#include "src/community/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "json/float_text.hpp"
#include "json/utf8.hpp"
#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"
#include "src/community/authorization.hpp"
#include "src/text.hpp"
#include "url/http_status.hpp"
#include "url/url.hpp"

namespace quarn {

namespace {

constexpr std::string_view kNotRegularOrTooLarge = "output attachment is not a regular file or exceeds 500 MB";

// A path with a NUL byte cannot name a file; report it as the system would any invalid argument.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Reads into [data, data + capacity) until it is full or the file ends; the count read,
// or -1 with errno set.
long long read_fully(int fd, char* data, std::size_t capacity) {
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t got = ::read(fd, data + done, capacity - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

// Room for `extra` more bytes: doubling, but never a capacity past `limit` (the
// library's own growth could reserve twice the old size).
void make_room(std::string& data, std::size_t extra, std::size_t limit) {
  if (data.capacity() - data.size() >= extra) return;
  std::string bigger;
  bigger.reserve(std::min(limit, std::max(data.size() * 2, data.size() + extra)));
  bigger.append(data);
  data.swap(bigger);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::expected<std::uint64_t, ToolError> attachment_size(const std::string& path) {
  struct stat info {};
  if (has_nul(path)) return std::unexpected(ToolError::operation_failed("cannot access output file: " + os_error_text(EINVAL)));
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(ToolError::operation_failed("cannot access output file: " + os_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxAttachmentBytes) {
    return std::unexpected(ToolError::operation_failed(std::string(kNotRegularOrTooLarge)));
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::string, ToolError> read_attachment(const std::string& path, std::uint64_t size_hint,
                                                      std::uint64_t max_bytes) {
  const auto failure = [](int error) {
    return std::unexpected(ToolError::operation_failed("cannot read output file: " + os_error_text(error)));
  };
  if (has_nul(path)) return failure(EINVAL);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return failure(errno);

  // One allocation of the expected size, filled straight from the file without zeroing.
  std::string data;
  int read_error = 0;
  const auto expected = static_cast<std::size_t>(std::min(size_hint, max_bytes));
  data.resize_and_overwrite(expected, [&](char* buffer, std::size_t capacity) {
    const long long got = read_fully(file.get(), buffer, capacity);
    if (got < 0) {
      read_error = errno;
      return std::size_t{0};
    }
    return static_cast<std::size_t>(got);
  });
  if (read_error != 0) return failure(read_error);
  if (data.size() < expected) return data;  // shrank meanwhile: what is there now

  // The file may have grown since its metadata was taken: take the rest too, but one
  // byte past the limit at most, which is enough to refuse it.
  const std::uint64_t cap = max_bytes + 1;
  char chunk[65536];
  while (data.size() < cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap - data.size()));
    const long long got = read_fully(file.get(), chunk, want);
    if (got < 0) return failure(errno);
    if (got == 0) break;
    make_room(data, static_cast<std::size_t>(got), static_cast<std::size_t>(cap));
    data.append(chunk, static_cast<std::size_t>(got));
  }
  if (data.size() > max_bytes) return std::unexpected(ToolError::operation_failed(std::string(kNotRegularOrTooLarge)));
  return data;
}

std::expected<BlobDescriptor, ToolError> upload_attachment(HttpClient& client, const nostr::IdentityKeys& keys,
                                                           std::string_view relay_base, const std::string& path,
                                                           const std::optional<std::string>& auth_tag_text) {
  const auto size = attachment_size(path);
  if (!size) return std::unexpected(size.error());
  auto data = read_attachment(path, *size);
  if (!data) return std::unexpected(data.error());

  const nostr::Digest32 digest = nostr::sha256(std::string_view(*data));
  const std::string hash = nostr::hex_lower(digest);

  auto authorization = blossom_upload_authorization(keys, relay_base, hash);
  if (!authorization) return std::unexpected(authorization.error());

  HttpRequest request;
  request.method = "PUT";
  request.url = std::string(without_trailing_slashes(relay_base)) + "/upload";
  request.headers.emplace_back("authorization", std::move(*authorization));
  request.headers.emplace_back("content-type", mime_type_for_path(path));
  request.headers.emplace_back("x-sha-256", hash);
  if (auth_tag_text) request.headers.emplace_back("x-auth-tag", *auth_tag_text);
  // The file's only copy moves into the transfer, which releases it when done.
  request.body = std::move(*data);

  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(ToolError::operation_failed("attachment upload: " + response.error().display()));
  // Judged on the head alone: the body of a refusal is never read.
  if (!response->is_success()) {
    return std::unexpected(
        ToolError::operation_failed("attachment upload returned HTTP " + url::http_status_display(response->status())));
  }
  auto body = response->read_body();
  if (!body) return std::unexpected(ToolError::operation_failed("attachment descriptor: " + body.error().display()));
  auto descriptor = read_blob_descriptor(*body);
  if (!descriptor) {
    // The reader's own message stays out: only the client's decoding text is shown.
    const HttpError decoding(HttpError::Kind::Decode, response->url());
    return std::unexpected(ToolError::operation_failed("attachment descriptor: " + decoding.display()));
  }

  if (ascii_lower(descriptor->sha256) != hash || descriptor->size != *size) {
    return std::unexpected(ToolError::operation_failed("attachment descriptor did not match the uploaded file"));
  }
  if (auto origin = check_descriptor_origin(relay_base, descriptor->url); !origin) {
    return std::unexpected(origin.error());
  }
  return std::move(*descriptor);
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::string mime_type_for_path(std::string_view path) {
  static constexpr std::string_view kDefault = "application/octet-stream";
  const auto name = path_file_name(path);
  if (!name) return std::string(kDefault);
  const std::size_t dot = name->rfind('.');
  // No dot, or a leading dot only (".profile"): no extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(kDefault);
  const std::string_view extension = name->substr(dot + 1);
  if (!json::is_valid_utf8(extension)) return std::string(kDefault);

  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"png", "image/png"},
      {"gif", "image/gif"},   {"webp", "image/webp"},     {"mp4", "video/mp4"},
      {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"csv", "text/csv"},
      {"zip", "application/zip"},
  };
  const std::string lower = ascii_lower(extension);
  for (const auto& [known, type] : kTypes) {
    if (lower == known) return std::string(type);
  }
  return std::string(kDefault);
}

std::expected<void, ToolError> check_descriptor_origin(std::string_view relay_base, std::string_view descriptor_url) {
  const auto relay = url::parse(relay_base);
  if (!relay) return std::unexpected(ToolError::invalid_configuration("invalid relay URL"));
  const auto blob = url::parse(descriptor_url);
  if (!blob) return std::unexpected(ToolError::operation_failed("attachment descriptor URL is invalid"));

  const std::string_view scheme = blob->scheme();
  const bool same = (scheme == "http" || scheme == "https") && scheme == relay->scheme() &&
                    blob->has_host() && relay->has_host() && blob->hostname() == relay->hostname() &&
                    blob->port_or_default() == relay->port_or_default();
  if (!same) {
    return std::unexpected(ToolError::operation_failed("attachment descriptor URL must use the configured relay origin"));
  }
  return {};
}

std::string duration_text(double value) {
  std::string text = json::float_text_positional(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::vector<std::string> imeta_tag(const BlobDescriptor& descriptor) {
  std::vector<std::string> tag;
  tag.reserve(9);
  tag.emplace_back("imeta");
  tag.push_back("url " + descriptor.url);
  tag.push_back("m " + descriptor.type);
  tag.push_back("x " + descriptor.sha256);
  tag.push_back("size " + std::to_string(descriptor.size));
  if (descriptor.dim) tag.push_back("dim " + *descriptor.dim);
  if (descriptor.blurhash) tag.push_back("blurhash " + *descriptor.blurhash);
  if (descriptor.thumb) tag.push_back("thumb " + *descriptor.thumb);
  if (descriptor.duration) tag.push_back("duration " + duration_text(*descriptor.duration));
  return tag;
}

}  // namespace quarn
