#include "src/community/send_with_files.hpp"

#include "json/utf8.hpp"
#include "nostr/hex.hpp"
#include "src/community/submit.hpp"
#include "src/community/upload.hpp"
#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/input.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"

namespace quarn {

std::expected<FileSendPlan, ToolError> prepare_file_send(FileSendConfiguration configuration) {
  std::string relay_base(without_trailing_slashes(trim(configuration.relay_url)));
  const std::string private_key(trim(configuration.private_key));
  std::optional<std::string> auth_tag_text = trimmed_or_absent(configuration.auth_tag);
  std::vector<std::string> files = normalize_id_list(configuration.files);
  std::vector<std::string> mentions = normalize_id_list(configuration.mentions);

  if (!relay_base.starts_with("http://") && !relay_base.starts_with("https://")) {
    return std::unexpected(ToolError::invalid_configuration("file-send relay_url must use http:// or https://"));
  }
  if (files.empty() || files.size() > kMaxFilesPerMessage) {
    return std::unexpected(ToolError::invalid_configuration("file-send requires between one and ten files"));
  }
  const std::uint64_t kind = configuration.kind.value_or(vrim_sdk::kKindMessage);
  if (kind != vrim_sdk::kKindMessage && kind != vrim_sdk::kKindForumPost && kind != vrim_sdk::kKindForumComment) {
    return std::unexpected(ToolError::invalid_configuration("file-send kind must be 9, 45001, or 45003"));
  }

  auto keys = parse_identity_keys(private_key);
  if (!keys) return std::unexpected(keys.error());

  auto auth_tag = parse_optional_auth_tag(auth_tag_text);
  if (!auth_tag) return std::unexpected(auth_tag.error());

  const auto channel = vrim_sdk::Uuid::parse(trim(configuration.channel_id));
  if (!channel) return std::unexpected(ToolError::invalid_configuration("invalid channel UUID"));

  // The ids are taken as given: an empty text counts as present and a blank makes them invalid.
  std::optional<vrim_sdk::ReplyReference> reply;
  const bool has_root = configuration.thread_root.has_value();
  const bool has_parent = configuration.reply_to.has_value();
  if (has_root != has_parent) {
    return std::unexpected(ToolError::invalid_configuration("thread_root and reply_to must be supplied together"));
  }
  if (!has_root) {
    if (kind == vrim_sdk::kKindForumComment) {
      return std::unexpected(ToolError::invalid_configuration("forum file replies require thread context"));
    }
  } else {
    const auto root = nostr::hex_decode_fixed<32>(*configuration.thread_root);
    if (!root) return std::unexpected(ToolError::invalid_configuration("invalid thread root event ID"));
    const auto parent = nostr::hex_decode_fixed<32>(*configuration.reply_to);
    if (!parent) return std::unexpected(ToolError::invalid_configuration("invalid reply event ID"));
    reply = vrim_sdk::ReplyReference{*root, *parent};
  }

  return FileSendPlan{std::move(relay_base),
                      std::move(*keys),
                      std::move(auth_tag_text),
                      std::move(*auth_tag),
                      *channel,
                      static_cast<std::uint16_t>(kind),
                      reply,
                      std::string(trim(configuration.content)),
                      std::move(files),
                      std::move(mentions)};
}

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
    auto descriptor = upload_attachment(client, plan.keys, plan.relay_base, path, plan.auth_tag_text);
    if (!descriptor) return std::unexpected(descriptor.error());
    extra_tags.push_back(imeta_tag(*descriptor));
    append_attachment_link(message, path, descriptor->url);
  }

  std::expected<nostr::EventDraft, vrim_sdk::SdkError> draft = std::unexpected(
      vrim_sdk::SdkError(vrim_sdk::SdkError::MalformedInput{"unsupported kind"}));
  switch (plan.kind) {
    case vrim_sdk::kKindMessage:
      draft = vrim_sdk::build_message(plan.channel, message, plan.reply, plan.mentions, false, extra_tags);
      break;
    case vrim_sdk::kKindForumPost:
      // Thread ids given with a post were only checked; a post starts its own thread.
      draft = vrim_sdk::build_forum_post(plan.channel, message, plan.mentions, extra_tags);
      break;
    case vrim_sdk::kKindForumComment:
      draft = vrim_sdk::build_forum_comment(plan.channel, message, *plan.reply, plan.mentions, extra_tags);
      break;
    default:
      break;
  }
  if (!draft) return std::unexpected(ToolError::operation_failed("build file message: " + draft.error().display()));
  if (plan.auth_tag) draft->tags.push_back(*plan.auth_tag);

  auto event = nostr::sign_event(*draft, plan.keys);
  if (!event) return std::unexpected(ToolError::operation_failed("sign file message: " + event.error()));
  return std::move(*event);
}

std::expected<json::Value, ToolError> run_send_with_files(std::string_view input, const HttpClientSettings& settings) {
  auto configuration = parse_configuration<FileSendConfiguration>(input);
  if (!configuration) return std::unexpected(configuration.error());
  auto plan = prepare_file_send(std::move(*configuration));
  if (!plan) return std::unexpected(plan.error());

  auto client = build_http_client(settings);
  if (!client) return std::unexpected(client.error());
  auto event = build_file_message(*client, *plan);
  if (!event) return std::unexpected(event.error());
  return post_signed_event(&*client, plan->relay_base, plan->keys, *event, plan->auth_tag_text,
                           "file message submit", settings);
}

std::expected<void, ToolError> send_with_files() {
  auto input = read_all_input();
  if (!input) return std::unexpected(input.error());
  auto reply = run_send_with_files(*input, kFileMessageHttpSettings);
  if (!reply) return std::unexpected(reply.error());
  return write_json_line(*reply);
}

boost::asio::awaitable<ModeResult> send_with_files_mode(Runtime&) { co_return send_with_files(); }

}  // namespace quarn
