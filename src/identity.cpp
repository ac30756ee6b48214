// --identity and --generate-identity: key helpers without any network traffic.
#include "json/value.hpp"
#include "nostr/keys.hpp"
#include "src/config_checks.hpp"
#include "src/configuration.hpp"
#include "src/input.hpp"
#include "src/modes.hpp"
#include "src/output.hpp"

namespace quarn {

boost::asio::awaitable<ModeResult> show_identity(Runtime&) {
  auto input = read_all_input();
  if (!input) co_return std::unexpected(input.error());
  auto configuration = parse_configuration<IdentityConfiguration>(*input);
  if (!configuration) co_return std::unexpected(configuration.error());
  auto pubkey = public_key_hex(configuration->private_key);
  if (!pubkey) co_return std::unexpected(pubkey.error());
  co_return write_json_line(json::Object{{"pubkey", std::move(*pubkey)}});
}

boost::asio::awaitable<ModeResult> generate_identity(Runtime&) {
  const auto keys = nostr::IdentityKeys::generate();
  if (!keys) co_return std::unexpected(ToolError::operation_failed("the random source failed"));
  co_return write_json_line(
      json::Object{{"private_key", keys->secret_key_hex()}, {"pubkey", keys->public_key_hex()}});
}

}  // namespace quarn
