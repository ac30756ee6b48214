/*
 * Turns a configured relay URL into the base for invitation endpoints and reads the relay's
 * replies in a fixed order. send_community_request waits for the reply head. community_reply_body
 * then reads the body and turns any non-2xx status into a failure. That failure carries the
 * relay's JSON "error" code, translated through community_error_message, or "HTTP <status>" when
 * there is no usable code. Every failure text is prefixed with the caller's context.
 */
#include "src/community/community_reply.hpp"

#include "json/value.hpp"
#include "src/text.hpp"
#include "url/http_status.hpp"
#include "url/url.hpp"

namespace quarn {

namespace {

// The "error" text of a refusal's body, when the body is a JSON object that has one.
std::optional<std::string> refusal_error_text(std::string_view body) {
  // A parse failure, a non-object, a missing key or a non-string value each yield none. The caller
  // then falls back to the status text.
  const auto value = json::parse(body);
  const json::Object* object = value ? value->as_object() : nullptr;
  if (object == nullptr) return std::nullopt;
  const auto found = object->find("error");
  if (found == object->end()) return std::nullopt;
  const std::string* text = found->second.as_string();
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

std::expected<std::string, ToolError> invite_relay_base_url(std::string_view relay_url) {
  // Surrounding whitespace is trimmed before parsing, so a padded configuration value still
  // parses.
  auto parsed = url::parse(trim(relay_url));
  if (!parsed) return std::unexpected(ToolError::invalid_configuration("invalid relay URL"));
  url::Url& base = *parsed;
  // An empty "?" or "#" still counts: the paths appended later would land inside it.
  const bool acceptable = (base.scheme() == "http" || base.scheme() == "https") && base.has_host() &&
                          base.username().empty() && base.password().empty() && !base.query().has_value() &&
                          !base.fragment().has_value();
  if (!acceptable) {
    return std::unexpected(ToolError::invalid_configuration(
        "relay URL must be an http(s) origin without credentials, query, or fragment"));
  }
  const std::string path = base.pathname();
  base.set_pathname(without_trailing_slashes(path));
  return std::string(without_trailing_slashes(base.href()));
}

std::string community_error_message(std::string_view code) {
  if (code == "invite_expired") return "this Vrim invitation has expired";
  if (code == "invite_invalid") return "this Vrim invitation is invalid";
  if (code == "invite_exhausted") return "this Vrim invitation has already been used";
  if (code == "join_policy_required") return "the community joining policy must be accepted";
  if (code == "join_policy_not_accepted") return "the community joining policy was not accepted";
  // Unknown codes pass through unchanged, and so does the "HTTP <status>" fallback, which goes
  // through this function too.
  return std::string(code);
}

std::expected<HttpResponse, ToolError> send_community_request(HttpClient& client, const HttpRequest& request,
                                                              std::string_view context) {
  auto response = client.send(request);
  if (!response) {
    // Any transport failure before the reply head becomes an operation failure with the client's
    // error text after the context.
    return std::unexpected(ToolError::operation_failed(std::string(context) + ": " + response.error().display()));
  }
  return std::move(*response);
}

std::expected<std::string, ToolError> community_reply_body(HttpResponse& response, std::string_view context) {
  auto body = response.read_body();
  // Body read errors fail at once unless refusal_past_bound accepts them. Accepted ones go on to
  // the status check with no body.
  if (!body && !refusal_past_bound(response, body.error())) {
    return std::unexpected(ToolError::operation_failed(std::string(context) + ": " + body.error().display()));
  }
  if (response.is_success()) return std::move(*body);

  // A refusal's body only matters for its "error" text; anything else, a body cut off at
  // the bound included, gives the status.
  std::optional<std::string> message = body ? refusal_error_text(*body) : std::nullopt;
  if (!message) message = "HTTP " + url::http_status_display(response.status());
  // Both the relay's code and the status fallback go through the translation before the context is
  // prefixed.
  return std::unexpected(ToolError::operation_failed(std::string(context) + ": " + community_error_message(*message)));
}

ToolError community_invalid_json(std::string_view context, const json::Error& error) {
  // Used when a 2xx body does not read as the expected JSON, keeping the same context prefix as
  // the other failures.
  return ToolError::operation_failed(std::string(context) + ": invalid JSON: " + error.to_string());
}

}  // namespace quarn
