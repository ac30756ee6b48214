// The invitation claim against a fake relay: request bodies and headers, the NIP-98
// signature over the exact bytes sent, and the order in which failures are decided.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "nostr/keys.hpp"
#include "src/community/invite_claim.hpp"
#include "src/records.hpp"
#include "tests/support/community_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"

namespace quarn {
namespace {

using quarn::test::decode_nip98;
using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;

constexpr const char* kSecretHex = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";

std::string pubkey_of(std::string_view secret_hex) {
  return nostr::IdentityKeys::from_secret(*nostr::parse_secret_key(secret_hex))->public_key_hex();
}

class InviteClaim : public ::testing::Test {
protected:
  void SetUp() override { environment_.clear_proxies(); }

  InviteClaimConfiguration configuration(std::optional<std::string> policy_version = std::nullopt) const {
    InviteClaimConfiguration c;
    c.relay_url = server_.base_url();
    c.private_key = kSecretHex;
    c.code = "ABC-123";
    c.policy_version = std::move(policy_version);
    return c;
  }

  std::expected<json::Value, ToolError> claim(const InviteClaimConfiguration& c) {
    return claim_invite_with(c, kStandardHttpSettings);
  }

  std::string failure(const InviteClaimConfiguration& c) {
    auto result = claim(c);
    if (result) return "unexpected success: " + json::to_string(*result);
    return result.error().display();
  }

  test::ScopedEnvironment environment_;
  FakeHttpServer server_;
};

TEST_F(InviteClaim, WithoutPolicyVersionOnlyTheSignedClaimIsSent) {
  // Absent, null (read as absent) and blank versions all skip the acceptance.
  for (const std::optional<std::string>& version :
       {std::optional<std::string>(), std::optional<std::string>(" \t\n")}) {
    FakeHttpServer server;
    server.enqueue(ScriptedReply::json(200, "OK", R"({"status":"joined","community":{"z":1,"a":[true,null]}})"));
    InviteClaimConfiguration c = configuration(version);
    c.relay_url = server.base_url() + "/";
    c.code = "  ABC-123\u00a0";
    c.private_key = std::string(" ") + kSecretHex + "\n";
    auto reply = claim(c);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(json::to_string(*reply), R"({"community":{"a":[true,null],"z":1},"status":"joined"})");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/invites/claim");
    EXPECT_EQ(r.body, R"({"code":"ABC-123","policy_receipt":null})");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_FALSE(r.header("user-agent").has_value());
    EXPECT_FALSE(r.header("x-auth-tag").has_value());
  }
}

TEST_F(InviteClaim, NullPolicyVersionInTheRecordIsAbsent) {
  server_.enqueue(ScriptedReply::json(200, "OK", "true"));
  auto c = read_invite_claim_configuration(R"({"relay_url":")" + server_.base_url() + R"(","private_key":")" +
                                           kSecretHex + R"(","code":"x","policy_version":null,"age_confirmed":true})");
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(claim(*c).has_value());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/invites/claim");
  EXPECT_EQ(requests[0].body, R"({"code":"x","policy_receipt":null})");
}

TEST_F(InviteClaim, WithPolicyVersionTheAcceptanceComesFirstAndItsReceiptIsClaimed) {
  server_.enqueue(ScriptedReply::json(200, "OK", R"({"other":1,"receipt":"rcpt-\"42\""})"));
  server_.enqueue(ScriptedReply::json(200, "OK", R"({"ok":true})"));
  InviteClaimConfiguration c = configuration(" v2025-01 ");
  c.relay_url = "  " + server_.base_url() + "/base//";
  c.code = " code \"quoted\"\n";
  auto reply = claim(c);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(json::to_string(*reply), R"({"ok":true})");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& accept = requests[0];
  EXPECT_EQ(accept.method, "POST");
  EXPECT_EQ(accept.target, "/base/api/invites/accept-policy");
  EXPECT_EQ(accept.body, R"({"age_confirmed":false,"code":"code \"quoted\"","policy_version":"v2025-01"})");
  EXPECT_EQ(accept.header("content-type"), "application/json");
  EXPECT_FALSE(accept.header("authorization").has_value());

  const RecordedRequest& claim_request = requests[1];
  EXPECT_EQ(claim_request.target, "/base/api/invites/claim");
  EXPECT_EQ(claim_request.body, R"({"code":"code \"quoted\"","policy_receipt":"rcpt-\"42\""})");
  // Authorization before Content-Type.
  const auto names = claim_request.header_names();
  const auto auth_at = std::find_if(names.begin(), names.end(),
                                    [](const std::string& n) { return n == "authorization" || n == "Authorization"; });
  const auto type_at = std::find_if(names.begin(), names.end(),
                                    [](const std::string& n) { return n == "content-type" || n == "Content-Type"; });
  ASSERT_NE(auth_at, names.end());
  ASSERT_NE(type_at, names.end());
  EXPECT_LT(auth_at, type_at);
}

TEST_F(InviteClaim, AgeConfirmationTravelsInTheAcceptance) {
  server_.enqueue(ScriptedReply::json(200, "OK", R"({"receipt":"r"})"));
  server_.enqueue(ScriptedReply::json(200, "OK", "null"));
  InviteClaimConfiguration c = configuration("1");
  c.age_confirmed = true;
  auto reply = claim(c);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_TRUE(reply->is_null());
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].body, R"({"age_confirmed":true,"code":"ABC-123","policy_version":"1"})");
}

TEST_F(InviteClaim, ClaimIsSignedWithNip98OverExactlyTheBytesSent) {
  server_.enqueue(ScriptedReply::json(200, "OK", R"({"receipt":"r-1"})"));
  server_.enqueue(ScriptedReply::json(200, "OK", "{}"));
  InviteClaimConfiguration c = configuration("v1");
  c.relay_url = server_.base_url() + "/Path/";
  c.code = "bücher-✓";
  ASSERT_TRUE(claim(c).has_value());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& r = requests[1];
  const auto authorization = r.header("authorization");
  ASSERT_TRUE(authorization.has_value());
  const nostr::SignedEvent event = decode_nip98(*authorization);
  EXPECT_TRUE(nostr::verify_event(event));
  EXPECT_EQ(event.kind, 27235);
  EXPECT_EQ(event.content, "");
  EXPECT_EQ(event.pubkey, pubkey_of(kSecretHex));
  ASSERT_EQ(event.tags.size(), 4u);
  EXPECT_EQ(event.tags[0], (nostr::EventTag{"u", server_.base_url() + "/Path/api/invites/claim"}));
  EXPECT_EQ(event.tags[1], (nostr::EventTag{"method", "POST"}));
  EXPECT_EQ(event.tags[2][0], "nonce");
  EXPECT_EQ(event.tags[2][1].size(), 36u);
  EXPECT_EQ(event.tags[3], (nostr::EventTag{"payload", nostr::hex_lower(nostr::sha256(r.body))}));
  EXPECT_EQ(r.body, R"({"code":"bücher-✓","policy_receipt":"r-1"})");
}

TEST_F(InviteClaim, CodeLimitCountsBytesAfterTrimming) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{4096}}) {
    FakeHttpServer server;
    server.enqueue(ScriptedReply::json(200, "OK", "1"));
    InviteClaimConfiguration c = configuration();
    c.relay_url = server.base_url();
    c.code = " " + std::string(length, 'k') + " ";
    ASSERT_TRUE(claim(c).has_value()) << length;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"code":")" + std::string(length, 'k') + R"(","policy_receipt":null})");
  }
  std::string two_byte;
  for (int i = 0; i < 2048; ++i) two_byte += "é";
  {
    FakeHttpServer server;
    server.enqueue(ScriptedReply::json(200, "OK", "1"));
    InviteClaimConfiguration c = configuration();
    c.relay_url = server.base_url();
    c.code = two_byte;
    EXPECT_TRUE(claim(c).has_value());
  }
  for (const std::string& code : {std::string(4097, 'k'), two_byte + "é", std::string(), std::string(" \t\u3000 ")}) {
    InviteClaimConfiguration c = configuration("v1");
    c.code = code;
    EXPECT_EQ(failure(c), "invalid configuration: invite code is empty or too long");
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(InviteClaim, FailuresAreDecidedInTheOrderOfTheSteps) {
  InviteClaimConfiguration c = configuration("v1");
  c.relay_url = "wss://relay.example";
  c.code = "";
  c.private_key = "not a key";
  EXPECT_EQ(failure(c),
            "invalid configuration: relay URL must be an http(s) origin without credentials, query, or "
            "fragment");
  c.relay_url = server_.base_url();
  EXPECT_EQ(failure(c), "invalid configuration: invite code is empty or too long");
  c.code = "x";
  EXPECT_EQ(failure(c), "invalid private key");
  c.private_key = "   ";
  EXPECT_EQ(failure(c), "invalid private key");
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(InviteClaim, FailedAcceptanceStopsBeforeTheClaim) {
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ScriptedReply::json(403, "Forbidden", R"({"error":"join_policy_not_accepted"})"),
       "operation failed: policy acceptance: the community joining policy was not accepted"},
      {ScriptedReply::json(500, "Internal Server Error", "oops"),
       "operation failed: policy acceptance: HTTP 500 Internal Server Error"},
      {ScriptedReply::json(200, "OK", R"({"receipts":"r"})"),
       "operation failed: policy acceptance: invalid JSON: missing field `receipt` at line 1 column 16"},
      {ScriptedReply::json(200, "OK", R"({"receipt":null})"),
       "operation failed: policy acceptance: invalid JSON: invalid type: null, expected a string at line 1 column "
       "15"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.message);
    FakeHttpServer server;
    server.enqueue(item.reply);
    server.enqueue(ScriptedReply::json(200, "OK", "{}"));
    InviteClaimConfiguration c = configuration("v1");
    c.relay_url = server.base_url();
    EXPECT_EQ(failure(c), item.message);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/invites/accept-policy");
  }
}

TEST_F(InviteClaim, RelayCodesOfTheClaimAreTranslated) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"error":"invite_expired"})", "this Vrim invitation has expired"},
      {R"({"error":"invite_invalid"})", "this Vrim invitation is invalid"},
      {R"({"error":"invite_exhausted"})", "this Vrim invitation has already been used"},
      {R"({"error":"join_policy_required"})", "the community joining policy must be accepted"},
      {R"({"error":"join_policy_not_accepted"})", "the community joining policy was not accepted"},
      {R"({"error":"Invite_Expired"})", "Invite_Expired"},
      {R"({"error":"banned"})", "banned"},
      {"", "HTTP 410 Gone"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.body);
    FakeHttpServer server;
    server.enqueue(ScriptedReply::json(410, "Gone", item.body));
    InviteClaimConfiguration c = configuration();
    c.relay_url = server.base_url();
    EXPECT_EQ(failure(c), "operation failed: invite claim: " + item.message);
  }
}

TEST_F(InviteClaim, SuccessfulReplyCarryingAnErrorIsStillTheResult) {
  for (const std::string body :
       {R"({"error":"invite_expired"})", R"([1,"a"])", R"("text")", "-1.5e3", "false", "null"}) {
    SCOPED_TRACE(body);
    FakeHttpServer server;
    server.enqueue(ScriptedReply::json(200, "OK", body));
    InviteClaimConfiguration c = configuration();
    c.relay_url = server.base_url();
    auto reply = claim(c);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(*reply, *json::parse(body));
  }
}

TEST_F(InviteClaim, UnreachableRelayNamesTheAcceptanceOrTheClaim) {
  std::string closed_url;
  {
    FakeHttpServer gone;
    closed_url = gone.base_url();
  }
  InviteClaimConfiguration c = configuration("v1");
  c.relay_url = closed_url;
  EXPECT_EQ(failure(c), "operation failed: policy acceptance: error sending request for url (" + closed_url +
                            "/api/invites/accept-policy)");
  c.policy_version.reset();
  EXPECT_EQ(failure(c),
            "operation failed: invite claim: error sending request for url (" + closed_url + "/api/invites/claim)");
}

TEST_F(InviteClaim, ClaimLostAfterTheAcceptanceIsNotSentAgain) {
  // The relay reads the claim in full on the acceptance's kept-alive connection and closes
  // it unanswered. A second copy, with the same NIP-98 token, would be refused as used.
  server_.enqueue(ScriptedReply::json(200, "OK", R"({"receipt":"r-1"})"));
  server_.enqueue(ScriptedReply::dropped());
  server_.enqueue(ScriptedReply::json(409, "Conflict", R"({"error":"invite_exhausted"})"));
  EXPECT_EQ(failure(configuration("v1")), "operation failed: invite claim: error sending request for url (" +
                                              server_.base_url() + "/api/invites/claim)");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/api/invites/claim");
  EXPECT_EQ(requests[1].connection, requests[0].connection);
}

}  // namespace
}  // namespace quarn
