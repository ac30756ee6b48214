/*
 * Tests the record readers, each of which turns JSON text into a configuration or reply struct or
 * returns a json::Error with a message and position. A record is accepted either as an object with
 * named members in any order or as an array in field order. Absent optional fields take defaults,
 * and unknown members are skipped. Null stands for absence in optional string, number and
 * nested-record fields but is refused where a list or boolean is expected. Wrong types, ranges,
 * lengths, duplicates and stray text fail with messages naming the found value and the expected
 * type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/records.hpp"

namespace {

using namespace quarn;

// Collapses a result into "OK" or its error text, so that one table can hold both accepted and
// refused inputs.
template <class T>
std::string failure(const std::expected<T, json::Error>& result) {
  if (result) return "OK";
  return result.error().to_string();
}

struct Case {
  std::string input;
  std::string expected;  // "OK" or the message with its position
};

template <class Reader>
void check_all(Reader read, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(failure(read(c.input)), c.expected) << "input: " << c.input;
}

// The two required listener fields as bare members, 39 bytes long, so in "{" + kBase the next byte
// is column 41. The column numbers below build on this; for example, a stray comma there leaves
// "}" at column 42.
const std::string kBase = R"("relay_url":"wss://r","private_key":"k")";

// Strings are kept byte for byte (the spaces around the URL stay), list entries keep duplicates
// and empty strings in order, and auth_tag stays the text "[]" rather than being read as a list.
TEST(ListenerConfiguration, ObjectFormWithEveryField) {
  auto c = read_listener_configuration(
      R"({"relay_url":" wss://r ","private_key":"k","auth_tag":"[]","channel_ids":["a","a",""],"kinds":[1,1],"since":5})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->relay_url, " wss://r ");
  EXPECT_EQ(c->private_key, "k");
  EXPECT_EQ(c->auth_tag, "[]");
  EXPECT_EQ(c->channel_ids, (std::vector<std::string>{"a", "a", ""}));
  EXPECT_EQ(c->kinds, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(c->since, 5u);
}

TEST(ListenerConfiguration, DefaultsInBothForms) {
  // The array form needs only the two leading required elements; the rest take defaults just like
  // absent object members, including the default kinds list.
  for (const std::string& text : {"{" + kBase + "}", std::string(R"(["wss://r","k"])")}) {
    auto c = read_listener_configuration(text);
    ASSERT_TRUE(c) << text;
    EXPECT_FALSE(c->auth_tag);
    EXPECT_TRUE(c->channel_ids.empty());
    EXPECT_EQ(c->kinds, (std::vector<std::uint64_t>{9, 40002, 45001, 45003}));
    EXPECT_FALSE(c->since);
  }
  EXPECT_EQ(default_listener_kinds(), (std::vector<std::uint64_t>{9, 40002, 45001, 45003}));
}

TEST(ListenerConfiguration, PresentValuesStayAsRead) {
  // A present field wins over its default even when empty, so "kinds":[] leaves no kinds, while
  // null for since and auth_tag means absent and the unknown "x" is skipped.
  auto c = read_listener_configuration("{" + kBase + R"(,"kinds":[],"since":null,"auth_tag":null,"x":[{"y":1}]})");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->kinds.empty());
  EXPECT_FALSE(c->since);
  // In array form since is the sixth element and accepts the full u64 range.
  auto a = read_listener_configuration(R"(["u","k","tag",["c"],[7],18446744073709551615])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->auth_tag, "tag");
  EXPECT_EQ(a->channel_ids, std::vector<std::string>{"c"});
  EXPECT_EQ(a->kinds, std::vector<std::uint64_t>{7});
  EXPECT_EQ(a->since, 18446744073709551615ull);
}

TEST(ListenerConfiguration, Failures) {
  // Negative integers are invalid values for u64, while fractions, exponents, -0 and integers too
  // large for u64 are invalid types shown as floats, for example 1e2 as 100.0. A repeated field is
  // reported after its key and the whitespace that follows, before the colon: in the spaced
  // "since" case the key ends at 64 and the space gives 65. Field names match case-sensitively, so
  // "Relay_url" is only skipped.
  check_all(
      read_listener_configuration,
      {
          {"", "EOF while parsing a value at line 1 column 0"},
          {"{}", "missing field `relay_url` at line 1 column 2"},
          {"[]", "invalid length 0, expected struct ListenerConfiguration with 6 elements at line 1 column 2"},
          {"{", "EOF while parsing an object at line 1 column 1"},
          {R"({"relay_url":"x"})", "missing field `private_key` at line 1 column 17"},
          {R"(["a"  ] )", "invalid length 1, expected struct ListenerConfiguration with 6 elements at line 1 column 7"},
          {R"(["a","b",null,[],[],null,7])", "trailing characters at line 1 column 26"},
          {R"(["a","b",null,[],[],null,])", "trailing comma at line 1 column 26"},
          {R"(["a","b",null,[],[],null)", "EOF while parsing a list at line 1 column 24"},
          {"{" + kBase + R"(,"kinds":null})", "invalid type: null, expected a sequence at line 1 column 53"},
          {"{" + kBase + R"(,"channel_ids":"a"})",
           "invalid type: string \"a\", expected a sequence at line 1 column 58"},
          {"{" + kBase + R"(,"channel_ids":["a",5]})",
           "invalid type: integer `5`, expected a string at line 1 column 61"},
          {"{" + kBase + R"(,"kinds":[1,-2]})", "invalid value: integer `-2`, expected u64 at line 1 column 54"},
          {"{" + kBase + R"(,"since":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 51"},
          {"{" + kBase + R"(,"since":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 52"},
          {"{" + kBase + R"(,"since":1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 52"},
          {"{" + kBase + R"(,"since":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 51"},
          {"{" + kBase + R"(,"since":100000000000000000000})",
           "invalid type: floating point `100000000000000000000.0`, expected u64 at line 1 column 70"},
          {"{" + kBase + R"(,"since":01})", "invalid number at line 1 column 51"},
          {"{" + kBase + R"(,"since":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 52"},
          {"{" + kBase + R"(,"since":true})", "invalid type: boolean `true`, expected u64 at line 1 column 53"},
          {"{" + kBase + R"(,"since":[1]})", "invalid type: sequence, expected u64 at line 1 column 49"},
          {"{" + kBase + R"(,"since":{}})", "invalid type: map, expected u64 at line 1 column 49"},
          {"{" + kBase + R"(,"since":nul})", "expected ident at line 1 column 53"},
          {"{" + kBase + R"(,"auth_tag":nulx})", "expected ident at line 1 column 56"},
          {"{" + kBase + R"(,"auth_tag":5})", "invalid type: integer `5`, expected a string at line 1 column 53"},
          {R"({"relay_url":null})", "invalid type: null, expected a string at line 1 column 17"},
          {"{" + kBase + R"(,"relay_url":"b"})", "duplicate field `relay_url` at line 1 column 52"},
          {"{" + kBase + R"(,"since":null,"since":1})", "duplicate field `since` at line 1 column 61"},
          {"{" + kBase + R"(, "since" :null, "since" :1})", "duplicate field `since` at line 1 column 65"},
          {"{" + kBase + R"(,"Relay_url":"b"})", "OK"},
          {"{" + kBase + R"(,})", "trailing comma at line 1 column 42"},
          {"{" + kBase + R"( "x":1})", "expected `,` or `}` at line 1 column 42"},
          {"{" + kBase + R"(,5:1})", "key must be a string at line 1 column 42"},
          {"{" + kBase + "}{}", "trailing characters at line 1 column 42"},
          {"{" + kBase + "} \n\t\r\n", "OK"},
          {"\xEF\xBB\xBF{" + kBase + "}", "expected value at line 1 column 1"},
          {"\"cfg\"", "invalid type: string \"cfg\", expected struct ListenerConfiguration at line 1 column 5"},
          {"5", "invalid type: integer `5`, expected struct ListenerConfiguration at line 1 column 1"},
          {"-1.5e3",
           "invalid type: floating point `-1500.0`, expected struct ListenerConfiguration at line 1 column 6"},
          {"null", "invalid type: null, expected struct ListenerConfiguration at line 1 column 4"},
          {"false", "invalid type: boolean `false`, expected struct ListenerConfiguration at line 1 column 5"},
          {"nil", "expected ident at line 1 column 2"},
          {"1e1000", "number out of range at line 1 column 6"},
          {"x", "expected value at line 1 column 1"},
      });
}

TEST(ListenerConfiguration, IgnoredValuesAreCheckedButNotBuilt) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Trailing commas in skipped values give other messages than in read ones: "expected value"
  // after "[1," and "key must be a string" after "{\"a\":1,". In the unbalanced deep case the "}"
  // lands at column 5 + 5000 + 4999 + 1 = 10005.
  check_all(read_listener_configuration,
            {
                {"{\"x\":" + deep + "," + kBase + "}", "OK"},
                {"{\"x\":" + std::string(5000, '[') + std::string(4999, ']') + "}",
                 "expected `,` or `]` at line 1 column 10005"},
                {"{" + kBase + R"(,"x":{"a":[1,{"b":"\ud800"}],"c":1e999,"d":"\u00zz"})",
                 "invalid escape at line 1 column 89"},
                {"{" + kBase + R"(,"x":{"a":[1,{"b":"\ud800"}],"c":1e999,"d":"\\"}})", "OK"},
                {"{" + kBase + R"(,"x":[1,]})", "expected value at line 1 column 49"},
                {"{" + kBase + R"(,"x":{"a":1,}})", "key must be a string at line 1 column 53"},
                {"{" + kBase + R"(,"x":-})", "invalid number at line 1 column 47"},
                {"{" + kBase + R"(,"x":1.})", "invalid number at line 1 column 48"},
                {"{" + kBase + R"(,"x":01})", "invalid number at line 1 column 47"},
                {"{" + kBase + R"(,"x":[1)", "EOF while parsing a list at line 1 column 47"},
                {"{" + kBase + R"(,"x":{"a")", "EOF while parsing an object at line 1 column 49"},
                {"{" + kBase + "," +
                     R"("x":"a)"
                     "\x01"
                     R"(b"})",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 47"},
                {"{" + kBase + R"(,"x":)", "EOF while parsing a value at line 1 column 45"},
                {"{" + kBase + R"(,"x":{"a":[],)", "EOF while parsing an object at line 1 column 53"},
                {"{" + kBase + R"(,"x":{"a":[)", "EOF while parsing a list at line 1 column 51"},
            });
}

TEST(ListenerConfiguration, PositionsOverSeveralLines) {
  check_all(
      read_listener_configuration,
      {
          {"{\n  \"relay_url\": \"a\",\n  \"private_key\": 5\n}",
           "invalid type: integer `5`, expected a string at line 3 column 18"},
          {"{\n  \"relay_url\": \"a\"\n}", "missing field `private_key` at line 3 column 1"},
          {"{\n  \"relay_url\": \"a\",\n  \"relay_url\"  \n: 1}", "duplicate field `relay_url` at line 4 column 0"},
          {"[\n\"a\"\n]", "invalid length 1, expected struct ListenerConfiguration with 6 elements at line 3 column 1"},
          {"{\n\"relay_url\": \"a\nb\"}",
           "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
      });
}

TEST(ListenerConfiguration, StringValuesQuotedInMessages) {
  check_all(
      read_listener_configuration,
      {
          {"{" + kBase + R"(,"kinds":"a\"b\\c\td\u0001\u00e9\u200b"})",
           "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\xC3\xA9\\u{200b}\", expected a sequence at line 1 column 79"},
      });
}

TEST(FileSendConfiguration, ReadAndFailures) {
  // The ten fields come in order; an empty reply_to string stays present, while null leaves
  // thread_root absent.
  auto c = read_file_send_configuration(R"(["u","k",null,"c","t",40002,"",null,["f1","f2"]])");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->kind, 40002u);
  EXPECT_EQ(c->reply_to, "");
  EXPECT_FALSE(c->thread_root);
  EXPECT_EQ(c->files, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(c->mentions.empty());
  // In these cases the reported length is the index of the first missing required element,
  // counting earlier optional ones as filled: two elements give 3 and five give 8. In object form
  // a null list is refused, as in the listener record.
  check_all(read_file_send_configuration,
            {
                {R"(["a","b"])",
                 "invalid length 3, expected struct FileSendConfiguration with 10 elements at line 1 column 9"},
                {R"(["a","b",null,"c","t"])",
                 "invalid length 8, expected struct FileSendConfiguration with 10 elements at line 1 column 22"},
                {R"({"relay_url":"a","private_key":"b","channel_id":"c","content":"t"})",
                 "missing field `files` at line 1 column 66"},
                {R"({"relay_url":"a","private_key":"b","channel_id":"c","content":"t","files":[],"mentions":null})",
                 "invalid type: null, expected a sequence at line 1 column 92"},
            });
}

TEST(EditConfiguration, ReadAndFailures) {
  // Object members may come in any order; content keeps its spaces and the absent auth_tag stays
  // empty.
  auto c =
      read_edit_configuration(R"({"content":" x ","event_id":"e","channel_id":"c","private_key":"k","relay_url":"u"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->content, " x ");
  EXPECT_FALSE(c->auth_tag);
  check_all(read_edit_configuration,
            {
                {R"(["u","k",null,"c","e"])",
                 "invalid length 5, expected struct EditConfiguration with 6 elements at line 1 column 22"},
                {R"({"relay_url":"u","private_key":"k","channel_id":"c","content":"t"})",
                 "missing field `event_id` at line 1 column 66"},
            });
}

TEST(InviteClaimConfiguration, ReadAndFailures) {
  // age_confirmed defaults to false and policy_version to absent; in array form they are the fifth
  // and fourth elements.
  auto c = read_invite_claim_configuration(R"({"relay_url":"u","private_key":"k","code":"c"})");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->age_confirmed);
  EXPECT_FALSE(c->policy_version);
  auto a = read_invite_claim_configuration(R"(["u","k","c","v",true])");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->age_confirmed);
  EXPECT_EQ(a->policy_version, "v");
  // Unlike optional strings, the boolean refuses null; a misspelt literal fails at its first wrong
  // byte, so in "tru}" the "}" gives column 66 and in "fals}" column 67.
  check_all(read_invite_claim_configuration,
            {
                {R"({"relay_url":"u","private_key":"k","code":"c","age_confirmed":null})",
                 "invalid type: null, expected a boolean at line 1 column 66"},
                {R"({"relay_url":"u","private_key":"k","code":"c","age_confirmed":"yes"})",
                 "invalid type: string \"yes\", expected a boolean at line 1 column 67"},
                {R"({"relay_url":"u","private_key":"k","code":"c","age_confirmed":tru})",
                 "expected ident at line 1 column 66"},
                {R"({"relay_url":"u","private_key":"k","code":"c","age_confirmed":fals})",
                 "expected ident at line 1 column 67"},
                {R"(["u","k"])",
                 "invalid length 2, expected struct InviteClaimConfiguration with 5 elements at line 1 column 9"},
            });
}

TEST(SingleFieldConfigurations, ReadAndFailures) {
  EXPECT_EQ(read_invite_policy_configuration(R"(["https://r"])")->relay_url, "https://r");
  EXPECT_EQ(read_identity_configuration(R"({"private_key":"k"})")->private_key, "k");
  // Records with one field use the singular "1 element" in length messages.
  check_all(read_invite_policy_configuration,
            {
                {"[]", "invalid length 0, expected struct InvitePolicyConfiguration with 1 element at line 1 column 2"},
                {"{}", "missing field `relay_url` at line 1 column 2"},
            });
  check_all(read_identity_configuration,
            {
                {"[ ]", "invalid length 0, expected struct IdentityConfiguration with 1 element at line 1 column 3"},
                {R"({"private_key":"k"}
{"private_key":"k"})",
                 "trailing characters at line 2 column 1"},
            });
}

TEST(BlobDescriptor, ReadAndFailures) {
  // duration is read as f64, so the integer 12 compares equal to 12.0, and dim, blurhash and thumb
  // stay absent.
  auto b =
      read_blob_descriptor(R"({"url":"u","sha256":"s","size":5,"type":"image/png","duration":12,"nip94":[["x"]]})");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->size, 5u);
  EXPECT_EQ(b->type, "image/png");
  EXPECT_EQ(b->duration, 12.0);
  EXPECT_FALSE(b->dim);
  EXPECT_FALSE(b->blurhash);
  EXPECT_FALSE(b->thumb);
  // The array form puts dim fifth and duration last; a negative duration is accepted.
  auto a = read_blob_descriptor(R"(["u","s",1,"t","10x20","bh","th",-1.5])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->dim, "10x20");
  EXPECT_EQ(a->duration, -1.5);
  // url, sha256, size and type are each required and reported at the closing brace when missing;
  // size follows the same u64 rules as since, and duration refuses a string with "expected f64".
  check_all(
      read_blob_descriptor,
      {
          {R"({"size":1})", "missing field `url` at line 1 column 10"},
          {R"({"url":"u","type":"t","size":1})", "missing field `sha256` at line 1 column 31"},
          {R"({"url":"u","sha256":"s","type":"t"})", "missing field `size` at line 1 column 35"},
          {R"({"url":"u","sha256":"s","size":1})", "missing field `type` at line 1 column 33"},
          {R"({"url":"u","sha256":"s","size":-5,"type":"t"})",
           "invalid value: integer `-5`, expected u64 at line 1 column 33"},
          {R"({"url":"u","sha256":"s","size":5.5,"type":"t"})",
           "invalid type: floating point `5.5`, expected u64 at line 1 column 34"},
          {R"({"url":"u","sha256":"s","size":"5","type":"t"})",
           "invalid type: string \"5\", expected u64 at line 1 column 34"},
          {R"({"url":"u","sha256":"s","size":5,"type":"t","duration":"x"})",
           "invalid type: string \"x\", expected f64 at line 1 column 58"},
          {R"(["u","s",5])", "invalid length 3, expected struct BlobDescriptor with 8 elements at line 1 column 11"},
      });
}

TEST(ReplyRecords, OnlyTakenStringsMustBeUtf8) {
  // Only strings the reader keeps, and keys it compares with field names, must be valid UTF-8. Bad
  // bytes in an ignored value, even in keys nested inside it, pass. A bad byte in url, in dim or
  // in a top-level key fails at that string's closing quote, for example column 11 for the url.
  const std::string tail = R"("sha256":"s","size":5,"type":"t"})";
  check_all(read_blob_descriptor,
            {
                {"{\"x\":\"\xFF\xFE\",\"url\":\"u\"," + tail, "OK"},
                {"{\"x\":[\"\xC3\",{\"\xFF\":1}],\"url\":\"u\"," + tail, "OK"},
                {"{\"url\":\"u\xFF\"," + tail, "invalid unicode code point at line 1 column 11"},
                {"{\"u\xFF\":\"u\"," + tail, "invalid unicode code point at line 1 column 5"},
                {"{\"url\":\"u\",\"dim\":\"\xED\xA0\x80\"," + tail, "invalid unicode code point at line 1 column 22"},
                {"{\"url\":\"u\"," + tail + "\xFF", "trailing characters at line 1 column 45"},
            });
}

TEST(JoinPolicy, ReadAndFailures) {
  // The array form has two optional text fields first, then age_attestation_required and version.
  auto p = read_join_policy(R"([null,null,true,"v2"])");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->age_attestation_required);
  EXPECT_EQ(p->version, "v2");
  EXPECT_FALSE(p->terms_markdown);
  // Both required fields refuse null; an empty array reports length 2 because the two leading
  // optional fields count as given.
  check_all(
      read_join_policy,
      {
          {R"([null,null,true])", "invalid length 3, expected struct JoinPolicy with 4 elements at line 1 column 16"},
          {"[]", "invalid length 2, expected struct JoinPolicy with 4 elements at line 1 column 2"},
          {"{}", "missing field `age_attestation_required` at line 1 column 2"},
          {R"({"age_attestation_required":false})", "missing field `version` at line 1 column 34"},
          {R"({"age_attestation_required":null,"version":"v"})",
           "invalid type: null, expected a boolean at line 1 column 32"},
      });
}

TEST(JoinPolicyEnvelope, ReadAndFailures) {
  // An absent or null policy, an object with only unknown members, or an empty array all give an
  // envelope with no policy.
  for (const char* text : {"{}", "[]", R"({"policy":null})", "[null]", R"({"other":1})"}) {
    auto e = read_join_policy_envelope(text);
    ASSERT_TRUE(e) << text << ": " << e.error().to_string();
    EXPECT_FALSE(e->policy) << text;
  }
  auto e = read_join_policy_envelope(
      R"({"policy":{"terms_markdown":"t","age_attestation_required":true,"version":"v","extra":[1]}})");
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->policy);
  EXPECT_EQ(e->policy->terms_markdown, "t");
  EXPECT_FALSE(e->policy->privacy_markdown);
  EXPECT_TRUE(e->policy->age_attestation_required);
  EXPECT_EQ(e->policy->version, "v");
  auto a = read_join_policy_envelope(R"([["t","p",false,"v"]])");
  ASSERT_TRUE(a && a->policy);
  EXPECT_EQ(a->policy->privacy_markdown, "p");
  // Errors inside the nested policy carry positions in the whole text, so the missing field in
  // {"policy":{}} is reported at the inner closing brace, column 12; a repeated policy key fails
  // even when both values are null.
  check_all(read_join_policy_envelope,
            {
                {R"({"policy":"x"})", "invalid type: string \"x\", expected struct JoinPolicy at line 1 column 13"},
                {R"({"policy":5})", "invalid type: integer `5`, expected struct JoinPolicy at line 1 column 11"},
                {R"({"policy":{}})", "missing field `age_attestation_required` at line 1 column 12"},
                {R"({"policy":{"version":"v"}})", "missing field `age_attestation_required` at line 1 column 25"},
                {R"({"policy":{"age_attestation_required":true}})", "missing field `version` at line 1 column 43"},
                {R"({"policy":[null,null,true]})",
                 "invalid length 3, expected struct JoinPolicy with 4 elements at line 1 column 26"},
                {R"({"policy":null,"policy":null})", "duplicate field `policy` at line 1 column 23"},
                {R"([null,1])", "trailing characters at line 1 column 7"},
                {R"({"policy":nul})", "expected ident at line 1 column 14"},
            });
}

TEST(PolicyReceipt, ReadAndFailures) {
  // A space before the value shifts the error to column 13, the last byte of 5, and a second
  // record after the first is refused as trailing characters.
  EXPECT_EQ(read_policy_receipt(R"({"receipt":"r"})")->receipt, "r");
  check_all(read_policy_receipt,
            {
                {R"({"receipt": 5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
                {R"({"receipt":"r"} {"receipt":"s"})", "trailing characters at line 1 column 17"},
                {"[]", "invalid length 0, expected struct PolicyReceipt with 1 element at line 1 column 2"},
            });
}

}  // namespace
