// What the four community modes share: the client settings each one runs with, and the
// reading of a reply whose body runs past the client's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "src/community/community_mode.hpp"
#include "src/community/edit.hpp"
#include "src/community/invite_claim.hpp"
#include "src/community/join_policy.hpp"
#include "src/community/send_with_files.hpp"
#include "src/configuration.hpp"
#include "tests/support/community_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"

namespace quarn {
namespace {

using quarn::test::EditInput;
using quarn::test::FileSendInput;
using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;
using namespace std::chrono_literals;

TEST(CommunityModes, EachModeGetsItsOwnClientLimits) {
  struct Case {
    const char* name;
    CommunityMode mode;
    std::chrono::milliseconds request_timeout;
  };
  const Case cases[] = {
      {"--claim-invite", CommunityMode::ClaimInvite, 30s},
      {"--invite-policy", CommunityMode::InvitePolicy, 30s},
      {"--edit", CommunityMode::Edit, 30s},
      // The same client carries the uploads.
      {"--send-with-files", CommunityMode::SendWithFiles, 600s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpClientSettings& settings = community_http_settings(c.mode);
    EXPECT_EQ(settings.connect_timeout, 15s);
    EXPECT_EQ(settings.request_timeout, c.request_timeout);
    EXPECT_EQ(settings.max_body_bytes, 16u * 1024 * 1024);
    EXPECT_FALSE(settings.trust_pem.has_value());
  }
}

template <typename Result>
std::expected<void, ToolError> outcome(const std::expected<Result, ToolError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

template <typename Configuration>
Configuration configuration(const std::string& text) {
  auto parsed = parse_configuration<Configuration>(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : Configuration{};
}

// Every mode against one relay whose replies to uploads accept them and whose reply to
// the mode's own request is the case's.
class ReplyBodyBound : public ::testing::Test {
protected:
  static constexpr std::size_t kBound = 4096;

  ReplyBodyBound() : attachment_(dir_.file("a.txt", "attached")) { environment_.clear_proxies(); }

  void answer_with(const ScriptedReply& reply) {
    server_.set_handler([this, reply](const RecordedRequest& request) {
      if (request.method == "PUT") return test::accepted_upload(request, server_.base_url() + "/blob/a");
      return reply;
    });
  }

  struct Mode {
    std::string name;
    std::string path;     // of the request that gets the case's reply
    std::string context;  // before a body error
    std::string refused;  // before the status of a refusal
    std::function<std::expected<void, ToolError>(const HttpClientSettings&)> run;
  };

  std::vector<Mode> modes() const {
    const std::string base = server_.base_url();
    EditInput edit;
    edit.relay_url = base;
    FileSendInput file;
    file.relay_url = base;
    file.files = {attachment_};
    const std::string claim =
        R"({"relay_url":")" + base + R"(","private_key":")" + test::test_keys().secret_key_hex() + R"(","code":"ABC")";
    return {
        {"edit", "/events", "", "relay HTTP ",
         [=](const HttpClientSettings& s) {
           return outcome(run_edit(configuration<EditConfiguration>(edit.json()), s));
         }},
        {"file message", "/events", "", "relay HTTP ",
         [=](const HttpClientSettings& s) {
           return outcome(run_send_with_files(configuration<FileSendConfiguration>(file.json()), s));
         }},
        {"claim", "/api/invites/claim", "invite claim: ", "invite claim: HTTP ",
         [=](const HttpClientSettings& s) {
           return outcome(claim_invite_with(configuration<InviteClaimConfiguration>(claim + "}"), s));
         }},
        {"policy acceptance", "/api/invites/accept-policy", "policy acceptance: ", "policy acceptance: HTTP ",
         [=](const HttpClientSettings& s) {
           return outcome(
               claim_invite_with(configuration<InviteClaimConfiguration>(claim + R"(,"policy_version":"v1"})"), s));
         }},
        {"policy fetch", "/api/join-policy", "join policy: ", "join policy: HTTP ",
         [=](const HttpClientSettings& s) {
           return outcome(fetch_invite_policy_with(InvitePolicyConfiguration{base}, s));
         }},
    };
  }

  test::ScopedEnvironment environment_;
  FakeHttpServer server_;
  test::TempDir dir_;
  std::string attachment_;
};

// A refusal is judged by its status alone once its body passes the bound: the read stops
// there and the mode answers as for a body it could not make sense of. A 2xx body past
// the bound is a body error.
TEST_F(ReplyBodyBound, RefusalKeepsItsStatusTextAndSuccessFailsAsABodyError) {
  // Whole, this body is an "error" object with white space after it: a mode that read a
  // refusal past the bound would name the code.
  ScriptedReply padded = ScriptedReply::json(409, "Conflict", R"({"error":"invite_expired"})");
  padded.body.resize(kBound + 1, ' ');
  ScriptedReply endless = ScriptedReply::endless_body(500, "Internal Server Error");

  for (const Mode& mode : modes()) {
    SCOPED_TRACE(mode.name);
    for (const auto& [reply, status] : {std::pair{padded, "409 Conflict"}, {endless, "500 Internal Server Error"}}) {
      answer_with(reply);
      auto result = mode.run({.max_body_bytes = kBound});
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), "operation failed: " + mode.refused + status);
    }

    answer_with(ScriptedReply::endless_body(200, "OK"));
    auto result = mode.run({.max_body_bytes = kBound});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "operation failed: " + mode.context +
                                            "request or response body error for url (" + server_.base_url() +
                                            mode.path + ")");
  }
}

}  // namespace
}  // namespace quarn
