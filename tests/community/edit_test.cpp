// --edit below standard input: configuration checks, the event, and its submission to
// the fake relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "src/community/edit.hpp"
#include "src/community/submit.hpp"
#include "src/configuration.hpp"
#include "src/records.hpp"
#include "tests/support/community_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"

namespace quarn {
namespace {

using quarn::test::auth_tag_json;
using quarn::test::decode_nip98;
using quarn::test::EditInput;
using quarn::test::kChannel;
using quarn::test::kEventId;
using quarn::test::kOwner;
using quarn::test::kSignature;
using quarn::test::test_keys;

using test::FakeHttpServer;
using test::ScopedEnvironment;
using test::ScriptedReply;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A full owner attestation whose third element, `kind=40003`, must appear unchanged in the event's
// `auth` tag.
const std::string kAuthTag = auth_tag_json("kind=40003");

// The edit as its mode runs it after reading standard input.
std::expected<json::Value, ToolError> run_edit_text(std::string_view text, const HttpClientSettings& settings) {
  auto configuration = parse_configuration<EditConfiguration>(text);
  if (!configuration) return std::unexpected(configuration.error());
  return run_edit(*configuration, settings);
}

class EditTest : public ::testing::Test {
protected:
  // Proxy variables are cleared for each test so the client reaches the fake relay directly.
  void SetUp() override { environment.clear_proxies(); }

  // A default `EditInput` aimed at this fixture's relay; each test changes only the fields it
  // examines.
  EditInput input() const {
    EditInput in;
    in.relay_url = server.base_url();
    return in;
  }

  // Settings default to `kStandardHttpSettings`; the timeout test passes shorter limits instead.
  std::expected<json::Value, ToolError> run(const EditInput& in, HttpClientSettings settings = kStandardHttpSettings) {
    return run_edit_text(in.json(), settings);
  }

  // Returns the error's display text, or the marker `(success)` so that an unexpected success
  // shows up as a readable mismatch.
  std::string failure(const EditInput& in) {
    auto result = run(in);
    EXPECT_FALSE(result.has_value());
    return result ? std::string("(success)") : result.error().display();
  }

  ScopedEnvironment environment;
  FakeHttpServer server;
};

TEST_F(EditTest, PostsTheSignedEditAndReturnsTheReplyWithSortedKeys) {
  server.enqueue(
      ScriptedReply::json(201, "Created", R"({"ok":true,"event_id":"x","a":{"z":1,"b":[2,{"y":0,"c":1.50}]}})"));
  auto in = input();
  in.content = "  keeps its blanks\n";
  auto reply = run(in);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  // Keys are sorted at every depth, and `1.50` is written back as `1.5`.
  EXPECT_EQ(json::to_string(*reply), R"({"a":{"b":[2,{"c":1.5,"y":0}],"z":1},"event_id":"x","ok":true})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/events");
  EXPECT_EQ(request.version, "HTTP/1.1");
  // Without an attestation there is no `x-auth-tag`, and the remaining headers arrive in this
  // fixed order.
  EXPECT_THAT(request.header_names(), ElementsAre("Host", "accept", "authorization", "content-type", "Content-Length"));
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("accept"), "*/*");

  // The body is the event in fixed key order, exactly as hashed into the authorisation.
  const auto event = nostr::event_from_json(request.body);
  ASSERT_TRUE(event.has_value());
  // The body must equal the ordered serialisation, because that is the byte string the payload tag
  // hashes.
  EXPECT_EQ(request.body, nostr::event_to_ordered_json(*event));
  EXPECT_TRUE(nostr::verify_event(*event));
  EXPECT_EQ(event->kind, 40003);
  EXPECT_EQ(event->content, "  keeps its blanks\n");
  EXPECT_EQ(event->pubkey, test_keys().public_key_hex());
  EXPECT_THAT(event->tags, ElementsAre(nostr::EventTag{"h", kChannel}, nostr::EventTag{"e", kEventId}));

  const auto auth = decode_nip98(*request.header("authorization"));
  EXPECT_TRUE(nostr::verify_event(auth));
  EXPECT_EQ(auth.pubkey, event->pubkey);
  EXPECT_EQ(auth.tags[0], (nostr::EventTag{"u", server.base_url() + "/events"}));
  EXPECT_EQ(auth.tags[1], (nostr::EventTag{"method", "POST"}));
  EXPECT_EQ(auth.tags[3], (nostr::EventTag{"payload", nostr::hex_lower(nostr::sha256(request.body))}));
}

// Surrounding white space and trailing slashes are removed, but the path is kept: `
// \t…/community///\n ` posts to `/community/events`, and the `u` tag names the same URL.
TEST_F(EditTest, RelayBaseIsTrimmedAndKeepsItsPath) {
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto in = input();
  in.relay_url = " \t" + server.base_url() + "/community///\n ";
  ASSERT_TRUE(run(in).has_value());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/community/events");
  EXPECT_EQ(decode_nip98(*request.header("authorization")).tags[0][1], server.base_url() + "/community/events");
}

TEST_F(EditTest, AttestationIsTheLastTagAndTheHeader) {
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto in = input();
  // Padding around the attestation is trimmed; the trimmed text goes out verbatim as the header
  // and is parsed into the last tag.
  in.auth_tag = "  " + kAuthTag + "\n";
  ASSERT_TRUE(run(in).has_value());
  const auto request = server.requests().at(0);
  EXPECT_THAT(request.header_names(),
              ElementsAre("Host", "accept", "authorization", "content-type", "x-auth-tag", "Content-Length"));
  EXPECT_EQ(request.header("x-auth-tag"), kAuthTag);
  const auto event = nostr::event_from_json(request.body);
  ASSERT_TRUE(event.has_value());
  EXPECT_THAT(event->tags, ElementsAre(nostr::EventTag{"h", kChannel}, nostr::EventTag{"e", kEventId},
                                       nostr::EventTag{"auth", kOwner, "kind=40003", kSignature}));
}

TEST_F(EditTest, BlankAttestationCountsAsAbsent) {
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto in = input();
  // An attestation made only of white space yields neither the header nor a third tag.
  in.auth_tag = " \t\n";
  ASSERT_TRUE(run(in).has_value());
  const auto request = server.requests().at(0);
  EXPECT_FALSE(request.header("x-auth-tag"));
  EXPECT_EQ(nostr::event_from_json(request.body)->tags.size(), 2u);
}

TEST_F(EditTest, AttestationWithALineBreakInsideNeverReachesTheWire) {
  // Valid JSON, so the tag parses; as a header value it would split the header block.
  auto in = input();
  // CR LF between array elements is valid JSON white space, so parsing succeeds and only the
  // header build refuses it.
  in.auth_tag = "[\"auth\",\r\n\"" + kOwner + "\",\"\",\"" + kSignature + "\"]";
  EXPECT_EQ(failure(in), "operation failed: builder error");
  // A DEL byte outside any string is not valid JSON, so this one fails at parsing instead.
  in.auth_tag = "[\"auth\",\"" + kOwner + "\",\x7f\"\",\"" + kSignature + "\"]";
  EXPECT_EQ(failure(in), "invalid auth tag: owner attestation could not be parsed");
  // Neither case opens a connection.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(EditTest, IdentifiersAreNormalisedIntoTheTags) {
  auto in = input();
  // Uppercase digits, braces, a `urn:uuid:` prefix, missing dashes and surrounding blanks must all
  // normalise to the lowercase hyphenated `kChannel`.
  const std::vector<std::string> channel_forms = {
      "3F2A1C4E-5B6D-4E7F-8A9B-0C1D2E3F4A5B", "{3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b}",
      "urn:uuid:3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "3f2a1c4e5b6d4e7f8a9b0c1d2e3f4a5b", " " + kChannel + " "};
  for (const auto& channel : channel_forms) {
    server.enqueue(ScriptedReply::json(200, "OK", "{}"));
    in.channel_id = channel;
    // The event ID is trimmed of its blank and tab, and its uppercase digits are lowercased, so it
    // matches `kEventId`.
    in.event_id = " AA" + std::string(62, '1') + "\t";
    ASSERT_TRUE(run(in).has_value()) << channel;
    const auto event = nostr::event_from_json(server.requests().back().body);
    EXPECT_THAT(event->tags, ElementsAre(nostr::EventTag{"h", kChannel}, nostr::EventTag{"e", kEventId})) << channel;
  }
}

// The limit counts bytes, not characters: 20000 three-byte sequences make 60000 bytes and pass,
// while 22000 make 66000 bytes and fail despite being far fewer characters. 65536 single bytes
// pass and one more fails; empty content is allowed.
TEST_F(EditTest, ContentLimitCountsBytes) {
  auto in = input();
  for (const auto& [content, ok] : std::vector<std::pair<std::string, bool>>{
           {std::string(65536, 'a'), true},
           {std::string(65537, 'a'), false},
           {[] {
              std::string s;
              for (int i = 0; i < 20000; ++i) s += "\xe2\x82\xac";
              return s;
            }(),
            true},
           {[] {
              std::string s;
              for (int i = 0; i < 22000; ++i) s += "\xe2\x82\xac";
              return s;
            }(),
            false},
           {"", true},
       }) {
    in.content = content;
    if (ok) {
      server.enqueue(ScriptedReply::json(200, "OK", "{}"));
      auto result = run(in);
      ASSERT_TRUE(result.has_value()) << content.size() << ": " << result.error().display();
      EXPECT_EQ(nostr::event_from_json(server.requests().back().body)->content, content);
    } else {
      EXPECT_EQ(failure(in), "invalid configuration: edit content exceeds 65536 bytes");
    }
  }
}

// Each case starts from the valid base and breaks one or two fields; the paired cases show the
// check order: URL, content, key, attestation, channel, event ID.
TEST_F(EditTest, ValidationFailuresInTheirOrder) {
  const auto base = input();
  struct Case {
    std::string name;
    std::function<void(EditInput&)> change;
    std::string message;
  };
  const std::string url_error = "invalid configuration: edit relay_url must use http:// or https://";
  const std::vector<Case> cases = {
      {"bare scheme", [](EditInput& in) { in.relay_url = "http://"; }, url_error},
      {"capital scheme", [](EditInput& in) { in.relay_url = "HTTP://127.0.0.1"; }, url_error},
      {"websocket", [](EditInput& in) { in.relay_url = "wss://relay.example.com"; }, url_error},
      {"no scheme", [](EditInput& in) { in.relay_url = "relay.example.com"; }, url_error},
      {"url before key",
       [](EditInput& in) {
         in.relay_url = "ws://x";
         in.private_key = "bad";
       },
       url_error},
      {"url before content",
       [](EditInput& in) {
         in.relay_url = "ftp://x";
         in.content = std::string(70000, 'a');
       },
       url_error},
      {"content before key",
       [](EditInput& in) {
         in.content = std::string(65537, 'a');
         in.private_key = "";
       },
       "invalid configuration: edit content exceeds 65536 bytes"},
      {"empty key", [](EditInput& in) { in.private_key = "  "; }, "invalid private key"},
      {"short key", [](EditInput& in) { in.private_key = std::string(63, '1'); }, "invalid private key"},
      {"zero key", [](EditInput& in) { in.private_key = std::string(64, '0'); }, "invalid private key"},
      {"key before tag",
       [](EditInput& in) {
         // A key that is not 64 hex digits is refused before the malformed attestation is looked
         // at.
         in.private_key = "nsec1xyz";
         in.auth_tag = "not json";
       },
       "invalid private key"},
      {"bad tag", [](EditInput& in) { in.auth_tag = "[\"auth\"]"; },
       "invalid auth tag: owner attestation could not be parsed"},
      {"tag before channel",
       [](EditInput& in) {
         in.auth_tag = "{}";
         in.channel_id = "nope";
       },
       "invalid auth tag: owner attestation could not be parsed"},
      {"bad channel", [](EditInput& in) { in.channel_id = "3f2a1c4e-5b6d-4e7f-8a9b"; },
       "invalid configuration: invalid channel UUID"},
      {"channel before event",
       [](EditInput& in) {
         in.channel_id = "";
         in.event_id = "x";
       },
       "invalid configuration: invalid channel UUID"},
      {"63 digits", [](EditInput& in) { in.event_id = std::string(63, 'a'); },
       "invalid configuration: invalid event ID"},
      {"65 digits", [](EditInput& in) { in.event_id = std::string(65, 'a'); },
       "invalid configuration: invalid event ID"},
      {"not hex", [](EditInput& in) { in.event_id = std::string(63, 'a') + "g"; },
       "invalid configuration: invalid event ID"},
  };
  for (const auto& c : cases) {
    EditInput in = base;
    c.change(in);
    EXPECT_EQ(failure(in), c.message) << c.name;
  }
  // No validation failure sends a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EditTest, RecordErrorsComeFromTheJsonReader) {
  auto missing = run_edit_text(R"({"relay_url":"http://h","private_key":"k"})", kStandardHttpSettings);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "invalid configuration: missing field `channel_id` at line 1 column 42");
  auto empty = run_edit_text("", kStandardHttpSettings);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "invalid configuration: EOF while parsing a value at line 1 column 0");
}

// The status phrase comes from the standard reason for the code, not from the server: an empty
// `409` reason becomes `Conflict`, `Go Away` becomes `Forbidden`, and 499 has no standard phrase.
TEST_F(EditTest, StatusesOutside2xxFailWithTheStandardPhrase) {
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  std::vector<Case> cases = {
      {ScriptedReply::redirect(302, "Found", "http://127.0.0.1:1/events"), "operation failed: relay HTTP 302 Found"},
      {ScriptedReply::json(404, "Not Found", R"({"error":"gone"})"), "operation failed: relay HTTP 404 Not Found"},
      {ScriptedReply::json(409, "", R"({"error":"dup"})"), "operation failed: relay HTTP 409 Conflict"},
      {ScriptedReply::json(403, "Go Away", "nope"), "operation failed: relay HTTP 403 Forbidden"},
      {ScriptedReply::json(499, "Client Closed", "{}"), "operation failed: relay HTTP 499 <unknown status code>"},
      {ScriptedReply::json(500, "Internal Server Error", ""), "operation failed: relay HTTP 500 Internal Server Error"},
  };
  ScriptedReply bare;
  // A raw status line with no reason phrase still takes the standard text for 422.
  bare.raw = "HTTP/1.1 422\r\nContent-Length: 2\r\n\r\n{}";
  cases.push_back({bare, "operation failed: relay HTTP 422 Unprocessable Entity"});
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    EXPECT_EQ(failure(input()), c.message);
  }
  // The redirect was not followed.
  EXPECT_EQ(server.requests().size(), cases.size());
}

// Any 2xx status, such as 299, is accepted, but the body must be exactly one JSON value, though
// white space may surround it. `{}{}` reports trailing characters at column 3, and scalars are
// valid replies.
TEST_F(EditTest, SuccessBodyMustBeExactlyOneJsonValue) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "serialization: EOF while parsing a value at line 1 column 0"},
      {"{} x", "serialization: trailing characters at line 1 column 4"},
      {"{}{}", "serialization: trailing characters at line 1 column 3"},
      {"<html>", "serialization: expected value at line 1 column 1"},
  };
  for (const auto& [body, message] : bad) {
    server.enqueue(ScriptedReply::json(200, "OK", body));
    EXPECT_EQ(failure(input()), message) << body;
  }
  const std::vector<std::pair<std::string, std::string>> good = {
      {" {\"b\":1,\"a\":2} \r\n\t", R"({"a":2,"b":1})"},
      {"\"accepted\"", "\"accepted\""},
      {"[3,1]", "[3,1]"},
      {"null", "null"},
      {"10", "10"},
      {"true\n", "true"},
  };
  for (const auto& [body, written] : good) {
    server.enqueue(ScriptedReply::json(299, "Whatever", body));
    auto reply = run(input());
    ASSERT_TRUE(reply.has_value()) << body << ": " << reply.error().display();
    EXPECT_EQ(json::to_string(*reply), written);
  }
}

// A dropped connection or a timeout is a send error, while a cut body is a body error even under a
// 500.
TEST_F(EditTest, TransportFailuresCarryTheClientTextAlone) {
  const std::string url = server.base_url() + "/events";
  server.enqueue(ScriptedReply::dropped());
  EXPECT_EQ(failure(input()), "operation failed: error sending request for url (" + url + ")");

  ScriptedReply cut = ScriptedReply::json(200, "OK", R"({"a":"long enough to cut"})");
  cut.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(cut);
  EXPECT_EQ(failure(input()), "operation failed: request or response body error for url (" + url + ")");

  // The body is read before the status is judged, so a broken error body is a body error.
  ScriptedReply cut_error = ScriptedReply::json(500, "Internal Server Error", R"({"error":"long enough"})");
  cut_error.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(cut_error);
  EXPECT_EQ(failure(input()), "operation failed: request or response body error for url (" + url + ")");

  ScriptedReply slow = ScriptedReply::json(200, "OK", "{}");
  slow.delay = 5s;
  server.enqueue(slow);
  // The reply is delayed 5 s but the request limit is 200 ms, so the client gives up and reports a
  // send error.
  auto timed_out = run(input(), {.connect_timeout = 1s, .request_timeout = 200ms});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().display(), "operation failed: error sending request for url (" + url + ")");
}

// `submit_signed_event` is called directly with the file-message settings. The context text
// prefixes only the send failure, not the body error.
TEST_F(EditTest, FileMessageContextPrefixesOnlyTheSendFailure) {
  const auto& keys = test_keys();
  // A kind 9 event with a single `h` tag is signed beforehand, so the submitted body must be its
  // ordered JSON unchanged.
  auto event = nostr::sign_event({9, "hi", {{"h", kChannel}}}, keys);
  ASSERT_TRUE(event.has_value());
  auto client = HttpClient::create(kFileMessageHttpSettings);
  ASSERT_TRUE(client.has_value());

  server.enqueue(ScriptedReply::dropped());
  auto sent = submit_signed_event(*client, server.base_url(), keys, *event, std::nullopt, "file message submit");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().display(),
            "operation failed: file message submit: error sending request for url (" + server.base_url() + "/events)");

  ScriptedReply cut = ScriptedReply::json(200, "OK", R"({"a":"long enough to cut"})");
  cut.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(cut);
  auto body = submit_signed_event(*client, server.base_url(), keys, *event, std::nullopt, "file message submit");
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().display(),
            "operation failed: request or response body error for url (" + server.base_url() + "/events)");

  server.enqueue(ScriptedReply::json(200, "OK", "{\"ok\":1}"));
  // A given attestation text is sent verbatim as the `x-auth-tag` header.
  auto ok = submit_signed_event(*client, server.base_url(), keys, *event, "tag text", "file message submit");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(server.requests().back().body, nostr::event_to_ordered_json(*event));
  EXPECT_EQ(server.requests().back().header("x-auth-tag"), "tag text");
}

}  // namespace
}  // namespace quarn
