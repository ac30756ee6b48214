// The listener's per-event work, from the text of an EVENT frame to the flushed output
// line (written to /dev/null), against floors in the same run: raw BIP-340 verification
// for channel events (goal: about 1.0), and for gift wraps their own cryptography, two
// signature checks, two conversation keys and two decryptions (goal: the path at least
// 75 % as fast as that floor).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <secp256k1_schnorrsig.h>

#include <cstdio>

#include "bench/ratio_reporter.hpp"
#include "nostr/hex.hpp"
#include "nostr/nip44.hpp"

#include "nostr/platform.hpp"
#include "src/listener/gift_wrap.hpp"
#include "src/listener/subscriptions.hpp"
#include "src/output.hpp"
#include "tests/listener/test_events.hpp"
#include "ws-client/message.hpp"

namespace {

namespace lt = quarn::test;

// Each benchmark walks these events with i++ % kEvents, so any run longer than 512 iterations
// reuses the same events in order.
constexpr std::size_t kEvents = 512;

// What the cryptography of one gift wrap works on, taken apart beforehand.
struct SignedParts {
  std::array<std::uint8_t, 32> pubkey{};
  std::array<std::uint8_t, 32> id{};
  std::array<std::uint8_t, 64> sig{};
  std::string content;

  // Dereferences each decoded optional, so every event given here must carry well-formed hex in
  // pubkey, id and sig.
  explicit SignedParts(const nostr::SignedEvent& e)
      : pubkey(*nostr::hex_decode_fixed<32>(e.pubkey)),
        id(*nostr::hex_decode_fixed<32>(e.id)),
        sig(*nostr::hex_decode_fixed<64>(e.sig)),
        content(e.content) {}
};

struct WrapParts {
  SignedParts wrap;
  SignedParts seal;
};

// Fills the vectors in step, one entry per index for 0..kEvents-1: a channel event with its EVENT
// frame, and a gift wrap to the user with its frame and its two signed layers taken apart.
struct Fixture {
  nostr::IdentityKeys user = lt::keys_from_seed(7);
  std::vector<WrapParts> wrap_parts;
  quarn::ListenerConfiguration configuration;
  std::vector<nostr::SignedEvent> events;
  std::vector<std::string> frames;
  std::vector<std::string> wrap_frames;

  Fixture() {
    configuration.channel_ids = {"bench"};
    configuration.kinds = {9};
    const auto author = lt::keys_from_seed(9);
    // Event i gets created_at now - i, so each index differs and the oldest is 511 seconds old
    // when the fixture is built.
    const std::uint64_t now = nostr::unix_now();
    for (std::size_t i = 0; i < kEvents; ++i) {
      events.push_back(
          lt::signed_event(author, 9, "channel message number " + std::to_string(i), {{"h", "bench"}}, now - i));
      frames.push_back(lt::event_frame("quarn-public:bench", events.back()));
      lt::RumorSpec rumor;
      rumor.pubkey = author.public_key_hex();
      rumor.tags = {{"p", user.public_key_hex()}};
      const auto wrap = lt::make_direct_message(author, user, rumor, now - i);
      wrap_frames.push_back(lt::event_frame("quarn-dms", wrap));
      // The seal is found by decrypting the wrap's content with the user's secret and the wrap's
      // own pubkey; both this and the JSON parse below are dereferenced, so they must succeed.
      const auto seal_text = nostr::nip44_decrypt_from(user.secret_key(), wrap.pubkey, wrap.content);
      wrap_parts.push_back(WrapParts{SignedParts(wrap), SignedParts(*nostr::event_from_json(*seal_text))});
    }
  }
};

const Fixture& fixture() {
  // Built on the first call, which each benchmark makes before its timed loop, so the signing
  // stays out of every measurement and all benchmarks share one set of events.
  static const Fixture f;
  return f;
}

// Standard output goes to /dev/null while a benchmark writes lines.
class QuietStdout {
public:
  QuietStdout() {
    // Flushes first so output buffered before the switch still reaches the real standard output;
    // saved_ keeps that descriptor for the destructor.
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    // Flushes again so lines written during the benchmark land in /dev/null before descriptor 1 is
    // restored.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

private:
  int saved_;
};

void BM_RawSignatureVerification(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nostr::verify_event_signature(f.events[i++ % kEvents]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RawSignatureVerification);

// Key parse and verification of one signed layer, then its conversation key and decryption.
bool open_layer(const nostr::SecretKey& secret, const SignedParts& layer) {
  // Stops at the first failure, in the order key parse, signature, conversation key, decryption;
  // the signature is checked against the stored id, which is not recomputed.
  const secp256k1_context* ctx = nostr::secp_context();
  secp256k1_xonly_pubkey pk;
  if (secp256k1_xonly_pubkey_parse(ctx, &pk, layer.pubkey.data()) != 1) return false;
  if (secp256k1_schnorrsig_verify(ctx, layer.sig.data(), layer.id.data(), layer.id.size(), &pk) != 1) return false;
  const auto key = nostr::nip44_conversation_key(secret, layer.pubkey);
  if (!key) return false;
  const auto plain = nostr::nip44_decrypt(key->value(), layer.content);
  benchmark::DoNotOptimize(plain);
  return plain.has_value();
}

void BM_GiftWrapFloor(benchmark::State& state) {
  const auto& f = fixture();
  const nostr::SecretKey& secret = f.user.secret_key();
  std::size_t i = 0;
  for (auto _ : state) {
    const WrapParts& parts = f.wrap_parts[i++ % kEvents];
    // The seal is opened only if the wrap opened; both use the user's secret, paired first with
    // the wrap's key and then with the seal signer's key.
    if (!open_layer(secret, parts.wrap) || !open_layer(secret, parts.seal)) {
      state.SkipWithError("floor failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GiftWrapFloor);

// Frame text → relay message → checks → event line on standard output.
template <bool GiftWraps>
void BM_EventPath(benchmark::State& state) {
  const auto& f = fixture();
  const auto& frames = GiftWraps ? f.wrap_frames : f.frames;
  const std::string user_pubkey = f.user.public_key_hex();
  // Tracks the newest created_at seen, so the path carries that bookkeeping in its measured cost
  // too.
  std::optional<std::uint64_t> newest_seen;
  QuietStdout quiet;
  // Kept across iterations, as a connection keeps it, so each author's key is parsed once rather
  // than once per event.
  nostr::PublicKeyCache authors;
  std::size_t i = 0;
  for (auto _ : state) {
    auto message = vrim_ws_client::parse_relay_message(frames[i++ % kEvents]);
    const auto* event = message ? message->get<vrim_ws_client::InboundRelayMessage::Event>() : nullptr;
    if (event == nullptr || !quarn::relay_event_passes_checks(f.configuration, user_pubkey, event->subscription_id,
                                                              event->event, nostr::unix_now(), authors)) {
      state.SkipWithError("event refused");
      break;
    }
    if (!newest_seen || *newest_seen < event->event.created_at) newest_seen = event->event.created_at;
    quarn::WriteResult written;
    if constexpr (GiftWraps) {
      auto rumor = quarn::unwrap_direct_message(f.user, event->event);
      if (!rumor) {
        state.SkipWithError("unwrap failed");
        break;
      }
      // The rumor is moved into a line that owns it; the channel branch instead points its
      // EventLine at the event inside message, which lives only for this iteration.
      const quarn::OutputLine line(std::in_place_type<quarn::EventLine>, event->subscription_id, std::move(*rumor));
      written = quarn::write_output_line(line);
    } else {
      written =
          quarn::write_output_line(quarn::EventLine{.subscription = event->subscription_id, .event = &event->event});
    }
    if (!written) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// These names are the strings main uses to pair benchmarks into ratios.
BENCHMARK(BM_EventPath<false>)->Name("BM_EventPath/channel");
BENCHMARK(BM_EventPath<true>)->Name("BM_EventPath/gift_wrap");

}  // namespace

int main(int argc, char** argv) {
  // The gift-wrap pair is floor over path, so a faster path gives a higher figure and the goal
  // reads as a lower bound.
  return quarn_bench::run_with_ratios(
      argc, argv,
      {{"BM_EventPath/channel", "BM_RawSignatureVerification", "path / raw verification, goal about 1.0 or less"},
       {"BM_GiftWrapFloor", "BM_EventPath/gift_wrap", "floor / path, goal >= 0.75"}});
}
