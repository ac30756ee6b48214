// The joining-policy fetch against a fake relay: the 404 answer, the envelope forms and
// the failures of every other status.
#include <gtest/gtest.h>

#include "src/community/join_policy.hpp"
#include "tests/support/fake_http_server.hpp"

namespace quarn {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;

class InvitePolicy : public ::testing::Test {
protected:
  void SetUp() override { environment_.clear_proxies(); }

  std::expected<std::optional<JoinPolicy>, ToolError> fetch(ScriptedReply reply, const std::string& suffix = "") {
    server_.enqueue(std::move(reply));
    return fetch_invite_policy_with(InvitePolicyConfiguration{server_.base_url() + suffix}, kStandardHttpSettings);
  }

  std::string failure(ScriptedReply reply) {
    auto result = fetch(std::move(reply));
    if (result) return "unexpected success";
    return result.error().display();
  }

  test::ScopedEnvironment environment_;
  FakeHttpServer server_;
};

TEST_F(InvitePolicy, SendsOneUnsignedGetUnderTheBase) {
  auto fetched = fetch(ScriptedReply::json(200, "OK", "{}"), "/community//");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/community/api/join-policy");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("accept"), "*/*");
  for (const char* name : {"authorization", "x-auth-tag", "content-type", "user-agent"}) {
    EXPECT_FALSE(requests[0].header(name).has_value()) << name;
  }
}

TEST_F(InvitePolicy, NotFoundMeansNoPolicyWhateverTheBody) {
  ScriptedReply empty;
  empty.status = 404;
  empty.reason = "Not Found";
  // A body that could never be read in full: the 404 must be answered from the head.
  ScriptedReply cut = ScriptedReply::json(404, "Not Found", R"({"error":"join_policy_required","pad":"............"})");
  cut.drop = ScriptedReply::Drop::MidBody;
  for (const ScriptedReply& reply :
       {empty, ScriptedReply::json(404, "Not Found", R"({"error":"join_policy_required"})"),
        ScriptedReply::json(404, "Not Found", "not json"), cut}) {
    auto fetched = fetch(reply);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
    EXPECT_FALSE(fetched->has_value());
  }
}

TEST_F(InvitePolicy, EnvelopeWithoutPolicy) {
  for (const char* body : {R"({"policy":null})", "{}", "[]", " [ ] ", R"({"other":{"version":"x"}})"}) {
    SCOPED_TRACE(body);
    auto fetched = fetch(ScriptedReply::json(200, "OK", body));
    ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
    EXPECT_FALSE(fetched->has_value());
  }
}

TEST_F(InvitePolicy, FullPolicyIsRead) {
  auto fetched = fetch(ScriptedReply::json(
      200, "OK",
      R"({"policy":{"version":"v3","extra":[1],"age_attestation_required":true,"terms_markdown":"# Terms"},"x":1})"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ((*fetched)->terms_markdown, "# Terms");
  EXPECT_FALSE((*fetched)->privacy_markdown.has_value());
  EXPECT_TRUE((*fetched)->age_attestation_required);
  EXPECT_EQ((*fetched)->version, "v3");
}

TEST_F(InvitePolicy, FailuresOfOtherStatuses) {
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  ScriptedReply plain;
  plain.status = 500;
  plain.reason = "Internal Server Error";
  plain.headers = {{"Content-Type", "text/plain"}};
  plain.body = "something broke";
  const std::vector<Case> cases = {
      {ScriptedReply::json(410, "Gone", R"({"error":"join_policy_not_accepted"})"),
       "join policy: the community joining policy was not accepted"},
      {ScriptedReply::json(403, "Forbidden", R"({"error":"join_policy_required"})"),
       "join policy: the community joining policy must be accepted"},
      {plain, "join policy: HTTP 500 Internal Server Error"},
      {ScriptedReply::redirect(301, "Moved Permanently", "http://127.0.0.1:1/api/join-policy"),
       "join policy: HTTP 301 Moved Permanently"},
      {ScriptedReply::json(200, "OK", R"({"policy":{"age_attestation_required":false}})"),
       "join policy: invalid JSON: missing field `version` at line 1 column 44"},
      {ScriptedReply::json(200, "OK", R"({"policy":{}})"),
       "join policy: invalid JSON: missing field `age_attestation_required` at line 1 column 12"},
      {ScriptedReply::json(200, "OK", R"({"policy":"v1"})"),
       "join policy: invalid JSON: invalid type: string \"v1\", expected struct JoinPolicy at line 1 column 14"},
      {ScriptedReply::json(200, "OK", ""), "join policy: invalid JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failure(c.reply), "operation failed: " + c.message);
  }
  // Only the one request each: the redirect was not followed.
  EXPECT_EQ(server_.requests().size(), cases.size());
}

TEST_F(InvitePolicy, RelayUrlIsCheckedBeforeAnythingIsSent) {
  for (const std::string& relay :
       std::vector<std::string>{server_.base_url() + "?", server_.base_url() + "/#", "ws://127.0.0.1:1"}) {
    auto fetched = fetch_invite_policy_with(InvitePolicyConfiguration{relay}, kStandardHttpSettings);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().display(),
              "invalid configuration: relay URL must be an http(s) origin without credentials, query, or fragment");
  }
  auto fetched = fetch_invite_policy_with(InvitePolicyConfiguration{"127.0.0.1"}, kStandardHttpSettings);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().display(), "invalid configuration: invalid relay URL");
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(InvitePolicy, CutBodyOfAnotherStatusIsABodyFailure) {
  ScriptedReply cut = ScriptedReply::json(200, "OK", R"({"policy":null,"pad":"................"})");
  cut.drop = ScriptedReply::Drop::MidBody;
  EXPECT_EQ(failure(cut), "operation failed: join policy: request or response body error for url (" +
                              server_.base_url() + "/api/join-policy)");
}

TEST_F(InvitePolicy, EndlessBodyEndsAtTheBoundAsABodyFailure) {
  server_.enqueue(ScriptedReply::endless_body(200, "OK"));
  auto fetched = fetch_invite_policy_with(InvitePolicyConfiguration{server_.base_url()}, {.max_body_bytes = 4096});
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().display(), "operation failed: join policy: request or response body error for url (" +
                                           server_.base_url() + "/api/join-policy)");
}

}  // namespace
}  // namespace quarn
