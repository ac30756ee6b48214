#pragma once
// One attachment as a Blossom blob on the relay: read, hash, signed PUT to "/upload", and
// the relay's descriptor accepted only when it describes exactly the bytes sent and
// points back at the relay's own origin.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/crypto.hpp"
#include "nostr/keys.hpp"
#include "src/community/http_client.hpp"
#include "src/records.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// 500 MiB, inclusive: every attachment is held whole in memory once.
inline constexpr std::uint64_t kMaxAttachmentBytes = 524288000;

// Metadata of the file the path names (links followed): its size when it is a regular
// file within the limit.
[[nodiscard]] std::expected<std::uint64_t, ToolError> attachment_size(const std::string& path);

// A file's bytes as read and the SHA-256 of exactly those bytes.
struct AttachmentBytes {
  std::string data;
  nostr::Digest32 sha256;
};

// The whole file, read to its end and hashed as it is read (a file that grew since its
// metadata was taken comes whole, within `max_bytes`; one found larger is refused like one
// too large at its metadata). `size_hint` sizes the buffer; whatever the file does, the
// read holds at most `max_bytes` + 1 bytes at any moment.
[[nodiscard]] std::expected<AttachmentBytes, ToolError> read_attachment(const std::string& path,
                                                                        std::uint64_t size_hint,
                                                                        std::uint64_t max_bytes = kMaxAttachmentBytes);

// Reads, hashes and uploads the file at `path`; returns the descriptor exactly as the relay
// sent it. `relay_base` has no trailing "/".
[[nodiscard]] std::expected<BlobDescriptor, ToolError> upload_attachment(
    HttpClient& client, const nostr::IdentityKeys& keys, std::string_view relay_base, const std::string& path,
    const std::optional<std::string>& auth_tag_text);

// The last component of a path: trailing "/" and "." components ignored; none for "..",
// "." or a bare root.
[[nodiscard]] std::optional<std::string_view> path_file_name(std::string_view path);

// Media type by the file name's extension; "application/octet-stream" for anything else.
std::string mime_type_for_path(std::string_view path);

// The descriptor URL must be http or https on the relay base's scheme, host and port.
[[nodiscard]] std::expected<void, ToolError> check_descriptor_origin(std::string_view relay_base,
                                                                     std::string_view descriptor_url);

// Shortest round-trip decimal, never an exponent, no fraction for whole numbers.
std::string duration_text(double value);

// NIP-92 tag: "imeta", "url …", "m …", "x …", "size …", then dim, blurhash, thumb, duration
// when present; values as the relay sent them.
std::vector<std::string> imeta_tag(const BlobDescriptor& descriptor);

}  // namespace quarn
