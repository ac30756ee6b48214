// The web-platform-tests URL suites, case by case.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mini_json.hpp"
#include "url/url.hpp"

namespace {

using quarn::test::Json;

// Cases whose UTS #46 mapping is newer than the tables of ICU 72 (Unicode 15.0),
// the ICU that Debian 12 ships: ICU 72 disallows the code point named, which the
// newer tables map, ignore or have since assigned. Keyed by input.
const std::string* newer_table_case(const std::string& input) {
  // Built once, on the first call, and matched on exact input bytes. An input not in the map
  // returns nullptr and the case runs normally. Each value is the reason printed when the case is
  // skipped.
  static const std::map<std::string, std::string> exceptions = {
      {"\uf951\U0002f868\U0002f874\U0002f91f\U0002f95f\U0002f9bf",
       "U+2F868 maps to U+36FC; U+2F874 maps to U+5F53; U+2F91F maps to U+243AB; U+2F95F maps to U+7AEE; U+2F9BF maps "
       "to U+45D7"},
      {"=\u0338\u1899>\u0338.\u1109\u1169\u11be-\u1874\u10a0", "U+10A0 maps to U+2D00"},
      {"\u2260\u1899\u226f.\uc1a3-\u1874\u10a0", "U+10A0 maps to U+2D00"},
      {"\U0001e925\U000e016e\uff0e\u1844\u10ae", "U+10AE maps to U+2D0E"},
      {"\U0001e925\U000e016e.\u1844\u10ae", "U+10AE maps to U+2D0E"},
      {"\U0001e903\U000e016e.\u1844\u10ae", "U+10AE maps to U+2D0E"},
      {"\U0001e903.\u1844\u10ae", "U+10AE maps to U+2D0E"},
      {"\U0001e903\U000e016e\uff0e\u1844\u10ae", "U+10AE maps to U+2D0E"},
      {"\U0001e925.\u1844\u10ae", "U+10AE maps to U+2D0E"},
      {"\u00df\uff61\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"\u00df\u3002\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"SS\u3002\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"Ss\u3002\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"SS.\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"Ss.\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"SS\uff61\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"Ss\uff61\U000102f3\u10ac\u0fb8", "U+10AC maps to U+2D0C"},
      {"\u10ba\U000102f8\U000e0104\u3002\U0001d7dd\ud7f6\u103a", "U+10BA maps to U+2D1A"},
      {"\u10ba\U000102f8\U000e0104\u30025\ud7f6\u103a", "U+10BA maps to U+2D1A"},
      {"\u10ba\U000102f8.5\ud7f6\u103a", "U+10BA maps to U+2D1A"},
      {"\ua846\u3002\u2183\u0fb5\ub1ae-", "U+2183 maps to U+2184"},
      {"\ua846\u3002\u2183\u0fb5\u1102\u116a\u11c1-", "U+2183 maps to U+2184"},
      {"\u2132\u17d2.=\u0338", "U+2132 maps to U+214E"},
      {"\u2132\u17d2.\u2260", "U+2132 maps to U+214E"},
      {"\ua9d0\u04c0\u1baa\u08f6\uff0e\ub235", "U+04C0 maps to U+04CF"},
      {"\ua9d0\u04c0\u1baa\u08f6\uff0e\u1102\u116f\u11bc", "U+04C0 maps to U+04CF"},
      {"\ua9d0\u04c0\u1baa\u08f6.\ub235", "U+04C0 maps to U+04CF"},
      {"\ua9d0\u04c0\u1baa\u08f6.\u1102\u116f\u11bc", "U+04C0 maps to U+04CF"},
      {"\u3002\u3002\u10a3\u226f", "U+10A3 maps to U+2D03"},
      {"\u3002\u3002\u10a3>\u0338", "U+10A3 maps to U+2D03"},
      {"\u06b9\uff0e\u1873\u115f", "U+115F is ignored"},
      {"\u06b9.\u1873\u115f", "U+115F is ignored"},
      {"SS\uaaf6\u18a5.\u22b6\u10c1\u10b6", "U+10C1 maps to U+2D21; U+10B6 maps to U+2D16"},
      {"Ss\uaaf6\u18a5.\u22b6\u10c1\u2d16", "U+10C1 maps to U+2D21"},
      {"\u10ba.\u03a3", "U+10BA maps to U+2D1A"},
      {"\u10ba.\u03c2", "U+10BA maps to U+2D1A"},
      {"\u10ba.\u03c3", "U+10BA maps to U+2D1A"},
      {"\u10a1\u755d.<\u0338", "U+10A1 maps to U+2D01"},
      {"\u10a1\u755d.\u226e", "U+10A1 maps to U+2D01"},
      {"\U0001f57c\uff0e\uffa0", "U+FFA0 is ignored"},
      {"\U0001f57c.\u1160", "U+1160 is ignored"},
      {"\u03c2\u10c5\u3002\u075a", "U+10C5 maps to U+2D25"},
      {"\u03a3\u10c5\u3002\u075a", "U+10C5 maps to U+2D25"},
      {"\u03a3\u10c5.\u075a", "U+10C5 maps to U+2D25"},
      {"\U00010a57.\u10a9\u10b5", "U+10A9 maps to U+2D09; U+10B5 maps to U+2D15"},
      {"\U00010a57.\u10a9\u2d15", "U+10A9 maps to U+2D09"},
      {"\U0003293120.\u97f3.\ua8661.", "U+32931 is valid (unassigned before)"},
      {"\u10b5\u3002\u06f0\u226e\u00df\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5\u3002\u06f0<\u0338\u00df\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5\u3002\u06f0\u226eSS\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5\u3002\u06f0<\u0338SS\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5\u3002\u06f0\u226eSs\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5\u3002\u06f0<\u0338Ss\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5.\u06f0<\u0338SS\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5.\u06f0\u226eSS\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5.\u06f0\u226eSs\u0745", "U+10B5 maps to U+2D15"},
      {"\u10b5.\u06f0<\u0338Ss\u0745", "U+10B5 maps to U+2D15"},
      {"\U00032b9a9\ua369\u17d3.ss", "U+32B9A is valid (unassigned before)"},
      {"\U00032b9a9\ua369\u17d3.SS", "U+32B9A is valid (unassigned before)"},
      {"\u10b6\u0366.", "U+10B6 maps to U+2D16"},
      {"\u08bb.\u10a3\U0001e012", "U+10A3 maps to U+2D03"},
      {"\u650c\uabed.\u1896-\u10b8", "U+10B8 maps to U+2D18"},
      {"\U0001f0b4\u10ab.\u226e", "U+10AB maps to U+2D0B"},
      {"\U0001f0b4\u10ab.<\u0338", "U+10AB maps to U+2D0B"},
      {"\U0001d175\u30029\U0001e008\u4b3a1.", "U+1D175 is ignored"},
      {"\u17b4.\ucb87-", "U+17B4 is ignored"},
      {"\u17b4.\u110d\u1170\u11ae-", "U+17B4 is ignored"},
      {"\u10c1\u10b16\u0318\u3002\u00df\u1b03", "U+10C1 maps to U+2D21; U+10B1 maps to U+2D11"},
      {"\u10c1\u10b16\u0318\u3002SS\u1b03", "U+10C1 maps to U+2D21; U+10B1 maps to U+2D11"},
      {"\u10c1\u2d116\u0318\u3002Ss\u1b03", "U+10C1 maps to U+2D21"},
      {"\u10c1\u10b16\u0318.SS\u1b03", "U+10C1 maps to U+2D21; U+10B1 maps to U+2D11"},
      {"\u10c1\u2d116\u0318.Ss\u1b03", "U+10C1 maps to U+2D21"},
      {"look\u180eout.net", "U+180E is ignored"},
      {"look\u206bout.net", "U+206B is ignored"},
      {"\u04c0.com", "U+04C0 maps to U+04CF"},
      {"\U0002f868.com", "U+2F868 maps to U+36FC"},
      {"\u2183.com", "U+2183 maps to U+2184"},
  };
  auto it = exceptions.find(input);
  // The pointer refers into the static map, so it stays valid after the call and may be streamed
  // later.
  return it == exceptions.end() ? nullptr : &it->second;
}

// index is the case's position among kept entries and names the test. base is empty when the entry
// has no string base. expected holds the whole JSON entry, read key by key in the test.
struct UrlCase {
  std::size_t index;
  std::string input;
  std::optional<std::string> base;
  Json expected;
};

std::vector<UrlCase> url_cases() {
  std::vector<UrlCase> cases;
  // Runs while gtest collects parameters, before any test runs, so a missing data file aborts the
  // binary inside load_test_json.
  Json data = quarn::test::load_test_json("urltestdata.json");
  for (const Json& entry : data.items) {
    // The suite file mixes plain strings among the case objects; only the objects become cases.
    if (!entry.is_object()) continue;  // comments
    // index is taken from cases.size() before the push, so case numbers count only object entries,
    // starting at 0.
    UrlCase c{cases.size(), entry.find("input")->text, std::nullopt, entry};
    // A JSON null or absent base leaves c.base empty, and the input is then parsed with no base.
    if (const Json* base = entry.find("base"); base && base->is_string()) c.base = base->text;
    cases.push_back(std::move(c));
  }
  return cases;
}

// Without this overload, gtest would print the struct's raw bytes in failure messages and test
// listings.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.input; }

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, MatchesExpectation) {
  const UrlCase& c = GetParam();
  SCOPED_TRACE("input: " + c.input + (c.base ? "  base: " + *c.base : std::string()));
  // Checked before any parsing, so these inputs are reported as skipped with their reason rather
  // than as failures.
  if (const std::string* why = newer_table_case(c.input)) GTEST_SKIP() << "UTS #46 tables newer than ICU 72: " << *why;

  std::optional<url::Url> base;
  if (c.base) {
    auto parsed_base = url::parse(*c.base);
    // An expected base that does not parse stops the case here, separately from the input's own
    // outcome.
    ASSERT_TRUE(parsed_base.has_value()) << "base does not parse";
    base = std::move(*parsed_base);
  }
  auto result = url::parse(c.input, base ? &*base : nullptr);

  // Only "failure": true demands rejection. An absent or false failure member means the input must
  // parse.
  if (const Json* failure = c.expected.find("failure"); failure && failure->boolean) {
    EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
    return;
  }
  // The message is only built when the assertion fails, which is when result holds an error, so
  // error() is valid there.
  ASSERT_TRUE(result.has_value()) << "failed with " << result.error().message();
  const url::Url& u = *result;
  // Compares only the keys the entry actually has, so an entry without "origin", for example,
  // skips that check.
  auto expect = [&](const char* key, const std::string& actual) {
    if (const Json* e = c.expected.find(key)) {
      EXPECT_EQ(actual, e->text) << key;
    }
  };
  expect("href", u.href());
  // The suite's protocol includes the colon, and an absent port is compared as the empty string
  // the suite uses.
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

// Inputs contain arbitrary bytes that gtest cannot use in names, so each case is named by number,
// e.g. Wpt/UrlTestData.MatchesExpectation/case12.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(url_cases()),
                         [](const ::testing::TestParamInfo<UrlCase>& case_info) {
                           return "case" + std::to_string(case_info.param.index);
                         });

// An empty output means the host must be rejected; otherwise output is the exact ASCII host.
struct AsciiCase {
  std::size_t index;
  std::string input;
  std::optional<std::string> output;
};

// Both host suites: toascii.json and IdnaTestV2.json share their format.
std::vector<AsciiCase> ascii_cases(const std::string& file) {
  std::vector<AsciiCase> cases;
  Json data = quarn::test::load_test_json(file);
  for (const Json& entry : data.items) {
    if (!entry.is_object()) continue;
    // An empty host cannot be written into a URL; the suites' own harness skips it too.
    if (entry.find("input")->text.empty()) continue;
    // Numbering uses cases.size(), so it skips non-objects and empty inputs and stays dense from
    // 0.
    AsciiCase c{cases.size(), entry.find("input")->text, std::nullopt};
    // A JSON null output leaves output empty, which the test treats as an expected failure.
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
  if (const std::string* why = newer_table_case(c.input)) GTEST_SKIP() << "UTS #46 tables newer than ICU 72: " << *why;

  // The input goes through the full URL parser as the host of an https URL. The trailing "/x"
  // marks where the host ends and checks that the path survives.
  auto result = url::parse("https://" + c.input + "/x");
  if (!c.output) {
    EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
    return;
  }
  ASSERT_TRUE(result.has_value()) << "failed with " << result.error().message();
  // With no port, host() and hostname() must both equal the ASCII form, and href must be exactly
  // prefix, host and "/x".
  EXPECT_EQ(result->host(), *c.output);
  EXPECT_EQ(result->hostname(), *c.output);
  EXPECT_EQ(result->pathname(), "/x");
  EXPECT_EQ(result->href(), "https://" + *c.output + "/x");
}

std::string ascii_case_name(const ::testing::TestParamInfo<AsciiCase>& info) {
  // Shared by both instantiations below. The names repeat across them, but the prefixes Wpt and
  // IdnaTestV2 keep the full test names distinct.
  return "case" + std::to_string(info.param.index);
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, ::testing::ValuesIn(ascii_cases("toascii.json")), ascii_case_name);
// Reuses the same test body and skip list for the second suite, which shares the file format.
INSTANTIATE_TEST_SUITE_P(IdnaTestV2, ToAscii, ::testing::ValuesIn(ascii_cases("IdnaTestV2.json")), ascii_case_name);

}  // namespace
