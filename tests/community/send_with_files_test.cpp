// quarn-vrim-listener --send-with-files: the real binary against the fake relay on 127.0.0.1,
// plus the link texts it writes into the message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "json/writer.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "src/community/send_with_files.hpp"
#include "tests/support/community_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn {
namespace {

using quarn::test::auth_tag_json;
using quarn::test::failed_line;
using quarn::test::FileSendInput;
using quarn::test::kChannel;
using quarn::test::kOwner;
using quarn::test::kSignature;
using quarn::test::no_proxies;
using quarn::test::sha256_hex;
using quarn::test::test_keys;

using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;
using ::testing::ElementsAre;

// Runs the listener binary in --send-with-files mode against a FakeHttpServer, and calls the
// attachment link-text helpers directly. The fixture's handler counts PUT uploads. It answers each
// one with a descriptor whose URL holds the body's SHA-256 and the upload's zero-based index, so
// blob_url and imeta can rebuild the expected link and tag. Any other request gets a fixed 201
// JSON reply. Tests then read the recorded requests in arrival order, decode the POSTed event,
// verify its signature and compare its kind, content and tags. Setting failing_upload makes the
// upload at that index answer 500.
const std::string kAuthTag = auth_tag_json("");
// Sixty-four-character hex IDs for the thread root and the reply target. Tests also feed
// upper-case and space-padded variants to see whether the tool normalises or refuses them.
const std::string kRoot = std::string(64, 'a');
const std::string kParent = std::string(64, 'd');

// Answers uploads with a descriptor of exactly what arrived and the event with a fixed reply.
class SendWithFilesTest : public ::testing::Test {
protected:
  // The handler is installed once for the fixture. Tests that need other replies swap it with
  // set_handler and hand the remaining requests back to answer.
  SendWithFilesTest() {
    server.set_handler([this](const RecordedRequest& request) { return answer(request); });
  }

  ScriptedReply answer(const RecordedRequest& request) {
    if (request.method == "PUT") {
      // Post-increment gives the first PUT index 0. The counter is never reset inside a test, so
      // later runs in the same test see higher indices, and their expected URLs must use them.
      const int index = uploads_seen++;
      // A failing upload still uses up its index, so the next upload's URL carries the following
      // number.
      if (index == failing_upload) return ScriptedReply::json(500, "Internal Server Error", "{}");
      // The index in the URL's query keeps two uploads of identical bytes apart in the links and
      // imeta tags.
      return test::accepted_upload(request, blob_url(request.body, index));
    }
    // The keys are given as zeta then accepted, while the tool's output puts accepted first, so
    // the printed reply is re-serialised rather than echoed byte for byte.
    return ScriptedReply::json(201, "Created", "{\"zeta\":1,\"accepted\":true}");
  }

  // Files live in the fixture's TempDir. missing only builds a path there without creating
  // anything, for runs that must fail before any file is read.
  std::string file(const std::string& name, std::string_view content) const { return dir_.file(name, content); }
  std::string missing(const std::string& name) const { return dir_.path(name); }

  // Each test starts from FileSendInput's defaults, with the relay pointed at this fake server.
  FileSendInput input() const {
    FileSendInput in;
    in.relay_url = server.base_url();
    return in;
  }

  // Runs the tool with the input's JSON and no proxies, returning its output, error text and exit
  // status.
  test::RunResult send(const FileSendInput& in) {
    return test::run_tool({"--send-with-files"}, in.json(), no_proxies());
  }

  // Keeps the server's arrival order, so index 0 is the earliest request of that method.
  std::vector<RecordedRequest> requests_with(std::string_view method) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : server.requests()) {
      if (request.method == method) out.push_back(request);
    }
    return out;
  }

  // The one event the relay received.
  nostr::SignedEvent sent_event() const {
    // Exactly one POST is expected per fixture. Tests that run the tool several times read
    // posts.back() themselves instead.
    const auto posts = requests_with("POST");
    EXPECT_EQ(posts.size(), 1u);
    // After the count expectation has already failed, an empty event is returned so that later
    // checks fail cleanly.
    if (posts.empty()) return {};
    auto event = nostr::event_from_json(posts[0].body);
    EXPECT_TRUE(event.has_value()) << posts[0].body;
    // The event must carry a valid signature, not merely parse.
    EXPECT_TRUE(nostr::verify_event(*event));
    return *event;
  }

  // Matches the URL the handler hands back, e.g. the second upload gives base/blob/<hex of its
  // bytes>?n=1.
  std::string blob_url(std::string_view content, int index) const {
    return server.base_url() + "/blob/" + sha256_hex(content) + "?n=" + std::to_string(index);
  }

  // Expected imeta entries in order: url, m, x, size, then the duration 2.5 that the fake
  // descriptor is expected to carry.
  nostr::EventTag imeta(std::string_view content, std::string_view type, int index) const {
    return {"imeta",
            "url " + blob_url(content, index),
            "m " + std::string(type),
            "x " + sha256_hex(content),
            "size " + std::to_string(content.size()),
            "duration 2.5"};
  }

  FakeHttpServer server;
  std::atomic<int> uploads_seen{0};
  // -1 means no upload is made to fail.
  std::atomic<int> failing_upload{-1};

private:
  test::TempDir dir_;
};

// ---------------------------------------------------------------------------------------
// Link texts

TEST(AttachmentLinkText, FileNameWithLinkBracketsReplaced) {
  // Only the last path component is used, and trailing separators and a final dot are dropped.
  // Brackets, parentheses and line breaks become underscores. Empty names, .., bare separators and
  // names that are not valid UTF-8 fall back to attachment, while other markdown characters and
  // multibyte UTF-8 pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "a.png"},
      {"/tmp/dir/my (final) [draft].png", "my _final_ _draft_.png"},
      {"line\nbreak\r.txt", "line_break_.txt"},
      {"keep *stars* `ticks` \\ and  spaces.txt", "keep *stars* `ticks` \\ and  spaces.txt"},
      {"dir/sub/", "sub"},
      {"dir/sub/.", "sub"},
      {"dir/..", "attachment"},
      {".", "attachment"},
      {"/", "attachment"},
      {"", "attachment"},
      {"dir/bad\xff.png", "attachment"},
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(attachment_link_text(path), text) << path;
}

// A newline is added only once the message already has text. The URL is written as given,
// parentheses included, while the name goes through the same cleaning as attachment_link_text.
TEST(AttachmentLinkText, LinksFollowTheTextOnTheirOwnLines) {
  std::string message;
  append_attachment_link(message, "a.png", "http://h/1");
  EXPECT_EQ(message, "[a.png](http://h/1)");
  append_attachment_link(message, "x/b (2).pdf", "http://h/2?x=(y)");
  EXPECT_EQ(message, "[a.png](http://h/1)\n[b _2_.pdf](http://h/2?x=(y))");
}

// ---------------------------------------------------------------------------------------
// End to end

TEST_F(SendWithFilesTest, ChatMessageWithTextLinksAndImetaTagsInFileOrder) {
  // A PNG signature with an embedded NUL and 5000 more bytes checks that the upload body arrives
  // byte for byte.
  const std::string png = std::string("\x89PNG\0\x01", 6) + std::string(5000, 'p');
  const std::string pdf = "%PDF-1.7 body";
  FileSendInput in = input();
  // Surrounding whitespace and trailing slashes are trimmed. /relay stays as the base path, so
  // uploads go to /relay/upload and the event to /relay/events.
  in.relay_url = "  " + server.base_url() + "/relay///  ";
  // The auth tag is trimmed of spaces and tabs before it is used as a header value.
  in.auth_tag = "  " + kAuthTag + "\t";
  // A braced, upper-case UUID with spaces is accepted, and the h tag is expected to hold kChannel.
  in.channel_id = " {3F2A1C4E-5B6D-4E7F-8A9B-0C1D2E3F4A5B} ";
  // Content is trimmed, then each file adds a line, giving Report followed by one link per file in
  // list order.
  in.content = "  Report  ";
  in.files = {file("a.png", png), file("b.pdf", pdf)};

  const auto result = send(in);
  EXPECT_EQ(result.out, "{\"accepted\":true,\"zeta\":1}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);

  const auto requests = server.requests();
  // Two uploads in file order, then one event, and no other request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "PUT /relay/upload");
  EXPECT_EQ(requests[0].body, png);
  EXPECT_EQ(requests[0].header("content-type"), "image/png");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT /relay/upload");
  EXPECT_EQ(requests[1].body, pdf);
  EXPECT_EQ(requests[1].header("content-type"), "application/pdf");
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /relay/events");
  // Uploads and the event all carry the trimmed auth tag as x-auth-tag.
  for (const auto& request : requests) EXPECT_EQ(request.header("x-auth-tag"), kAuthTag);
  // One client for the run: every request on the same connection.
  EXPECT_EQ(requests[2].connection, requests[0].connection);

  const auto event = sent_event();
  EXPECT_EQ(event.kind, 9);
  EXPECT_EQ(event.pubkey, test_keys().public_key_hex());
  EXPECT_EQ(event.content, "Report\n[a.png](" + blob_url(png, 0) + ")\n[b.pdf](" + blob_url(pdf, 1) + ")");
  // Tag order: h, one imeta per file in upload order, then the auth tag taken from the
  // attestation.
  EXPECT_THAT(event.tags,
              ElementsAre(nostr::EventTag{"h", kChannel}, imeta(png, "image/png", 0), imeta(pdf, "application/pdf", 1),
                          nostr::EventTag{"auth", kOwner, "", kSignature}));
}

TEST_F(SendWithFilesTest, BlankTextStartsWithTheFirstLink) {
  FileSendInput in = input();
  in.content = " \n ";
  // The blank entry is skipped and the repeated path is uploaded once, so only index 0 is used.
  // The blank content leaves the first link at the very start, with no leading newline.
  in.files = {file("my (final) [draft].png", "img"), " ", file("my (final) [draft].png", "img")};
  const auto result = send(in);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(requests_with("PUT").size(), 1u);  // repeats and blanks dropped
  const auto event = sent_event();
  EXPECT_EQ(event.content, "[my _final_ _draft_.png](" + blob_url("img", 0) + ")");
  EXPECT_THAT(event.tags, ElementsAre(nostr::EventTag{"h", kChannel}, imeta("img", "image/png", 0)));
}

// Each case gives the requested kind, root and reply, then the kind expected on the event and the
// e tags expected between the h tag and the imeta tag.
TEST_F(SendWithFilesTest, KindsAndReplyReferences) {
  const std::string upper_root = std::string(64, 'A');
  struct Case {
    std::optional<std::uint64_t> kind;
    std::optional<std::string> thread_root;
    std::optional<std::string> reply_to;
    std::uint16_t sent_kind;
    std::vector<nostr::EventTag> reply_tags;
  };
  // From the cases: no kind gives 9; an upper-case root is lower-cased; a root equal to the reply
  // leaves only the reply tag; 45001 drops both references; 45003 keeps both.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, 9, {}},
      {9, upper_root, kParent, 9, {{"e", kRoot, "", "root"}, {"e", kParent, "", "reply"}}},
      {9, kParent, kParent, 9, {{"e", kParent, "", "reply"}}},
      {45001, std::nullopt, std::nullopt, 45001, {}},
      {45001, kRoot, kParent, 45001, {}},
      {45003, kRoot, kParent, 45003, {{"e", kRoot, "", "root"}, {"e", kParent, "", "reply"}}},
  };
  const std::string content = "bytes";
  const std::string path = file("clip.mp4", content);
  // Each run uploads once, so index is both the number of earlier POSTs and the upload index in
  // this run's blob URL.
  int index = 0;
  for (const auto& c : cases) {
    FileSendInput in = input();
    in.kind = c.kind;
    in.thread_root = c.thread_root;
    in.reply_to = c.reply_to;
    in.content = "text";
    in.files = {path};
    const auto result = send(in);
    ASSERT_EQ(result.status, 0) << result.out;

    const auto posts = requests_with("POST");
    // The shared server keeps requests from earlier cases, so this run's event is the last POST.
    ASSERT_EQ(posts.size(), static_cast<std::size_t>(index + 1));
    const auto event = nostr::event_from_json(posts.back().body);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, c.sent_kind);
    std::vector<nostr::EventTag> expected = {{"h", kChannel}};
    expected.insert(expected.end(), c.reply_tags.begin(), c.reply_tags.end());
    expected.push_back(imeta(content, "video/mp4", index));
    EXPECT_EQ(event->tags, expected) << "case " << index;
    ++index;
  }
}

TEST_F(SendWithFilesTest, SendersOwnMentionIsNotInTheSignedEvent) {
  const std::string other = std::string(64, 'f');
  FileSendInput in = input();
  in.files = {file("a.txt", "x")};
  // The signer's own key, a padded and a repeated copy of another key, and an empty entry reduce
  // to one p tag for the other key. It is placed before the imeta tags.
  in.mentions = {test_keys().public_key_hex(), " " + other + " ", other, ""};
  const auto result = send(in);
  ASSERT_EQ(result.status, 0) << result.out;
  const auto event = sent_event();
  EXPECT_THAT(event.tags,
              ElementsAre(nostr::EventTag{"h", kChannel}, nostr::EventTag{"p", other}, imeta("x", "text/plain", 0)));
}

TEST_F(SendWithFilesTest, ChecksRunInOrderBeforeAnyFileIsTouched) {
  // Every check broken at once; each run mends the first and the next one is reported.
  // The files do not exist, so a check that came after a file access would show it.
  FileSendInput in = input();
  // Only the scheme's case differs from a working URL, so the scheme match is case-sensitive.
  in.relay_url = "HTTP://" + server.base_url().substr(7);
  in.files = {" ", ""};
  in.kind = 1;
  in.private_key = "not a key";
  in.auth_tag = "[\"auth\"]";
  in.channel_id = "not-a-uuid";
  in.reply_to = "zz";
  in.thread_root = "yy";

  // Each step mends one field and names the error the following run must print. The first step
  // mends nothing, so the relay URL is reported first.
  std::vector<std::pair<std::function<void(FileSendInput&)>, std::string>> steps = {
      {[](FileSendInput&) {}, "invalid configuration: file-send relay_url must use http:// or https://"},
      {[&](FileSendInput& c) { c.relay_url = server.base_url(); },
       "invalid configuration: file-send requires between one and ten files"},
      {[&](FileSendInput& c) { c.files = {missing("gone.png")}; },
       "invalid configuration: file-send kind must be 9, 45001, or 45003"},
      {[](FileSendInput& c) { c.kind = 45003; }, "invalid private key"},
      {[](FileSendInput& c) { c.private_key = " " + test_keys().secret_key_hex() + " "; },
       "invalid auth tag: owner attestation could not be parsed"},
      {[](FileSendInput& c) { c.auth_tag = " "; }, "invalid configuration: invalid channel UUID"},
      {[](FileSendInput& c) { c.channel_id = " " + kChannel + " "; },
       "invalid configuration: invalid thread root event ID"},
      {[](FileSendInput& c) { c.thread_root = kRoot; }, "invalid configuration: invalid reply event ID"},
      {[](FileSendInput& c) { c.reply_to = kParent; },
       "operation failed: cannot access output file: No such file or directory (os error 2)"},
  };
  // Mends accumulate on the same input. After the last one only the missing file is wrong, and
  // that run fails on file access.
  for (const auto& [mend, message] : steps) {
    mend(in);
    const auto result = send(in);
    EXPECT_EQ(result.out, failed_line(message));
    EXPECT_EQ(result.status, 1);
  }
  // No run reached the relay, the last included: the missing file stops it before the first
  // upload.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SendWithFilesTest, ConfigurationFailures) {
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(missing("f" + std::to_string(i)));
  // Ten distinct paths plus an exact repeat and a space-padded repeat give twelve entries. These
  // trim and deduplicate to ten, so the count passes and the invalid kind is reported instead.
  std::vector<std::string> twelve_with_repeats(eleven.begin(), eleven.begin() + 10);
  twelve_with_repeats.push_back(eleven[0]);
  twelve_with_repeats.push_back(" " + eleven[3] + " ");

  const std::string files_error = "invalid configuration: file-send requires between one and ten files";
  const std::string together = "invalid configuration: thread_root and reply_to must be supplied together";
  struct Case {
    std::function<void(FileSendInput&)> change;
    std::string message;
  };
  // Each case changes an input holding one missing file. Every expected error is reported without
  // touching that file.
  const std::vector<Case> cases = {
      {[&](FileSendInput& c) { c.relay_url = "ftp://127.0.0.1/"; },
       "invalid configuration: file-send relay_url must use http:// or https://"},
      {[&](FileSendInput& c) { c.files = {}; }, files_error},
      {[&](FileSendInput& c) { c.files = eleven; }, files_error},
      // Ten after normalisation pass the count and stop at the kind.
      {[&](FileSendInput& c) {
         c.files = twelve_with_repeats;
         c.kind = 40003;
       },
       "invalid configuration: file-send kind must be 9, 45001, or 45003"},
      {[&](FileSendInput& c) { c.reply_to = kParent; }, together},
      {[&](FileSendInput& c) { c.thread_root = kRoot; }, together},
      {[&](FileSendInput& c) {
         // For 45001 a lone thread_root still counts as unpaired, even though a full pair is
         // dropped for that kind.
         c.kind = 45001;
         c.thread_root = kRoot;
       },
       together},
      {[&](FileSendInput& c) {
         c.kind = 45003;
         // An empty reply_to counts as supplied. Otherwise both would be absent, and the next
         // case's thread-context error would be printed instead.
         c.reply_to = "";
       },
       together},
      {[&](FileSendInput& c) { c.kind = 45003; }, "invalid configuration: forum file replies require thread context"},
      {[&](FileSendInput& c) {
         // Event IDs are not trimmed: one leading space makes the root invalid, unlike the trimmed
         // URL, key, channel, paths and mentions.
         c.thread_root = " " + kRoot;
         c.reply_to = kParent;
       },
       "invalid configuration: invalid thread root event ID"},
      {[&](FileSendInput& c) {
         // An empty root paired with a reply passes the pairing check and fails as an ID.
         c.thread_root = "";
         c.reply_to = kParent;
       },
       "invalid configuration: invalid thread root event ID"},
      {[&](FileSendInput& c) {
         c.thread_root = kRoot;
         c.reply_to = kParent + " ";
       },
       "invalid configuration: invalid reply event ID"},
      {[&](FileSendInput& c) {
         // With both IDs invalid, the root is reported first.
         c.thread_root = "x";
         c.reply_to = "y";
       },
       "invalid configuration: invalid thread root event ID"},
  };
  for (const auto& c : cases) {
    FileSendInput in = input();
    in.files = {missing("a.png")};
    c.change(in);
    const auto result = send(in);
    EXPECT_EQ(result.out, failed_line(c.message)) << in.json();
    EXPECT_EQ(result.status, 1);
  }

  // A missing required field fails at JSON decoding, and the message keeps the decoder's line and
  // column.
  const auto result = test::run_tool({"--send-with-files"}, "{\"relay_url\":\"http://h\"}", no_proxies());
  EXPECT_EQ(result.out, failed_line("invalid configuration: missing field `private_key` at line 1 column 24"));
  EXPECT_TRUE(server.requests().empty());
}

// Uploads go in file order and stop at the first failure: the third file is never sent and no
// event is posted.
TEST_F(SendWithFilesTest, FailureAtTheSecondOfThreeFilesSendsNoEvent) {
  failing_upload = 1;
  FileSendInput in = input();
  in.files = {file("1.txt", "one"), file("2.txt", "two"), file("3.txt", "three")};
  auto result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: attachment upload returned HTTP 500 Internal Server Error"));
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(requests_with("PUT").size(), 2u);
  EXPECT_EQ(requests_with("PUT")[1].body, "two");
  EXPECT_TRUE(requests_with("POST").empty());

  // A missing second file: only the first reached the relay.
  failing_upload = -1;
  // Counters carry over from the first run, so there are two earlier PUTs. The missing second file
  // fails only after file one's upload, making three PUTs in all and still no POST.
  in.files = {file("1.txt", "one"), missing("absent.txt"), file("3.txt", "three")};
  result = send(in);
  EXPECT_EQ(result.out,
            failed_line("operation failed: cannot access output file: No such file or directory (os error 2)"));
  EXPECT_EQ(requests_with("PUT").size(), 3u);
  EXPECT_TRUE(requests_with("POST").empty());
}

// The message builder runs after every upload, so an oversize message or too many mentions still
// costs one upload per run.
TEST_F(SendWithFilesTest, BuilderLimitsApplyAfterTheUploads) {
  FileSendInput in = input();
  in.content = std::string(65500, 'w');
  in.files = {file("a.txt", "x")};
  // Assembled size: 65500 content bytes, one newline, then the markdown link, whose URL is the one
  // for upload index 0.
  const std::size_t assembled = 65500 + 1 + ("[a.txt](" + blob_url("x", 0) + ")").size();
  auto result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: build file message: content exceeds maximum size of 65536 "
                                    "bytes (got " +
                                    std::to_string(assembled) + ")"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(requests_with("PUT").size(), 1u);

  in.content = "hi";
  // Fifty-one distinct hex keys, one more than the maximum named in the error.
  for (int i = 0; i < 51; ++i) in.mentions.push_back(nostr::hex_lower(nostr::sha256(std::to_string(i))));
  result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: build file message: too many mentions (max 50)"));
  EXPECT_EQ(requests_with("PUT").size(), 2u);
  EXPECT_TRUE(requests_with("POST").empty());
}

TEST_F(SendWithFilesTest, SubmissionFailuresCarryTheirContext) {
  server.set_handler([this](const RecordedRequest& request) {
    // A POST dropped without a reply surfaces as a transport error, with the submit context and
    // the events URL.
    if (request.method == "POST") return ScriptedReply::dropped();
    return answer(request);
  });
  FileSendInput in = input();
  in.files = {file("a.txt", "x")};
  auto result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: file message submit: error sending request for url (" +
                                    server.base_url() + "/events)"));

  server.set_handler([this](const RecordedRequest& request) {
    // A refused event is reported by status line only; the JSON error body is not shown.
    if (request.method == "POST") return ScriptedReply::json(409, "Conflict", "{\"error\":\"duplicate\"}");
    return answer(request);
  });
  result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: relay HTTP 409 Conflict"));
  EXPECT_EQ(result.status, 1);
}

TEST_F(SendWithFilesTest, RelayAuthorityIsCheckedAtTheFirstFile) {
  FileSendInput in = input();
  in.relay_url = "http://user@127.0.0.1:" + std::to_string(server.port());
  // The second file is missing. Since its error would differ, the authority error shows the run
  // stopped at the first file.
  in.files = {file("a.txt", "x"), missing("b.txt")};
  const auto result = send(in);
  EXPECT_EQ(result.out, failed_line("invalid configuration: invalid relay authority"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SendWithFilesTest, RequestLostOnAReusedConnectionIsNotSentAgain) {
  // The relay reads the chosen request in full on the kept-alive connection and closes it
  // unanswered; a second copy would be answered normally.
  std::atomic<int> seen{0};
  std::atomic<int> lose{-1};
  server.set_handler([&](const RecordedRequest& request) {
    // seen counts requests of every method. The request whose zero-based position equals lose is
    // read and dropped unanswered.
    if (seen++ == lose) return ScriptedReply::dropped();
    return answer(request);
  });
  FileSendInput in = input();
  // The second upload carries an 8 MiB body.
  in.files = {file("a.txt", "x"), file("b.bin", std::string(8 * 1024 * 1024, 'b'))};
  // Exactly index + 1 requests means the lost one was not retried. Sharing a connection with the
  // request before it shows it was lost on a reused connection.
  const auto lost_on_reused_connection = [&](std::size_t index) {
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), index + 1);
    EXPECT_EQ(requests[index].connection, requests[index - 1].connection);
  };

  lose = 1;  // the second upload
  auto result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: attachment upload: error sending request for url (" +
                                    server.base_url() + "/upload)"));
  EXPECT_EQ(result.status, 1);
  lost_on_reused_connection(1);

  // seen is reset so that lose counts within this run. Requests 2 and 3 are this run's uploads and
  // request 4 is the dropped event, giving four PUTs and one POST in total.
  seen = 0;
  lose = 2;  // the event
  result = send(in);
  EXPECT_EQ(result.out, failed_line("operation failed: file message submit: error sending request for url (" +
                                    server.base_url() + "/events)"));
  EXPECT_EQ(result.status, 1);
  lost_on_reused_connection(4);
  EXPECT_EQ(requests_with("PUT").size(), 4u);
  EXPECT_EQ(requests_with("POST").size(), 1u);
}

}  // namespace
}  // namespace quarn
