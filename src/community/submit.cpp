#include "src/community/submit.hpp"

#include "json/reader.hpp"
#include "src/community/authorization.hpp"
#include "src/output.hpp"

namespace quarn {

std::expected<json::Value, ToolError> post_signed_event(HttpClient* client, std::string_view relay_base,
                                                        const nostr::IdentityKeys& keys,
                                                        const nostr::SignedEvent& event,
                                                        const std::optional<std::string>& auth_tag_text,
                                                        std::optional<std::string_view> send_context,
                                                        const HttpClientSettings& settings) {
  // One text, both hashed into the authorisation and sent.
  auto request = nip98_json_post(keys, std::string(relay_base) + "/events", nostr::event_to_ordered_json(event));
  if (!request) return std::unexpected(request.error());
  if (auth_tag_text) request->headers.emplace_back("x-auth-tag", *auth_tag_text);

  std::optional<HttpClient> own_client;
  if (client == nullptr) {
    auto built = build_http_client(settings);
    if (!built) return std::unexpected(built.error());
    own_client.emplace(std::move(*built));
    client = &*own_client;
  }

  auto response = client->send(std::move(*request));
  if (!response) {
    std::string text = response.error().display();
    if (send_context) text = std::string(*send_context) + ": " + text;
    return std::unexpected(ToolError::operation_failed(std::move(text)));
  }
  // The body is read whatever the status, before the status is judged.
  auto reply = response->read_body();
  if (!reply) return std::unexpected(ToolError::operation_failed(reply.error().display()));
  if (!response->is_success()) {
    return std::unexpected(ToolError::operation_failed("relay HTTP " + http_status_display(response->status())));
  }
  auto value = json::parse(*reply);
  if (!value) return std::unexpected(ToolError::serialization(value.error().to_string()));
  return std::move(*value);
}

std::expected<void, ToolError> submit_signed_event(HttpClient* client, std::string_view relay_base,
                                                   const nostr::IdentityKeys& keys, const nostr::SignedEvent& event,
                                                   const std::optional<std::string>& auth_tag_text,
                                                   std::optional<std::string_view> send_context,
                                                   const HttpClientSettings& settings) {
  auto reply = post_signed_event(client, relay_base, keys, event, auth_tag_text, send_context, settings);
  if (!reply) return std::unexpected(reply.error());
  return write_json_line(*reply);
}

}  // namespace quarn
