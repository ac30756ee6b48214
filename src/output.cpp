/*
 * Writes each protocol line straight into stdout through a json::Sink instead of building a string
 * first. write_line takes the shared lock, runs a body writer into a StdoutSink, then appends the
 * line feed and flushes; the public writers differ only in the body they pass. A failing body
 * becomes a serialization error built from the sink's errno, while a failed line feed or flush
 * becomes an output error. output_line_text runs the same body writers into a string.
 */
#include "src/output.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "src/records.hpp"

namespace quarn {

namespace {

// A function-local static, so the lock is created on first use; being recursive, a thread that
// already holds it can lock it again without deadlock.
std::recursive_mutex& stdout_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Writes into the C standard output stream and remembers the first failure's errno.
class StdoutSink final : public json::Sink {
public:
  bool write(std::string_view bytes) override {
    if (bytes.empty()) return true;
    // errno is cleared first so a stale value is not reported; if fwrite fails without setting it,
    // EIO is recorded instead.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  int error() const { return error_; }

private:
  int error_ = 0;
};

// Body, then line feed and flush, with the failure variant fixed by the stage.
template <typename WriteBody>
[[nodiscard]] WriteResult write_line(WriteBody&& write_body) {
  std::lock_guard guard(stdout_lock());
  StdoutSink sink;
  // A false from the body becomes a serialization error built from the sink's recorded errno, and
  // the line feed and flush are then skipped.
  if (!write_body(sink)) return std::unexpected(ToolError::serialization(os_error_text(sink.error())));
  errno = 0;
  if (std::fputc('\n', stdout) == EOF)
    return std::unexpected(ToolError::output(os_error_text(errno != 0 ? errno : EIO)));
  errno = 0;
  if (std::fflush(stdout) != 0) return std::unexpected(ToolError::output(os_error_text(errno != 0 ? errno : EIO)));
  return {};
}

bool write_key(json::Sink& sink, std::string_view separator, std::string_view key) {
  return sink.write(separator) && json::write_string(sink, key) && sink.write(":");
}

bool write_state(json::Sink& sink, const StateLine& line) {
  // Example: state "failed" with only a message gives
  // {"type":"state","state":"failed","message":"..."}; pubkey, relay and message follow in that
  // order, each only when present.
  if (!(sink.write("{\"type\":\"state\",\"state\":") && json::write_string(sink, line.state))) return false;
  const std::pair<std::string_view, const std::optional<std::string_view>*> optional_fields[] = {
      {"pubkey", &line.pubkey}, {"relay", &line.relay}, {"message", &line.message}};
  for (const auto& [key, value] : optional_fields) {
    if (*value && !(write_key(sink, ",", key) && json::write_string(sink, **value))) return false;
  }
  return sink.write("}");
}

bool write_event_body(json::Sink& sink, const EventBody& body) {
  // A received event is written from its own fields by nostr::write_event_sorted; otherwise the
  // generic json::Value is written.
  if (const auto* event = std::get_if<const nostr::SignedEvent*>(&body))
    return nostr::write_event_sorted(sink, **event);
  return json::write_value(sink, std::get<json::Value>(body));
}

bool write_event(json::Sink& sink, const EventLine& line) {
  return sink.write("{\"type\":\"event\",\"subscription\":") && json::write_string(sink, line.subscription) &&
         sink.write(",\"event\":") && write_event_body(sink, line.event) && sink.write("}");
}

bool write_optional_text(json::Sink& sink, const std::optional<std::string>& text) {
  return text ? json::write_string(sink, *text) : sink.write("null");
}

// The joining policy keeps its field order and writes absent texts as null.
bool write_join_policy(json::Sink& sink, const JoinPolicy& policy) {
  // An absent terms text still writes "terms_markdown":null, keeping the key, unlike the optional
  // fields of a state line, which are left out.
  return write_key(sink, "{", "terms_markdown") && write_optional_text(sink, policy.terms_markdown) &&
         write_key(sink, ",", "privacy_markdown") && write_optional_text(sink, policy.privacy_markdown) &&
         write_key(sink, ",", "age_attestation_required") &&
         sink.write(policy.age_attestation_required ? "true" : "false") && write_key(sink, ",", "version") &&
         json::write_string(sink, policy.version) && sink.write("}");
}

bool write_output_body(json::Sink& sink, const OutputLine& line) {
  return std::visit(
      [&](const auto& l) {
        // OutputLine has only two alternatives, so anything that is not a StateLine is an
        // EventLine.
        if constexpr (std::is_same_v<std::decay_t<decltype(l)>, StateLine>) {
          return write_state(sink, l);
        } else {
          return write_event(sink, l);
        }
      },
      line);
}

}  // namespace

WriteResult write_output_line(const OutputLine& line) {
  return write_line([&](json::Sink& sink) { return write_output_body(sink, line); });
}

std::string output_line_text(const OutputLine& line) {
  std::string text;
  // The body writer's result is discarded, so the returned text is whatever was written into the
  // string.
  json::StringSink sink(text);
  (void)write_output_body(sink, line);
  return text;
}

// The value is written as the whole line, with no envelope around it.
WriteResult write_json_line(const json::Value& value) {
  return write_line([&](json::Sink& sink) { return json::write_value(sink, value); });
}

WriteResult write_policy_line(const std::optional<JoinPolicy>& policy) {
  return write_line([&](json::Sink& sink) {
    return sink.write("{\"policy\":") && (policy ? write_join_policy(sink, *policy) : sink.write("null")) &&
           sink.write("}");
  });
}

}  // namespace quarn
