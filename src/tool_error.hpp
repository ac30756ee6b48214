#pragma once
// The error value of every mode. Only run_main turns it into the failed line.
#include <optional>
#include <string>

#include "ws-client/error.hpp"

namespace quarn {

struct ListenerConfiguration;

class ToolError {
public:
  enum class Kind {
    ConfigInputClosed,
    InvalidConfiguration,
    InvalidPrivateKey,
    InvalidAuthTag,
    Relay,
    Serialization,
    Output,
    SubscriptionClosed,
    OperationFailed,
  };

  static ToolError config_input_closed() { return ToolError(Kind::ConfigInputClosed); }
  static ToolError invalid_configuration(std::string text) {
    return ToolError(Kind::InvalidConfiguration, std::move(text));
  }
  static ToolError invalid_private_key() { return ToolError(Kind::InvalidPrivateKey); }
  static ToolError invalid_auth_tag(std::string text) { return ToolError(Kind::InvalidAuthTag, std::move(text)); }
  static ToolError relay(vrim_ws_client::WsClientError error) {
    ToolError e(Kind::Relay);
    e.relay_ = std::move(error);
    return e;
  }
  // `io_text` is the I/O error's own text, e.g. "Broken pipe (os error 32)".
  static ToolError serialization(std::string io_text) { return ToolError(Kind::Serialization, std::move(io_text)); }
  static ToolError output(std::string io_text) { return ToolError(Kind::Output, std::move(io_text)); }
  static ToolError subscription_closed(std::string subscription_id, std::string message) {
    ToolError e(Kind::SubscriptionClosed, std::move(message));
    e.subscription_id_ = std::move(subscription_id);
    return e;
  }
  static ToolError operation_failed(std::string text) { return ToolError(Kind::OperationFailed, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::optional<vrim_ws_client::WsClientError>& relay_error() const { return relay_; }
  std::string display() const;

private:
  explicit ToolError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string subscription_id_;
  std::optional<vrim_ws_client::WsClientError> relay_;
};

// One line of text for a state line's `message`: tab/LF/CR become spaces, the listener's
// secrets become "[REDACTED]" when its configuration is given, whitespace runs collapse.
std::string render_error_message(const ToolError& error, const ListenerConfiguration* configuration);

// "<description> (os error N)", the form every operating-system error takes in messages.
std::string os_error_text(int error_number);

}  // namespace quarn
