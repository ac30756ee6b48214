#pragma once
// Reconnection timing: the jittered back-off before each new cycle and the `since` of
// each cycle's subscriptions.
#include <chrono>
#include <cstdint>
#include <optional>

namespace quarn {

// Upper bound of the back-off after `attempts` earlier back-offs: 1, 2, 4, 8, 16, then
// 30 seconds, in milliseconds.
std::uint64_t backoff_bound_ms(std::uint32_t attempts);

// The delay for a given sub-second wall-clock reading: nanos modulo the bound, read as
// milliseconds, at least 250 ms.
std::chrono::milliseconds backoff_delay_for(std::uint32_t attempts, std::uint64_t subsecond_nanos);

// Sub-second nanoseconds of the wall clock; 0 before the epoch.
std::uint64_t wall_clock_subsecond_nanos();

// The delay before the next cycle, jittered by the wall clock.
std::chrono::milliseconds backoff_delay(std::uint32_t attempts);

// The first cycle subscribes from the configured `since`; later ones from 30 seconds
// before the newest event seen (floored at 0), so nothing sent during a gap is missed.
[[nodiscard]] std::optional<std::uint64_t> cycle_since(std::uint32_t attempts,
                                                       std::optional<std::uint64_t> configured_since,
                                                       std::optional<std::uint64_t> newest_seen);

// newest_seen only ever grows: an accepted event raises it to its created_at.
void record_newest_seen(std::optional<std::uint64_t>& newest_seen, std::uint64_t created_at);

}  // namespace quarn
