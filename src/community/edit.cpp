/*
 * Runs the --edit mode. prepare_edit checks the configuration through check_channel_sender, adding
 * its own content-size check, and decodes the target event ID. It then builds the edit draft,
 * appends any auth tag and signs it. run_edit builds an HTTP client only after that succeeds and
 * submits the signed event to the sender's relay base. edit_message_mode drives all of this
 * through run_community_mode with the Edit settings and writes the reply as a JSON line.
 */
#include "src/community/edit.hpp"

#include "nostr/hex.hpp"
#include "sdk/builders.hpp"
#include "src/community/community_mode.hpp"
#include "src/configuration.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"
#include "src/text.hpp"

namespace quarn {

std::expected<EditSubmission, ToolError> prepare_edit(const EditConfiguration& configuration) {
  auto sender = check_channel_sender(
      "edit", configuration.relay_url, configuration.private_key, configuration.auth_tag, configuration.channel_id,
      [&]() -> std::expected<void, ToolError> {
        // The limit counts bytes, not characters; content of exactly 65536 bytes is accepted.
        if (configuration.content.size() > kMaxEditContentBytes) {
          return std::unexpected(ToolError::invalid_configuration("edit content exceeds 65536 bytes"));
        }
        return {};
      });
  if (!sender) return std::unexpected(sender.error());
  // The ID is trimmed and must decode to exactly 32 bytes; anything else is a configuration error.
  const auto target = nostr::hex_decode_fixed<32>(trim(configuration.event_id));
  if (!target) return std::unexpected(ToolError::invalid_configuration("invalid event ID"));

  auto draft = vrim_sdk::build_edit(sender->channel, *target, configuration.content);
  if (!draft) return std::unexpected(ToolError::operation_failed("build edit: " + draft.error().display()));
  // The auth tag is added before signing, so the signature covers it.
  if (sender->auth_tag) draft->tags.push_back(*sender->auth_tag);

  auto event = nostr::sign_event(*draft, sender->keys);
  if (!event) return std::unexpected(ToolError::operation_failed("sign edit: " + event.error()));
  return EditSubmission{std::move(*sender), std::move(*event)};
}

std::expected<json::Value, ToolError> run_edit(const EditConfiguration& configuration,
                                               const HttpClientSettings& settings) {
  auto submission = prepare_edit(configuration);
  if (!submission) return std::unexpected(submission.error());
  // The client is built only after preparation succeeds, so an invalid configuration never creates
  // a curl session.
  auto client = build_http_client(settings);
  if (!client) return std::unexpected(client.error());
  const ChannelSender& sender = submission->sender;
  return submit_signed_event(*client, sender.relay_base, sender.keys, submission->event, sender.auth_tag_text,
                             std::nullopt);
}

boost::asio::awaitable<ModeResult> edit_message_mode(Runtime&) {
  co_return run_community_mode<EditConfiguration>(run_edit, CommunityMode::Edit, write_json_line);
}

}  // namespace quarn
