/*
 * Tests the four event builders for edits, messages, forum posts and forum comments: the byte
 * limit on content, the order in which validation errors are reported, mention counting and
 * lowercase folding, tag order, reply tags and the channel tag's text form. all_builders wraps
 * each builder in one common signature with fixed channel and reply ids, so the shared rules run
 * across all four in one loop. id_of and hex_of produce matching id bytes and hex text for
 * expected tags.
 */
#include "sdk/builders.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vrim_sdk {
namespace {

using Tags = std::vector<nostr::EventTag>;
using Mentions = std::vector<std::string>;
using Extra = std::vector<std::vector<std::string>>;

// Channel as text; kChannelTag repeats it, so channel() and the expected tag agree.
const char* const kChannelText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

Uuid channel() { return *Uuid::parse(kChannelText); }

// Fills every byte with one value; hex_of gives the matching text, e.g. 0xab gives ab repeated 32
// times, 64 characters.
EventId id_of(std::uint8_t fill) {
  EventId id;
  id.fill(fill);
  return id;
}
std::string hex_of(std::uint8_t fill) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    out.push_back(digits[fill >> 4]);
    out.push_back(digits[fill & 15]);
  }
  return out;
}

const nostr::EventTag kChannelTag{"h", kChannelText};

// Each builder with everything but content, mentions and extra tags fixed, so the
// shared rules can be checked across all four.
struct BuilderCase {
  const char* name;
  std::uint16_t kind;
  // One shared signature; the edit lambda ignores the mentions and extras arguments.
  std::function<std::expected<nostr::EventDraft, SdkError>(std::string_view, const Mentions&, const Extra&)> build;
  // False only for edit, so tests about mentions and extra tags skip it.
  bool takes_mentions;
};

std::vector<BuilderCase> all_builders() {
  return {
      {"edit", kKindEdit,
       [](std::string_view c, const Mentions&, const Extra&) { return build_edit(channel(), id_of(0xab), c); }, false},
      {"message", kKindMessage,
       [](std::string_view c, const Mentions& m, const Extra& e) {
         return build_message(channel(), c, std::nullopt, m, false, e);
       },
       true},
      {"forum post", kKindForumPost,
       [](std::string_view c, const Mentions& m, const Extra& e) { return build_forum_post(channel(), c, m, e); },
       true},
      {"forum comment", kKindForumComment,
       [](std::string_view c, const Mentions& m, const Extra& e) {
         // The reply ids differ, so the comment gets both a root and a reply tag.
         return build_forum_comment(channel(), c, {id_of(1), id_of(2)}, m, e);
       },
       true},
  };
}

// Returns m0 up to m(n-1), all distinct even after folding.
Mentions distinct_mentions(int n) {
  Mentions out;
  for (int i = 0; i < n; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

// The limit is 65536 bytes, not characters: 20000 four-byte characters are 80000 bytes and are
// refused, while 65536 single-byte characters pass.
TEST(BuildersTest, ContentLimitIsInBytes) {
  std::string four_byte_chars;
  for (int i = 0; i < 20000; ++i) four_byte_chars += "\xF0\x9F\x98\x80";  // 80000 bytes
  struct Case {
    std::string content;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {std::string(65536, 'x'), std::nullopt},
      {std::string(65537, 'x'), "content exceeds maximum size of 65536 bytes (got 65537)"},
      {four_byte_chars, "content exceeds maximum size of 65536 bytes (got 80000)"},
  };
  for (const auto& b : all_builders()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + " with " + std::to_string(c.content.size()) + " bytes");
      auto r = b.build(c.content, {}, {});
      if (c.error) {
        ASSERT_FALSE(r.has_value());
        // The error carries the limit and the actual byte count, and display renders both.
        EXPECT_EQ(r.error(), SdkError(SdkError::ContentTooLarge{65536, c.content.size()}));
        EXPECT_EQ(r.error().display(), *c.error);
      } else {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->kind, b.kind);
        EXPECT_EQ(r->content, c.content);
      }
    }
  }
}

// With every input bad, the error reported shows the check order: size, then mention count, then
// extra tags; edit only takes content, so it stops after size.
TEST(BuildersTest, FailuresComeInOrderSizeMentionsExtraTags) {
  const Mentions too_many = distinct_mentions(51);
  // One extra tag with no elements.
  const Extra bad_extra = {{}};
  for (const auto& b : all_builders()) {
    SCOPED_TRACE(b.name);
    auto r = b.build(std::string(65537, 'x'), too_many, bad_extra);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<SdkError::ContentTooLarge>());
    if (!b.takes_mentions) continue;
    r = b.build("ok", too_many, bad_extra);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "too many mentions (max 50)");
    r = b.build("ok", {}, bad_extra);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "invalid tag: Empty tag");
  }
}

// Mentions are counted before duplicates are removed: 51 copies of one key fail, while 50 copies
// pass and collapse to a single p tag.
TEST(BuildersTest, MentionCountIsTakenAsGiven) {
  struct Case {
    const char* what;
    Mentions mentions;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"50 distinct", distinct_mentions(50), true},
      {"51 distinct", distinct_mentions(51), false},
      {"51 copies of one key", Mentions(51, hex_of(0x11)), false},
      {"50 copies of one key", Mentions(50, hex_of(0x11)), true},
  };
  for (const auto& b : all_builders()) {
    if (!b.takes_mentions) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      auto r = b.build("hi", c.mentions, {});
      ASSERT_EQ(r.has_value(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(r.error(), SdkError(SdkError::TooManyMentions{}));
      }
    }
  }
  auto r = build_forum_post(channel(), "hi", Mentions(50, hex_of(0x11)), {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->tags, (Tags{kChannelTag, {"p", hex_of(0x11)}}));
}

TEST(BuildersTest, MentionsAreFoldedToAsciiLowercaseAtTheFirstPosition) {
  // Folding lowercases ASCII letters before later duplicates are dropped: abCD matches ABcd, FFFF
  // matches ffff, and the second empty string repeats the first.
  const Mentions mentions = {"ABcd", "ffff", "abCD", "", "\xC3\x89t\xC3\xA9", "FFFF", " Sp ", ""};
  auto r = build_forum_post(channel(), "hi", mentions, {});
  ASSERT_TRUE(r.has_value());
  const Tags expected = {
      kChannelTag,  {"p", "abcd"}, {"p", "ffff"}, {"p", ""}, {"p", "\xC3\x89t\xC3\xA9"},  // only A-Z are folded
      {"p", " sp "}};  // not trimmed, not checked as hex
  EXPECT_EQ(r->tags, expected);
}

TEST(BuildersTest, EditTags) {
  // Content is stored as given, whitespace included.
  auto r = build_edit(channel(), id_of(0xab), "  new text \n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, 40003);
  EXPECT_EQ(r->content, "  new text \n");
  EXPECT_EQ(r->tags, (Tags{kChannelTag, {"e", hex_of(0xab)}}));
}

TEST(BuildersTest, MessageWithNothingExtraHasOnlyTheChannelTag) {
  auto r = build_message(channel(), "hello", std::nullopt, {}, false, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, 9);
  EXPECT_EQ(r->tags, (Tags{kChannelTag}));
}

TEST(BuildersTest, MessageTagOrder) {
  const Mentions mentions = {"AA", "bb"};
  // Extra tags are appended as given, duplicates and h tags included.
  const Extra extra = {{"imeta", "url x"}, {"h", "dup"}, {"t"}, {"h", "dup"}};
  auto r = build_message(channel(), "hi", ReplyReference{id_of(1), id_of(2)}, mentions, true, extra);
  ASSERT_TRUE(r.has_value());
  // Order is channel, root, reply, mentions, broadcast, then extras.
  const Tags expected = {kChannelTag,
                         {"e", hex_of(1), "", "root"},
                         {"e", hex_of(2), "", "reply"},
                         {"p", "aa"},
                         {"p", "bb"},
                         {"broadcast", "1"},
                         {"imeta", "url x"},
                         {"h", "dup"},
                         {"t"},
                         {"h", "dup"}};
  EXPECT_EQ(r->tags, expected);
}

TEST(BuildersTest, BroadcastSitsBetweenMentionsAndExtraTagsEvenWithoutThem) {
  auto r = build_message(channel(), "hi", std::nullopt, {}, true, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->tags, (Tags{kChannelTag, {"broadcast", "1"}}));
}

TEST(BuildersTest, ReplyTags) {
  struct Case {
    const char* what;
    ReplyReference reply;
    Tags reply_tags;
  };
  // When root and reply are the same id, only one e tag is written, marked reply.
  const std::vector<Case> cases = {
      {"different ids",
       {id_of(0xa1), id_of(0xb2)},
       {{"e", hex_of(0xa1), "", "root"}, {"e", hex_of(0xb2), "", "reply"}}},
      {"reply to the root", {id_of(0xa1), id_of(0xa1)}, {{"e", hex_of(0xa1), "", "reply"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tags expected = {kChannelTag};
    expected.insert(expected.end(), c.reply_tags.begin(), c.reply_tags.end());
    expected.push_back({"p", "cc"});
    expected.push_back({"x", "1"});

    // Messages and forum comments must produce identical tags for the same reply, mentions and
    // extras.
    auto message = build_message(channel(), "m", c.reply, Mentions{"cc"}, false, Extra{{"x", "1"}});
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->tags, expected);

    auto comment = build_forum_comment(channel(), "m", c.reply, Mentions{"cc"}, Extra{{"x", "1"}});
    ASSERT_TRUE(comment.has_value());
    EXPECT_EQ(comment->kind, 45003);
    EXPECT_EQ(comment->tags, expected);
  }
}

TEST(BuildersTest, ForumPostTagOrder) {
  auto r = build_forum_post(channel(), "post", Mentions{"Dd"}, Extra{{"imeta", "a"}, {"imeta", "b"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, 45001);
  EXPECT_EQ(r->tags, (Tags{kChannelTag, {"p", "dd"}, {"imeta", "a"}, {"imeta", "b"}}));
}

TEST(BuildersTest, EmptyExtraTagFailsTheWholeBuild) {
  // An empty tag anywhere among the extras fails the build, even with valid tags on either side.
  auto r = build_message(channel(), "hi", std::nullopt, {}, false, Extra{{"ok"}, {}, {"later"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SdkError(SdkError::InvalidTag{"Empty tag"}));
  EXPECT_EQ(r.error().display(), "invalid tag: Empty tag");
}

TEST(BuildersTest, ChannelIsWrittenLowercaseHyphenated) {
  // Upper case, braces, a urn:uuid prefix and no hyphens all parse, and each is written back as
  // lowercase hyphenated text.
  const char* forms[] = {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "{0f1e2d3c-4b5a-6978-8796-A5B4C3D2E1F0}",
                         "urn:uuid:0F1E2D3C-4B5A-6978-8796-a5b4c3d2e1f0", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    auto uuid = Uuid::parse(form);
    ASSERT_TRUE(uuid.has_value());
    auto r = build_edit(*uuid, id_of(0), "x");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tags.at(0), kChannelTag);
  }
}

}  // namespace
}  // namespace vrim_sdk
