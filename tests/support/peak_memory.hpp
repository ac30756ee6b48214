#pragma once
// The process's resident high-water mark (Linux: VmHWM in /proc/self/status) and its reset
// through /proc/self/clear_refs, for tests and benchmarks that measure peak memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quarn::test {

struct ResidentMemory {
  std::uint64_t high_water_kib = 0;  // VmHWM
  std::uint64_t resident_kib = 0;    // VmRSS
};

// Both figures; none where /proc/self/status does not show them.
std::optional<ResidentMemory> resident_memory();

// Resets the high-water mark to what is resident now and checks that it fell there: the
// figures just after the reset, or why not (no such file, the write refused, the mark
// unchanged), in which case a peak read afterwards may be an older one.
std::expected<ResidentMemory, std::string> reset_high_water_mark();

// The high-water mark's growth from construction. A measurement that could not reset the
// mark says why in `unavailable()`; the caller skips rather than trusting its figure.
class PeakMemory {
public:
  PeakMemory();
  const std::string& unavailable() const { return unavailable_; }
  std::uint64_t growth_bytes() const;

private:
  std::string unavailable_;
  std::uint64_t start_kib_ = 0;
};

}  // namespace quarn::test
