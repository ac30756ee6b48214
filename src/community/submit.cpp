/*
 * Checks the settings shared by modes that send one signed event to a channel, and delivers such
 * an event. `check_channel_sender` validates the relay, the mode's own checks, the key, the auth
 * tag and the channel, in that order, and packs them into a `ChannelSender`. `submit_signed_event`
 * POSTs the event, signed with NIP-98, to the relay's "/events" path. It reads the reply body
 * before judging the status, and returns the parsed JSON reply.
 */
#include "src/community/submit.hpp"

#include "json/reader.hpp"
#include "src/community/authorization.hpp"
#include "src/config_checks.hpp"
#include "src/text.hpp"
#include "url/http_status.hpp"

namespace quarn {

std::expected<ChannelSender, ToolError> check_channel_sender(std::string_view mode, std::string_view relay_url,
                                                             std::string_view private_key,
                                                             const std::optional<std::string>& auth_tag,
                                                             std::string_view channel_id,
                                                             const ModeChecks& mode_checks) {
  std::string relay_base(without_trailing_slashes(trim(relay_url)));
  if (!relay_base.starts_with("http://") && !relay_base.starts_with("https://")) {
    return std::unexpected(
        ToolError::invalid_configuration(std::string(mode) + " relay_url must use http:// or https://"));
  }
  if (auto checked = mode_checks(); !checked) return std::unexpected(checked.error());

  auto keys = parse_identity_keys(trim(private_key));
  if (!keys) return std::unexpected(keys.error());
  // The trimmed raw text is kept for the x-auth-tag header, and its parsed form for the event's
  // tag.
  std::optional<std::string> auth_tag_text = trimmed_or_absent(auth_tag);
  auto tag = parse_optional_auth_tag(auth_tag_text);
  if (!tag) return std::unexpected(tag.error());
  const auto channel = vrim_sdk::Uuid::parse(trim(channel_id));
  if (!channel) return std::unexpected(ToolError::invalid_configuration("invalid channel UUID"));

  return ChannelSender{std::move(relay_base), std::move(*keys), std::move(auth_tag_text), std::move(*tag), *channel};
}

std::expected<json::Value, ToolError> submit_signed_event(HttpClient& client, std::string_view relay_base,
                                                          const nostr::IdentityKeys& keys,
                                                          const nostr::SignedEvent& event,
                                                          const std::optional<std::string>& auth_tag_text,
                                                          std::optional<std::string_view> send_context) {
  // One text, both hashed into the authorisation and sent.
  auto request = nip98_json_post(keys, std::string(relay_base) + "/events", nostr::event_to_ordered_json(event));
  if (!request) return std::unexpected(request.error());
  // The auth tag header is added after the NIP-98 request is built, so it sits after the headers
  // that call set.
  if (auth_tag_text) request->headers.emplace_back("x-auth-tag", *auth_tag_text);

  // The request is moved, so its JSON body reaches the transfer without a copy.
  auto response = client.send(std::move(*request));
  if (!response) {
    std::string text = response.error().display();
    if (send_context) text = std::string(*send_context) + ": " + text;
    return std::unexpected(ToolError::operation_failed(std::move(text)));
  }
  // The body is read whatever the status, before the status is judged. A refusal's body
  // is never looked at, so one cut off at the bound does not hide its status.
  auto reply = response->read_body();
  // A refusal cut off at the bound falls through with `reply` holding an error. The status check
  // below returns before `*reply` is read.
  if (!reply && !refusal_past_bound(*response, reply.error())) {
    return std::unexpected(ToolError::operation_failed(reply.error().display()));
  }
  if (!response->is_success()) {
    return std::unexpected(ToolError::operation_failed("relay HTTP " + url::http_status_display(response->status())));
  }
  // Only a 2xx reply with a fully read body gets here. Any JSON value is accepted, and one that
  // fails to parse is a serialization error.
  auto value = json::parse(*reply);
  if (!value) return std::unexpected(ToolError::serialization(value.error().to_string()));
  return std::move(*value);
}

}  // namespace quarn
