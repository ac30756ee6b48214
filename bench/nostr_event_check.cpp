// The event check (id recomputation + signature verification) against its floor: one raw
// secp256k1 Schnorr verification plus one SHA-256 of the same serialisation. Goal: the
// check costs at most 1.15 times the floor.
#include <benchmark/benchmark.h>

#include <secp256k1_schnorrsig.h>

#include <string>

#include "bench/ratio_reporter.hpp"

#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"

namespace {

struct Fixture {
  nostr::SignedEvent event;
  std::string preimage;
  std::array<std::uint8_t, 32> pubkey{};
  std::array<std::uint8_t, 64> sig{};

  Fixture() {
    const auto keys = *nostr::IdentityKeys::from_secret(
        *nostr::parse_secret_key("b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef"));
    nostr::EventDraft draft;
    draft.kind = 9;
    draft.content = "Morning all! The release notes are up; please check the \"migration\" section before Friday.";
    draft.tags = {{"h", "5f0c6a52-3c0e-4f5e-9d1a-2b7a8c9d0e1f"},
                  {"p", "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e"}};
    event = *nostr::sign_event(draft, keys, 1700000000);
    preimage = nostr::event_id_preimage(event.pubkey, event.created_at, event.kind, event.tags, event.content);
    pubkey = *nostr::hex_decode_fixed<32>(event.pubkey);
    sig = *nostr::hex_decode_fixed<64>(event.sig);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_EventCheck(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    bool ok = nostr::verify_event(f.event);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("event did not verify");
  }
  state.counters["preimage_bytes"] = static_cast<double>(f.preimage.size());
}
BENCHMARK(BM_EventCheck);

// The check as the listener runs it: the author's key parsed once per connection.
void BM_EventCheckKnownAuthor(benchmark::State& state) {
  const auto& f = fixture();
  nostr::PublicKeyCache authors;
  for (auto _ : state) {
    bool ok = nostr::event_id_matches(f.event) && nostr::verify_event_signature(f.event, authors);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("event did not verify");
  }
}
BENCHMARK(BM_EventCheckKnownAuthor);

// Floor: parsing the key is part of any verification from the wire, so it counts too.
void BM_Floor(benchmark::State& state) {
  const auto& f = fixture();
  const secp256k1_context* ctx = nostr::secp_context();
  for (auto _ : state) {
    const auto id = nostr::sha256(f.preimage);
    secp256k1_xonly_pubkey pk;
    int ok = secp256k1_xonly_pubkey_parse(ctx, &pk, f.pubkey.data());
    ok &= secp256k1_schnorrsig_verify(ctx, f.sig.data(), id.data(), id.size(), &pk);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("floor did not verify");
  }
}
BENCHMARK(BM_Floor);

// The strictest floor: the key already parsed.
void BM_FloorPreparsedKey(benchmark::State& state) {
  const auto& f = fixture();
  const secp256k1_context* ctx = nostr::secp_context();
  secp256k1_xonly_pubkey pk;
  if (!secp256k1_xonly_pubkey_parse(ctx, &pk, f.pubkey.data())) state.SkipWithError("bad key");
  for (auto _ : state) {
    const auto id = nostr::sha256(f.preimage);
    int ok = secp256k1_schnorrsig_verify(ctx, f.sig.data(), id.data(), id.size(), &pk);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_FloorPreparsedKey);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::run_with_ratios(argc, argv,
                                      {{"BM_EventCheck", "BM_Floor", "goal <= 1.15"},
                                       {"BM_EventCheck", "BM_FloorPreparsedKey", "goal <= 1.15"},
                                       {"BM_EventCheckKnownAuthor", "BM_FloorPreparsedKey", "goal <= 1.15"}});
}
