#pragma once
// The relay's invitation endpoints: the base URL they hang under and the one way their
// replies are read (status, translated "error" codes, the JSON result).
#include <expected>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "src/community/http_client.hpp"
#include "src/tool_error.hpp"

namespace quarn {

// Checks and normalises a configured relay_url into the base that fixed paths are
// appended to: trimmed, parsed as a WHATWG URL, http(s) only, no credentials, query or
// fragment, every trailing "/" removed.
[[nodiscard]] std::expected<std::string, ToolError> invite_relay_base_url(std::string_view relay_url);

// The sentence for one of the relay's five error codes; any other text unchanged.
std::string community_error_message(std::string_view code);

// Sends the request and waits for the reply head. Failure: "<context>: <client text>".
[[nodiscard]] std::expected<HttpResponse, ToolError> send_community_request(HttpClient& client,
                                                                            const HttpRequest& request,
                                                                            std::string_view context);

// Reads the whole body and judges the status: the body of a 2xx reply, or a failure
// naming the relay's (translated) "error" text or "HTTP <status>".
[[nodiscard]] std::expected<std::string, ToolError> community_reply_body(HttpResponse& response,
                                                                         std::string_view context);

// The failure of a 2xx body that is not the expected JSON.
ToolError community_invalid_json(std::string_view context, const json::Error& error);

// A record reader of the reply records, or json::parse for any JSON value.
template <typename Result>
using ReplyReader = std::expected<Result, json::Error> (*)(std::string_view);

// One whole exchange with an invitation endpoint.
template <typename Result>
[[nodiscard]] std::expected<Result, ToolError> read_community_reply(HttpClient& client, const HttpRequest& request,
                                                                    std::string_view context,
                                                                    ReplyReader<Result> reader) {
  auto response = send_community_request(client, request, context);
  if (!response) return std::unexpected(response.error());
  auto body = community_reply_body(*response, context);
  if (!body) return std::unexpected(body.error());
  auto result = reader(*body);
  if (!result) return std::unexpected(community_invalid_json(context, result.error()));
  return std::move(*result);
}

}  // namespace quarn
