// --identity and --generate-identity: key helpers without any network traffic.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/value.hpp"
#include "nostr/keys.hpp"
#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/input.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"

namespace quarn {

// Reads all of standard input as one record, parses it as IdentityConfiguration and writes one
// JSON line with the public key in hex. public_key_hex trims the key first, so whitespace around
// it is accepted.
boost::asio::awaitable<ModeResult> show_identity(Runtime& runtime) {
  // The blocking read runs on a worker; this coroutine resumes on the main thread.
  auto input = co_await boost::asio::co_spawn(
      runtime.workers(),
      []() -> boost::asio::awaitable<std::expected<std::string, ToolError>> { co_return read_all_input(); },
      boost::asio::use_awaitable);
  if (!input) co_return std::unexpected(input.error());
  auto configuration = parse_configuration<IdentityConfiguration>(*input);
  if (!configuration) co_return std::unexpected(configuration.error());
  auto pubkey = public_key_hex(configuration->private_key);
  if (!pubkey) co_return std::unexpected(pubkey.error());
  co_return write_json_line(json::Object{{"pubkey", std::move(*pubkey)}});
}

// Draws a fresh key pair without reading any input and prints its secret and public key as hex in
// one JSON line. A failed generation is reported as the random source failing.
boost::asio::awaitable<ModeResult> generate_identity(Runtime&) {
  const auto keys = nostr::IdentityKeys::generate();
  if (!keys) co_return std::unexpected(ToolError::operation_failed("the random source failed"));
  co_return write_json_line(json::Object{{"private_key", keys->secret_key_hex()}, {"pubkey", keys->public_key_hex()}});
}

}  // namespace quarn
