/*
 * Builds one json::Record rule per record type, each a chain that binds JSON field names to struct
 * members and says how an absent field is treated, and gives one read function per type that
 * applies its rule to the whole text. Each rule is a function-local static, so it is built once on
 * first use (C++ makes that initialization thread-safe) and every later read reuses it. The join
 * policy envelope nests the join policy rule, so a policy inside it is checked exactly as a
 * standalone one is.
 */
#include "src/records.hpp"

#include "json/record.hpp"

namespace quarn {

using json::ListPresence;
using json::Record;

// Returned by value, so each configuration that takes the default gets its own vector.
std::vector<std::uint64_t> default_listener_kinds() { return {9, 40002, 45001, 45003}; }

namespace {

const Record<ListenerConfiguration>& listener_rule() {
  using R = ListenerConfiguration;
  // channel_ids reads as empty when absent; kinds is handed default_listener_kinds itself, the
  // function rather than its result, for the case where no kinds are given; since stays nullopt
  // when absent.
  static const Record<R> rule = Record<R>("ListenerConfiguration")
                                    .text("relay_url", &R::relay_url)
                                    .text("private_key", &R::private_key)
                                    .optional_text("auth_tag", &R::auth_tag)
                                    .text_list("channel_ids", &R::channel_ids, ListPresence::DefaultEmpty)
                                    .u64_list("kinds", &R::kinds, &default_listener_kinds)
                                    .optional_u64("since", &R::since);
  return rule;
}

const Record<FileSendConfiguration>& file_send_rule() {
  using R = FileSendConfiguration;
  // files is declared with ListPresence::Required, whereas mentions takes DefaultEmpty and reads
  // as empty when absent.
  static const Record<R> rule = Record<R>("FileSendConfiguration")
                                    .text("relay_url", &R::relay_url)
                                    .text("private_key", &R::private_key)
                                    .optional_text("auth_tag", &R::auth_tag)
                                    .text("channel_id", &R::channel_id)
                                    .text("content", &R::content)
                                    .optional_u64("kind", &R::kind)
                                    .optional_text("reply_to", &R::reply_to)
                                    .optional_text("thread_root", &R::thread_root)
                                    .text_list("files", &R::files, ListPresence::Required)
                                    .text_list("mentions", &R::mentions, ListPresence::DefaultEmpty);
  return rule;
}

const Record<EditConfiguration>& edit_rule() {
  using R = EditConfiguration;
  // Unlike the file send rule there is no kind, reply or file field: only the target event_id and
  // the new content are read along with the channel.
  static const Record<R> rule = Record<R>("EditConfiguration")
                                    .text("relay_url", &R::relay_url)
                                    .text("private_key", &R::private_key)
                                    .optional_text("auth_tag", &R::auth_tag)
                                    .text("channel_id", &R::channel_id)
                                    .text("event_id", &R::event_id)
                                    .text("content", &R::content);
  return rule;
}

const Record<InviteClaimConfiguration>& invite_claim_rule() {
  using R = InviteClaimConfiguration;
  // age_confirmed uses boolean while the join policy's age_attestation_required uses
  // required_boolean; the struct's own default leaves age_confirmed false.
  static const Record<R> rule = Record<R>("InviteClaimConfiguration")
                                    .text("relay_url", &R::relay_url)
                                    .text("private_key", &R::private_key)
                                    .text("code", &R::code)
                                    .optional_text("policy_version", &R::policy_version)
                                    .boolean("age_confirmed", &R::age_confirmed);
  return rule;
}

// The two smallest rules: policy lookup reads only the relay URL, and identity reads only the
// private key.
const Record<InvitePolicyConfiguration>& invite_policy_rule() {
  using R = InvitePolicyConfiguration;
  static const Record<R> rule = Record<R>("InvitePolicyConfiguration").text("relay_url", &R::relay_url);
  return rule;
}

const Record<IdentityConfiguration>& identity_rule() {
  using R = IdentityConfiguration;
  static const Record<R> rule = Record<R>("IdentityConfiguration").text("private_key", &R::private_key);
  return rule;
}

const Record<BlobDescriptor>& blob_descriptor_rule() {
  using R = BlobDescriptor;
  // Read from a reply body: size as an unsigned 64-bit number and duration as a double, with the
  // remaining optional fields left nullopt when absent.
  static const Record<R> rule = Record<R>("BlobDescriptor")
                                    .text("url", &R::url)
                                    .text("sha256", &R::sha256)
                                    .u64("size", &R::size)
                                    .text("type", &R::type)
                                    .optional_text("dim", &R::dim)
                                    .optional_text("blurhash", &R::blurhash)
                                    .optional_text("thumb", &R::thumb)
                                    .optional_f64("duration", &R::duration);
  return rule;
}

const Record<JoinPolicy>& join_policy_rule() {
  using R = JoinPolicy;
  // The field order is the same one write_join_policy in output.cpp uses when it writes these four
  // keys back out.
  static const Record<R> rule = Record<R>("JoinPolicy")
                                    .optional_text("terms_markdown", &R::terms_markdown)
                                    .optional_text("privacy_markdown", &R::privacy_markdown)
                                    .required_boolean("age_attestation_required", &R::age_attestation_required)
                                    .text("version", &R::version);
  return rule;
}

const Record<JoinPolicyEnvelope>& join_policy_envelope_rule() {
  using R = JoinPolicyEnvelope;
  // The nested rule is fetched through join_policy_rule(), so that static is built before this one
  // refers to it, whatever the order of first calls.
  static const Record<R> rule =
      Record<R>("JoinPolicyEnvelope").optional_record("policy", &R::policy, join_policy_rule());
  return rule;
}

const Record<PolicyReceipt>& policy_receipt_rule() {
  using R = PolicyReceipt;
  static const Record<R> rule = Record<R>("PolicyReceipt").text("receipt", &R::receipt);
  return rule;
}

}  // namespace

// Each read function only forwards the whole text to its rule; all field checking lives in the
// rule chains above.
std::expected<ListenerConfiguration, json::Error> read_listener_configuration(std::string_view text) {
  return listener_rule().read(text);
}
std::expected<FileSendConfiguration, json::Error> read_file_send_configuration(std::string_view text) {
  return file_send_rule().read(text);
}
std::expected<EditConfiguration, json::Error> read_edit_configuration(std::string_view text) {
  return edit_rule().read(text);
}
std::expected<InviteClaimConfiguration, json::Error> read_invite_claim_configuration(std::string_view text) {
  return invite_claim_rule().read(text);
}
std::expected<InvitePolicyConfiguration, json::Error> read_invite_policy_configuration(std::string_view text) {
  return invite_policy_rule().read(text);
}
std::expected<IdentityConfiguration, json::Error> read_identity_configuration(std::string_view text) {
  return identity_rule().read(text);
}
std::expected<BlobDescriptor, json::Error> read_blob_descriptor(std::string_view body) {
  return blob_descriptor_rule().read(body);
}
std::expected<JoinPolicy, json::Error> read_join_policy(std::string_view body) { return join_policy_rule().read(body); }
std::expected<JoinPolicyEnvelope, json::Error> read_join_policy_envelope(std::string_view body) {
  return join_policy_envelope_rule().read(body);
}
std::expected<PolicyReceipt, json::Error> read_policy_receipt(std::string_view body) {
  return policy_receipt_rule().read(body);
}

}  // namespace quarn
