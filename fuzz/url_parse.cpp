// Parsing never crashes, and a URL's serialisation parses back to itself,
// both for absolute input and for input resolved against a base.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check_round_trip(const url::Url& parsed) {
  const std::string href = parsed.href();
  auto again = url::parse(href);
  if (!again || again->href() != href) std::abort();
  // Components stay within the serialisation.
  if (href.find(parsed.pathname()) == std::string::npos) std::abort();

  url::Url moved = *again;
  moved.set_pathname(parsed.pathname());
  if (moved.href() != href) std::abort();
  (void)parsed.origin().serialization();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto parsed = url::parse(input)) check_round_trip(*parsed);

  static const url::Url special_base = url::parse("https://user:pw@example.com:8080/a/b/c?q#f").value();
  static const url::Url file_base = url::parse("file:///C:/dir/file").value();
  static const url::Url other_base = url::parse("sc://host/a/b").value();
  for (const url::Url* base : {&special_base, &file_base, &other_base}) {
    if (auto parsed = url::parse(input, base)) check_round_trip(*parsed);
  }
  return 0;
}
