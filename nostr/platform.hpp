#pragma once
// The few operating-system services the Nostr layer needs. platform_linux.cpp is the
// only file that calls the OS; another platform swaps that one file.
#include <cstdint>
#include <span>

namespace nostr {

// Fills the buffer from the OS random source; false when the source fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

// Wall clock in whole seconds since the Unix epoch; 0 for a clock before the epoch.
std::uint64_t unix_now();

}  // namespace nostr
