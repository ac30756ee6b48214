// Peak memory of one largest relay message through the listener's per-message path:
// frame text → relay message → checks → output line (to /dev/null). Cases:
//   event   a 60 MiB EVENT whose tags are millions of one-letter tags, validly signed
//   notice  a 64 MiB NOTICE
// Each case runs in a fresh process; the frame is built first, then the peak is reset
// (Linux clear_refs), so the figure holds the frame as the connection would plus
// whatever the path adds. Goal: at most 4 × frame size + 30 MB.
//
//   bench_relay_message_memory            both cases
//   bench_relay_message_memory event      one case
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"
#include "nostr/platform.hpp"
#include "nostr/schnorr.hpp"
#include "src/listener/listener.hpp"
#include "src/listener/subscriptions.hpp"
#include "src/output.hpp"
#include "tests/listener/test_events.hpp"
#include "tests/support/peak_memory.hpp"
#include "ws-client/message.hpp"

namespace {

constexpr std::size_t kEventFrameBytes = 60u << 20;
constexpr std::size_t kNoticeFrameBytes = 64u << 20;
constexpr std::string_view kChannel = "c";
constexpr std::string_view kOneTag = ",[\"a\"]";

long peak_rss_kib() {
  const auto memory = quarn::test::resident_memory();
  return memory ? static_cast<long>(memory->high_water_kib) : -1;
}

void quiet_stdout() {
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
}

// A signed EVENT frame of about kEventFrameBytes, built without any copy of its tags
// beyond the frame itself: the id is hashed from the same pieces.
std::string event_frame(std::size_t& tag_count) {
  const auto author = quarn::test::keys_from_seed(9);
  const std::string pubkey = author.public_key_hex();
  const std::uint64_t created_at = nostr::unix_now();
  const std::string head_tag = "[\"h\",\"" + std::string(kChannel) + "\"]";
  const std::string content = "many tags";
  tag_count = (kEventFrameBytes - 512) / kOneTag.size();

  nostr::Sha256 hash;
  hash.update("[0,\"" + pubkey + "\"," + std::to_string(created_at) + ",9,[" + head_tag);
  std::string chunk;
  for (std::size_t i = 0; i < 4096; ++i) chunk += kOneTag;
  for (std::size_t left = tag_count; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 4096);
    hash.update(std::string_view(chunk).substr(0, n * kOneTag.size()));
    left -= n;
  }
  hash.update("],\"" + content + "\"]");
  const nostr::Digest32 id = hash.finish();
  const auto sig = nostr::sign_schnorr(author, id);

  const std::string head = "[\"EVENT\",\"quarn-public:" + std::string(kChannel) + "\",{\"content\":\"" + content +
                           "\",\"created_at\":" + std::to_string(created_at) + ",\"id\":\"" + nostr::hex_lower(id) +
                           "\",\"kind\":9,\"pubkey\":\"" + pubkey + "\",\"sig\":\"" + nostr::hex_lower(*sig) +
                           "\",\"tags\":[" + head_tag;
  std::string frame;
  frame.reserve(head.size() + tag_count * kOneTag.size() + 3);
  frame += head;
  for (std::size_t i = 0; i < tag_count; ++i) frame += kOneTag;
  frame += "]}]";
  return frame;
}

std::string notice_frame() {
  std::string frame;
  frame.reserve(kNoticeFrameBytes);
  frame += "[\"NOTICE\",\"";
  frame.append(kNoticeFrameBytes - frame.size() - 2, 'n');
  frame += "\"]";
  return frame;
}

int run_case(std::string_view name) {
  std::size_t tags = 0;
  const std::string frame = name == "event" ? event_frame(tags) : notice_frame();
  quarn::ListenerConfiguration configuration;
  configuration.channel_ids = {std::string(kChannel)};
  configuration.kinds = {9};
  const std::string user = quarn::test::keys_from_seed(7).public_key_hex();
  const int saved_stdout = ::dup(1);
  quiet_stdout();
  malloc_trim(0);
  const auto reset = quarn::test::reset_high_water_mark();
  if (!reset) {
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    std::printf("%-6s cannot measure: %s\n", std::string(name).c_str(), reset.error().c_str());
    return 2;
  }
  const auto before = static_cast<long>(reset->high_water_kib);

  bool ok = false;
  {
    auto message = vrim_ws_client::parse_relay_message(frame);
    nostr::PublicKeyCache authors;
    if (message) {
      if (const auto* event = message->get<vrim_ws_client::InboundRelayMessage::Event>()) {
        // As the listener's handle_event: checks, then the line written from the event.
        ok = quarn::relay_event_passes_checks(configuration, user, event->subscription_id, event->event,
                                              nostr::unix_now(), authors) &&
             quarn::write_output_line(quarn::EventLine{.subscription = event->subscription_id, .event = &event->event});
      } else if (auto* notice = std::get_if<vrim_ws_client::InboundRelayMessage::Notice>(&message->value)) {
        // As the listener: the text made one line in place, then written.
        quarn::flatten_notice(notice->message);
        ok = quarn::write_output_line(quarn::StateLine{.state = "notice", .message = notice->message}).has_value();
      }
    }
  }
  const long peak = peak_rss_kib();
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);
  const double mb = 1e6;
  const double size = static_cast<double>(frame.size());
  const double peak_bytes = static_cast<double>(peak) * 1024;
  std::printf(
      "%-6s frame %.1f MB%s: peak RSS %.1f MB (%.2f x frame; after building the frame %.1f MB); "
      "budget 4 x size + 30 MB = %.1f MB: %s%s\n",
      std::string(name).c_str(), size / mb, tags ? (" (" + std::to_string(tags + 1) + " tags)").c_str() : "",
      peak_bytes / mb, peak_bytes / size, static_cast<double>(before) * 1024 / mb, (4 * size + 30 * mb) / mb,
      peak_bytes <= 4 * size + 30 * mb ? "within" : "OVER", ok ? "" : " (path FAILED)");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return run_case(argv[1]);
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  int status = 0;
  for (const char* name : {"event", "notice"}) {
    std::fflush(stdout);
    const std::string command = "'" + std::string(self) + "' " + name;
    status |= std::system(command.c_str());
  }
  return status == 0 ? 0 : 1;
}
