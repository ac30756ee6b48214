/*
 * Computes the listener's reconnect delays and resubscription start times from an attempt count
 * and the newest created_at seen. All of this state is held by the caller.
 */
#include "src/listener/backoff.hpp"

#include <algorithm>

namespace quarn {

namespace {
constexpr std::uint64_t kLongestBoundSeconds = 30;
constexpr std::uint64_t kShortestDelayMs = 250;
constexpr std::uint64_t kResubscribeOverlapSeconds = 30;
}  // namespace

std::uint64_t backoff_bound_ms(std::uint32_t attempts) {
  // Capping the exponent at 5 keeps the shift small. 2^5 = 32 s is then lowered to 30 s, so
  // attempts of 5 and above all give a 30 000 ms bound.
  const std::uint32_t exponent = std::min<std::uint32_t>(attempts, 5);
  return std::min<std::uint64_t>(std::uint64_t{1} << exponent, kLongestBoundSeconds) * 1000;
}

std::chrono::milliseconds backoff_delay_for(std::uint32_t attempts, std::uint64_t subsecond_nanos) {
  // With attempts 0 the bound is 1000, so 123 456 789 ns gives 789 ms. Any result under 250 is
  // raised to 250.
  const std::uint64_t delay = subsecond_nanos % backoff_bound_ms(attempts);
  return std::chrono::milliseconds(std::max(delay, kShortestDelayMs));
}

std::uint64_t wall_clock_subsecond_nanos() {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(since_epoch.count()) % 1'000'000'000u;
}

std::chrono::milliseconds backoff_delay(std::uint32_t attempts) {
  return backoff_delay_for(attempts, wall_clock_subsecond_nanos());
}

std::optional<std::uint64_t> cycle_since(std::uint32_t attempts, std::optional<std::uint64_t> configured_since,
                                         std::optional<std::uint64_t> newest_seen) {
  if (attempts == 0) return configured_since;
  if (!newest_seen) return std::nullopt;
  // A newest_seen of 1000 gives 970; 20 gives 0 rather than wrapping around.
  return *newest_seen > kResubscribeOverlapSeconds ? *newest_seen - kResubscribeOverlapSeconds : 0;
}

void record_newest_seen(std::optional<std::uint64_t>& newest_seen, std::uint64_t created_at) {
  if (!newest_seen || *newest_seen < created_at) newest_seen = created_at;
}

}  // namespace quarn
