/*
 * Exercises the event layer: ids computed from their canonical preimage, signing and verification,
 * verification through a public-key cache, strict reading of signed and unsigned events from JSON,
 * and the writers that produce sorted or field-ordered JSON. The fixtures are a fixed secret key
 * with its expected public key and a draft whose id is known. Ids are compared with fixed values,
 * while signatures, which differ from one signing to the next, are checked only by verifying them.
 * A local event_json builds event text field by field, with any one field replaced or dropped, and
 * drives the reader's table tests.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"

namespace {

// A secret key in hex and the public key the tests expect it to yield.
constexpr std::string_view kKey1 = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";
constexpr std::string_view kPub1 = "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";

// Both results are dereferenced, so the fixture key has to parse.
nostr::IdentityKeys key1() { return *nostr::IdentityKeys::from_secret(*nostr::parse_secret_key(kKey1)); }

// Tags and content with escapes and non-ASCII text, whose id was computed independently.
nostr::EventDraft known_draft() {
  nostr::EventDraft d;
  d.kind = 9;
  d.content = "Hello \u00e9\u00e8 \U0001F600\nsecond line\ttab \"q\" \\ / \u2028";
  // The tags include an empty element and a four-element tag, so the id covers tags of different
  // lengths.
  d.tags = {{"h", "5f0c6a52-3c0e-4f5e-9d1a-2b7a8c9d0e1f"},
            {"e", std::string(64, 'a'), "", "root"},
            {"t", "caf\u00e9 \"quoted\" back\\slash"}};
  return d;
}
// The expected id of known_draft signed by kPub1 at 1700000000.
constexpr std::string_view kKnownId = "66f81f851f120b4869eda1aeccd2569c704f87fba71e89aaa7ab4ebab0d7132f";

TEST(EventId, MatchesAnIndependentlyComputedId) {
  const auto d = known_draft();
  EXPECT_EQ(nostr::compute_event_id(kPub1, 1700000000, 9, d.tags, d.content), kKnownId);
  // The preimage is compact JSON of [0, pubkey, created_at, kind, tags, content] with no spaces.
  EXPECT_EQ(nostr::event_id_preimage(kPub1, 0, 1, {}, ""), "[0,\"" + std::string(kPub1) + "\",0,1,[],\"\"]");
}

TEST(SignEvent, SignsVerifiableEvents) {
  const auto ev = nostr::sign_event(known_draft(), key1(), 1700000000);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->id, kKnownId);
  EXPECT_EQ(ev->pubkey, kPub1);
  EXPECT_EQ(ev->created_at, 1700000000u);
  EXPECT_EQ(ev->kind, 9);
  // 128 hex digits hold the 64-byte signature.
  EXPECT_EQ(ev->sig.size(), 128u);
  EXPECT_TRUE(nostr::event_id_matches(*ev));
  EXPECT_TRUE(nostr::verify_event_signature(*ev));
  // verify_event passes only when the id check and the signature check both pass.
  EXPECT_TRUE(nostr::verify_event(*ev));
}

TEST(SignEvent, TamperingBreaksTheChecks) {
  const auto ev = *nostr::sign_event(known_draft(), key1(), 1700000000);

  auto content = ev;
  content.content += " ";
  EXPECT_FALSE(nostr::event_id_matches(content));
  EXPECT_FALSE(nostr::verify_event(content));

  // Unary + turns each captureless lambda into a plain function pointer, so the braced list has
  // one element type.
  for (auto mutate : {+[](nostr::SignedEvent& e) { e.created_at += 1; }, +[](nostr::SignedEvent& e) { e.kind = 10; },
                      +[](nostr::SignedEvent& e) { e.tags.pop_back(); }}) {
    auto changed = ev;
    mutate(changed);
    EXPECT_FALSE(nostr::event_id_matches(changed));
  }

  auto sig = ev;
  // Only one signature digit changes, so the id still matches and the signature check alone has to
  // fail.
  sig.sig[5] = sig.sig[5] == '0' ? '1' : '0';
  EXPECT_TRUE(nostr::event_id_matches(sig));
  EXPECT_FALSE(nostr::verify_event_signature(sig));

  // A valid signature of this id by another key.
  auto other = ev;
  const auto other_keys = *nostr::IdentityKeys::generate();
  // The pubkey stays key1's, so a signature made by another key must not verify under it.
  other.sig = nostr::sign_event(known_draft(), other_keys, 1700000000)->sig;
  EXPECT_FALSE(nostr::verify_event_signature(other));

  auto bad_key = ev;
  bad_key.pubkey = std::string(64, 'f');  // above the field size
  EXPECT_FALSE(nostr::verify_event_signature(bad_key));

  auto short_sig = ev;
  // A 127-digit signature is refused on length alone.
  short_sig.sig.pop_back();
  EXPECT_FALSE(nostr::verify_event_signature(short_sig));
}

TEST(SignEvent, TwoSignaturesOfOneEventDifferButBothVerify) {
  const auto a = *nostr::sign_event(known_draft(), key1(), 5);
  const auto b = *nostr::sign_event(known_draft(), key1(), 5);
  EXPECT_EQ(a.id, b.id);
  // The same draft, key and time give the same id but different signatures, so signing is not
  // deterministic. Both still verify.
  EXPECT_NE(a.sig, b.sig);
  EXPECT_TRUE(nostr::verify_event(a));
  EXPECT_TRUE(nostr::verify_event(b));
}

// sign_event removes only tags whose first element is exactly "p" and whose second is exactly the
// signer's lowercase key, whatever follows. It keeps the upper-case key, the key with a trailing
// space, "P", a bare "p", the key in third position and every other key, and the kept tags stay in
// their order.
TEST(SignEvent, RemovesOnlyExactSelfPTags) {
  const std::string own(kPub1);
  std::string own_upper = own;
  // Only a–f change. Subtracting 32 turns ASCII lowercase into uppercase, and digits stay as they
  // are.
  for (char& c : own_upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  const std::string other(64, 'b');
  nostr::EventDraft d;
  d.kind = 9;
  d.tags = {{"h", "chan"}, {"p", own}, {"p", other}, {"p", own, "wss://relay"}, {"p", other}, {"p", own_upper},
            {"P", own},    {"e", own}, {"p"},        {"p", own + " "},          {"p", own},   {"x", "p", own}};
  const auto ev = nostr::sign_event(d, key1(), 1);
  ASSERT_TRUE(ev);
  const std::vector<nostr::EventTag> expected = {{"h", "chan"},  {"p", other}, {"p", other}, {"p", own_upper},
                                                 {"P", own},     {"e", own},   {"p"},        {"p", own + " "},
                                                 {"x", "p", own}};
  EXPECT_EQ(ev->tags, expected);
  // The id is computed after the removal, so the event still verifies.
  EXPECT_TRUE(nostr::verify_event(*ev));  // the id covers the remaining tags
}

// ---- reader ----

std::string event_json(const std::string& replace_key = "", const std::string& replacement = "") {
  // Field values are raw JSON text pasted in this order. A matching key with an empty replacement
  // drops the field.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"id", "\"" + std::string(64, 'a') + "\""},
      {"pubkey", "\"" + std::string(64, 'b') + "\""},
      {"created_at", "1700000000"},
      {"kind", "1"},
      {"tags", "[[\"p\",\"x\"],[\"t\"]]"},
      {"content", "\"hi\""},
      {"sig", "\"" + std::string(128, 'c') + "\""},
  };
  std::string out = "{";
  for (const auto& [k, v] : fields) {
    if (k == replace_key) {
      if (replacement.empty()) continue;  // leave the field out
      out += "\"" + k + "\":" + replacement + ",";
    } else {
      out += "\"" + k + "\":" + v + ",";
    }
  }
  // Every field is written with a trailing comma, and at least six of the seven fields remain, so
  // the last character is always a comma to turn into the closing brace.
  out.back() = '}';
  return out;
}

TEST(PublicKeyCache, VerifiesLikeTheUncachedCheckPastItsCapacity) {
  // Three authors go through a cache of two entries, so entries must be evicted. Each answer must
  // still match the uncached check.
  nostr::PublicKeyCache cache(2);
  std::vector<nostr::SignedEvent> events;
  for (const char* seed : {"01", "02", "03"}) {
    // The secrets are 64 hex digits with values 1, 2 and 3.
    const auto keys = nostr::IdentityKeys::from_secret(*nostr::parse_secret_key(std::string(62, '0') + seed));
    events.push_back(*nostr::sign_event(known_draft(), *keys, 1700000000));
  }
  // Three authors through a cache of two, twice over: every check still answers alike.
  for (int round = 0; round < 2; ++round) {
    for (const auto& ev : events) {
      EXPECT_TRUE(nostr::verify_event_signature(ev, cache));
      auto forged = ev;
      // Gives each event the next author's key, wrapping around: index 2 takes the key of index 0.
      // The id and signature stay as they were, so verification has to fail.
      forged.pubkey = events[(&ev - events.data() + 1) % events.size()].pubkey;
      EXPECT_FALSE(nostr::verify_event_signature(forged, cache));
    }
  }
  // A key that is no curve point and a key that is not 64-digit hex both yield nullptr.
  EXPECT_EQ(cache.find_or_parse(std::string(64, 'f')), nullptr);  // no curve point
  EXPECT_EQ(cache.find_or_parse("zz"), nullptr);
  // Looking up the same valid key twice yields the same pointer.
  EXPECT_EQ(cache.find_or_parse(events[0].pubkey), cache.find_or_parse(events[0].pubkey));
}

TEST(EventReader, ReadsAWellFormedEvent) {
  const auto ev = nostr::event_from_json(event_json());
  ASSERT_TRUE(ev) << ev.error();
  EXPECT_EQ(ev->id, std::string(64, 'a'));
  EXPECT_EQ(ev->created_at, 1700000000u);
  EXPECT_EQ(ev->kind, 1);
  EXPECT_EQ(ev->tags, (std::vector<nostr::EventTag>{{"p", "x"}, {"t"}}));
  EXPECT_EQ(ev->content, "hi");
}

// From the rows: id and pubkey need exactly 64 hex digits in either case, and sig exactly 128.
// created_at is an integer from 0 to 2^64 − 1 and kind one from 0 to 65535. tags is an array of
// non-empty arrays of strings, and content is a string, which may be empty.
TEST(EventReader, Table) {
  struct Case {
    const char* what;
    std::string key;
    std::string value;  // empty: field left out
    bool ok;
  };
  const std::string A64 = "\"" + std::string(64, 'A') + "\"";
  const Case cases[] = {
      {"missing id", "id", "", false},
      {"missing pubkey", "pubkey", "", false},
      {"missing created_at", "created_at", "", false},
      {"missing kind", "kind", "", false},
      {"missing tags", "tags", "", false},
      {"missing content", "content", "", false},
      {"missing sig", "sig", "", false},
      {"id number", "id", "1", false},
      {"id 63 digits", "id", "\"" + std::string(63, 'a') + "\"", false},
      {"id 65 digits", "id", "\"" + std::string(65, 'a') + "\"", false},
      {"id not hex", "id", "\"" + std::string(63, 'a') + "g\"", false},
      {"id upper case", "id", A64, true},
      {"pubkey upper case", "pubkey", A64, true},
      {"pubkey 62 digits", "pubkey", "\"" + std::string(62, 'a') + "\"", false},
      {"sig 64 digits", "sig", A64, false},
      {"sig 130 digits", "sig", "\"" + std::string(130, 'a') + "\"", false},
      {"sig null", "sig", "null", false},
      {"created_at negative", "created_at", "-1", false},
      {"created_at fraction", "created_at", "1.5", false},
      {"created_at exponent", "created_at", "1e3", false},
      {"created_at string", "created_at", "\"1\"", false},
      {"created_at max u64", "created_at", "18446744073709551615", true},
      {"created_at above u64", "created_at", "18446744073709551616", false},
      {"created_at zero", "created_at", "0", true},
      {"kind 65535", "kind", "65535", true},
      {"kind 65536", "kind", "65536", false},
      {"kind negative", "kind", "-1", false},
      {"kind float", "kind", "1.0", false},
      {"tags empty", "tags", "[]", true},
      {"tags object", "tags", "{}", false},
      {"empty tag", "tags", "[[\"a\"],[]]", false},
      {"tag not an array", "tags", "[\"p\"]", false},
      {"tag element number", "tags", "[[\"p\",1]]", false},
      {"tag element null", "tags", "[[\"p\",null]]", false},
      {"content number", "content", "1", false},
      {"content null", "content", "null", false},
      {"content empty", "content", "\"\"", true},
  };
  for (const auto& c : cases) {
    const auto ev = nostr::event_from_json(event_json(c.key, c.value));
    EXPECT_EQ(ev.has_value(), c.ok) << c.what;
    // Every refusal has to carry a non-empty message.
    if (!ev) {
      EXPECT_FALSE(ev.error().empty()) << c.what;
    }
  }
}

// Fields are checked in the order id, pubkey, created_at, kind, tags, content, sig, and the first
// bad one is named. For example, with a bad content and a null sig, content is reported. With a
// bad content and a null pubkey, pubkey is reported.
TEST(EventReader, FailureNamesTheFirstBadFieldInDeclarationOrder) {
  // Whatever order the keys come in, and whether or not other fields are bad too.
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string good = event_json();
  // `body` is the good event's members without the outer braces.
  const std::string body = good.substr(1, good.size() - 2);
  // Turns the closing brace into a comma and appends one more member, so a key can be added after
  // the others.
  const auto plus = [](std::string text, std::string_view member) {
    text.back() = ',';
    return text + std::string(member) + "}";
  };
  const Case cases[] = {
      {R"({"sig":1,"content":2})", "missing field `id`"},
      {R"({"pubkey":1,"id":1})", "invalid field `id`"},
      {"{\"sig\":1," + event_json("pubkey", "").substr(1), "missing field `pubkey`"},
      {plus(event_json("content", "1"), "\"sig\":null"), "invalid field `content`"},
      {plus(event_json("content", "1"), "\"pubkey\":null"), "invalid field `pubkey`"},
      {event_json("tags", R"([[],[1]])"), "empty tag"},
      {event_json("tags", R"([[1],[]])"), "invalid field `tags`"},
      {event_json("tags", R"(["t",[]])"), "invalid field `tags`"},
      {event_json("tags", R"([["t"],{}])"), "invalid field `tags`"},
      {plus(event_json("kind", "\"1\""), "\"created_at\":-1"), "invalid field `created_at`"},
      // Of repeated keys the last counts.
      {"{\"kind\":1," + body + ",\"kind\":\"x\"}", "invalid field `kind`"},
      {"{\"tags\":[[]]," + body + "}", ""},
      {"{" + body + ",\"tags\":[[]]}", "empty tag"},
      {"[]", "event is not an object"},
      {"\"x\"", "event is not an object"},
      // Unsound JSON fails with the reader's message, wherever it is.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"x\":[1,]," + body + "}", "trailing comma at line 1 column 9"},
      {good + " x", "trailing characters at line 1 column " + std::to_string(good.size() + 2)},
      {"[1,]", "trailing comma at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto ev = nostr::event_from_json(c.text);
    // Success maps to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(ev ? std::string() : ev.error(), c.expected) << c.text;
  }
  // A generic value reads as its text does.
  const auto value = json::parse(R"({"pubkey":1,"id":1})");
  EXPECT_EQ(nostr::event_from_value(*value).error(), "invalid field `id`");
}

TEST(EventReader, TagsAreDecodedIntoTheirElements) {
  const auto ev =
      nostr::event_from_json(event_json("tags", R"([ ["a\u00e9\"\\", "\n", ""] , ["\ud83d\ude00"],["x"]])"));
  ASSERT_TRUE(ev) << ev.error();
  EXPECT_EQ(ev->tags, (std::vector<nostr::EventTag>{{"a\xC3\xA9\"\\", "\n", ""}, {"\xF0\x9F\x98\x80"}, {"x"}}));
  EXPECT_EQ(ev->tags.size(), 3u);
  EXPECT_EQ(ev->tags[0].size(), 3u);
  EXPECT_EQ(ev->tags[1][0], "\xF0\x9F\x98\x80");
}

TEST(EventId, HashedWhileWrittenEqualsTheHashOfThePreimage) {
  nostr::SignedEvent ev;
  ev.pubkey = std::string(64, 'b');
  ev.created_at = 1700000000;
  ev.kind = 9;
  ev.content = "quote \" backslash \\ control \x01 line\n";
  // 5000 tags make a long preimage. Hashing while writing must match hashing the whole preimage
  // string at once.
  for (int i = 0; i < 5000; ++i) ev.tags.push_back({"t", std::to_string(i), "x\ty"});
  const std::string preimage = nostr::event_id_preimage(ev.pubkey, ev.created_at, ev.kind, ev.tags, ev.content);
  EXPECT_EQ(nostr::compute_event_id(ev.pubkey, ev.created_at, ev.kind, ev.tags, ev.content),
            nostr::hex_lower(nostr::sha256(preimage)));
}

TEST(EventWriter, SortedWritersMatchTheGenericObjects) {
  nostr::SignedEvent ev;
  ev.id = std::string(64, 'a');
  ev.pubkey = std::string(64, 'b');
  // The highest created_at and the highest kind check that the writers cover the full value range.
  ev.created_at = 18446744073709551615u;
  ev.kind = 65535;
  // The content covers the short escapes, other control bytes, DEL, two-byte UTF-8 and the
  // three-byte U+2028.
  ev.content = "\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xE2\x80\xA8";
  ev.sig = std::string(128, 'c');
  nostr::UnsignedEvent rumor;
  rumor.pubkey = ev.pubkey;
  rumor.content = ev.content;
  // The tag sets are no tags, one tag holding an empty string, and mixed tags with escapes and
  // empty elements.
  for (const nostr::Tags& tags : {nostr::Tags{}, nostr::Tags{{""}}, nostr::Tags{{"h", "x\"y\x02"}, {"t"}, {"", ""}}}) {
    ev.tags = tags;
    std::string sorted;
    json::StringSink sink(sorted);
    ASSERT_TRUE(nostr::write_event_sorted(sink, ev));
    // The sorted writer must produce byte for byte the same text as the generic object writer, and
    // the rumor check below does the same with and without an id.
    EXPECT_EQ(sorted, json::to_string(nostr::event_to_value(ev)));
    rumor.tags = tags;
    for (const auto& id : {std::optional<std::string>(), std::optional<std::string>("e1")}) {
      rumor.id = id;
      std::string text;
      json::StringSink rumor_sink(text);
      ASSERT_TRUE(nostr::write_unsigned_event_sorted(rumor_sink, rumor));
      EXPECT_EQ(text, json::to_string(nostr::unsigned_event_to_value(rumor)));
    }
  }
}

TEST(EventReader, StoresHexLowercaseAndIgnoresUnknownKeys) {
  // Adds an upper-case id, unknown keys at the front, and a signature whose first half is upper
  // case.
  std::string text = event_json("id", "\"" + std::string(64, 'A') + "\"");
  text.insert(1, "\"extra\":{\"x\":[1,2]},\"seen_on\":null,");
  auto upper_sig = std::string(64, 'C') + std::string(64, 'c');
  const auto pos = text.find(std::string(128, 'c'));
  text.replace(pos, 128, upper_sig);
  const auto ev = nostr::event_from_json(text);
  ASSERT_TRUE(ev) << ev.error();
  EXPECT_EQ(ev->id, std::string(64, 'a'));
  EXPECT_EQ(ev->sig, std::string(128, 'c'));
  const std::string written = json::to_string(nostr::event_to_value(*ev));
  EXPECT_EQ(written.find("extra"), std::string::npos);
  // Unknown keys are dropped and hex is stored lowercase, so neither shows up when the event is
  // written back.
  EXPECT_EQ(written.find('A'), std::string::npos);
}

TEST(EventReader, RefusesNonObjects) {
  for (std::string_view text : {"[]", "null", "\"event\"", "1"}) EXPECT_FALSE(nostr::event_from_json(text)) << text;
  EXPECT_FALSE(nostr::event_from_json("{"));  // not JSON
}

TEST(EventReader, ReadsWhatItWrites) {
  const auto ev = *nostr::sign_event(known_draft(), key1(), 1700000000);
  const auto again = nostr::event_from_value(nostr::event_to_value(ev));
  ASSERT_TRUE(again);
  // Reading back the generic value and the field-ordered text both give an equal event, which
  // still verifies.
  EXPECT_EQ(*again, ev);
  const auto from_ordered = nostr::event_from_json(nostr::event_to_ordered_json(ev));
  ASSERT_TRUE(from_ordered);
  EXPECT_EQ(*from_ordered, ev);
  EXPECT_TRUE(nostr::verify_event(*from_ordered));
}

TEST(EventWriter, GenericObjectHasSortedKeysOrderedFormHasFieldOrder) {
  nostr::SignedEvent ev;
  ev.id = std::string(64, 'a');
  ev.pubkey = std::string(64, 'b');
  ev.created_at = 42;
  ev.kind = 9;
  ev.tags = {{"h", "x\"y"}, {"t"}};
  ev.content = "line\n";
  ev.sig = std::string(128, 'c');
  const std::string id = "\"" + ev.id + "\"", pk = "\"" + ev.pubkey + "\"", sig = "\"" + ev.sig + "\"";
  // The ordered form follows the field order id, pubkey, created_at, kind, tags, content, sig. The
  // generic object sorts its keys, giving content, created_at, id, kind, pubkey, sig, tags.
  EXPECT_EQ(nostr::event_to_ordered_json(ev), "{\"id\":" + id + ",\"pubkey\":" + pk +
                                                  ",\"created_at\":42,\"kind\":9,\"tags\":[[\"h\",\"x\\\"y\"],[\"t\"]],"
                                                  "\"content\":\"line\\n\",\"sig\":" +
                                                  sig + "}");
  EXPECT_EQ(json::to_string(nostr::event_to_value(ev)), "{\"content\":\"line\\n\",\"created_at\":42,\"id\":" + id +
                                                            ",\"kind\":9,\"pubkey\":" + pk + ",\"sig\":" + sig +
                                                            ",\"tags\":[[\"h\",\"x\\\"y\"],[\"t\"]]}");
}

TEST(EventWriter, ReportsAFailingSink) {
  struct FailAfter final : json::Sink {
    int left;
    explicit FailAfter(int n) : left(n) {}
    // The sink accepts the first n writes and refuses every write after that. With n = 1 the first
    // call succeeds and the second fails.
    bool write(std::string_view) override { return left-- > 0; }
  };
  nostr::SignedEvent ev;
  // A refusal after 0, 1, 3 or 8 writes must make write_event_ordered return false, not just stop
  // early.
  for (int n : {0, 1, 3, 8}) {
    FailAfter sink(n);
    EXPECT_FALSE(nostr::write_event_ordered(sink, ev)) << n;
  }
  // 1000 writes are enough for a default event, so the writer reports success.
  FailAfter enough(1000);
  EXPECT_TRUE(nostr::write_event_ordered(enough, ev));
}

// ---- rumors ----

TEST(UnsignedEventReader, IdIsOptionalAndUnchecked) {
  // The pubkey is upper case, to show that a rumor's key is stored lowercase.
  const std::string base = "\"pubkey\":\"" + std::string(64, 'B') +
                           "\",\"created_at\":5,\"kind\":14,\"tags\":[[\"p\",\"x\"]],\"content\":\"hey\"";
  const auto no_id = nostr::unsigned_event_from_json("{" + base + "}");
  ASSERT_TRUE(no_id) << no_id.error();
  EXPECT_FALSE(no_id->id);
  EXPECT_EQ(no_id->pubkey, std::string(64, 'b'));
  // An absent id is left out of the written rumor entirely, not written as null.
  EXPECT_EQ(json::to_string(nostr::unsigned_event_to_value(*no_id)).find("\"id\""), std::string::npos);

  // A null id counts as absent.
  const auto null_id = nostr::unsigned_event_from_json("{\"id\":null," + base + "}");
  ASSERT_TRUE(null_id);
  EXPECT_FALSE(null_id->id);

  const auto with_id = nostr::unsigned_event_from_json("{\"id\":\"" + std::string(64, 'E') + "\"," + base + "}");
  ASSERT_TRUE(with_id);
  EXPECT_EQ(with_id->id, std::string(64, 'e'));

  // A present id has to be 64 hex digits. It is not compared with any computed id.
  EXPECT_FALSE(nostr::unsigned_event_from_json("{\"id\":\"abc\"," + base + "}"));
  EXPECT_FALSE(nostr::unsigned_event_from_json("{\"id\":1," + base + "}"));
  // A rumor without a pubkey is refused.
  EXPECT_FALSE(nostr::unsigned_event_from_json("{\"created_at\":5,\"kind\":14,\"tags\":[],\"content\":\"\"}"));
}

}  // namespace
