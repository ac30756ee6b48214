// The record readers never crash and every failure carries a position inside the text;
// a record that is read stops being read once a byte other than whitespace follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/records.hpp"

namespace {

template <class T, class Read>
void check(Read read, std::string_view text) {
  const std::expected<T, json::Error> result = read(text);
  if (!result) {
    const json::Error& e = result.error();
    if (e.line == 0 || e.column > text.size() || e.message.empty()) std::abort();
    return;
  }
  if (read(std::string(text) + " x")) std::abort();
  if (read(std::string(text) + "{}")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<quarn::ListenerConfiguration>(quarn::read_listener_configuration, text);
  check<quarn::FileSendConfiguration>(quarn::read_file_send_configuration, text);
  check<quarn::EditConfiguration>(quarn::read_edit_configuration, text);
  check<quarn::InviteClaimConfiguration>(quarn::read_invite_claim_configuration, text);
  check<quarn::InvitePolicyConfiguration>(quarn::read_invite_policy_configuration, text);
  check<quarn::IdentityConfiguration>(quarn::read_identity_configuration, text);
  check<quarn::BlobDescriptor>(quarn::read_blob_descriptor, text);
  check<quarn::JoinPolicyEnvelope>(quarn::read_join_policy_envelope, text);
  check<quarn::PolicyReceipt>(quarn::read_policy_receipt, text);

  return 0;
}
