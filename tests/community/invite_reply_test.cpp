// Base URLs of the invitation endpoints and the common reading of their replies.
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "src/community/community_reply.hpp"
#include "src/records.hpp"
#include "tests/support/fake_http_server.hpp"

namespace quarn {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;

constexpr const char* kRefused =
    "invalid configuration: relay URL must be an http(s) origin without credentials, query, or fragment";
constexpr const char* kNotUrl = "invalid configuration: invalid relay URL";

struct BaseCase {
  const char* input;
  const char* expected;  // the base, or the failed line's message
};

class InviteRelayBaseUrl : public ::testing::TestWithParam<BaseCase> {};

TEST_P(InviteRelayBaseUrl, NormalisesOrRefuses) {
  const BaseCase& c = GetParam();
  const auto base = invite_relay_base_url(c.input);
  const std::string got = base ? *base : base.error().display();
  EXPECT_EQ(got, c.expected);
  if (!base) {
    EXPECT_EQ(base.error().kind(), ToolError::Kind::InvalidConfiguration);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InviteRelayBaseUrl,
    ::testing::Values(
        // Accepted forms.
        BaseCase{"https://relay.example", "https://relay.example"},
        BaseCase{"https://relay.example/", "https://relay.example"},
        BaseCase{"  https://relay.example/ \t\n", "https://relay.example"},
        BaseCase{"\u00a0https://relay.example\u3000", "https://relay.example"},
        BaseCase{"https://relay.example///", "https://relay.example"},
        BaseCase{"https://relay.example/community", "https://relay.example/community"},
        BaseCase{"https://relay.example/community//", "https://relay.example/community"},
        BaseCase{"https://relay.example/a//b/", "https://relay.example/a//b"},
        BaseCase{"HTTPS://Relay.EXAMPLE:443/Path//", "https://relay.example/Path"},
        BaseCase{"http://relay.example:80/", "http://relay.example"},
        BaseCase{"http://relay.example:443/", "http://relay.example:443"},
        BaseCase{"https://relay.example:8443/", "https://relay.example:8443"},
        BaseCase{"http://127.0.0.1:7777", "http://127.0.0.1:7777"},
        BaseCase{"http://[::1]:7777/x/", "http://[::1]:7777/x"},
        BaseCase{"https://bücher.example/", "https://xn--bcher-kva.example"},
        BaseCase{"https://relay.example/a/./b/../c/", "https://relay.example/a/c"},
        BaseCase{"https://relay.example/a/..", "https://relay.example"},
        BaseCase{"https://relay.example/a b/", "https://relay.example/a%20b"},
        // Refused: not http(s), credentials, query or fragment (even empty ones).
        BaseCase{"ws://relay.example", kRefused}, BaseCase{"wss://relay.example/", kRefused},
        BaseCase{"ftp://relay.example/", kRefused}, BaseCase{"file:///tmp/relay", kRefused},
        BaseCase{"mailto:relay@example.com", kRefused}, BaseCase{"https://user@relay.example", kRefused},
        BaseCase{"https://user:secret@relay.example", kRefused}, BaseCase{"https://:secret@relay.example", kRefused},
        BaseCase{"https://relay.example/?", kRefused}, BaseCase{"https://relay.example?a=1", kRefused},
        BaseCase{"https://relay.example/#", kRefused}, BaseCase{"https://relay.example#top", kRefused},
        // Not an absolute URL, or an http(s) URL without a host.
        BaseCase{"", kNotUrl}, BaseCase{"   ", kNotUrl}, BaseCase{"relay.example", kNotUrl}, BaseCase{"/api", kNotUrl},
        BaseCase{"http://", kNotUrl}, BaseCase{"https:///", kNotUrl}, BaseCase{"https://relay.example:99999", kNotUrl},
        BaseCase{"https://exa mple.com", kNotUrl}));

TEST(CommunityErrorMessage, TranslatesExactlyTheFiveCodes) {
  EXPECT_EQ(community_error_message("invite_expired"), "this Vrim invitation has expired");
  EXPECT_EQ(community_error_message("invite_invalid"), "this Vrim invitation is invalid");
  EXPECT_EQ(community_error_message("invite_exhausted"), "this Vrim invitation has already been used");
  EXPECT_EQ(community_error_message("join_policy_required"), "the community joining policy must be accepted");
  EXPECT_EQ(community_error_message("join_policy_not_accepted"), "the community joining policy was not accepted");
  // Anything else, near misses included, is passed on as written.
  for (const char* text : {"INVITE_EXPIRED", " invite_expired", "invite_expired ", "invite", "", "rate_limited"}) {
    EXPECT_EQ(community_error_message(text), text);
  }
}

// read_community_reply against a live server: one exchange per case.
class CommunityReply : public ::testing::Test {
protected:
  void SetUp() override { environment_.clear_proxies(); }

  template <typename Result>
  std::expected<Result, ToolError> exchange(ScriptedReply reply, ReplyReader<Result> reader) {
    server_.enqueue(std::move(reply));
    auto client = build_http_client(kStandardHttpSettings);
    EXPECT_TRUE(client.has_value());
    HttpRequest request{"POST", server_.base_url() + "/api/invites/claim", {}, std::string("{}")};
    return read_community_reply<Result>(*client, request, "invite claim", reader);
  }

  std::string failure(ScriptedReply reply) {
    auto result = exchange<json::Value>(std::move(reply), &json::parse);
    if (result) return "unexpected success: " + json::to_string(*result);
    EXPECT_EQ(result.error().kind(), ToolError::Kind::OperationFailed);
    return result.error().display();
  }

  test::ScopedEnvironment environment_;
  FakeHttpServer server_;
};

TEST_F(CommunityReply, RefusalsNameTheRelaysTranslatedErrorOrTheStatus) {
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  ScriptedReply plain;
  plain.status = 503;
  plain.reason = "Busy";  // the standard phrase is used, not the server's
  plain.body = "try later";
  ScriptedReply unknown;
  unknown.status = 599;
  unknown.reason = "Odd";
  const std::vector<Case> cases = {
      {ScriptedReply::json(409, "Conflict", R"({"error":"invite_exhausted"})"),
       "this Vrim invitation has already been used"},
      {ScriptedReply::json(400, "Bad Request", R"({"detail":1,"error":"INVITE_EXPIRED"})"), "INVITE_EXPIRED"},
      {ScriptedReply::json(403, "Forbidden", R"({"error":"not_a_member"})"), "not_a_member"},
      {ScriptedReply::json(403, "Forbidden", R"({"error":""})"), ""},
      {ScriptedReply::json(400, "Bad Request", R"({"error":7})"), "HTTP 400 Bad Request"},
      {ScriptedReply::json(400, "Bad Request", R"({"error":null})"), "HTTP 400 Bad Request"},
      {ScriptedReply::json(400, "Bad Request", R"({"message":"invite_expired"})"), "HTTP 400 Bad Request"},
      {ScriptedReply::json(400, "Bad Request", R"(["invite_expired"])"), "HTTP 400 Bad Request"},
      {ScriptedReply::json(400, "Bad Request", R"("invite_expired")"), "HTTP 400 Bad Request"},
      {ScriptedReply::json(400, "Bad Request", R"({"error":"invite_expired"} x)"), "HTTP 400 Bad Request"},
      {ScriptedReply::json(401, "Unauthorized", ""), "HTTP 401 Unauthorized"},
      {plain, "HTTP 503 Service Unavailable"},
      {unknown, "HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failure(c.reply), "operation failed: invite claim: " + c.message);
  }
}

TEST_F(CommunityReply, RedirectIsNotFollowed) {
  FakeHttpServer other;
  EXPECT_EQ(failure(ScriptedReply::redirect(302, "Found", other.base_url() + "/elsewhere")),
            "operation failed: invite claim: HTTP 302 Found");
  ScriptedReply with_error = ScriptedReply::json(307, "Temporary Redirect", R"({"error":"invite_invalid"})");
  with_error.headers.emplace_back("Location", other.base_url() + "/elsewhere");
  EXPECT_EQ(failure(with_error), "operation failed: invite claim: this Vrim invitation is invalid");
  EXPECT_EQ(other.requests().size(), 0u);
}

TEST_F(CommunityReply, SuccessStatusIsAcceptedWhateverItsErrorMember) {
  auto value =
      exchange<json::Value>(ScriptedReply::json(201, "Created", R"( {"error":"invite_expired"} )"), &json::parse);
  ASSERT_TRUE(value.has_value()) << value.error().display();
  EXPECT_EQ(json::to_string(*value), R"({"error":"invite_expired"})");
}

TEST_F(CommunityReply, SuccessBodyThatIsNotTheExpectedJsonFails) {
  EXPECT_EQ(failure(ScriptedReply::json(200, "OK", "")),
            "operation failed: invite claim: invalid JSON: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(failure(ScriptedReply::json(200, "OK", "{} {}")),
            "operation failed: invite claim: invalid JSON: trailing characters at line 1 column 4");

  auto receipt = exchange<PolicyReceipt>(ScriptedReply::json(200, "OK", R"({"receipt": 5})"), &read_policy_receipt);
  ASSERT_FALSE(receipt.has_value());
  EXPECT_EQ(receipt.error().display(),
            "operation failed: invite claim: invalid JSON: invalid type: integer `5`, expected a string at line 1 "
            "column 13");
}

TEST_F(CommunityReply, TransportFailuresCarryTheClientText) {
  const std::string url = server_.base_url() + "/api/invites/claim";
  EXPECT_EQ(failure(ScriptedReply::dropped()),
            "operation failed: invite claim: error sending request for url (" + url + ")");
  ScriptedReply cut = ScriptedReply::json(200, "OK", R"({"a":"0123456789012345678901234567890123456789"})");
  cut.drop = ScriptedReply::Drop::MidBody;
  EXPECT_EQ(failure(cut), "operation failed: invite claim: request or response body error for url (" + url + ")");
}

}  // namespace
}  // namespace quarn
