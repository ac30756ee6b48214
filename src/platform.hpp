#pragma once
// Operating-system services of the tool beyond POSIX. platform_linux.cpp is the only file
// that calls them; another platform swaps that one file.
#include <cstddef>

namespace quarn {

// Asks for [data, data + size) to be backed by huge pages where the system offers them
// (fewer page faults when a large buffer is first filled). Only a hint: where huge pages
// are not offered, nothing changes.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace quarn
