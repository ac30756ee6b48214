/*
 * Runs the listener. Each cycle connects and authenticates to the relay, sends one REQ per channel
 * plus one for gift wraps, writes a ready line, and then forwards checked events until a stop or a
 * failure. listen_until_shutdown repeats cycles, writing a reconnecting line and backing off
 * between them. It shares newest_seen across cycles, so each new subscription resumes near the
 * last event accepted. A stop is noticed at the top of the loop, during back-off and while
 * receiving, but not while connecting or subscribing. A failed write through write_line ends the
 * run.
 */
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

[[nodiscard]] CycleResult write_notice(const OutputLineSink& write_line, std::string_view message) {
  return write_line(StateLine{.state = "notice", .message = message});
}

// Checks one EVENT message and forwards it, or writes the notice that drops it.
[[nodiscard]] CycleResult handle_event(const InboundRelayMessage::Event& message, const ListenerContext& listener,
                                       std::string_view user_pubkey, std::optional<std::uint64_t>& newest_seen,
                                       nostr::PublicKeyCache& authors) {
  const nostr::SignedEvent& event = message.event;
  // Events that fail the checks never reach record_newest_seen, so a rejected event cannot move
  // the since of later cycles.
  if (!relay_event_passes_checks(listener.configuration, user_pubkey, message.subscription_id, event, nostr::unix_now(),
                                 authors)) {
    return write_notice(listener.write_line, kInvalidEventNotice);
  }
  // Counted before forwarding, also for a gift wrap that then fails to open.
  record_newest_seen(newest_seen, event.created_at);
  // Only events from the gift-wrap subscription are opened, and their line carries the rumor.
  // Every other event is forwarded by pointer to the message's own event.
  if (message.subscription_id == kDirectMessageSubscription) {
    auto rumor = unwrap_direct_message(listener.keys, event);
    if (!rumor) return write_notice(listener.write_line, kMalformedGiftWrapNotice);
    return listener.write_line(EventLine{.subscription = message.subscription_id, .event = std::move(*rumor)});
  }
  return listener.write_line(EventLine{.subscription = message.subscription_id, .event = &event});
}

// Acts on one relay message; a failure ends the cycle. The message is the cycle's and
// is not needed afterwards, so a notice is made one line in place.
[[nodiscard]] CycleResult handle_message(InboundRelayMessage& message, const ListenerContext& listener,
                                         std::string_view user_pubkey, std::optional<std::uint64_t>& newest_seen,
                                         nostr::PublicKeyCache& authors) {
  if (const auto* event = message.get<InboundRelayMessage::Event>()) {
    return handle_event(*event, listener, user_pubkey, newest_seen, authors);
  }
  if (const auto* closed = message.get<InboundRelayMessage::Closed>()) {
    // A CLOSED from the relay ends the cycle as an error, so listen_until_shutdown reconnects and
    // subscribes again.
    return std::unexpected(ToolError::subscription_closed(closed->subscription_id, closed->message));
  }
  if (auto* notice = std::get_if<InboundRelayMessage::Notice>(&message.value)) {
    flatten_notice(notice->message);
    return write_notice(listener.write_line, notice->message);
  }
  // OK, EOSE, AUTH and COUNT need nothing from us.
  return {};
}

[[nodiscard]] boost::asio::awaitable<vrim_ws_client::Result<void>> subscribe(NostrWsConnection& connection,
                                                                             const ListenerConfiguration& configuration,
                                                                             std::string_view user_pubkey,
                                                                             std::optional<std::uint64_t> since) {
  // Channel subscriptions go first, each id being the prefix plus the channel id. The first failed
  // send stops the rest, and the gift-wrap REQ is sent last.
  for (const std::string& channel : configuration.channel_ids) {
    std::string id = std::string(kChannelSubscriptionPrefix) + channel;
    auto sent =
        co_await connection.send_raw(req_message(std::move(id), public_channel_filter(configuration, channel, since)));
    if (!sent) co_return sent;
  }
  co_return co_await connection.send_raw(
      req_message(std::string(kDirectMessageSubscription), gift_wrap_filter(user_pubkey, since)));
}

// Receives and handles relay messages until a stop (success) or a failure.
[[nodiscard]] boost::asio::awaitable<CycleResult> receive_until_stop(NostrWsConnection& connection,
                                                                     const ListenerContext& listener,
                                                                     std::string_view user_pubkey,
                                                                     std::optional<std::uint64_t>& newest_seen) {
  nostr::PublicKeyCache authors;
  for (;;) {
    // Each wait races the shutdown watch against one receive bounded by receive_limit, which
    // listener_options sets to 45 s.
    NextMessage next = co_await next_message_or_shutdown(listener.shutdown, connection, listener.options.receive_limit);
    if (const SignalWait* wait = std::get_if<SignalWait>(&next)) {
      // A change that leaves the signal false is only noted, and the loop waits again.
      if (*wait == SignalWait::Changed && !listener.shutdown.read()) continue;
      // A stop: say goodbye with a Close frame; how that goes does not matter any more,
      // and close gives up on it after its short limit when the relay has stopped reading.
      (void)co_await connection.close();
      co_return CycleResult{};
    }
    auto& received = std::get<1>(next);
    if (!received) {
      // A receive that reaches its limit is not a failure: the connection is kept and the wait
      // starts over.
      if (received.error().kind() == WsClientError::Kind::MessageTimeout) continue;
      co_return std::unexpected(ToolError::relay(std::move(received.error())));
    }
    if (auto handled = handle_message(*received, listener, user_pubkey, newest_seen, authors); !handled) {
      co_return handled;
    }
  }
}

// Whether the host asked to stop while the listener backed off.
boost::asio::awaitable<bool> stopped_during_backoff(std::chrono::milliseconds delay, ShutdownReceiver& shutdown) {
  // A change that leaves the signal false ends the wait early without stopping.
  const BackoffWait outcome = co_await wait_backoff_or_shutdown(delay, shutdown);
  co_return outcome == BackoffWait::Closed || (outcome == BackoffWait::Changed && shutdown.read());
}

// Only an AuthenticationFailed relay error counts here; every other failure leads to a reconnect.
bool is_authentication_refusal(const ToolError& error) {
  return error.kind() == ToolError::Kind::Relay && error.relay_error() &&
         error.relay_error()->kind() == WsClientError::Kind::AuthenticationFailed;
}

}  // namespace

ListenerOptions listener_options() {
  namespace ws = vrim_ws_client;
  return ListenerOptions{
      .receive_limit = std::chrono::seconds(45),
      .backoff = backoff_delay,
      .connect = {.timeout = ws::kConnectTimeout,
                  .write_limit = ws::kWriteLimit,
                  .close_limit = ws::kCloseLimit,
                  .trust_store_pem = std::nullopt},
      .auth = {.challenge_wait = ws::kChallengeWait,
               .answer_wait = ws::kAnswerWait,
               .max_pending_bytes = ws::kMaxPendingBytes},
  };
}

// Replaces tabs, LF and CR with spaces in place, so the relay's text stays on one output line.
void flatten_notice(std::string& text) {
  for (char& ch : text) {
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
}

boost::asio::awaitable<NextMessage> next_message_or_shutdown(ShutdownReceiver& shutdown, NostrWsConnection& connection,
                                                             std::chrono::milliseconds receive_limit) {
  // Index 0 is the shutdown watch: its observation is recorded with mark_seen before only its
  // outcome is passed on. Index 1 carries the receive result unchanged.
  auto result = co_await race_fairly(shutdown.watch_for_change(), connection.recv_message(receive_limit));
  if (result.index() == 0) {
    const auto& observation = std::get<0>(result);
    shutdown.mark_seen(observation);
    co_return NextMessage(std::in_place_index<0>, observation.outcome);
  }
  co_return NextMessage(std::in_place_index<1>, std::get<1>(std::move(result)));
}

boost::asio::awaitable<CycleResult> run_connection_cycle(const ListenerContext& listener,
                                                         std::optional<std::uint64_t> since,
                                                         std::optional<std::uint64_t>& newest_seen) {
  // Neither step watches the stop signal; each has its own time limits.
  const auto& tag = listener.attestation_tag;
  // The optional attestation tag is passed as a pointer, which is null when the configuration has
  // none.
  auto connected = co_await vrim_ws_client::connect_and_authenticate(listener.configuration.relay_url, listener.keys,
                                                                     tag ? &*tag : nullptr, listener.options.connect,
                                                                     listener.options.auth);
  if (!connected) co_return std::unexpected(ToolError::relay(std::move(connected.error())));
  NostrWsConnection connection = std::move(*connected);

  const std::string user_pubkey = listener.keys.public_key_hex();
  if (auto sent = co_await subscribe(connection, listener.configuration, user_pubkey, since); !sent) {
    co_return std::unexpected(ToolError::relay(std::move(sent.error())));
  }
  // The ready line comes only after every REQ has been sent.
  if (auto ready = listener.write_line(
          StateLine{.state = "ready", .pubkey = user_pubkey, .relay = listener.configuration.relay_url});
      !ready) {
    co_return ready;
  }
  co_return co_await receive_until_stop(connection, listener, user_pubkey, newest_seen);
}

boost::asio::awaitable<CycleResult> listen_until_shutdown(ListenerConfiguration configuration,
                                                          ShutdownReceiver shutdown, OutputLineSink write_line,
                                                          ListenerOptions options) {
  const auto keys = parse_identity_keys(configuration.private_key);
  if (!keys) co_return std::unexpected(keys.error());
  auto attestation_tag = parse_optional_auth_tag(configuration.auth_tag);
  if (!attestation_tag) co_return std::unexpected(std::move(attestation_tag.error()));
  // Keys and tag are parsed once, before any connection, so a bad key or tag ends the run with no
  // reconnect.
  const ListenerContext listener{configuration, *keys, *attestation_tag, shutdown, write_line, options};

  std::uint32_t attempts = 0;
  // Seeding with the configured since means a later cycle resumes 30 seconds before it, even when
  // no event has arrived yet.
  std::optional<std::uint64_t> newest_seen = configuration.since;
  for (;;) {
    if (shutdown.read()) co_return CycleResult{};
    // attempts counts back-offs already taken, so the first cycle uses configuration.since as
    // given and later ones use newest_seen.
    const auto since = cycle_since(attempts, configuration.since, newest_seen);
    auto cycle = co_await run_connection_cycle(listener, since, newest_seen);
    // A cycle returns success only when receive_until_stop saw a stop, so the run ends there.
    if (cycle) co_return cycle;
    // A relay that refuses us will not change its mind.
    if (is_authentication_refusal(cycle.error())) co_return cycle;

    const std::string message = render_error_message(cycle.error(), &configuration);
    if (auto written = write_line(StateLine{.state = "reconnecting", .message = message}); !written) {
      co_return written;
    }
    // The delay is taken for the attempts before this one. attempts then grows, stopping at its
    // maximum rather than wrapping to 0.
    const auto delay = options.backoff(attempts);
    if (attempts != std::numeric_limits<std::uint32_t>::max()) ++attempts;
    if (co_await stopped_during_backoff(delay, shutdown)) co_return CycleResult{};
  }
}

}  // namespace quarn
