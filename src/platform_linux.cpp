// The only file of the tool proper that calls Linux-specific services.
#include "src/platform.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quarn {

void advise_huge_pages(void* data, std::size_t size) {
  // A transparent huge page is 2 MiB on x86-64 and on arm64 with 4 KiB pages; only the
  // whole huge pages inside the range can be advised.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (first >= last) return;
  // Refused where transparent huge pages are off or absent: ordinary pages then.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quarn
