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
#include "src/platform.hpp"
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

// Small enough that each piece is hashed while it is still in the cache after its copy.
constexpr std::size_t kReadPiece = std::size_t{256} << 10;

// Reads into buffer[held, capacity) until it is full or the file ends, hashing each piece
// as it arrives. The count now held; `error` set when a read fails.
std::size_t read_and_hash(int fd, char* buffer, std::size_t held, std::size_t capacity, nostr::Sha256& hash,
                          int& error) {
  while (held < capacity) {
    const ssize_t got = ::read(fd, buffer + held, std::min(kReadPiece, capacity - held));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    hash.update(std::string_view(buffer + held, static_cast<std::size_t>(got)));
    held += static_cast<std::size_t>(got);
  }
  return held;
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
  struct stat info{};
  if (has_nul(path))
    return std::unexpected(ToolError::operation_failed("cannot access output file: " + os_error_text(EINVAL)));
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(ToolError::operation_failed("cannot access output file: " + os_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxAttachmentBytes) {
    return std::unexpected(ToolError::operation_failed(std::string(kNotRegularOrTooLarge)));
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<AttachmentBytes, ToolError> read_attachment(const std::string& path, std::uint64_t size_hint,
                                                          std::uint64_t max_bytes) {
  const auto failure = [](int error) {
    return std::unexpected(ToolError::operation_failed("cannot read output file: " + os_error_text(error)));
  };
  if (has_nul(path)) return failure(EINVAL);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return failure(errno);

  // One byte past the limit is enough to refuse the file; one byte past the expected size
  // shows that it grew.
  const auto limit = static_cast<std::size_t>(max_bytes + 1);
  auto expected = static_cast<std::size_t>(std::min(size_hint, max_bytes) + 1);
  // Growing copies the bytes held into a buffer of the limit, and the two together must
  // stay within it: past half the limit, take the limit at once. Pages not yet written
  // cost no memory.
  if (expected > limit / 2) expected = limit;

  nostr::Sha256 hash;
  int read_error = 0;
  std::string data;
  // Fills the buffer up to `count` straight from the file, without zeroing; a larger
  // buffer keeps the bytes held. The library may hand over more room than was asked for,
  // so the read stops at `count`, never at the room it was given.
  const auto fill_to = [&](std::size_t count, std::size_t held) {
    data.resize_and_overwrite(count, [&](char* buffer, std::size_t) {
      advise_huge_pages(buffer + held, count - held);
      return read_and_hash(file.get(), buffer, held, count, hash, read_error);
    });
  };
  fill_to(expected, 0);
  if (read_error == 0 && data.size() == expected && expected < limit) {
    // Grew since its metadata was taken: the one step up, to the limit.
    fill_to(limit, data.size());
  }
  if (read_error != 0) return failure(read_error);
  if (data.size() > max_bytes) return std::unexpected(ToolError::operation_failed(std::string(kNotRegularOrTooLarge)));
  return AttachmentBytes{std::move(data), hash.finish()};
}

std::expected<BlobDescriptor, ToolError> upload_attachment(HttpClient& client, const nostr::IdentityKeys& keys,
                                                           std::string_view relay_base, const std::string& path,
                                                           const std::optional<std::string>& auth_tag_text) {
  const auto size = attachment_size(path);
  if (!size) return std::unexpected(size.error());
  auto file = read_attachment(path, *size);
  if (!file) return std::unexpected(file.error());
  const std::string hash = nostr::hex_lower(file->sha256);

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
  request.body = std::move(file->data);

  auto response = client.send(std::move(request));
  if (!response)
    return std::unexpected(ToolError::operation_failed("attachment upload: " + response.error().display()));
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
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"png", "image/png"},       {"gif", "image/gif"},
      {"webp", "image/webp"}, {"mp4", "video/mp4"},       {"pdf", "application/pdf"}, {"txt", "text/plain"},
      {"csv", "text/csv"},    {"zip", "application/zip"},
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
  const bool same = (scheme == "http" || scheme == "https") && scheme == relay->scheme() && blob->has_host() &&
                    relay->has_host() && blob->hostname() == relay->hostname() &&
                    blob->port_or_default() == relay->port_or_default();
  if (!same) {
    return std::unexpected(
        ToolError::operation_failed("attachment descriptor URL must use the configured relay origin"));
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
