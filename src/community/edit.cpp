#include "src/community/edit.hpp"

#include "nostr/hex.hpp"
#include "sdk/builders.hpp"
#include "sdk/uuid.hpp"
#include "src/community/submit.hpp"
#include "src/config_checks.hpp"
#include "src/input.hpp"
#include "src/output.hpp"
#include "src/configuration.hpp"
#include "src/modes.hpp"

namespace quarn {

std::expected<EditSubmission, ToolError> prepare_edit(EditConfiguration configuration) {
  configuration.relay_url = std::string(without_trailing_slashes(trim(configuration.relay_url)));
  configuration.private_key = std::string(trim(configuration.private_key));
  configuration.auth_tag = trimmed_or_absent(configuration.auth_tag);

  const std::string& relay = configuration.relay_url;
  if (!relay.starts_with("http://") && !relay.starts_with("https://")) {
    return std::unexpected(ToolError::invalid_configuration("edit relay_url must use http:// or https://"));
  }
  if (configuration.content.size() > kMaxEditContentBytes) {
    return std::unexpected(ToolError::invalid_configuration("edit content exceeds 65536 bytes"));
  }
  auto keys = parse_identity_keys(configuration.private_key);
  if (!keys) return std::unexpected(keys.error());

  auto auth_tag = parse_optional_auth_tag(configuration.auth_tag);
  if (!auth_tag) return std::unexpected(auth_tag.error());

  const auto channel = vrim_sdk::Uuid::parse(trim(configuration.channel_id));
  if (!channel) return std::unexpected(ToolError::invalid_configuration("invalid channel UUID"));
  const auto target = nostr::hex_decode_fixed<32>(trim(configuration.event_id));
  if (!target) return std::unexpected(ToolError::invalid_configuration("invalid event ID"));

  auto draft = vrim_sdk::build_edit(*channel, *target, configuration.content);
  if (!draft) return std::unexpected(ToolError::operation_failed("build edit: " + draft.error().display()));
  if (*auth_tag) draft->tags.push_back(**auth_tag);

  auto event = nostr::sign_event(*draft, *keys);
  if (!event) return std::unexpected(ToolError::operation_failed("sign edit: " + event.error()));

  return EditSubmission{std::move(configuration.relay_url), std::move(*keys), std::move(*event),
                        std::move(configuration.auth_tag)};
}

std::expected<json::Value, ToolError> run_edit(std::string_view input, const HttpClientSettings& settings) {
  auto configuration = parse_configuration<EditConfiguration>(input);
  if (!configuration) return std::unexpected(configuration.error());
  auto submission = prepare_edit(std::move(*configuration));
  if (!submission) return std::unexpected(submission.error());
  return post_signed_event(nullptr, submission->relay_base, submission->keys, submission->event,
                           submission->auth_tag, std::nullopt, settings);
}

std::expected<void, ToolError> edit_message() {
  auto input = read_all_input();
  if (!input) return std::unexpected(input.error());
  auto reply = run_edit(*input, kStandardHttpSettings);
  if (!reply) return std::unexpected(reply.error());
  return write_json_line(*reply);
}

boost::asio::awaitable<ModeResult> edit_message_mode(Runtime&) { co_return edit_message(); }

}  // namespace quarn
