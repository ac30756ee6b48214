// The parts of the URL API that the tool relies on beyond the WPT tables:
// error texts, absent versus empty components, origins and the path setter.

#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

// base may be nullptr, meaning the input is parsed with no base. message is the exact text of
// error().message().
struct ErrorCase {
  const char* input;
  const char* base;
  const char* message;
};

TEST(UrlErrors, FailuresNameTheReason) {
  const ErrorCase cases[] = {
      {"wss://", nullptr, "empty host"},
      {"wss://:443/", nullptr, "empty host"},
      {"https://user@/", nullptr, "empty host"},
      {"ws://relay.example:99999", nullptr, "invalid port number"},
      {"ws://relay.example:80a/", nullptr, "invalid port number"},
      {"ws://re lay.example/", nullptr, "invalid domain character"},
      {"ws://relay%25.example/", nullptr, "invalid domain character"},
      {"sc://a^b/", nullptr, "invalid domain character"},
      {"ws://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"ws://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"ws://0x100000000/", nullptr, "invalid IPv4 address"},
      {"ws://[::1/", nullptr, "invalid IPv6 address"},
      {"ws://[1:2:3]/", nullptr, "invalid IPv6 address"},
      {"ws://[::1.2.3]/", nullptr, "invalid IPv6 address"},
      {"https://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
      {"https://a\xEF\xBF\xBD.example/", nullptr, "invalid international domain name"},
      // A label may not begin with a combining mark, trailing hyphen or not.
      {"https://\xCC\x81"
       "a-/",
       nullptr, "invalid international domain name"},
      {"https://x.\xEA\xA3\xAA-/", nullptr, "invalid international domain name"},
      // Soft hyphens are ignored, which leaves nothing.
      {"https://\xC2\xAD\xC2\xAD/", nullptr, "empty host"},
      {"relay.example.com", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "mailto:someone@example.com", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<url::Url> base;
    // The base is parsed first and passed by pointer. With no base, relative input reaches the
    // "relative URL without a base" path.
    if (c.base) base = url::parse(c.base).value();
    auto result = url::parse(c.input, base ? &*base : nullptr);
    // The streamed message is only evaluated when the assertion fails, which is when result holds
    // a URL, so result->href() is valid there.
    ASSERT_FALSE(result.has_value()) << result->href();
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(UrlComponents, RelayUrlIsNormalised) {
  // Surrounding spaces are stripped, and the scheme and host are lowercased. The default port 443
  // is dropped, so port() is empty while port_or_default() still gives 443, and the empty path
  // becomes "/".
  auto u = url::parse("  WSS://Relay.Example.COM:443  ").value();
  EXPECT_EQ(u.href(), "wss://relay.example.com/");
  EXPECT_EQ(u.scheme(), "wss");
  EXPECT_EQ(u.host_kind(), url::HostKind::Domain);
  EXPECT_FALSE(u.port().has_value());
  EXPECT_EQ(u.port_or_default(), 443);
  EXPECT_EQ(u.pathname(), "/");

  auto v6 = url::parse("ws://[0:0::1]:7000/path?q=1#f").value();
  // The zero groups compress to "::". hostname() keeps the brackets, and host() adds the
  // non-default port.
  EXPECT_EQ(v6.hostname(), "[::1]");
  EXPECT_EQ(v6.host(), "[::1]:7000");
  EXPECT_EQ(v6.host_kind(), url::HostKind::Ipv6);
  EXPECT_EQ(v6.port(), 7000);
  EXPECT_EQ(v6.pathname(), "/path");
  EXPECT_EQ(v6.search(), "?q=1");
  EXPECT_EQ(v6.hash(), "#f");

  auto v4 = url::parse("http://0x7f.1/").value();
  // 0x7f is read as hex 127, and the final part 1 fills the remaining three bytes as 0.0.1, giving
  // 127.0.0.1.
  EXPECT_EQ(v4.hostname(), "127.0.0.1");
  EXPECT_EQ(v4.host_kind(), url::HostKind::Ipv4);

  auto idn = url::parse(
                 "https://B\xC3\xBC"
                 "cher.example/")
                 .value();
  // The mixed-case non-ASCII label is lowercased and converted to its xn-- form.
  EXPECT_EQ(idn.hostname(), "xn--bcher-kva.example");
}

TEST(UrlHosts, InternationalNamesHaveNoLengthLimit) {
  std::string label;
  // 250 two-byte characters make a 500-byte label. The expected xn-- label is 7 + 249 = 256
  // characters, far beyond a 63-octet DNS label, and parse must still succeed.
  for (int i = 0; i < 250; ++i) label += "\xC3\xA9";
  EXPECT_EQ(url::parse("https://" + label + "/").value().hostname(), "xn--9ca" + std::string(249, 'a'));

  // The ASCII form is well over twice as long as the UTF-8 input.
  std::string name, ascii;
  // The input is 100 × 3 bytes + "x" = 301 bytes, and the expected hostname is 100 × 8 + 1 = 801
  // characters.
  for (int i = 0; i < 100; ++i) {
    name += "\xC3\xA0.";
    ascii += "xn--0ca.";
  }
  EXPECT_EQ(url::parse("https://" + name + "x/").value().hostname(), ascii + "x");
}

TEST(UrlComponents, EmptyQueryAndFragmentDifferFromAbsentOnes) {
  auto plain = url::parse("https://relay.example/").value();
  EXPECT_FALSE(plain.query().has_value());
  EXPECT_FALSE(plain.fragment().has_value());

  // "?#" gives a present but empty query and fragment. search() and hash() return "" for both
  // empty and absent, so only query(), fragment() and href() tell them apart.
  auto marks = url::parse("https://relay.example/?#").value();
  ASSERT_TRUE(marks.query().has_value());
  ASSERT_TRUE(marks.fragment().has_value());
  EXPECT_EQ(*marks.query(), "");
  EXPECT_EQ(*marks.fragment(), "");
  EXPECT_EQ(marks.search(), "");
  EXPECT_EQ(marks.hash(), "");
  EXPECT_EQ(marks.href(), "https://relay.example/?#");
}

TEST(UrlComponents, Credentials) {
  auto both = url::parse("https://user:pw@relay.example/").value();
  EXPECT_EQ(both.username(), "user");
  EXPECT_EQ(both.password(), "pw");

  auto name_only = url::parse("https://user@relay.example/").value();
  EXPECT_EQ(name_only.username(), "user");
  // Without a ":" the password is simply empty.
  EXPECT_EQ(name_only.password(), "");

  auto empty = url::parse("https://:@relay.example/").value();
  EXPECT_EQ(empty.username(), "");
  EXPECT_EQ(empty.password(), "");
  // An empty username and password are dropped from href, together with the "@".
  EXPECT_EQ(empty.href(), "https://relay.example/");
}

TEST(UrlComponents, IllFormedUtf8BecomesReplacementCharacter) {
  // The lone 0xFF byte and the truncated lead byte each become U+FFFD, which is then
  // percent-encoded as its three UTF-8 bytes.
  auto u = url::parse("https://relay.example/\xFF?\xC3").value();
  EXPECT_EQ(u.pathname(), "/%EF%BF%BD");
  EXPECT_EQ(u.search(), "?%EF%BF%BD");
}

TEST(UrlDefaults, DefaultPorts) {
  EXPECT_EQ(url::default_port("http"), 80);
  EXPECT_EQ(url::default_port("ws"), 80);
  EXPECT_EQ(url::default_port("https"), 443);
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_FALSE(url::default_port("file").has_value());
  // The scheme lookup is case-sensitive: "HTTP" has no default.
  EXPECT_FALSE(url::default_port("HTTP").has_value());
  // An unknown scheme with no explicit port has no port at all.
  EXPECT_FALSE(url::parse("foo://h/").value().port_or_default().has_value());
}

TEST(UrlOrigin, TupleOriginsCompareSchemeHostAndPort) {
  auto base = url::parse("https://Relay.Example.com/base").value().origin();
  EXPECT_FALSE(base.opaque);
  EXPECT_EQ(base.serialization(), "https://relay.example.com");

  // Same origin here means an equal scheme, host and effective port after normalisation. An
  // explicit :443 equals no port, and credentials, path, query and fragment are ignored. The blob:
  // URL takes the origin of the URL inside it.
  const std::pair<const char*, bool> cases[] = {
      {"https://relay.example.com:443/blob/abc?x#y", true},
      {"https://user:pw@RELAY.example.com/other", true},
      {"https://relay.example.com:8443/blob", false},
      {"http://relay.example.com/blob", false},
      {"ftp://relay.example.com/blob", false},
      {"https://other.example.com/blob", false},
      {"blob:https://relay.example.com/uuid", true},
  };
  for (const auto& [input, same] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(url::parse(input).value().origin().same_origin(base), same);
  }

  auto port = url::parse("http://relay.example.com:8080/").value().origin();
  // A non-default port is kept in the origin and appears in its serialization.
  EXPECT_EQ(port.port, 8080);
  EXPECT_EQ(port.serialization(), "http://relay.example.com:8080");
}

TEST(UrlOrigin, OtherSchemesHaveOpaqueOrigins) {
  for (const char* input : {"file:///tmp/x", "data:text/plain,x", "foo://relay.example.com/"}) {
    SCOPED_TRACE(input);
    auto origin = url::parse(input).value().origin();
    EXPECT_TRUE(origin.opaque);
    EXPECT_EQ(origin.serialization(), "null");
    // An opaque origin is not the same origin even as itself.
    EXPECT_FALSE(origin.same_origin(origin));
  }
}

TEST(UrlSetPathname, ReplacesThePath) {
  auto u = url::parse("https://Relay.Example.com:443/base//?").value();
  // The path "/base//" is replaced by "/base". The empty query "?" survives, and the default port
  // stays dropped.
  u.set_pathname("/base");
  EXPECT_EQ(u.href(), "https://relay.example.com/base?");

  auto root = url::parse("https://relay.example.com:8443/").value();
  // On a special scheme an empty pathname still serialises as "/".
  root.set_pathname("");
  EXPECT_EQ(root.pathname(), "/");
  EXPECT_EQ(root.href(), "https://relay.example.com:8443/");

  auto encoded = url::parse("https://relay.example.com/").value();
  // Here "?" and "#" are percent-encoded instead of starting a query or fragment, and the space is
  // encoded. "./x/.." collapses, so "d/./x/../e" becomes "d/e", and the backslash acts as "/" on a
  // special scheme.
  encoded.set_pathname("a b?c#d/./x/../e\\f");
  EXPECT_EQ(encoded.pathname(), "/a%20b%3Fc%23d/e/f");
  EXPECT_FALSE(encoded.query().has_value());
  EXPECT_FALSE(encoded.fragment().has_value());

  auto other = url::parse("foo://host/a").value();
  // For the non-special scheme foo, an empty pathname leaves no path, so href ends at the host.
  other.set_pathname("");
  EXPECT_EQ(other.href(), "foo://host");

  auto opaque = url::parse("mailto:someone@example.com").value();
  // A URL whose path is opaque ignores the setter and is left unchanged.
  opaque.set_pathname("/x");
  EXPECT_EQ(opaque.href(), "mailto:someone@example.com");
}

}  // namespace
