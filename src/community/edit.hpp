#pragma once
// --edit: replaces the text of a message the user posted in a channel.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "src/community/http_client.hpp"
#include "src/tool_error.hpp"

namespace quarn {

struct EditConfiguration;

inline constexpr std::size_t kMaxEditContentBytes = 65536;

// A checked configuration turned into the signed edit event and where it goes.
struct EditSubmission {
  std::string relay_base;                 // trimmed, trailing "/" removed
  nostr::IdentityKeys keys;
  nostr::SignedEvent event;
  std::optional<std::string> auth_tag;    // trimmed raw text for x-auth-tag
};

// Checks and normalises the configuration, builds and signs the kind-40003 event.
std::expected<EditSubmission, ToolError> prepare_edit(EditConfiguration configuration);

// Everything after reading standard input: parse `input`, prepare, submit; returns the
// relay's reply instead of writing it.
std::expected<json::Value, ToolError> run_edit(std::string_view input, const HttpClientSettings& settings);

// The mode: reads standard input, submits, writes the relay's reply as the result line.
std::expected<void, ToolError> edit_message();

}  // namespace quarn
