// The event reader never crashes on any text, reads a text as it reads the generic value
// of that text, and an event it accepts comes back unchanged after being written as a
// generic value (and in field order) and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "nostr/event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  // The reader walks the text itself: for sound JSON it must agree with reading the
  // generic value (repeated keys, field order of failures), otherwise fail as parse does.
  const auto direct = nostr::event_from_json(text);
  const auto direct_rumor = nostr::unsigned_event_from_json(text);
  if (!value) {
    if (direct || direct.error() != value.error().to_string()) std::abort();
    if (direct_rumor || direct_rumor.error() != value.error().to_string()) std::abort();
    return 0;
  }
  const auto event = nostr::event_from_value(*value);
  if (event.has_value() != direct.has_value()) std::abort();
  if (event ? !(*event == *direct) : event.error() != direct.error()) std::abort();
  const auto rumor = nostr::unsigned_event_from_value(*value);
  if (rumor.has_value() != direct_rumor.has_value()) std::abort();
  if (rumor ? !(*rumor == *direct_rumor) : rumor.error() != direct_rumor.error()) std::abort();
  if (!event) return 0;

  const auto again = nostr::event_from_value(nostr::event_to_value(*event));
  if (!again || !(*again == *event)) std::abort();

  const auto reparsed = json::parse(nostr::event_to_ordered_json(*event));
  if (!reparsed) std::abort();
  const auto ordered = nostr::event_from_value(*reparsed);
  if (!ordered || !(*ordered == *event)) std::abort();

  // The checks must not crash on arbitrary (mostly invalid) events.
  (void)nostr::verify_event(*event);
  return 0;
}
