/*
 * Checks the exact one-line texts the tool prints for its errors. display() gives a fixed form for
 * every ToolError and WsClientError variant, and a relay error embeds the client error's own text.
 * render_error_message takes an error and an optional ListenerConfiguration, and the tests pin the
 * order of its steps. When a configuration is present, the private key and auth tag are replaced
 * by [REDACTED], longer secret first. Whitespace runs then collapse and the ends are trimmed.
 * os_error_text pairs a system error description with its number.
 */
#include <gtest/gtest.h>

#include "src/records.hpp"
#include "src/tool_error.hpp"

namespace quarn {
namespace {

using vrim_ws_client::WsClientError;

// Each row pairs an error with the exact display() text. The two relay rows show the "relay: "
// prefix put in front of the WsClientError text. An empty authentication detail still keeps the ":
// " after "failed".
TEST(ToolErrorDisplay, EveryVariantHasItsFixedForm) {
  const std::pair<ToolError, std::string> cases[] = {
      {ToolError::config_input_closed(), "configuration input closed before the first line"},
      {ToolError::invalid_configuration("x"), "invalid configuration: x"},
      {ToolError::invalid_private_key(), "invalid private key"},
      {ToolError::invalid_auth_tag("y"), "invalid auth tag: y"},
      {ToolError::relay(WsClientError::message_timeout()), "relay: Timeout waiting for relay message"},
      {ToolError::relay(WsClientError::authentication_failed("")), "relay: Authentication failed: "},
      {ToolError::serialization("Broken pipe (os error 32)"), "serialization: Broken pipe (os error 32)"},
      {ToolError::output("stream did not contain valid UTF-8"), "output: stream did not contain valid UTF-8"},
      {ToolError::subscription_closed("quarn-dms", "bye"), "subscription quarn-dms closed: bye"},
      {ToolError::operation_failed("z"), "operation failed: z"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// These texts are the ones that appear after "relay: " in the table above, so changing one changes
// both tables.
TEST(WsClientErrorDisplay, EveryVariantHasItsFixedForm) {
  const std::pair<WsClientError, std::string> cases[] = {
      {WsClientError::transport("IO error: x"), "WebSocket error: IO error: x"},
      {WsClientError::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
      {WsClientError::event_build_failed("e"), "Nostr event builder error: e"},
      {WsClientError::url_parse("empty host"), "URL parse error: empty host"},
      {WsClientError::message_timeout(), "Timeout waiting for relay message"},
      {WsClientError::unexpected_close(), "Connection closed unexpectedly"},
      {WsClientError::unexpected_relay_message("[1,\n 2]"), "Unexpected relay message: [1,\n 2]"},
      {WsClientError::authentication_failed("no"), "Authentication failed: no"},
      {WsClientError::no_auth_challenge(), "No AUTH challenge received from relay"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// Puts arbitrary text verbatim at the end of a known prefix, so the render tests can see exactly
// what happened to that text.
ToolError relay_text(const std::string& text) {
  return ToolError::relay(WsClientError::unexpected_relay_message(text));
}

TEST(RenderErrorMessage, WhitespaceRunsBecomeOneSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "relay: Unexpected relay message: a b"},
      {"a\r\nb", "relay: Unexpected relay message: a b"},
      {"a\t\t\tb  ", "relay: Unexpected relay message: a b"},
      {"a\xC2\xA0\xE3\x80\x80z", "relay: Unexpected relay message: a z"},                         // U+00A0, U+3000
      {"\xE2\x80\xA8x\xC2\x85y", "relay: Unexpected relay message: x y"},                         // U+2028, U+0085
      {"caf\xC3\xA9 \xE2\x80\x8B", "relay: Unexpected relay message: caf\xC3\xA9 \xE2\x80\x8B"},  // U+200B stays
  };
  // Leading and trailing runs are dropped rather than turned into a space: "\t\t\tb  " loses its
  // tail. The first characters of the fifth row vanish entirely. In the last row the space before
  // the zero-width character survives, because that character does not count as whitespace and so
  // the space is not trailing.
  for (const auto& [text, rendered] : cases) EXPECT_EQ(render_error_message(relay_text(text), nullptr), rendered);
  // display() gives "operation failed: " with a trailing space, which trimming removes.
  EXPECT_EQ(render_error_message(ToolError::operation_failed(""), nullptr), "operation failed:");
  // display() gives "subscription  closed:  \t" here, with two spaces because the name is empty.
  // Collapsing gives "subscription closed: ", and trimming leaves "subscription closed:".
  EXPECT_EQ(render_error_message(ToolError::subscription_closed("", " \t"), nullptr), "subscription closed:");
}

TEST(RenderErrorMessage, RedactsSecretsOnlyWithConfiguration) {
  ListenerConfiguration c;
  c.private_key = "k3y";
  // Matching is case-sensitive and replaces every occurrence, not just the first. Passing nullptr
  // turns redaction off entirely.
  const ToolError e = relay_text("k3y and k3y but not K3Y");
  EXPECT_EQ(render_error_message(e, &c), "relay: Unexpected relay message: [REDACTED] and [REDACTED] but not K3Y");
  EXPECT_EQ(render_error_message(e, nullptr), "relay: Unexpected relay message: k3y and k3y but not K3Y");
}

TEST(RenderErrorMessage, LongerSecretGoesFirst) {
  ListenerConfiguration c;
  c.private_key = "abc";
  c.auth_tag = "xabcx";
  // If "abc" were replaced first, the tag would be broken up into "x[REDACTED]x" and would no
  // longer match.
  EXPECT_EQ(render_error_message(relay_text("xabcx abc"), &c),
            "relay: Unexpected relay message: [REDACTED] [REDACTED]");
  // The key contains the tag: the key is longer and is replaced whole.
  c.private_key = "zzTAGzz";
  c.auth_tag = "TAG";
  EXPECT_EQ(render_error_message(relay_text("zzTAGzz TAG"), &c),
            "relay: Unexpected relay message: [REDACTED] [REDACTED]");
  // Equal lengths: the tag is searched first.
  c.private_key = "bcd";
  c.auth_tag = "abc";
  // The tag "abc" replaces the front of "abcd", which leaves "d", so the key "bcd" no longer
  // occurs. Searching the key first would give "a[REDACTED]" instead.
  EXPECT_EQ(render_error_message(relay_text("abcd"), &c), "relay: Unexpected relay message: [REDACTED]d");
}

TEST(RenderErrorMessage, RedactionHappensBeforeWhitespaceCollapse) {
  ListenerConfiguration c;
  c.private_key = "a b";
  // A line feed inside the text becomes a space first, so the key then matches.
  EXPECT_EQ(render_error_message(relay_text("a\nb"), &c), "relay: Unexpected relay message: [REDACTED]");
  // A double space is only collapsed afterwards, so it does not match.
  EXPECT_EQ(render_error_message(relay_text("a  b"), &c), "relay: Unexpected relay message: a b");
}

TEST(OsErrorText, HasDescriptionAndNumber) {
  // The expected form is the description followed by the number in parentheses. This is the same
  // form used by the serialization row of the ToolError table.
  EXPECT_EQ(os_error_text(32), "Broken pipe (os error 32)");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarn
