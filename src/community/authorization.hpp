#pragma once
// The two "Nostr " Authorization values: NIP-98 for signed requests, Blossom for uploads.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nostr/keys.hpp"
#include "src/community/http_client.hpp"
#include "src/tool_error.hpp"

namespace quarn {

inline constexpr std::uint16_t kKindHttpAuth = 27235;
inline constexpr std::uint16_t kKindBlobUploadAuth = 24242;

// Signs one request: tags u, method, nonce (fresh UUID v4), payload (SHA-256 of exactly
// `body`); the event JSON goes out base64 with the standard alphabet and padding. `url`
// is the text handed to the client and `body` the bytes sent.
[[nodiscard]] std::expected<std::string, ToolError> nip98_authorization(const nostr::IdentityKeys& keys,
                                                                        std::string_view method, std::string_view url,
                                                                        std::string_view body);

// A POST of a JSON body signed with NIP-98 over exactly that body: the authorization
// header, then the content type.
[[nodiscard]] std::expected<HttpRequest, ToolError> nip98_json_post(const nostr::IdentityKeys& keys, std::string url,
                                                                    std::string body);

// Signs one blob upload: tags t=upload, x, expiration (now + 1 h), server (the base URL's
// authority); URL-safe base64 without padding.
[[nodiscard]] std::expected<std::string, ToolError> blossom_upload_authorization(const nostr::IdentityKeys& keys,
                                                                                 std::string_view relay_base,
                                                                                 std::string_view sha256_hex);
// The same with a given clock reading (Unix seconds).
[[nodiscard]] std::expected<std::string, ToolError> blossom_upload_authorization_at(const nostr::IdentityKeys& keys,
                                                                                    std::string_view relay_base,
                                                                                    std::string_view sha256_hex,
                                                                                    std::uint64_t now);

// now + 3600, saturating at the largest 64-bit value.
std::uint64_t blossom_expiration(std::uint64_t now);
// The text between "://" and the next "/": "invalid relay URL" without "://", "invalid
// relay authority" when empty or holding user information ("@").
[[nodiscard]] std::expected<std::string, ToolError> relay_authority(std::string_view relay_base);

}  // namespace quarn
