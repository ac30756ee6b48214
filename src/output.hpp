#pragma once
// Standard output carries only the line protocol: each line is written whole under one
// process-wide lock and flushed before the writer returns.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "nostr/event.hpp"
#include "src/tool_error.hpp"

namespace quarn {

struct JoinPolicy;

struct StateLine {
  std::string_view state;
  std::optional<std::string_view> pubkey = std::nullopt;
  std::optional<std::string_view> relay = std::nullopt;
  std::optional<std::string_view> message = std::nullopt;
};

// The forwarded event: a generic value, or a received event written straight from its
// fields (the text its generic value would give, without building one).
using EventBody = std::variant<json::Value, const nostr::SignedEvent*>;

struct EventLine {
  std::string_view subscription;
  EventBody event;
};

using OutputLine = std::variant<StateLine, EventLine>;
using WriteResult = std::expected<void, ToolError>;

[[nodiscard]] WriteResult write_output_line(const OutputLine& line);
[[nodiscard]] WriteResult write_json_line(const json::Value& value);
// {"policy":null} or {"policy":{terms_markdown,privacy_markdown,age_attestation_required,version}}
[[nodiscard]] WriteResult write_policy_line(const std::optional<JoinPolicy>& policy);

// Where the listener's lines go: write_output_line in the binary, a collector in tests.
using OutputLineSink = std::function<WriteResult(const OutputLine&)>;

// The text write_output_line writes for `line`, without its line feed.
[[nodiscard]] std::string output_line_text(const OutputLine& line);

}  // namespace quarn
