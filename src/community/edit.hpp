#pragma once
// --edit: replaces the text of a message the user posted in a channel.
#include <expected>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "src/community/http_client.hpp"
#include "src/community/submit.hpp"
#include "src/tool_error.hpp"

namespace quarn {

struct EditConfiguration;

inline constexpr std::size_t kMaxEditContentBytes = 65536;

// A checked configuration turned into the signed edit event and where it goes.
struct EditSubmission {
  ChannelSender sender;
  nostr::SignedEvent event;
};

// Checks and normalises the configuration, builds and signs the kind-40003 event.
[[nodiscard]] std::expected<EditSubmission, ToolError> prepare_edit(const EditConfiguration& configuration);

// Everything after reading the configuration: prepare, submit on a client of its own;
// returns the relay's reply for the mode to write.
[[nodiscard]] std::expected<json::Value, ToolError> run_edit(const EditConfiguration& configuration,
                                                             const HttpClientSettings& settings);

}  // namespace quarn
