/*
 * Turns an error into the one-line text shown to the host. Kinds that carry text append it behind
 * a fixed prefix; MessageTimeout, UnexpectedClose and NoAuthChallenge have fixed texts and ignore
 * it.
 */
#include "ws-client/error.hpp"

namespace vrim_ws_client {

std::string WsClientError::display() const {
  switch (kind_) {
    case Kind::Transport: return "WebSocket error: " + text_;
    case Kind::Json: return "JSON error: " + text_;
    case Kind::EventBuildFailed: return "Nostr event builder error: " + text_;
    case Kind::UrlParse: return "URL parse error: " + text_;
    case Kind::MessageTimeout: return "Timeout waiting for relay message";
    case Kind::UnexpectedClose: return "Connection closed unexpectedly";
    case Kind::UnexpectedRelayMessage: return "Unexpected relay message: " + text_;
    case Kind::AuthenticationFailed: return "Authentication failed: " + text_;
    case Kind::NoAuthChallenge: return "No AUTH challenge received from relay";
  }
  // Reached only for a kind value outside the enumerators, which yields an empty text.
  return {};
}

}  // namespace vrim_ws_client
