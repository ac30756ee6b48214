// The web-platform-tests URL suites, case by case.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mini_json.hpp"
#include "url/url.hpp"

namespace {

using url_test::Json;

// Cases where libidn2 (2.3.x) cannot give the UTS #46 answer that URL hosts
// use. Keyed by input; the value says why.
const std::map<std::string, std::string>& idna_exceptions() {
  static const std::map<std::string, std::string> exceptions = {
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "libidn2 will not encode a label longer than 63 characters; URL hosts skip the DNS length check"},
      {"look\u180eout.net", "libidn2's mapping table predates U+180E being ignored; it rejects the label"},
      {"look\u206bout.net", "libidn2's mapping table predates U+206B being ignored; it rejects the label"},
      {"\u04c0.com", "libidn2 rejects U+04C0, which current UTS #46 maps to U+04CF"},
      {"\U0002f868.com", "libidn2 rejects U+2F868, which current UTS #46 maps to U+36FC"},
      {"\u2183.com", "libidn2 rejects U+2183, which current UTS #46 maps to U+2184"},
  };
  return exceptions;
}

struct UrlCase {
  std::size_t index;
  std::string input;
  std::optional<std::string> base;
  Json expected;
};

std::vector<UrlCase> url_cases() {
  std::vector<UrlCase> cases;
  Json data = url_test::load_test_json("urltestdata.json");
  for (const Json& entry : data.items) {
    if (!entry.is_object()) continue;  // comments
    UrlCase c{cases.size(), entry.find("input")->text, std::nullopt, entry};
    if (const Json* base = entry.find("base"); base && base->is_string()) c.base = base->text;
    cases.push_back(std::move(c));
  }
  return cases;
}

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.input; }

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, MatchesExpectation) {
  const UrlCase& c = GetParam();
  SCOPED_TRACE("input: " + c.input + (c.base ? "  base: " + *c.base : std::string()));
  if (auto it = idna_exceptions().find(c.input); it != idna_exceptions().end()) GTEST_SKIP() << it->second;

  std::optional<url::Url> base;
  if (c.base) {
    auto parsed_base = url::parse(*c.base);
    ASSERT_TRUE(parsed_base.has_value()) << "base does not parse";
    base = std::move(*parsed_base);
  }
  auto result = url::parse(c.input, base ? &*base : nullptr);

  if (const Json* failure = c.expected.find("failure"); failure && failure->boolean) {
    EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
    return;
  }
  ASSERT_TRUE(result.has_value()) << "failed with " << result.error().message();
  const url::Url& u = *result;
  auto expect = [&](const char* key, const std::string& actual) {
    if (const Json* e = c.expected.find(key)) {
      EXPECT_EQ(actual, e->text) << key;
    }
  };
  expect("href", u.href());
  expect("protocol", std::string(u.scheme()) + ":");
  expect("username", std::string(u.username()));
  expect("password", std::string(u.password()));
  expect("host", u.host());
  expect("hostname", std::string(u.hostname()));
  expect("port", u.port() ? std::to_string(*u.port()) : std::string());
  expect("pathname", u.pathname());
  expect("search", u.search());
  expect("hash", u.hash());
  expect("origin", u.origin().serialization());

  // The serialisation is a fixed point of the parser.
  auto again = url::parse(u.href());
  ASSERT_TRUE(again.has_value()) << "reparse failed with " << again.error().message();
  EXPECT_EQ(again->href(), u.href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(url_cases()),
                         [](const ::testing::TestParamInfo<UrlCase>& info) {
                           return "case" + std::to_string(info.param.index);
                         });

struct AsciiCase {
  std::size_t index;
  std::string input;
  std::optional<std::string> output;
};

std::vector<AsciiCase> ascii_cases() {
  std::vector<AsciiCase> cases;
  Json data = url_test::load_test_json("toascii.json");
  for (const Json& entry : data.items) {
    if (!entry.is_object()) continue;
    AsciiCase c{cases.size(), entry.find("input")->text, std::nullopt};
    if (const Json* out = entry.find("output"); out && out->is_string()) c.output = out->text;
    cases.push_back(std::move(c));
  }
  return cases;
}

void PrintTo(const AsciiCase& c, std::ostream* os) { *os << c.input; }

class ToAscii : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(ToAscii, HostOfHttpsUrl) {
  const AsciiCase& c = GetParam();
  SCOPED_TRACE("input: " + c.input);
  if (auto it = idna_exceptions().find(c.input); it != idna_exceptions().end()) GTEST_SKIP() << it->second;

  auto result = url::parse("https://" + c.input + "/x");
  if (!c.output) {
    EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
    return;
  }
  ASSERT_TRUE(result.has_value()) << "failed with " << result.error().message();
  EXPECT_EQ(result->host(), *c.output);
  EXPECT_EQ(result->hostname(), *c.output);
  EXPECT_EQ(result->pathname(), "/x");
  EXPECT_EQ(result->href(), "https://" + *c.output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, ::testing::ValuesIn(ascii_cases()),
                         [](const ::testing::TestParamInfo<AsciiCase>& info) {
                           return "case" + std::to_string(info.param.index);
                         });

}  // namespace
