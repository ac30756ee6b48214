#pragma once
// The listener mode: one connection cycle after another until standard input ends.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "nostr/event.hpp"
#include "nostr/keys.hpp"
#include "src/listener/backoff.hpp"
#include "src/listener/shutdown_signal.hpp"
#include "src/output.hpp"
#include "src/records.hpp"
#include "src/runtime.hpp"
#include "src/tool_error.hpp"
#include "ws-client/connection.hpp"

namespace quarn {

// Durations and connection settings: listener_options() gives the binary's, tests
// shorten them.
struct ListenerOptions {
  // A receive that waits this long without a message simply waits again.
  std::chrono::milliseconds receive_limit{};
  // The delay before the next cycle, given the number of earlier back-offs.
  std::function<std::chrono::milliseconds(std::uint32_t attempts)> backoff;
  vrim_ws_client::ConnectOptions connect;
  vrim_ws_client::AuthOptions auth;
};

// The one place the listener's durations and limits are chosen.
[[nodiscard]] ListenerOptions listener_options();

using CycleResult = std::expected<void, ToolError>;

// Either the stop signal's wait or the receive, whichever is found ready first (the one
// looked at first is chosen by a coin toss); the loser is abandoned.
using NextMessage = std::variant<SignalWait, vrim_ws_client::Result<vrim_ws_client::InboundRelayMessage>>;
[[nodiscard]] boost::asio::awaitable<NextMessage> next_message_or_shutdown(
    ShutdownReceiver& shutdown, vrim_ws_client::NostrWsConnection& connection, std::chrono::milliseconds receive_limit);

// What every cycle of one listener run shares, borrowed from listen_until_shutdown.
struct ListenerContext {
  const ListenerConfiguration& configuration;
  const nostr::IdentityKeys& keys;
  const std::optional<nostr::EventTag>& attestation_tag;
  ShutdownReceiver& shutdown;
  const OutputLineSink& write_line;
  const ListenerOptions& options;
};

// One connection: connect and authenticate, subscribe, write "ready", then receive until a
// stop (success) or a failure (the error that ended it). Accepted events raise
// `newest_seen`.
[[nodiscard]] boost::asio::awaitable<CycleResult> run_connection_cycle(const ListenerContext& listener,
                                                                       std::optional<std::uint64_t> since,
                                                                       std::optional<std::uint64_t>& newest_seen);

// The listener loop over a normalised configuration, writing its lines to `write_line`;
// ends with success on a stop, with failure on a bad key or attestation tag, a refused
// authentication, or a "reconnecting" line that cannot be written. Every argument is
// taken by value: the coroutine may outlive the caller's statement.
[[nodiscard]] boost::asio::awaitable<CycleResult> listen_until_shutdown(ListenerConfiguration configuration,
                                                                        ShutdownReceiver shutdown,
                                                                        OutputLineSink write_line,
                                                                        ListenerOptions options);

// A relay notice as one line: each tab, LF and CR becomes a space, nothing else changes.
// In place, since a notice may be as large as the largest message.
void flatten_notice(std::string& text);

}  // namespace quarn
