// quarn-vrim-listener --edit, the real binary against the fake relay on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "tests/support/community_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn {
namespace {

using quarn::test::auth_tag_json;
using quarn::test::decode_nip98;
using quarn::test::EditInput;
using quarn::test::failed_line;
using quarn::test::kChannel;
using quarn::test::kEventId;
using quarn::test::kOwner;
using quarn::test::kSignature;
using quarn::test::no_proxies;

using test::FakeHttpProxy;
using test::FakeHttpServer;
using test::ScriptedReply;
using ::testing::ElementsAre;

// Runs the built tool with `--edit`, feeding the configuration JSON on standard input, against a
// fresh fake relay for each test.
class EditCliTest : public ::testing::Test {
protected:
  // Builds the edit JSON from `EditInput`, overriding only the relay, attestation, content and
  // channel; the content defaults to `edited`.
  std::string configuration(std::string relay_url, std::optional<std::string> auth_tag = std::nullopt,
                            std::string content = "edited", std::string channel = kChannel) const {
    EditInput in;
    in.relay_url = std::move(relay_url);
    in.auth_tag = std::move(auth_tag);
    in.content = std::move(content);
    in.channel_id = std::move(channel);
    return in.json();
  }

  // The child environment defaults to `no_proxies()`; the proxy test starts from that same map and
  // then adds to it.
  test::RunResult edit(const std::string& input, std::map<std::string, std::string> environment = no_proxies()) {
    return test::run_tool({"--edit"}, input, environment);
  }

  FakeHttpServer server;
};

TEST_F(EditCliTest, SubmitsTheEditAndPrintsTheReplySorted) {
  // The reply is printed with its keys sorted at every depth, followed by a newline.
  server.enqueue(ScriptedReply::json(201, "Created", "{\"z\":[{\"b\":1,\"a\":2}],\"accepted\":true}\n"));
  const std::string tag = auth_tag_json("");
  // A trailing `//` on the base still posts to `/events`. The attestation is trimmed before it
  // becomes the header, while the padded content is signed exactly as given.
  const auto result = edit(configuration(server.base_url() + "//", " " + tag + " ", " text "));
  EXPECT_EQ(result.out, "{\"accepted\":true,\"z\":[{\"a\":2,\"b\":1}]}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method + " " + request.target + " " + request.version, "POST /events HTTP/1.1");
  // Header names are compared in the order they were sent; no user-agent is added.
  EXPECT_THAT(request.header_names(),
              ElementsAre("Host", "accept", "authorization", "content-type", "x-auth-tag", "Content-Length"));
  EXPECT_EQ(request.header("x-auth-tag"), tag);
  EXPECT_FALSE(request.header("user-agent"));

  const auto event = nostr::event_from_json(request.body);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(request.body, nostr::event_to_ordered_json(*event));
  EXPECT_TRUE(nostr::verify_event(*event));
  EXPECT_EQ(event->kind, 40003);
  EXPECT_EQ(event->content, " text ");
  // The attestation becomes the last event tag, keeping all four of its elements.
  EXPECT_THAT(event->tags, ElementsAre(nostr::EventTag{"h", kChannel}, nostr::EventTag{"e", kEventId},
                                       nostr::EventTag{"auth", kOwner, "", kSignature}));

  const auto auth = decode_nip98(*request.header("authorization"));
  EXPECT_TRUE(nostr::verify_event(auth));
  EXPECT_EQ(auth.kind, 27235);
  ASSERT_EQ(auth.tags.size(), 4u);
  // The `u` tag is the full request URL, and the payload hashes the exact body that went over the
  // wire.
  EXPECT_EQ(auth.tags[0], (nostr::EventTag{"u", server.base_url() + "/events"}));
  EXPECT_EQ(auth.tags[3], (nostr::EventTag{"payload", nostr::hex_lower(nostr::sha256(request.body))}));
}

// Each bad input prints its failed line on standard output, exits with status 1 and sends nothing
// to the relay.
TEST_F(EditCliTest, ConfigurationFailuresEndWithTheFailedLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {configuration("http://"), "invalid configuration: edit relay_url must use http:// or https://"},
      {configuration(server.base_url(), std::nullopt, std::string(65537, 'x')),
       "invalid configuration: edit content exceeds 65536 bytes"},
      {configuration(server.base_url(), "[1,2]", "x", "bad"),
       "invalid auth tag: owner attestation could not be parsed"},
      {configuration(server.base_url(), std::nullopt, "x", "bad"), "invalid configuration: invalid channel UUID"},
      {"{\"relay_url\":\"http://h\"}", "invalid configuration: missing field `private_key` at line 1 column 24"},
  };
  for (const auto& [input, message] : cases) {
    const auto result = edit(input);
    EXPECT_EQ(result.out, failed_line(message));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Seven replies are queued and each run consumes one in order. A 301 is not followed, and a 2xx
// body that fails to parse is reported as a serialization error rather than an operation failure.
TEST_F(EditCliTest, RelayFailuresEndWithTheFailedLine) {
  const std::string url = server.base_url() + "/events";
  server.enqueue(ScriptedReply::json(409, "Conflict", R"({"error":"duplicate"})"));
  server.enqueue(ScriptedReply::redirect(301, "Moved Permanently", server.base_url() + "/v2/events"));
  server.enqueue(ScriptedReply::json(200, "OK", ""));
  server.enqueue(ScriptedReply::json(200, "OK", "{\"ok\":true} trailing"));
  // One byte past the binary's bound: a refusal keeps its status, a success cannot be read.
  ScriptedReply page = ScriptedReply::json(500, "Internal Server Error", std::string(16 * 1024 * 1024 + 1, '.'));
  page.headers = {{"Content-Type", "text/html"}};
  server.enqueue(page);
  // The same oversized page is replayed as a 200, which cannot be read and so becomes a body
  // error.
  page.status = 200;
  page.reason = "OK";
  server.enqueue(page);
  server.enqueue(ScriptedReply::dropped());
  const std::vector<std::string> messages = {
      "operation failed: relay HTTP 409 Conflict",
      "operation failed: relay HTTP 301 Moved Permanently",
      "serialization: EOF while parsing a value at line 1 column 0",
      "serialization: trailing characters at line 1 column 13",
      "operation failed: relay HTTP 500 Internal Server Error",
      "operation failed: request or response body error for url (" + url + ")",
      "operation failed: error sending request for url (" + url + ")",
  };
  for (const auto& message : messages) {
    const auto result = edit(configuration(server.base_url()));
    EXPECT_EQ(result.out, failed_line(message));
    EXPECT_EQ(result.status, 1);
  }
  // Exactly one request per run shows that no reply caused a retry or a followed redirect.
  EXPECT_EQ(server.requests().size(), messages.size());
}

TEST_F(EditCliTest, ControlCharacterInTheAttestationIsRefusedBeforeSending) {
  // The newline is JSON white space, so the tag parses, but the header cannot be built; the run
  // fails before it connects at all.
  const std::string tag = "[\"auth\",\n\"" + kOwner + "\",\"\",\"" + kSignature + "\"]";
  const auto result = edit(configuration(server.base_url(), tag));
  EXPECT_EQ(result.out, failed_line("operation failed: builder error"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(EditCliTest, ProxyFromTheEnvironmentCarriesTheRequestUnlessBypassed) {
  FakeHttpProxy proxy;
  auto environment = no_proxies();
  environment["HTTP_PROXY"] = proxy.url();
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto result = edit(configuration(server.base_url()), environment);
  EXPECT_EQ(result.out, "{}\n");
  EXPECT_THAT(proxy.targets(), ElementsAre(server.base_url() + "/events"));

  environment["NO_PROXY"] = "127.0.0.1";
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  result = edit(configuration(server.base_url()), environment);
  EXPECT_EQ(result.out, "{}\n");
  EXPECT_EQ(proxy.targets().size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace quarn
