#pragma once
// Cleaning and checking configuration values before anything goes to a relay.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "src/records.hpp"
#include "src/text.hpp"
#include "src/tool_error.hpp"

namespace quarn {

[[nodiscard]] std::expected<void, ToolError> normalize_listener_configuration(ListenerConfiguration& configuration);
std::vector<std::string> normalize_id_list(const std::vector<std::string>& ids);
[[nodiscard]] std::expected<std::optional<nostr::EventTag>, ToolError> parse_optional_auth_tag(
    const std::optional<std::string>& text);
[[nodiscard]] std::expected<std::string, ToolError> public_key_hex(std::string_view private_key);
// The key pair of an already trimmed private-key text (hex or nsec); InvalidPrivateKey otherwise.
[[nodiscard]] std::expected<nostr::IdentityKeys, ToolError> parse_identity_keys(std::string_view private_key);

}  // namespace quarn
