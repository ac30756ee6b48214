/*
 * Builds unsigned event drafts for the community's kinds. Every builder starts from start_draft,
 * which checks the content size and puts the channel's "h" tag first. Each builder then appends
 * its kind's tags in a fixed order: reply tags, mentions, the broadcast flag for messages, and the
 * caller's extra tags last. Any step can fail with an SdkError; the first failure is returned and
 * the partly built draft is dropped.
 */
#include "sdk/builders.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "nostr/hex.hpp"

namespace vrim_sdk {

namespace {

// Copies each view into an owned string, so the brace list can mix string literals with temporary
// std::string values.
nostr::EventTag fixed_tag(std::initializer_list<std::string_view> parts) {
  nostr::EventTag tag;
  tag.reserve(parts.size());
  for (std::string_view p : parts) tag.emplace_back(p);
  return tag;
}

std::string id_hex(const EventId& id) { return nostr::hex_lower(std::span<const std::uint8_t>(id)); }

// NIP-10 marked tags. A reply straight to the root carries only the "reply" marker.
void push_reply_tags(std::vector<nostr::EventTag>& tags, const ReplyReference& reply) {
  // Example: when root and parent are the same id, only ["e", id, "", "reply"] is pushed.
  // Otherwise a "root" tag comes first, then the "reply" tag. The empty third element keeps the
  // marker at index 3.
  const std::string root = id_hex(reply.first);
  const std::string parent = id_hex(reply.second);
  if (root != parent) tags.push_back(fixed_tag({"e", root, "", "root"}));
  tags.push_back(fixed_tag({"e", parent, "", "reply"}));
}

[[nodiscard]] std::expected<void, SdkError> push_mention_tags(std::vector<nostr::EventTag>& tags,
                                                              std::span<const std::string> mentions) {
  // Counted as given, before folding and dropping repeats.
  if (mentions.size() > kMaxMentions) return std::unexpected(SdkError::TooManyMentions{});
  std::set<std::string> seen;
  for (const std::string& mention : mentions) {
    // Only ASCII A-Z are folded and every other byte passes unchanged, so the same hex written in
    // mixed case becomes one lowercase key.
    std::string lower = mention;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    // A repeat after folding is skipped and the first occurrence keeps its place, so "AB" followed
    // by "ab" yields a single ["p", "ab"].
    if (!seen.insert(lower).second) continue;
    tags.push_back(fixed_tag({"p", lower}));
  }
  return {};
}

[[nodiscard]] std::expected<void, SdkError> push_extra_tags(std::vector<nostr::EventTag>& tags,
                                                            std::span<const std::vector<std::string>> extra) {
  for (const auto& tag : extra) {
    // Only a tag with no elements is refused. Any non-empty tag is appended exactly as given,
    // whatever its name.
    if (tag.empty()) return std::unexpected(SdkError::InvalidTag{"Empty tag"});
    tags.push_back(tag);
  }
  return {};
}

[[nodiscard]] std::expected<nostr::EventDraft, SdkError> start_draft(std::uint16_t kind, const Uuid& channel,
                                                                     std::string_view content) {
  // The limit counts bytes, not characters: content of exactly 65536 bytes passes, and 65537 bytes
  // fails with max 65536 and got 65537.
  if (content.size() > kMaxContentBytes)
    return std::unexpected(SdkError::ContentTooLarge{kMaxContentBytes, content.size()});
  nostr::EventDraft draft;
  draft.kind = kind;
  draft.content = std::string(content);
  draft.tags.push_back(fixed_tag({"h", channel.to_string()}));
  return draft;
}

}  // namespace

std::expected<nostr::EventDraft, SdkError> build_edit(const Uuid& channel, const EventId& target,
                                                      std::string_view content) {
  auto draft = start_draft(kKindEdit, channel, content);
  // An error from start_draft is returned unchanged, since both share the same expected type.
  if (!draft) return draft;
  draft->tags.push_back(fixed_tag({"e", id_hex(target)}));
  return draft;
}

std::expected<nostr::EventDraft, SdkError> build_message(const Uuid& channel, std::string_view content,
                                                         const std::optional<ReplyReference>& reply,
                                                         std::span<const std::string> mentions, bool broadcast,
                                                         std::span<const std::vector<std::string>> extra_tags) {
  auto draft = start_draft(kKindMessage, channel, content);
  if (!draft) return draft;
  if (reply) push_reply_tags(draft->tags, *reply);
  // Checks run in the order the tags are added, so when the content is too large and there are
  // also too many mentions, the content error is the one returned.
  if (auto r = push_mention_tags(draft->tags, mentions); !r) return std::unexpected(r.error());
  if (broadcast) draft->tags.push_back(fixed_tag({"broadcast", "1"}));
  if (auto r = push_extra_tags(draft->tags, extra_tags); !r) return std::unexpected(r.error());
  return draft;
}

std::expected<nostr::EventDraft, SdkError> build_forum_post(const Uuid& channel, std::string_view content,
                                                            std::span<const std::string> mentions,
                                                            std::span<const std::vector<std::string>> extra_tags) {
  auto draft = start_draft(kKindForumPost, channel, content);
  if (!draft) return draft;
  if (auto r = push_mention_tags(draft->tags, mentions); !r) return std::unexpected(r.error());
  if (auto r = push_extra_tags(draft->tags, extra_tags); !r) return std::unexpected(r.error());
  return draft;
}

std::expected<nostr::EventDraft, SdkError> build_forum_comment(const Uuid& channel, std::string_view content,
                                                               const ReplyReference& reply,
                                                               std::span<const std::string> mentions,
                                                               std::span<const std::vector<std::string>> extra_tags) {
  auto draft = start_draft(kKindForumComment, channel, content);
  if (!draft) return draft;
  // A forum comment always has a reply reference, so its reply tags are pushed without a
  // condition.
  push_reply_tags(draft->tags, reply);
  if (auto r = push_mention_tags(draft->tags, mentions); !r) return std::unexpected(r.error());
  if (auto r = push_extra_tags(draft->tags, extra_tags); !r) return std::unexpected(r.error());
  return draft;
}

}  // namespace vrim_sdk
