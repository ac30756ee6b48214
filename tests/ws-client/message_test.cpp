// parse_relay_message as one table over the relay messages and their edge cases.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/event.hpp"
#include "ws-client/message.hpp"

namespace {

using namespace vrim_ws_client;
using Msg = InboundRelayMessage;

// One line per result, so a table row states everything the parser produced.
std::string describe(const std::expected<Msg, WsClientError>& r) {
  // Failures are split only into JSON errors and every other kind, shown as "Unexpected", followed
  // by the display text.
  if (!r) {
    const char* kind = r.error().kind() == WsClientError::Kind::Json ? "Json" : "Unexpected";
    return std::string(kind) + "|" + r.error().display();
  }
  const Msg& m = *r;
  // Alternatives are probed in turn and the first match is described; "?" means none of the listed
  // kinds matched.
  if (auto* e = m.get<Msg::Event>()) return "EVENT|" + e->subscription_id + "|" + e->event.id;
  if (auto* o = m.get<Msg::Ok>())
    return "OK|" + o->event_id + "|" + (o->accepted ? "true" : "false") + "|" + o->message;
  if (auto* e = m.get<Msg::Eose>()) return "EOSE|" + e->subscription_id;
  if (auto* c = m.get<Msg::Closed>()) return "CLOSED|" + c->subscription_id + "|" + c->message;
  if (auto* n = m.get<Msg::Notice>()) return "NOTICE|" + n->message;
  if (auto* a = m.get<Msg::Auth>()) return "AUTH|" + a->challenge;
  if (auto* c = m.get<Msg::Count>()) return "COUNT|" + c->subscription_id + "|" + std::to_string(c->count);
  return "?";
}

// Fixed values make the event serialise identically on every run and allow a field-by-field
// comparison after a round trip.
nostr::SignedEvent sample_event() {
  nostr::SignedEvent e;
  e.id = std::string(64, 'a');
  e.pubkey = std::string(64, 'b');
  e.created_at = 1700000000;
  e.kind = 9;
  e.tags = {{"h", "c1"}};
  e.content = "hi";
  e.sig = std::string(128, 'c');
  return e;
}

TEST(ParseRelayMessage, Table) {
  // Serialised once and spliced into the frames below as raw JSON text.
  const std::string ev = json::to_string(nostr::event_to_value(sample_event()));
  const std::string id(64, 'a');
  struct Case {
    std::string text;
    std::string expected;
  };
  // Extra trailing elements are ignored. OK is accepted only for a literal true. Missing or
  // non-string messages in OK, CLOSED and NOTICE become empty. An AUTH challenge may be empty but
  // must be a string. COUNT needs an integer from 0 to 2^64-1 with no fraction or exponent. Type
  // names match exactly, case and spaces included. Failures quote the original text byte for byte,
  // whitespace kept; unknown types quote only the type.
  const std::vector<Case> cases = {
      // EVENT
      {R"(["EVENT","sub",)" + ev + "]", "EVENT|sub|" + id},
      {R"(["EVENT","sub",)" + ev + R"(,"extra"])", "EVENT|sub|" + id},
      {R"(["EVENT","sub"])", R"(Unexpected|Unexpected relay message: ["EVENT","sub"])"},
      {R"(["EVENT",1,)" + ev + "]", "Unexpected|Unexpected relay message: [\"EVENT\",1," + ev + "]"},
      // OK
      {R"(["OK","e1",true,"done"])", "OK|e1|true|done"},
      {R"(["OK","e1",false,"blocked: no",9])", "OK|e1|false|blocked: no"},
      {R"(["OK","e1"])", "OK|e1|false|"},
      {R"(["OK","e1","true",5])", "OK|e1|false|"},
      {R"(["OK","E1",1,null])", "OK|E1|false|"},
      {"[\"OK\", 5, true]", "Unexpected|Unexpected relay message: [\"OK\", 5, true]"},
      {"[\"OK\",\n\t5]", "Unexpected|Unexpected relay message: [\"OK\",\n\t5]"},
      // EOSE
      {R"(["EOSE","s"])", "EOSE|s"},
      {R"(["EOSE"])", R"(Unexpected|Unexpected relay message: ["EOSE"])"},
      {R"(["EOSE",{}])", R"(Unexpected|Unexpected relay message: ["EOSE",{}])"},
      // CLOSED
      {R"(["CLOSED","s"])", "CLOSED|s|"},
      {R"(["CLOSED","s","auth-required: x"])", "CLOSED|s|auth-required: x"},
      {R"(["CLOSED","s",false])", "CLOSED|s|"},
      {R"(["CLOSED"])", R"(Unexpected|Unexpected relay message: ["CLOSED"])"},
      // NOTICE never fails
      {R"(["NOTICE"])", "NOTICE|"},
      {R"(["NOTICE",3])", "NOTICE|"},
      {R"(["NOTICE","hello","x"])", "NOTICE|hello"},
      // AUTH
      {R"(["AUTH","c"])", "AUTH|c"},
      {R"(["AUTH","","x"])", "AUTH|"},
      {R"(["AUTH"])", R"(Unexpected|Unexpected relay message: ["AUTH"])"},
      {R"(["AUTH",null])", R"(Unexpected|Unexpected relay message: ["AUTH",null])"},
      // COUNT
      {R"(["COUNT","s",{"count":0}])", "COUNT|s|0"},
      {R"(["COUNT","s",{"approximate":true,"count":18446744073709551615}])", "COUNT|s|18446744073709551615"},
      {R"(["COUNT","s",{"count":3.0}])", R"(Unexpected|Unexpected relay message: ["COUNT","s",{"count":3.0}])"},
      {R"(["COUNT","s",{"count":1e2}])", R"(Unexpected|Unexpected relay message: ["COUNT","s",{"count":1e2}])"},
      {R"(["COUNT","s",{"count":-1}])", R"(Unexpected|Unexpected relay message: ["COUNT","s",{"count":-1}])"},
      {R"(["COUNT","s",{"count":"3"}])", R"(Unexpected|Unexpected relay message: ["COUNT","s",{"count":"3"}])"},
      {R"(["COUNT","s",{"count":18446744073709551616}])",
       R"(Unexpected|Unexpected relay message: ["COUNT","s",{"count":18446744073709551616}])"},
      {R"(["COUNT","s",{}])", R"(Unexpected|Unexpected relay message: ["COUNT","s",{}])"},
      {R"(["COUNT","s",[3]])", R"(Unexpected|Unexpected relay message: ["COUNT","s",[3]])"},
      {R"(["COUNT","s"])", R"(Unexpected|Unexpected relay message: ["COUNT","s"])"},
      // unknown and case-changed types
      {R"(["auth","c"])", "Unexpected|Unexpected relay message: unknown message type: auth"},
      {R"(["Event","s",{}])", "Unexpected|Unexpected relay message: unknown message type: Event"},
      {R"(["REQ","s",{}])", "Unexpected|Unexpected relay message: unknown message type: REQ"},
      {R"(["NOTICE "])", "Unexpected|Unexpected relay message: unknown message type: NOTICE "},
      // not a usable array
      {"[]", "Unexpected|Unexpected relay message: []"},
      {R"([1,"NOTICE"])", R"(Unexpected|Unexpected relay message: [1,"NOTICE"])"},
      {R"([["NOTICE"]])", R"(Unexpected|Unexpected relay message: [["NOTICE"]])"},
      {R"(["NOTICE","x"]  )"
       "\n",
       "NOTICE|x"},
  };
  // Printing c.text names the failing row, since all rows share one assertion.
  for (const auto& c : cases) EXPECT_EQ(describe(parse_relay_message(c.text)), c.expected) << c.text;
}

TEST(ParseRelayMessage, JsonFailures) {
  // The reader's own texts, with their positions.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Lines start at 1 and columns count bytes read on that line, so empty input gives column 0 and
  // the glued second array is caught at column 15, its first byte.
  const std::vector<Case> cases = {
      {"", "Json|JSON error: EOF while parsing a value at line 1 column 0"},
      {"?", "Json|JSON error: expected value at line 1 column 1"},
      {"not json", "Json|JSON error: expected ident at line 1 column 2"},
      {R"(["NOTICE","x"] x)", "Json|JSON error: trailing characters at line 1 column 16"},
      {R"(["NOTICE","x"])"
       R"(["NOTICE","y"])",
       "Json|JSON error: trailing characters at line 1 column 15"},
      // Not an array: a scalar or string is read first (the column is its last byte), an
      // object is not (the column stops before its brace).
      {R"({"0":"NOTICE"})", "Json|JSON error: invalid type: map, expected a sequence at line 1 column 0"},
      {R"({"a":1})", "Json|JSON error: invalid type: map, expected a sequence at line 1 column 0"},
      {R"(  {"a":1})", "Json|JSON error: invalid type: map, expected a sequence at line 1 column 2"},
      {R"("NOTICE")", "Json|JSON error: invalid type: string \"NOTICE\", expected a sequence at line 1 column 8"},
      {R"( "NOTICE")", "Json|JSON error: invalid type: string \"NOTICE\", expected a sequence at line 1 column 9"},
      {"true", "Json|JSON error: invalid type: boolean `true`, expected a sequence at line 1 column 4"},
      {"null", "Json|JSON error: invalid type: null, expected a sequence at line 1 column 4"},
      {"  null", "Json|JSON error: invalid type: null, expected a sequence at line 1 column 6"},
      {"12", "Json|JSON error: invalid type: integer `12`, expected a sequence at line 1 column 2"},
      {"1.5", "Json|JSON error: invalid type: floating point `1.5`, expected a sequence at line 1 column 3"},
      {"\n -7", "Json|JSON error: invalid type: integer `-7`, expected a sequence at line 2 column 3"},
      // Strings are quoted as the configuration reader quotes them.
      {"\"a\\u0001\u00e9\u2028\"",
       "Json|JSON error: invalid type: string \"a\\u{1}\u00e9\\u{2028}\", expected a sequence at line 1 column 14"},
      // A broken scalar reports its own syntax error.
      {"tru", "Json|JSON error: EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_relay_message(c.text)), c.expected) << c.text;

  // An EVENT whose event object cannot be read is a JSON failure of the whole message.
  for (std::string text : {R"(["EVENT","s","event"])", R"(["EVENT","s",{}])",
                           R"(["EVENT","s",{"id":"x","pubkey":"y","created_at":1,"kind":1,"tags":[],"content":""}])"}) {
    auto r = parse_relay_message(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), WsClientError::Kind::Json) << text;
  }
}

TEST(ParseRelayMessage, UnsoundJsonAnywhereFailsAsTheGenericReaderDoes) {
  // The frame is read element by element, but a JSON fault anywhere, also in an element
  // that decides nothing or after one that already makes the message unusable, gives the
  // generic reader's message and position.
  const std::string ev = json::to_string(nostr::event_to_value(sample_event()));
  // 130 nested arrays, deep enough that json::parse rejects it, as the loop's assertion requires.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const std::vector<std::string> frames = {
      R"([1,"x" x])",
      R"(["OK",5,tru])",
      R"(["EVENT",1,)" + ev + "] x",
      R"(["EVENT","s",{"id":1,"x":[1,]}])",
      R"(["EVENT","s",)" + ev.substr(0, ev.size() - 1) + R"(,"extra":)" + deep + "}]",
      R"(["EVENT","s",{"tags":[["a","\ud800"]]}])",
      R"(["EVENT","s",{"tags":[["a","\u00"]]}])",
      "[\"EVENT\",\"s\",{\"tags\":[[\"\xC3\"]]}]",
      "[\"NOTICE\",\"a\x01\"]",
      R"(["NOTICE","m",1e999])",
      R"(["COUNT","s",{"count":1,"x":01}])",
      R"(["unknown",)" + deep + "]",
      R"(["AUTH","c",{"a":1,}])",
      R"(["NOTICE","x",)",
  };
  for (const std::string& text : frames) {
    // The generic parse must fail, or the row would compare against nothing; its error text and
    // position become the expected result.
    const auto generic = json::parse(text);
    ASSERT_FALSE(generic) << text;
    EXPECT_EQ(describe(parse_relay_message(text)), "Json|JSON error: " + generic.error().to_string()) << text;
  }
}

TEST(ParseRelayMessage, EventKeepsEveryField) {
  const nostr::SignedEvent e = sample_event();
  // The event must come back equal to the original in every field, which rests on SignedEvent's
  // equality.
  auto r = parse_relay_message(R"(["EVENT","quarn-dms",)" + json::to_string(nostr::event_to_value(e)) + "]");
  ASSERT_TRUE(r) << r.error().display();
  const auto* got = r->get<Msg::Event>();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->subscription_id, "quarn-dms");
  EXPECT_EQ(got->event, e);
}

}  // namespace
