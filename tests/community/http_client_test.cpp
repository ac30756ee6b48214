// The community HTTP client against the fake HTTP server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "src/community/http_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "url/http_status.hpp"

namespace quarn {
namespace {

using test::FakeHttpProxy;
using test::FakeHttpServer;
using test::ScopedEnvironment;
using test::ScriptedReply;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Each test gets a fresh fake server and starts with the proxy variables cleared, so the tests'
// own environment cannot send requests through a proxy.
class HttpClientTest : public ::testing::Test {
protected:
  void SetUp() override { environment.clear_proxies(); }

  // Builds a client from the given settings, or from kStandardHttpSettings when none are given; a
  // failed build is recorded as a test failure.
  HttpClient client(HttpClientSettings settings = kStandardHttpSettings) {
    auto built = HttpClient::create(settings);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  // Builds a POST to the fake server's base URL plus path, with an empty JSON object as the
  // default body.
  HttpRequest post(std::string path, HttpHeaders headers = {}, std::string body = "{}") {
    return HttpRequest{"POST", server.base_url() + path, std::move(headers), std::move(body)};
  }

  ScopedEnvironment environment;
  FakeHttpServer server;
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  // The address is zero-initialised, so its port is 0 and bind lets the kernel pick a free
  // loopback port. getsockname then reads back which port was picked.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket was closed without ever listening, so a connect to this port is refused.
  return ntohs(address.sin_port);
}

TEST_F(HttpClientTest, SendsTheRequestAsGivenWithAcceptAndWithoutUserAgentOrExpect) {
  server.enqueue(ScriptedReply::json(201, "Created", R"({"ok":true})"));
  auto http = client();
  // The body carries a two-byte UTF-8 character, to show that body bytes pass through unchanged.
  const std::string body = "{\"a\":\"\xc3\xa9\"}";
  auto response = http.send(post(
      "/events",
      {{"authorization", "Nostr abc"}, {"content-type", "application/json"}, {"x-auth-tag", "t\tab \xc3\xa9"}}, body));
  ASSERT_TRUE(response.has_value()) << response.error().display();
  EXPECT_EQ(response->status(), 201);
  EXPECT_EQ(response->reason(), "Created");
  EXPECT_EQ(response->header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response->url(), server.base_url() + "/events");
  EXPECT_EQ(response->read_body(), R"({"ok":true})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/events");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_THAT(request.header_names(),
              ElementsAre("Host", "accept", "authorization", "content-type", "x-auth-tag", "Content-Length"));
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_EQ(request.header("x-auth-tag"), "t\tab \xc3\xa9");
  EXPECT_EQ(request.body, body);
  EXPECT_FALSE(request.header("user-agent"));
}

// Even a body of several megabytes gets no Expect header and no chunked encoding. Only the
// caller's headers and a Content-Length matching the byte count are sent.
TEST_F(HttpClientTest, LargeBinaryPutCarriesNoExpectAndNoInventedContentType) {
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  std::string blob(3 * 1024 * 1024, '\0');
  // Fills the blob with varied bytes, including zeros, from i * 131 % 251. For example i = 2 gives
  // 262 % 251 = 11. A byte-for-byte compare therefore catches any corruption.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 % 251);
  auto http = client();
  auto response = http.send({"PUT", server.base_url() + "/upload", {{"authorization", "Nostr x"}}, blob});
  ASSERT_TRUE(response.has_value()) << response.error().display();
  ASSERT_TRUE(response->read_body().has_value());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_FALSE(request.header("expect"));
  EXPECT_FALSE(request.header("content-type"));
  EXPECT_FALSE(request.header("transfer-encoding"));
  // 3 * 1024 * 1024 gives a Content-Length of 3145728.
  EXPECT_EQ(request.header("content-length"), std::to_string(blob.size()));
  EXPECT_TRUE(request.body == blob);
}

TEST_F(HttpClientTest, GetSendsNoBody) {
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto http = client();
  // A std::nullopt body differs from an empty one: no Content-Length header is sent at all.
  auto response = http.send({"GET", server.base_url() + "/api/join-policy", {}, std::nullopt});
  ASSERT_TRUE(response.has_value());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.header("content-length"));
  EXPECT_EQ(request.body, "");
}

TEST_F(HttpClientTest, RedirectIsHandedBackNotFollowed) {
  // A second reply is queued so that following the redirect would succeed; the single recorded
  // request shows that it was never fetched.
  server.enqueue(ScriptedReply::redirect(302, "Found", server.base_url() + "/elsewhere"));
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto http = client();
  auto response = http.send(post("/events"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(response->header("location"), server.base_url() + "/elsewhere");
  EXPECT_EQ(response->read_body(), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Each body is read in full before the next send, so all three exchanges share the one accepted
// connection.
TEST_F(HttpClientTest, OneClientReusesItsConnection) {
  auto http = client();
  for (int i = 0; i < 3; ++i) {
    server.enqueue(ScriptedReply::json(200, "OK", "{}"));
    auto response = http.send(post("/events"));
    ASSERT_TRUE(response.has_value());
    ASSERT_TRUE(response->read_body().has_value());
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(HttpClientTest, ServerClosingAfterReplyMeansANewConnectionNextTime) {
  auto http = client();
  ScriptedReply closing = ScriptedReply::json(200, "OK", "{}");
  // keep_alive = false makes the server close after this reply, so the client has to open a second
  // connection for the next request.
  closing.keep_alive = false;
  server.enqueue(closing);
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  for (int i = 0; i < 2; ++i) {
    auto response = http.send(post("/events"));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    ASSERT_TRUE(response->read_body().has_value());
  }
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(HttpClientTest, RequestLostOnAReusedConnectionIsNeverSentAgain) {
  // The relay answers the first request on a kept-alive connection, reads the second in
  // full on that same connection and closes it without a word. The relay may have acted
  // on it: a second copy must not follow.
  const std::vector<HttpRequest> second_requests = {
      {"POST", "/api/invites/claim", {{"authorization", "Nostr token"}}, R"({"code":"A"})"},
      {"PUT", "/upload", {}, std::string(1024 * 1024, 'u')},
      {"GET", "/api/join-policy", {}, std::nullopt},
  };
  // Each method gets its own relay with the same three scripted replies. If the client re-sent the
  // lost request, that copy would consume the third reply.
  for (HttpRequest second : second_requests) {
    SCOPED_TRACE(second.method);
    FakeHttpServer relay;
    relay.enqueue(ScriptedReply::json(200, "OK", R"({"receipt":"r"})"));
    relay.enqueue(ScriptedReply::dropped());
    relay.enqueue(ScriptedReply::json(200, "OK", "\"second copy\""));
    auto http = client();
    auto first = http.send({"POST", relay.base_url() + "/api/invites/accept-policy", {}, "{}"});
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_TRUE(first->read_body().has_value());

    // The scripted URLs hold only a path; the relay's base URL is added here. The copy on the next
    // line keeps the URL for the check after the move.
    second.url = relay.base_url() + second.url;
    const std::string url = second.url;
    auto lost = http.send(std::move(second));
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().display(), "error sending request for url (" + url + ")");
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Connection 0 is the first one accepted, the one the earlier request used.
    EXPECT_EQ(requests[1].connection, 0u);  // it did go out on the reused connection

    // The client stays usable.
    auto next = http.send({"POST", relay.base_url() + "/next", {}, "{}"});
    ASSERT_TRUE(next.has_value()) << next.error().display();
    // Receiving the third scripted reply here shows that no duplicate of the lost request took it
    // first.
    EXPECT_EQ(next->read_body(), "\"second copy\"");
  }
}

TEST_F(HttpClientTest, ReplyBodiesStopAtTheirBound) {
  // With a bound of 1000 bytes, a body of exactly 1000 is read in full and 1001 already fails.
  auto http = client({.max_body_bytes = 1000});
  const std::string url = server.base_url() + "/events";
  server.enqueue(ScriptedReply::json(200, "OK", std::string(1000, 'a')));
  auto full = http.send(post("/events"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->read_body(), std::string(1000, 'a'));

  // The bound also covers bodies with no end and bodies on error statuses. The status still
  // arrives because the head comes before the body.
  for (const ScriptedReply& reply :
       {ScriptedReply::json(200, "OK", std::string(1001, 'a')), ScriptedReply::endless_body(200, "OK"),
        ScriptedReply::endless_body(500, "Internal Server Error")}) {
    server.enqueue(reply);
    auto response = http.send(post("/events"));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status(), reply.status);
    auto body = response->read_body();
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind(), HttpError::Kind::BodyPastBound);
    EXPECT_EQ(body.error().display(), "request or response body error for url (" + url + ")");
  }

  // A body that breaks off inside the bound is no bound failure.
  ScriptedReply cut = ScriptedReply::json(500, "Internal Server Error", std::string(900, 'a'));
  // MidBody makes the server stop after part of the 900 bytes. The failure is a plain Body error,
  // because the bound of 1000 was never passed.
  cut.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(cut);
  auto broken = http.send(post("/events"));
  ASSERT_TRUE(broken.has_value()) << broken.error().display();
  const auto broken_body = broken->read_body();
  ASSERT_FALSE(broken_body.has_value());
  EXPECT_EQ(broken_body.error().kind(), HttpError::Kind::Body);

  // An endless body left unread does not disturb the next request.
  server.enqueue(ScriptedReply::endless_body(404, "Not Found"));
  server.enqueue(ScriptedReply::json(200, "OK", "[2]"));
  {
    auto unread = http.send(post("/events"));
    ASSERT_TRUE(unread.has_value());
    EXPECT_EQ(unread->status(), 404);
  }
  auto next = http.send(post("/events"));
  ASSERT_TRUE(next.has_value()) << next.error().display();
  EXPECT_EQ(next->read_body(), "[2]");
}

// Two failing replies are queued. The first response's body is never read, and reading the second
// one's body reports the failure.
TEST_F(HttpClientTest, StatusIsKnownBeforeTheBodyIsRead) {
  // The body never completes; only a reader of the body notices.
  ScriptedReply broken = ScriptedReply::json(404, "Not Found", R"({"error":"missing, and a long explanation"})");
  broken.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(broken);
  server.enqueue(broken);
  server.enqueue(ScriptedReply::json(200, "OK", "[1]"));
  auto http = client();
  {
    auto response = http.send(post("/upload"));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status(), 404);
    // Status and is_success come from the head alone, so no body error shows up here.
    EXPECT_FALSE(response->is_success());
  }
  auto response = http.send(post("/upload"));
  ASSERT_TRUE(response.has_value());
  auto body = response->read_body();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().display(), "request or response body error for url (" + server.base_url() + "/upload)");

  // The client is still usable afterwards.
  auto next = http.send(post("/upload"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->read_body(), "[1]");
}

TEST_F(HttpClientTest, AbandonedResponseDoesNotDisturbTheNextRequest) {
  auto http = client();
  // A 200000-byte body that is left unread when the next request goes out.
  server.enqueue(ScriptedReply::json(500, "Internal Server Error", std::string(200000, 'x')));
  server.enqueue(ScriptedReply::json(200, "OK", "\"second\""));
  auto first = http.send(post("/a"));
  ASSERT_TRUE(first.has_value());
  // A new request while the first body is unread abandons it.
  auto second = http.send(post("/b"));
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->status(), 200);
  EXPECT_EQ(second->read_body(), "\"second\"");
  // Once abandoned, the first response's body can no longer be read.
  EXPECT_FALSE(first->read_body().has_value());
}

TEST_F(HttpClientTest, ResponseOutlivesItsClient) {
  // The response is moved out of the block where its client lives, then its 300000-byte body is
  // read after the client is destroyed.
  server.enqueue(ScriptedReply::json(200, "OK", std::string(300000, 'b')));
  std::optional<HttpResponse> response;
  {
    auto http = client();
    auto sent = http.send(post("/a"));
    ASSERT_TRUE(sent.has_value()) << sent.error().display();
    response.emplace(std::move(*sent));
  }
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->read_body(), std::string(300000, 'b'));
}

TEST_F(HttpClientTest, ReasonAsSentIsKeptAndAbsentReasonIsEmpty) {
  // A default ScriptedReply with only status and reason set; the reason is handed back unchanged
  // rather than replaced by a standard phrase.
  ScriptedReply teapot;
  teapot.status = 418;
  teapot.reason = "Short And Stout";
  server.enqueue(teapot);
  ScriptedReply bare;
  // A raw status line with no reason phrase parses as status 409 with an empty reason.
  bare.raw = "HTTP/1.1 409\r\nContent-Length: 0\r\n\r\n";
  server.enqueue(bare);
  auto http = client();
  auto first = http.send(post("/x"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->reason(), "Short And Stout");
  ASSERT_TRUE(first->read_body().has_value());
  auto second = http.send(post("/x"));
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->status(), 409);
  EXPECT_EQ(second->reason(), "");
}

TEST_F(HttpClientTest, HeaderValuesWithControlCharactersNeverReachTheWire) {
  auto http = client();
  // Every control byte except tab is refused, including CR, LF, NUL, 0x01, 0x1f, 0x7f and vertical
  // tab. Each refusal is a builder error that names no URL.
  const std::vector<std::string> bad_values = {
      "a\r\nx-injected: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\x01", "a\x1f", "a\x7f", "\x0b",
  };
  for (const auto& value : bad_values) {
    auto response = http.send(post("/events", {{"x-auth-tag", value}}));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().display(), "builder error");
  }
  // Header names with a space, a colon, nothing at all or CRLF are refused the same way.
  for (const auto& name : {"bad name", "bad:name", "", "x\r\ny"}) {
    auto response = http.send(post("/events", {{name, "v"}}));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().display(), "builder error");
  }
  // Checks happen before any connect: the server never accepts a connection.
  EXPECT_EQ(server.connections_accepted(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, HeaderValueCheck) {
  EXPECT_TRUE(is_valid_header_value(""));
  // Tab, space, printable ASCII and bytes 0x80 and 0xff are all allowed.
  EXPECT_TRUE(is_valid_header_value("a\tb c ~ \x80\xff"));
  for (int byte = 0; byte < 32; ++byte) {
    // Of the bytes 0 to 31, only 9 (tab) is accepted.
    EXPECT_EQ(is_valid_header_value(std::string(1, static_cast<char>(byte))), byte == '\t') << byte;
  }
  EXPECT_FALSE(is_valid_header_value("\x7f"));
}

TEST_F(HttpClientTest, UrlsTheClientRefuses) {
  auto http = client();
  // URLs that do not parse give a builder error with no URL, since there is none to show.
  for (const auto& url : {"not a url", "http://", "http://exa mple.com/events", "http://[::1/events"}) {
    auto response = http.send({"POST", url, {}, "{}"});
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().display(), "builder error") << url;
  }
  // The ftp URL parses but its scheme is refused, so the error names it.
  auto response = http.send({"POST", "ftp://127.0.0.1/events", {}, "{}"});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "builder error for url (ftp://127.0.0.1/events)");
}

TEST_F(HttpClientTest, SendFailuresNameTheUrl) {
  auto http = client();
  // A connection closed without a reply and a refused connect both count as send errors naming the
  // URL.
  server.enqueue(ScriptedReply::dropped());
  auto dropped = http.send(post("/events"));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().display(), "error sending request for url (" + server.base_url() + "/events)");

  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/events";
  auto refused = http.send({"POST", refused_url, {}, "{}"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "error sending request for url (" + refused_url + ")");
}

TEST_F(HttpClientTest, HttpsToAServerWithoutTlsIsASendFailure) {
  // The plain server never answers the TLS hello: the connect limit ends the handshake.
  auto http = client({.connect_timeout = 300ms, .request_timeout = 5s});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/events";
  auto response = http.send({"POST", url, {}, "{}"});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "error sending request for url (" + url + ")");
  // No request was recorded, because the handshake never finished.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TheUrlIsWrittenInItsSerialisedForm) {
  server.enqueue(ScriptedReply::dropped());
  auto http = client();
  // An upper-case scheme and the dot segment in /a/../events are normalised. The error and the
  // request target both use /events, with the scheme in lower case.
  auto response = http.send({"POST", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a/../events", {}, "{}"});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "error sending request for url (" + server.base_url() + "/events)");
  EXPECT_EQ(server.requests().at(0).target, "/events");
}

TEST_F(HttpClientTest, OverallLimitCoversTheWaitForTheHeadAndTheBody) {
  // The 300 ms overall limit is shorter than the reply's 5 s delay, so the send fails while
  // waiting for the head.
  auto http = client({.connect_timeout = 1s, .request_timeout = 300ms});
  ScriptedReply slow = ScriptedReply::json(200, "OK", "{}");
  slow.delay = 5s;
  server.enqueue(slow);
  auto response = http.send(post("/events"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "error sending request for url (" + server.base_url() + "/events)");

  // Head in time, body never finishing: the limit ends the body read.
  ScriptedReply stalled;
  // The head promises 100 bytes, but only 11 follow, so the body read runs into the overall limit.
  stalled.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":";
  server.enqueue(stalled);
  auto head_only = http.send(post("/events"));
  ASSERT_TRUE(head_only.has_value()) << head_only.error().display();
  auto body = head_only->read_body();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().display(), "request or response body error for url (" + server.base_url() + "/events)");
}

TEST_F(HttpClientTest, ProxyFromHttpProxyCarriesTheRequestAndNoProxyBypassesIt) {
  FakeHttpProxy proxy;
  const std::string url = server.base_url() + "/events";
  // HTTP_PROXY, http_proxy and ALL_PROXY each route the request through the proxy. The proxy
  // records the absolute URL it was asked for.
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    ScopedEnvironment scoped;
    scoped.set(variable, proxy.url());
    server.enqueue(ScriptedReply::json(200, "OK", "{}"));
    auto http = client();
    auto response = http.send(post("/events"));
    ASSERT_TRUE(response.has_value()) << variable << ": " << response.error().display();
    EXPECT_EQ(response->read_body(), "{}");
  }
  EXPECT_THAT(proxy.targets(), ElementsAre(url, url, url));
  // The server saw the forwarded requests in origin form.
  EXPECT_EQ(server.requests().at(0).target, "/events");

  for (const char* no_proxy_variable : {"NO_PROXY", "no_proxy"}) {
    ScopedEnvironment scoped;
    scoped.set("HTTP_PROXY", proxy.url());
    scoped.set(no_proxy_variable, "localhost,127.0.0.1");
    server.enqueue(ScriptedReply::json(200, "OK", "{}"));
    auto http = client();
    auto response = http.send(post("/events"));
    ASSERT_TRUE(response.has_value()) << response.error().display();
  }
  // 3 proxied requests plus 2 direct ones gives 5 at the server, while the proxy saw only the
  // first 3.
  EXPECT_EQ(proxy.targets().size(), 3u);
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(HttpClientTest, HttpsProxyVariableIsNotUsedForHttp) {
  FakeHttpProxy proxy;
  ScopedEnvironment scoped;
  // HTTPS_PROXY applies only to https URLs, so this http request goes direct.
  scoped.set("HTTPS_PROXY", proxy.url());
  server.enqueue(ScriptedReply::json(200, "OK", "{}"));
  auto http = client();
  auto response = http.send(post("/events"));
  ASSERT_TRUE(response.has_value());
  EXPECT_TRUE(proxy.targets().empty());
}

TEST(ProxyFromEnvironment, PicksByScheme) {
  ScopedEnvironment scoped;
  scoped.clear_proxies();
  // With no proxy variables set, no proxy is chosen.
  EXPECT_EQ(proxy_from_environment("http").proxy, "");
  scoped.set("ALL_PROXY", "http://all:1");
  scoped.set("HTTPS_PROXY", "http://secure:2");
  scoped.set("HTTP_PROXY", "http://upper:3");
  scoped.set("NO_PROXY", ".example.com");
  // For http, HTTP_PROXY is chosen over ALL_PROXY; https picks HTTPS_PROXY; NO_PROXY is handed
  // back as set.
  EXPECT_EQ(proxy_from_environment("http").proxy, "http://upper:3");
  EXPECT_EQ(proxy_from_environment("https").proxy, "http://secure:2");
  EXPECT_EQ(proxy_from_environment("http").no_proxy, ".example.com");
  scoped.set("http_proxy", "http://lower:4");
  // When both are set, lower-case http_proxy is chosen over HTTP_PROXY.
  EXPECT_EQ(proxy_from_environment("http").proxy, "http://lower:4");
  scoped.unset("http_proxy");
  // Under CGI, HTTP_PROXY may come from a request header: never trusted there.
  scoped.set("REQUEST_METHOD", "GET");
  // With REQUEST_METHOD set, HTTP_PROXY is skipped and the choice falls back to ALL_PROXY.
  EXPECT_EQ(proxy_from_environment("http").proxy, "http://all:1");
  scoped.set("HTTP_PROXY", "");
  scoped.unset("REQUEST_METHOD");
  // An empty HTTP_PROXY counts as unset, so ALL_PROXY is used again.
  EXPECT_EQ(proxy_from_environment("http").proxy, "http://all:1");
}

TEST(StatusDisplay, StandardPhrasesOrUnknown) {
  // Codes with a standard phrase show it; codes without one, such as 299, 499 and 599, show
  // <unknown status code>.
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {201, "201 Created"},
      {302, "302 Found"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {299, "299 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {429, "429 Too Many Requests"},
      {599, "599 <unknown status code>"},
      {503, "503 Service Unavailable"},
      {308, "308 Permanent Redirect"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(url::http_status_display(code), text);
}

TEST(HttpErrorDisplay, KindsWithAndWithoutUrl) {
  // Builder errors without a URL leave off the "for url" part. Body and BodyPastBound share one
  // text, so callers that need to tell them apart must use kind().
  EXPECT_EQ(HttpError(HttpError::Kind::Builder, std::nullopt).display(), "builder error");
  EXPECT_EQ(HttpError(HttpError::Kind::Request, "http://h/events").display(),
            "error sending request for url (http://h/events)");
  for (const auto kind : {HttpError::Kind::Body, HttpError::Kind::BodyPastBound}) {
    EXPECT_EQ(HttpError(kind, "http://h/x").display(), "request or response body error for url (http://h/x)");
  }
  EXPECT_EQ(HttpError(HttpError::Kind::Decode, "http://h/upload").display(),
            "error decoding response body for url (http://h/upload)");
}

}  // namespace
}  // namespace quarn
