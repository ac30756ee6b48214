/*
 * Reads the kernel's VmHWM and VmRSS figures from /proc/self/status and resets VmHWM by writing to
 * /proc/self/clear_refs. reset_high_water_mark checks that the reset took by comparing the two
 * figures afterwards. PeakMemory does that reset once at construction and keeps the mark it saw,
 * so growth_bytes reports the rise in peak since then; if the reset failed, it keeps the reason
 * instead.
 */
#include "tests/support/peak_memory.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quarn::test {

namespace {

// What is resident may move a little between the reset and the read that checks it.
constexpr std::uint64_t kResetSlackKib = 2048;

}  // namespace

std::optional<ResidentMemory> resident_memory() {
  std::ifstream status("/proc/self/status");
  std::optional<std::uint64_t> high_water;
  std::optional<std::uint64_t> resident;
  for (std::string line; std::getline(status, line);) {
    // substr(6) drops the field name, and stoull skips the leading spaces and stops at " kB", so
    // "VmHWM:   10240 kB" gives 10240.
    if (line.starts_with("VmHWM:")) high_water = std::stoull(line.substr(6));
    if (line.starts_with("VmRSS:")) resident = std::stoull(line.substr(6));
  }
  if (!high_water || !resident) return std::nullopt;
  return ResidentMemory{*high_water, *resident};
}

std::expected<ResidentMemory, std::string> reset_high_water_mark() {
  {
    std::ofstream clear_refs("/proc/self/clear_refs");
    if (!clear_refs) return std::unexpected(std::string("cannot open /proc/self/clear_refs: ") + std::strerror(errno));
    // Writing 5 to clear_refs is the Linux request to reset the peak resident size to the current
    // one.
    clear_refs << "5" << std::flush;
    if (!clear_refs) return std::unexpected("writing 5 to /proc/self/clear_refs failed");
  }
  const auto memory = resident_memory();
  if (!memory) return std::unexpected("/proc/self/status shows no VmHWM or VmRSS");
  // With VmRSS at 50000 kB, a VmHWM of 51000 passes within the 2048 kB slack, while 60000 is
  // treated as a reset that did not happen.
  if (memory->high_water_kib > memory->resident_kib + kResetSlackKib) {
    return std::unexpected("VmHWM stayed at " + std::to_string(memory->high_water_kib) + " kB after the reset (VmRSS " +
                           std::to_string(memory->resident_kib) + " kB)");
  }
  return *memory;
}

PeakMemory::PeakMemory() {
  const auto reset = reset_high_water_mark();
  if (reset) {
    start_kib_ = reset->high_water_kib;
  } else {
    unavailable_ = reset.error();
  }
}

std::uint64_t PeakMemory::growth_bytes() const {
  const auto memory = resident_memory();
  // A mark below the starting one gives 0 instead of wrapping the unsigned subtraction; the kB
  // figure is turned into bytes.
  if (!memory || memory->high_water_kib < start_kib_) return 0;
  return (memory->high_water_kib - start_kib_) * 1024;
}

}  // namespace quarn::test
