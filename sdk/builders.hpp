#pragma once
// Unsigned events of the community's kinds: chat message, edit, forum post and
// forum comment. The caller signs and submits the returned draft.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nostr/event.hpp"
#include "sdk/error.hpp"
#include "sdk/uuid.hpp"

namespace vrim_sdk {

using EventId = std::array<std::uint8_t, 32>;
// (thread root, parent).
using ReplyReference = std::pair<EventId, EventId>;

inline constexpr std::uint16_t kKindMessage = 9;
inline constexpr std::uint16_t kKindEdit = 40003;
inline constexpr std::uint16_t kKindForumPost = 45001;
inline constexpr std::uint16_t kKindForumComment = 45003;

inline constexpr std::uint64_t kMaxContentBytes = 65536;
inline constexpr std::size_t kMaxMentions = 50;

// Tags: ["h", channel], ["e", target].
[[nodiscard]] std::expected<nostr::EventDraft, SdkError> build_edit(const Uuid& channel, const EventId& target,
                                                                    std::string_view content);

// Tags: channel; reply tags; mentions; ["broadcast", "1"] when asked; extra tags.
[[nodiscard]] std::expected<nostr::EventDraft, SdkError> build_message(
    const Uuid& channel, std::string_view content, const std::optional<ReplyReference>& reply,
    std::span<const std::string> mentions, bool broadcast, std::span<const std::vector<std::string>> extra_tags);

// Tags: channel; mentions; extra tags.
[[nodiscard]] std::expected<nostr::EventDraft, SdkError> build_forum_post(
    const Uuid& channel, std::string_view content, std::span<const std::string> mentions,
    std::span<const std::vector<std::string>> extra_tags);

// Tags: channel; reply tags; mentions; extra tags.
[[nodiscard]] std::expected<nostr::EventDraft, SdkError> build_forum_comment(
    const Uuid& channel, std::string_view content, const ReplyReference& reply, std::span<const std::string> mentions,
    std::span<const std::vector<std::string>> extra_tags);

}  // namespace vrim_sdk
