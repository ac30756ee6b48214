/*
 * Builds the two "Nostr " Authorization header values by signing a Nostr event and base64-encoding
 * its JSON. The NIP-98 path hashes the exact body, adds a fresh random nonce and signs at the
 * current time. nip98_json_post then wraps that value in a ready POST request. The Blossom path
 * takes an explicit clock reading, derives a one-hour expiration from it and takes the server tag
 * from the relay URL's authority. blossom_upload_authorization only reads the clock and delegates.
 */
#include "src/community/authorization.hpp"

#include <limits>
#include <vector>

#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "nostr/platform.hpp"
#include "sdk/uuid.hpp"

namespace quarn {

std::expected<HttpRequest, ToolError> nip98_json_post(const nostr::IdentityKeys& keys, std::string url,
                                                      std::string body) {
  // Signing happens before `url` and `body` are moved into the request, so the signed u and
  // payload tags match exactly the text and bytes that go out.
  auto authorization = nip98_authorization(keys, "POST", url, body);
  if (!authorization) return std::unexpected(authorization.error());
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("authorization", std::move(*authorization));
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(body);
  return request;
}

std::expected<std::string, ToolError> nip98_authorization(const nostr::IdentityKeys& keys, std::string_view method,
                                                          std::string_view url, std::string_view body) {
  // The payload tag is the lowercase hex SHA-256 of the body exactly as given; an empty body is
  // still hashed rather than the tag being dropped.
  const std::string payload = nostr::hex_lower(nostr::sha256(body));
  // A new nonce on every call makes two signatures of the same request differ. If the random
  // source fails, the whole header fails rather than going out without a nonce.
  const auto nonce = vrim_sdk::Uuid::new_v4();
  if (!nonce) return std::unexpected(ToolError::operation_failed("NIP-98 signing: random source failed"));

  nostr::EventDraft draft;
  draft.kind = kKindHttpAuth;
  draft.tags = {
      {"u", std::string(url)},
      {"method", std::string(method)},
      {"nonce", nonce->to_string()},
      {"payload", payload},
  };
  auto event = nostr::sign_event(draft, keys);
  if (!event) return std::unexpected(ToolError::operation_failed("NIP-98 signing: " + event.error()));
  // Standard base64 with padding here, unlike the URL-safe unpadded form of the Blossom header.
  return "Nostr " + nostr::base64_encode(nostr::event_to_ordered_json(*event));
}

std::uint64_t blossom_expiration(std::uint64_t now) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Comparing against kMax - 3600 avoids wrapping on the addition: now = 1000 gives 4600, while
  // any now above kMax - 3600 gives kMax.
  return now > kMax - 3600 ? kMax : now + 3600;
}

std::expected<std::string, ToolError> relay_authority(std::string_view relay_base) {
  const size_t separator = relay_base.find("://");
  if (separator == std::string_view::npos) {
    return std::unexpected(ToolError::invalid_configuration("invalid relay URL"));
  }
  std::string_view rest = relay_base.substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // Rejecting '@' keeps user information out of the server tag.
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return std::unexpected(ToolError::invalid_configuration("invalid relay authority"));
  }
  return std::string(authority);
}

std::expected<std::string, ToolError> blossom_upload_authorization_at(const nostr::IdentityKeys& keys,
                                                                      std::string_view relay_base,
                                                                      std::string_view sha256_hex, std::uint64_t now) {
  // The same `now` is later passed to sign_event, so the expiration is exactly 3600 seconds after
  // that reading unless it saturates.
  const std::string expiration = std::to_string(blossom_expiration(now));
  auto authority = relay_authority(relay_base);
  if (!authority) return std::unexpected(authority.error());

  nostr::EventDraft draft;
  draft.kind = kKindBlobUploadAuth;
  draft.content = "Upload file";
  draft.tags = {
      {"t", "upload"},
      {"x", std::string(sha256_hex)},
      {"expiration", expiration},
      {"server", *authority},
  };
  auto event = nostr::sign_event(draft, keys, now);
  if (!event) return std::unexpected(ToolError::operation_failed("Blossom signing: " + event.error()));
  return "Nostr " + nostr::base64url_encode_nopad(nostr::event_to_ordered_json(*event));
}

std::expected<std::string, ToolError> blossom_upload_authorization(const nostr::IdentityKeys& keys,
                                                                   std::string_view relay_base,
                                                                   std::string_view sha256_hex) {
  // The clock is read once, here, and used for both the expiration and the signature.
  return blossom_upload_authorization_at(keys, relay_base, sha256_hex, nostr::unix_now());
}

}  // namespace quarn
