// HTTPS certificate checks of the community HTTP client, against a TLS fake relay whose
// certificates come from a test CA made at run time.
#include <gtest/gtest.h>

#include "src/community/http_client.hpp"
#include "src/community/join_policy.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;
using test::TestCa;
using test::TlsIdentity;
using namespace std::chrono_literals;

// The fixture clears proxies and makes a run-time test CA. The settings helper adds that CA's
// certificate as trust_pem only when asked; otherwise the client keeps its default trust.
class HttpsTrust : public ::testing::Test {
protected:
  void SetUp() override { environment.clear_proxies(); }

  HttpClientSettings settings(bool trust_test_ca) const {
    HttpClientSettings s{.connect_timeout = 5s, .request_timeout = 10s};
    if (trust_test_ca) s.trust_pem = ca.certificate_pem();
    return s;
  }

  // The client connected, and left before one byte of a request.
  static void expect_refused_before_the_request(const FakeHttpServer& relay) {
    EXPECT_TRUE(relay.wait_for_silent_connections(1));
    EXPECT_EQ(relay.connections_accepted(), 1u);
    EXPECT_TRUE(relay.requests().empty());
  }

  test::ScopedEnvironment environment;
  TestCa ca;
};

// Only the first case, a trusted CA with a matching host, is accepted. A wrong host, a self-signed
// certificate, or a CA the client does not trust all fail as send errors, and the authorization
// header never reaches the relay.
TEST_F(HttpsTrust, OnlyACertificateChainingToTheTrustedCaForThisHostIsAccepted) {
  struct Case {
    const char* name;
    TlsIdentity identity;
    bool trust_test_ca;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"issued by the trusted CA for 127.0.0.1", ca.issue({"127.0.0.1", "localhost"}), true, true},
      {"issued by the trusted CA for another host", ca.issue({"relay.example.org"}), true, false},
      {"issued by itself", test::self_signed({"127.0.0.1", "localhost"}), true, false},
      {"issued by the test CA, which the system store does not hold", ca.issue({"127.0.0.1"}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer relay(c.identity);
    relay.enqueue(ScriptedReply::json(200, "OK", R"({"ok":true})"));
    auto client = HttpClient::create(settings(c.trust_test_ca));
    ASSERT_TRUE(client.has_value());
    const std::string url = relay.base_url() + "/events";
    auto response = client->send({"POST", url, {{"authorization", "Nostr token"}}, "{}"});
    if (c.accepted) {
      ASSERT_TRUE(response.has_value()) << response.error().display();
      EXPECT_EQ(response->status(), 200);
      EXPECT_EQ(response->read_body(), R"({"ok":true})");
      ASSERT_EQ(relay.requests().size(), 1u);
      EXPECT_EQ(relay.requests()[0].header("authorization"), "Nostr token");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().display(), "error sending request for url (" + url + ")");
      expect_refused_before_the_request(relay);
    }
  }
}

TEST_F(HttpsTrust, ModesCarryTheTrustSetting) {
  FakeHttpServer relay(ca.issue({"127.0.0.1"}));
  relay.enqueue(ScriptedReply::json(200, "OK", R"({"policy":null})"));
  // The trust settings pass through fetch_invite_policy_with. A null policy gives a success
  // holding an empty optional, after exactly one request.
  auto fetched = fetch_invite_policy_with(InvitePolicyConfiguration{relay.base_url()}, settings(true));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
  EXPECT_FALSE(fetched->has_value());
  EXPECT_EQ(relay.requests().size(), 1u);
}

TEST_F(HttpsTrust, TheBinaryTrustsOnlyTheSystemStore) {
  FakeHttpServer relay(ca.issue({"127.0.0.1", "localhost"}));
  relay.enqueue(ScriptedReply::json(200, "OK", R"({"policy":null})"));
  // The tool has no way to receive the test CA, so its certificate check fails. It prints a
  // failure line naming the /api/join-policy URL and exits with status 1.
  const auto result =
      test::run_tool({"--invite-policy"}, R"({"relay_url":")" + relay.base_url() + R"("})", test::no_proxies());
  EXPECT_EQ(result.out, test::failed_line("operation failed: join policy: error sending request for url (" +
                                          relay.base_url() + "/api/join-policy)"));
  EXPECT_EQ(result.status, 1);
  expect_refused_before_the_request(relay);
}

}  // namespace
}  // namespace quarn
