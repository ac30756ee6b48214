#pragma once
// --send-with-files: uploads up to ten attachments, links them in the text, and sends a
// chat message, forum post or forum comment carrying one imeta tag per file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "sdk/builders.hpp"
#include "sdk/uuid.hpp"
#include "src/community/http_client.hpp"
#include "src/community/submit.hpp"
#include "src/tool_error.hpp"

namespace quarn {

struct FileSendConfiguration;

inline constexpr std::size_t kMaxFilesPerMessage = 10;

// A configuration that passed every check, ready for the uploads.
struct FileSendPlan {
  ChannelSender sender;
  std::uint16_t kind = vrim_sdk::kKindMessage;
  std::optional<vrim_sdk::ReplyReference> reply;  // (thread root, parent)
  std::string content;                            // trimmed
  std::vector<std::string> files;                 // normalised, in order
  std::vector<std::string> mentions;              // normalised, in order
};

// Normalises and checks the configuration in order; touches no file.
[[nodiscard]] std::expected<FileSendPlan, ToolError> prepare_file_send(const FileSendConfiguration& configuration);

// Markdown link text for a path: its file name with ( ) [ ] LF CR made "_", or
// "attachment" when there is no UTF-8 file name.
std::string attachment_link_text(std::string_view path);

// Appends "[text](url)" to the message, after a line feed unless it is empty.
void append_attachment_link(std::string& message, std::string_view path, std::string_view url);

// Uploads every file, builds and signs the event. Files uploaded before a failure stay on
// the relay; nothing is sent.
[[nodiscard]] std::expected<nostr::SignedEvent, ToolError> build_file_message(HttpClient& client,
                                                                              const FileSendPlan& plan);

// Everything after reading the configuration: check, upload, submit, all on one client;
// returns the relay's reply for the mode to write.
[[nodiscard]] std::expected<json::Value, ToolError> run_send_with_files(const FileSendConfiguration& configuration,
                                                                        const HttpClientSettings& settings);

}  // namespace quarn
