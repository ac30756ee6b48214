#pragma once
// The configuration records that the modes read from standard input and the relay's
// reply records. Texts hold exactly what was written (no trimming here); absent
// fields hold their defaults.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace quarn {

struct ListenerConfiguration {
  std::string relay_url;
  std::string private_key;
  std::optional<std::string> auth_tag;
  std::vector<std::string> channel_ids;
  std::vector<std::uint64_t> kinds;
  std::optional<std::uint64_t> since;
};

struct FileSendConfiguration {
  std::string relay_url;
  std::string private_key;
  std::optional<std::string> auth_tag;
  std::string channel_id;
  std::string content;
  std::optional<std::uint64_t> kind;
  std::optional<std::string> reply_to;
  std::optional<std::string> thread_root;
  std::vector<std::string> files;
  std::vector<std::string> mentions;
};

struct EditConfiguration {
  std::string relay_url;
  std::string private_key;
  std::optional<std::string> auth_tag;
  std::string channel_id;
  std::string event_id;
  std::string content;
};

struct InviteClaimConfiguration {
  std::string relay_url;
  std::string private_key;
  std::string code;
  std::optional<std::string> policy_version;
  bool age_confirmed = false;
};

struct InvitePolicyConfiguration {
  std::string relay_url;
};

struct IdentityConfiguration {
  std::string private_key;
};

struct BlobDescriptor {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string type;
  std::optional<std::string> dim;
  std::optional<std::string> blurhash;
  std::optional<std::string> thumb;
  std::optional<double> duration;
};

struct JoinPolicy {
  std::optional<std::string> terms_markdown;
  std::optional<std::string> privacy_markdown;
  bool age_attestation_required = false;
  std::string version;
};

struct JoinPolicyEnvelope {
  std::optional<JoinPolicy> policy;
};

struct PolicyReceipt {
  std::string receipt;
};

// Kinds followed when the listener configuration names none: 9, 40002, 45001, 45003.
std::vector<std::uint64_t> default_listener_kinds();

// Each reads one record from a whole text (object or array form, only whitespace
// around it). Reply bodies are bytes that need not be UTF-8 as a whole; the strings
// taken from them must be.
[[nodiscard]] std::expected<ListenerConfiguration, json::Error> read_listener_configuration(std::string_view text);
[[nodiscard]] std::expected<FileSendConfiguration, json::Error> read_file_send_configuration(std::string_view text);
[[nodiscard]] std::expected<EditConfiguration, json::Error> read_edit_configuration(std::string_view text);
[[nodiscard]] std::expected<InviteClaimConfiguration, json::Error> read_invite_claim_configuration(
    std::string_view text);
[[nodiscard]] std::expected<InvitePolicyConfiguration, json::Error> read_invite_policy_configuration(
    std::string_view text);
[[nodiscard]] std::expected<IdentityConfiguration, json::Error> read_identity_configuration(std::string_view text);

[[nodiscard]] std::expected<BlobDescriptor, json::Error> read_blob_descriptor(std::string_view body);
[[nodiscard]] std::expected<JoinPolicy, json::Error> read_join_policy(std::string_view body);
[[nodiscard]] std::expected<JoinPolicyEnvelope, json::Error> read_join_policy_envelope(std::string_view body);
[[nodiscard]] std::expected<PolicyReceipt, json::Error> read_policy_receipt(std::string_view body);

}  // namespace quarn
