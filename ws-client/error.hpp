#pragma once
// The relay client's single error value. Its display text reaches the host behind
// "relay: " in failed and "reconnecting" lines, so the texts are fixed.
#include <string>
#include <utility>

namespace vrim_ws_client {

class WsClientError {
public:
  enum class Kind {
    Transport,
    Json,
    EventBuildFailed,
    UrlParse,
    MessageTimeout,
    UnexpectedClose,
    UnexpectedRelayMessage,
    AuthenticationFailed,
    NoAuthChallenge,
  };

  // `text` is the WebSocket client's error text ("IO error: ...", "URL error: ...").
  static WsClientError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  // `text` is the JSON reader's or the event reader's error text.
  static WsClientError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static WsClientError event_build_failed(std::string text) { return {Kind::EventBuildFailed, std::move(text)}; }
  static WsClientError url_parse(std::string text) { return {Kind::UrlParse, std::move(text)}; }
  static WsClientError message_timeout() { return {Kind::MessageTimeout, {}}; }
  static WsClientError unexpected_close() { return {Kind::UnexpectedClose, {}}; }
  static WsClientError unexpected_relay_message(std::string text) {
    return {Kind::UnexpectedRelayMessage, std::move(text)};
  }
  static WsClientError authentication_failed(std::string text) { return {Kind::AuthenticationFailed, std::move(text)}; }
  static WsClientError no_auth_challenge() { return {Kind::NoAuthChallenge, {}}; }

  Kind kind() const { return kind_; }
  const std::string& payload() const { return text_; }
  std::string display() const;

private:
  WsClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace vrim_ws_client
