// --claim-invite and --invite-policy through the real binary and a fake relay: the exact
// result lines, the failed lines and the exit status.
#include <gtest/gtest.h>

#include "tests/support/fake_http_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn {
namespace {

using quarn::test::failed_line;

using test::FakeHttpServer;
using test::run_tool;
using test::RunResult;
using test::ScriptedReply;

constexpr const char* kSecretHex = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";

const std::map<std::string, std::string> kNoProxy = {{"http_proxy", ""}, {"HTTP_PROXY", ""}, {"all_proxy", ""},
                                                     {"ALL_PROXY", ""},  {"no_proxy", ""},   {"NO_PROXY", ""}};

std::string claim_input(const std::string& relay, const std::string& extra = "") {
  return R"({"relay_url":")" + relay + R"(","private_key":")" + kSecretHex + R"(","code":" INV-1 ")" + extra + "}";
}

RunResult policy_run(FakeHttpServer& server, ScriptedReply reply) {
  server.enqueue(std::move(reply));
  return run_tool({"--invite-policy"}, R"({"relay_url":")" + server.base_url() + R"("})", kNoProxy);
}

TEST(InviteClaimCli, PrintsTheRelaysReplyWithSortedKeys) {
  FakeHttpServer server;
  server.enqueue(ScriptedReply::json(200, "OK", R"({"receipt":"r-9"})"));
  server.enqueue(ScriptedReply::json(200, "OK", R"({"pubkey":"p","community":"c","roles":[2.50,1e2]})"));
  const RunResult r =
      run_tool({"--claim-invite"},
               claim_input(server.base_url() + "/", R"(,"policy_version":" v1 ","age_confirmed":true)"), kNoProxy);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"community\":\"c\",\"pubkey\":\"p\",\"roles\":[2.5,100.0]}\n");
  EXPECT_EQ(r.err, "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"age_confirmed":true,"code":"INV-1","policy_version":"v1"})");
  EXPECT_FALSE(requests[0].header("authorization").has_value());
  EXPECT_EQ(requests[1].body, R"({"code":"INV-1","policy_receipt":"r-9"})");
  EXPECT_TRUE(requests[1].header("authorization").value_or("").starts_with("Nostr "));
}

TEST(InviteClaimCli, SuccessReplyCarryingAnErrorExitsZero) {
  FakeHttpServer server;
  server.enqueue(ScriptedReply::json(200, "OK", R"({"error":"invite_expired"})"));
  const RunResult r =
      run_tool({"--claim-invite"}, claim_input(server.base_url(), R"(,"policy_version":null)"), kNoProxy);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"error\":\"invite_expired\"}\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"code":"INV-1","policy_receipt":null})");
}

TEST(InviteClaimCli, FailuresGiveOnlyTheFailedLine) {
  struct Case {
    std::string input;
    std::optional<ScriptedReply> reply;
    std::string message;
  };
  FakeHttpServer server;
  const std::string base = server.base_url();
  const std::vector<Case> cases = {
      {claim_input(base), ScriptedReply::json(409, "Conflict", R"({"error":"invite_exhausted"})"),
       "operation failed: invite claim: this Vrim invitation has already been used"},
      {claim_input(base, R"(,"policy_version":"v1")"),
       ScriptedReply::json(422, "Unprocessable Entity", R"({"error":"join_policy_not_accepted"})"),
       "operation failed: policy acceptance: the community joining policy was not accepted"},
      {claim_input(base + "/#"), std::nullopt,
       "invalid configuration: relay URL must be an http(s) origin without credentials, query, or fragment"},
      {R"({"relay_url":")" + base + R"(","private_key":"nsec1nope","code":"c"})", std::nullopt, "invalid private key"},
      {R"({"relay_url":")" + base + R"(","private_key":"nsec1nope","code":" "})", std::nullopt,
       "invalid configuration: invite code is empty or too long"},
      {R"({"relay_url":")" + base + R"(","private_key":"k"})", std::nullopt,
       "invalid configuration: missing field `code` at line 1 column " + std::to_string(base.size() + 34)},
  };
  std::size_t replies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.reply) {
      server.enqueue(*c.reply);
      ++replies;
    }
    const RunResult r = run_tool({"--claim-invite"}, c.input, kNoProxy);
    EXPECT_EQ(r.out, failed_line(c.message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  // Configuration failures send nothing.
  EXPECT_EQ(server.requests().size(), replies);
}

TEST(InvitePolicyCli, NoPolicyLines) {
  FakeHttpServer server;
  ScriptedReply not_found_cut = ScriptedReply::json(404, "Not Found", R"({"error":"join_policy_required","p":"...."})");
  not_found_cut.drop = ScriptedReply::Drop::MidBody;
  ScriptedReply not_found_empty;
  not_found_empty.status = 404;
  not_found_empty.reason = "Not Found";
  for (const ScriptedReply& reply :
       {not_found_empty, ScriptedReply::json(404, "Not Found", R"({"error":"join_policy_required"})"), not_found_cut,
        ScriptedReply::json(200, "OK", R"({"policy":null})"), ScriptedReply::json(200, "OK", "{}"),
        ScriptedReply::json(200, "OK", "[]")}) {
    SCOPED_TRACE(reply.body);
    const RunResult r = policy_run(server, reply);
    EXPECT_EQ(r.out, "{\"policy\":null}\n");
    EXPECT_EQ(r.status, 0);
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/join-policy");
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_FALSE(request.header("x-auth-tag").has_value());
  }
}

TEST(InvitePolicyCli, PolicyIsWrittenInFieldOrderWithNullsAndWithoutExtraKeys) {
  FakeHttpServer server;
  RunResult r =
      policy_run(server, ScriptedReply::json(200, "OK",
                                             R"({"zeta":1,"policy":{"version":"v\"2\"\n","extra":{"a":1},)"
                                             R"("age_attestation_required":true,"privacy_markdown":"P\u00e9\t"}})"));
  EXPECT_EQ(r.out,
            "{\"policy\":{\"terms_markdown\":null,\"privacy_markdown\":\"P\xc3\xa9\\t\","
            "\"age_attestation_required\":true,\"version\":\"v\\\"2\\\"\\n\"}}\n");
  EXPECT_EQ(r.status, 0);

  r = policy_run(server, ScriptedReply::json(200, "OK", R"({"policy":["# T",null,false,"1"]})"));
  EXPECT_EQ(r.out,
            "{\"policy\":{\"terms_markdown\":\"# T\",\"privacy_markdown\":null,\"age_attestation_required\":false,"
            "\"version\":\"1\"}}\n");
  EXPECT_EQ(r.status, 0);
}

TEST(InvitePolicyCli, FailedLines) {
  FakeHttpServer server;
  ScriptedReply plain;
  plain.status = 500;
  plain.reason = "Internal Server Error";
  plain.body = "<html>oops</html>";
  const std::vector<std::pair<ScriptedReply, std::string>> cases = {
      {ScriptedReply::json(200, "OK", R"({"policy":{"age_attestation_required":true}})"),
       "operation failed: join policy: invalid JSON: missing field `version` at line 1 column 43"},
      {ScriptedReply::json(410, "Gone", R"({"error":"join_policy_not_accepted"})"),
       "operation failed: join policy: the community joining policy was not accepted"},
      {plain, "operation failed: join policy: HTTP 500 Internal Server Error"},
      {ScriptedReply::redirect(301, "Moved Permanently", server.base_url() + "/moved"),
       "operation failed: join policy: HTTP 301 Moved Permanently"},
  };
  for (const auto& [reply, message] : cases) {
    SCOPED_TRACE(message);
    const RunResult r = policy_run(server, reply);
    EXPECT_EQ(r.out, failed_line(message));
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(server.requests().size(), cases.size());
}

TEST(InvitePolicyCli, UnreachableRelay) {
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.base_url();
  }
  const RunResult r = run_tool({"--invite-policy"}, R"({"relay_url":" )" + closed + R"(/ "})", kNoProxy);
  EXPECT_EQ(r.out, failed_line("operation failed: join policy: error sending request for url (" + closed +
                               "/api/join-policy)"));
  EXPECT_EQ(r.status, 1);
}

TEST(InvitePolicyCli, EndlessBodyEndsAtTheBound) {
  // The binary's own bound (16 MiB) against a relay that never stops sending.
  FakeHttpServer server;
  const RunResult r = policy_run(server, ScriptedReply::endless_body(200, "OK"));
  EXPECT_EQ(r.out, failed_line("operation failed: join policy: request or response body error for url (" +
                               server.base_url() + "/api/join-policy)"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace quarn
