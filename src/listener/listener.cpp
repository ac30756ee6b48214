#include "src/listener/listener.hpp"

#include <limits>
#include <string>
#include <utility>

#include "nostr/platform.hpp"
#include "src/config_checks.hpp"
#include "src/listener/gift_wrap.hpp"
#include "src/listener/race.hpp"
#include "src/listener/subscriptions.hpp"
#include "src/output.hpp"

namespace quarn {

namespace {

using vrim_ws_client::InboundRelayMessage;
using vrim_ws_client::NostrWsConnection;
using vrim_ws_client::WsClientError;

// Relay notices go out as one line: each tab, LF and CR becomes one space, nothing else
// changes.
std::string notice_text(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

CycleResult write_notice(std::string_view message) {
  return write_output_line(StateLine{.state = "notice", .message = message});
}

// Checks one EVENT message and forwards it, or writes the notice that drops it.
CycleResult handle_event(const InboundRelayMessage::Event& message, const ListenerConfiguration& configuration,
                         const nostr::IdentityKeys& keys, std::string_view user_pubkey,
                         std::optional<std::uint64_t>& newest_seen, nostr::PublicKeyCache& authors) {
  const nostr::SignedEvent& event = message.event;
  if (!relay_event_passes_checks(configuration, user_pubkey, message.subscription_id, event, nostr::unix_now(),
                                 authors)) {
    return write_notice(kInvalidEventNotice);
  }
  // Counted before forwarding, also for a gift wrap that then fails to open.
  record_newest_seen(newest_seen, event.created_at);
  if (message.subscription_id == kDirectMessageSubscription) {
    auto rumor = unwrap_direct_message(keys, event);
    if (!rumor) return write_notice(kMalformedGiftWrapNotice);
    return write_output_line(EventLine{.subscription = message.subscription_id, .event = std::move(*rumor)});
  }
  return write_output_line(EventLine{.subscription = message.subscription_id, .event = &event});
}

boost::asio::awaitable<vrim_ws_client::Result<void>> subscribe(NostrWsConnection& connection,
                                                               const ListenerConfiguration& configuration,
                                                               std::string_view user_pubkey,
                                                               std::optional<std::uint64_t> since) {
  for (const std::string& channel : configuration.channel_ids) {
    std::string id = std::string(kChannelSubscriptionPrefix) + channel;
    auto sent = co_await connection.send_raw(req_message(std::move(id), public_channel_filter(configuration, channel, since)));
    if (!sent) co_return sent;
  }
  co_return co_await connection.send_raw(
      req_message(std::string(kDirectMessageSubscription), gift_wrap_filter(user_pubkey, since)));
}

bool is_authentication_refusal(const ToolError& error) {
  return error.kind() == ToolError::Kind::Relay && error.relay_error() &&
         error.relay_error()->kind() == WsClientError::Kind::AuthenticationFailed;
}

}  // namespace

boost::asio::awaitable<NextMessage> next_message_or_shutdown(ShutdownReceiver& shutdown,
                                                             NostrWsConnection& connection,
                                                             std::chrono::milliseconds receive_limit) {
  auto result = co_await race_fairly(shutdown.watch_for_change(), connection.recv_message(receive_limit));
  if (result.index() == 0) {
    const auto& observation = std::get<0>(result);
    shutdown.mark_seen(observation);
    co_return NextMessage(std::in_place_index<0>, observation.outcome);
  }
  co_return NextMessage(std::in_place_index<1>, std::get<1>(std::move(result)));
}

boost::asio::awaitable<CycleResult> run_connection_cycle(const ListenerConfiguration& configuration,
                                                         const nostr::IdentityKeys& keys,
                                                         const std::optional<nostr::EventTag>& attestation_tag,
                                                         std::optional<std::uint64_t> since,
                                                         std::optional<std::uint64_t>& newest_seen,
                                                         ShutdownReceiver& shutdown, const ListenerOptions& options) {
  // Neither step watches the stop signal; each has its own time limits.
  auto connected = co_await vrim_ws_client::connect_and_authenticate(
      configuration.relay_url, keys, attestation_tag ? &*attestation_tag : nullptr, options.connect, options.auth);
  if (!connected) co_return std::unexpected(ToolError::relay(std::move(connected.error())));
  NostrWsConnection connection = std::move(*connected);

  const std::string user_pubkey = keys.public_key_hex();
  if (auto sent = co_await subscribe(connection, configuration, user_pubkey, since); !sent) {
    co_return std::unexpected(ToolError::relay(std::move(sent.error())));
  }
  if (auto ready = write_output_line(
          StateLine{.state = "ready", .pubkey = user_pubkey, .relay = configuration.relay_url});
      !ready) {
    co_return ready;
  }

  nostr::PublicKeyCache authors;
  for (;;) {
    NextMessage next = co_await next_message_or_shutdown(shutdown, connection, options.receive_limit);
    if (const SignalWait* wait = std::get_if<SignalWait>(&next)) {
      if (*wait == SignalWait::Changed && !shutdown.read()) continue;
      // A stop: say goodbye with a Close frame; how that goes does not matter any more,
      // and close gives up on it after its short limit when the relay has stopped reading.
      (void)co_await connection.close();
      co_return CycleResult{};
    }
    auto& received = std::get<1>(next);
    if (!received) {
      if (received.error().kind() == WsClientError::Kind::MessageTimeout) continue;
      co_return std::unexpected(ToolError::relay(std::move(received.error())));
    }
    const InboundRelayMessage& message = *received;
    if (const auto* event = message.get<InboundRelayMessage::Event>()) {
      if (auto handled = handle_event(*event, configuration, keys, user_pubkey, newest_seen, authors); !handled) {
        co_return handled;
      }
    } else if (const auto* closed = message.get<InboundRelayMessage::Closed>()) {
      co_return std::unexpected(ToolError::subscription_closed(closed->subscription_id, closed->message));
    } else if (const auto* notice = message.get<InboundRelayMessage::Notice>()) {
      if (auto written = write_notice(notice_text(notice->message)); !written) co_return written;
    }
    // OK, EOSE, AUTH and COUNT need nothing from us.
  }
}

boost::asio::awaitable<CycleResult> listen_until_shutdown(ListenerConfiguration configuration,
                                                          ShutdownReceiver shutdown, const ListenerOptions& options) {
  const auto keys = parse_identity_keys(configuration.private_key);
  if (!keys) co_return std::unexpected(keys.error());
  auto attestation_tag = parse_optional_auth_tag(configuration.auth_tag);
  if (!attestation_tag) co_return std::unexpected(std::move(attestation_tag.error()));

  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> newest_seen = configuration.since;
  for (;;) {
    if (shutdown.read()) co_return CycleResult{};
    const auto since = cycle_since(attempts, configuration.since, newest_seen);
    auto cycle =
        co_await run_connection_cycle(configuration, *keys, *attestation_tag, since, newest_seen, shutdown, options);
    if (cycle) co_return cycle;
    // A relay that refuses us will not change its mind.
    if (is_authentication_refusal(cycle.error())) co_return cycle;

    const std::string message = render_error_message(cycle.error(), &configuration);
    if (auto written = write_output_line(StateLine{.state = "reconnecting", .message = message}); !written) {
      co_return written;
    }
    const auto delay = options.backoff(attempts);
    if (attempts != std::numeric_limits<std::uint32_t>::max()) ++attempts;

    switch (co_await wait_backoff_or_shutdown(delay, shutdown)) {
      case BackoffWait::Elapsed:
        break;
      case BackoffWait::Closed:
        co_return CycleResult{};
      case BackoffWait::Changed:
        if (shutdown.read()) co_return CycleResult{};
        break;
    }
  }
}

}  // namespace quarn
