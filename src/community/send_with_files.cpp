/*
 * Sends a chat message, forum post or forum comment with attached files. `prepare_file_send`
 * checks the whole configuration without touching any file. `build_file_message` then uploads the
 * files one by one on the caller's client, collects one imeta tag and one Markdown link per file,
 * builds the event for the kind and signs it. `run_send_with_files` chains these steps and submits
 * the signed event on the same client, so each step needs the result of the one before it.
 */
#include "src/community/send_with_files.hpp"

#include "json/utf8.hpp"
#include "nostr/hex.hpp"
#include "src/community/community_mode.hpp"
#include "src/community/upload.hpp"
#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"

namespace quarn {

namespace {

// Both ids or neither; given, they are taken as they are: an empty text counts as present
// and a blank makes them invalid.
[[nodiscard]] std::expected<std::optional<vrim_sdk::ReplyReference>, ToolError> reply_reference(
    const FileSendConfiguration& configuration, std::uint64_t kind) {
  // Presence alone is compared here; the ids' contents are checked only after the pairing rule
  // holds.
  const bool has_root = configuration.thread_root.has_value();
  const bool has_parent = configuration.reply_to.has_value();
  if (has_root != has_parent) {
    return std::unexpected(ToolError::invalid_configuration("thread_root and reply_to must be supplied together"));
  }
  if (!has_root) {
    // Without thread ids, only a forum comment is refused; a chat message or forum post simply has
    // no reply reference.
    if (kind == vrim_sdk::kKindForumComment) {
      return std::unexpected(ToolError::invalid_configuration("forum file replies require thread context"));
    }
    return std::nullopt;
  }
  // Each id must be hex that decodes to exactly 32 bytes; the root is checked first, so when both
  // are bad the error names the root.
  const auto root = nostr::hex_decode_fixed<32>(*configuration.thread_root);
  if (!root) return std::unexpected(ToolError::invalid_configuration("invalid thread root event ID"));
  const auto parent = nostr::hex_decode_fixed<32>(*configuration.reply_to);
  if (!parent) return std::unexpected(ToolError::invalid_configuration("invalid reply event ID"));
  return vrim_sdk::ReplyReference{*root, *parent};
}

}  // namespace

std::expected<FileSendPlan, ToolError> prepare_file_send(const FileSendConfiguration& configuration) {
  std::vector<std::string> files = normalize_id_list(configuration.files);
  std::vector<std::string> mentions = normalize_id_list(configuration.mentions);
  // A missing kind means a chat message.
  const std::uint64_t kind = configuration.kind.value_or(vrim_sdk::kKindMessage);

  // The file count and kind checks run inside the sender check, after the relay scheme and before
  // the key, so errors come in that order.
  auto sender = check_channel_sender(
      "file-send", configuration.relay_url, configuration.private_key, configuration.auth_tag, configuration.channel_id,
      [&]() -> std::expected<void, ToolError> {
        // Between one and `kMaxFilesPerMessage` files are allowed: 0 or 11 files are refused, and
        // 10 pass.
        if (files.empty() || files.size() > kMaxFilesPerMessage) {
          return std::unexpected(ToolError::invalid_configuration("file-send requires between one and ten files"));
        }
        if (kind != vrim_sdk::kKindMessage && kind != vrim_sdk::kKindForumPost && kind != vrim_sdk::kKindForumComment) {
          return std::unexpected(ToolError::invalid_configuration("file-send kind must be 9, 45001, or 45003"));
        }
        return {};
      });
  if (!sender) return std::unexpected(sender.error());
  // The reply reference is checked last, after the sender, so a bad channel is reported before a
  // bad thread id.
  auto reply = reply_reference(configuration, kind);
  if (!reply) return std::unexpected(reply.error());

  return FileSendPlan{std::move(*sender),
                      static_cast<std::uint16_t>(kind),
                      *reply,
                      std::string(trim(configuration.content)),
                      std::move(files),
                      std::move(mentions)};
}

// For a path whose file name is "a[1].png", the text is "a_1_.png". Brackets and parentheses would
// end the Markdown link text or URL early, and line breaks would split the link.
std::string attachment_link_text(std::string_view path) {
  const auto name = path_file_name(path);
  if (!name || !json::is_valid_utf8(*name)) return "attachment";
  std::string text(*name);
  for (char& c : text) {
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '\n' || c == '\r') c = '_';
  }
  return text;
}

void append_attachment_link(std::string& message, std::string_view path, std::string_view url) {
  // With content "hi", path "x/a.png" and url "u", the message becomes "hi\n[a.png](u)". Empty
  // content gets no leading line feed.
  if (!message.empty()) message.push_back('\n');
  message.push_back('[');
  message += attachment_link_text(path);
  message += "](";
  message += url;
  message.push_back(')');
}

std::expected<nostr::SignedEvent, ToolError> build_file_message(HttpClient& client, const FileSendPlan& plan) {
  std::vector<std::vector<std::string>> extra_tags;
  extra_tags.reserve(plan.files.size());
  std::string message = plan.content;

  // One file at a time: each is read, sent and released before the next is opened.
  for (const std::string& path : plan.files) {
    // A failed upload stops the loop at once; the files already uploaded are not removed.
    auto descriptor =
        upload_attachment(client, plan.sender.keys, plan.sender.relay_base, path, plan.sender.auth_tag_text);
    if (!descriptor) return std::unexpected(descriptor.error());
    extra_tags.push_back(imeta_tag(*descriptor));
    append_attachment_link(message, path, descriptor->url);
  }

  // The draft starts as an error, so a kind outside the three cases falls to `default` and fails
  // with "unsupported kind".
  std::expected<nostr::EventDraft, vrim_sdk::SdkError> draft =
      std::unexpected(vrim_sdk::SdkError(vrim_sdk::SdkError::MalformedInput{"unsupported kind"}));
  switch (plan.kind) {
    case vrim_sdk::kKindMessage:
      draft = vrim_sdk::build_message(plan.sender.channel, message, plan.reply, plan.mentions, false, extra_tags);
      break;
    case vrim_sdk::kKindForumPost:
      // Thread ids given with a post were only checked; a post starts its own thread.
      draft = vrim_sdk::build_forum_post(plan.sender.channel, message, plan.mentions, extra_tags);
      break;
    case vrim_sdk::kKindForumComment:
      // `reply` is present here because `prepare_file_send` refuses a forum comment without thread
      // ids.
      draft = vrim_sdk::build_forum_comment(plan.sender.channel, message, *plan.reply, plan.mentions, extra_tags);
      break;
    default: break;
  }
  if (!draft) return std::unexpected(ToolError::operation_failed("build file message: " + draft.error().display()));
  // The auth tag is added after the builder's tags and before signing, so it is the event's last
  // tag and is covered by the signature.
  if (plan.sender.auth_tag) draft->tags.push_back(*plan.sender.auth_tag);

  auto event = nostr::sign_event(*draft, plan.sender.keys);
  if (!event) return std::unexpected(ToolError::operation_failed("sign file message: " + event.error()));
  return std::move(*event);
}

// Every check runs before the client is built, so a bad configuration opens no connection. The
// uploads and the submit share one client.
std::expected<json::Value, ToolError> run_send_with_files(const FileSendConfiguration& configuration,
                                                          const HttpClientSettings& settings) {
  auto plan = prepare_file_send(configuration);
  if (!plan) return std::unexpected(plan.error());
  auto client = build_http_client(settings);
  if (!client) return std::unexpected(client.error());
  auto event = build_file_message(*client, *plan);
  if (!event) return std::unexpected(event.error());
  const ChannelSender& sender = plan->sender;
  return submit_signed_event(*client, sender.relay_base, sender.keys, *event, sender.auth_tag_text,
                             "file message submit");
}

boost::asio::awaitable<ModeResult> send_with_files_mode(Runtime&) {
  co_return run_community_mode<FileSendConfiguration>(run_send_with_files, CommunityMode::SendWithFiles,
                                                      write_json_line);
}

}  // namespace quarn
