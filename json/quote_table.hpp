#pragma once
// Sorted, disjoint ranges of code points that debug_quote escapes.
#include <cstddef>
#include <cstdint>

namespace json {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

extern const CodePointRange kQuotedAsEscape[];
extern const std::size_t kQuotedAsEscapeCount;

}  // namespace json
