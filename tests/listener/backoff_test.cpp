/*
 * Pins the reconnect arithmetic. backoff_bound_ms doubles from 1000 ms per attempt up to a 30000
 * ms cap. backoff_delay_for turns sub-second nanoseconds into a delay between 250 ms and bound
 * minus one. cycle_since picks each cycle's since from the configured value and newest_seen, which
 * record_newest_seen only ever raises.
 */
#include "src/listener/backoff.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quarn {
namespace {

using std::chrono::milliseconds;

// Attempt 5 would give 32000 ms and is capped at 30000. Attempts 31, 32 and the uint32 maximum
// check that large attempt counts still give the cap rather than a wrapped or overflowed value.
TEST(BackoffBound, DoublesFromOneSecondAndStopsAtThirty) {
  const struct {
    std::uint32_t attempts;
    std::uint64_t bound_ms;
  } cases[] = {
      {0, 1000},  {1, 2000},   {2, 4000},   {3, 8000},
      {4, 16000}, {5, 30000},  // 32 s capped
      {6, 30000}, {31, 30000}, {32, 30000}, {std::numeric_limits<std::uint32_t>::max(), 30000},
  };
  for (const auto& c : cases) EXPECT_EQ(backoff_bound_ms(c.attempts), c.bound_ms) << "attempts " << c.attempts;
}

// The delay is nanos % bound read as milliseconds, raised to 250 when smaller. For attempts 0 and
// nanos 1000: 1000 % 1000 = 0, so the floor gives 250. Only the remainder counts, so nanos well
// above the bound are fine.
TEST(BackoffDelay, IsSubsecondNanosModuloTheBoundInMillisecondsWithAFloorOf250) {
  const struct {
    std::uint32_t attempts;
    std::uint64_t nanos;
    std::int64_t delay_ms;
  } cases[] = {
      {0, 0, 250},    // floor
      {0, 249, 250},  // floor
      {0, 250, 250},
      {0, 999, 999},   // largest first delay
      {0, 1000, 250},  // wraps to 0, then the floor
      {0, 123'456'789, 789},
      {1, 1999, 1999},          // largest second delay
      {1, 123'456'789, 789},    // 123456789 % 2000
      {4, 999'999'999, 15999},  // 999999999 % 16000
      {5, 29'999, 29999},       // sixth back-off: at most 29 999 ms
      {5, 30'000, 250},
      {5, 999'999'999, 9999},    // 999999999 % 30000
      {100, 123'456'789, 6789},  // 123456789 % 30000
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_delay_for(c.attempts, c.nanos), milliseconds(c.delay_ms))
        << "attempts " << c.attempts << " nanos " << c.nanos;
  }
}

TEST(BackoffDelay, WallClockDelayStaysWithinItsBounds) {
  // Uses the real clock, so only the range is checked: at least 250 ms and at most the bound minus
  // one millisecond.
  for (std::uint32_t attempts : {0u, 1u, 5u, 1000u}) {
    for (int i = 0; i < 50; ++i) {
      const auto delay = backoff_delay(attempts);
      EXPECT_GE(delay, milliseconds(250));
      EXPECT_LE(delay.count(), static_cast<std::int64_t>(backoff_bound_ms(attempts)) - 1);
    }
  }
  // The clock source must give nanoseconds within the current second.
  EXPECT_LT(wall_clock_subsecond_nanos(), 1'000'000'000u);
}

TEST(CycleSince, FirstCycleUsesTheConfiguredSinceLaterOnesTheNewestSeenMinus30) {
  using O = std::optional<std::uint64_t>;
  const struct {
    std::uint32_t attempts;
    O configured;
    O newest_seen;
    O since;
  } cases[] = {
      {0, 1000, 1000, 1000},
      {1, 1000, 1000, 970},
      {7, 1000, 1000, 970},
      {1, 10, 10, 0},  // floored at zero
      {1, 30, 30, 0},
      {1, 31, 31, 1},
      {0, std::nullopt, std::nullopt, std::nullopt},
      {3, std::nullopt, std::nullopt, std::nullopt},  // nothing accepted yet: no since at all
      {1, std::nullopt, 2000, 1970},                  // an accepted event sets the base
      {1, 500, 2000, 1970},
      {0, std::nullopt, 2000, std::nullopt},  // the first cycle ignores newest_seen
      {1, 0, 0, 0},
      {1, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max() - 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cycle_since(c.attempts, c.configured, c.newest_seen), c.since) << "attempts " << c.attempts;
  }
}

// With 5000 configured, an accepted 2000 leaves the base at 5000, so the later since is 4970.
// Arrivals 2000, 1500, 1999 keep 2000, because only a larger created_at replaces the stored one.
TEST(CycleSince, AcceptedEventsOnlyEverRaiseTheBase) {
  using O = std::optional<std::uint64_t>;
  const struct {
    O configured;
    std::vector<std::uint64_t> accepted;
    O later_since;
  } cases[] = {
      {std::nullopt, {2000}, 1970},
      {1000, {2000}, 1970},
      {5000, {2000}, 4970},  // a larger configured since stays the base
      {std::nullopt, {2000, 1500, 1999}, 1970},
      {std::nullopt, {1500, 2000}, 1970},
      {std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Seeded with the configured since, so accepted events can only raise it from there.
    O newest_seen = c.configured;
    for (const auto created_at : c.accepted) record_newest_seen(newest_seen, created_at);
    EXPECT_EQ(cycle_since(1, c.configured, newest_seen), c.later_since);
  }
}

}  // namespace
}  // namespace quarn
