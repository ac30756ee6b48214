/*
 * Helpers shared by the community tests: JSON text builders for attestation tags, lists and the
 * two configuration records, a SHA-256 hex digest, a self-removing temporary directory, a decoder
 * for NIP-98 Authorization values and a scripted upload acceptance. Strings go through json_text
 * everywhere except auth_tag_json, which pastes its texts unescaped so tests can hand it raw JSON
 * escapes.
 */
#include "tests/support/community_fixtures.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "nostr/crypto.hpp"
#include "nostr/hex.hpp"

namespace quarn::test {

std::string auth_tag_json(std::string_view owner, std::string_view conditions, std::string_view signature) {
  return "[\"auth\",\"" + std::string(owner) + "\",\"" + std::string(conditions) + "\",\"" + std::string(signature) +
         "\"]";
}

std::string auth_tag_json(std::string_view conditions) { return auth_tag_json(kOwner, conditions, kSignature); }

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // A size above 1 means something already follows the opening bracket, so a comma precedes every
  // item but the first; an empty list gives "[]".
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + json_text(item);
  return out + "]";
}

std::string sha256_hex(std::string_view bytes) { return nostr::hex_lower(nostr::sha256(bytes)); }

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is kept in a mutable
  // string and then taken as path_.
  std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr) << "cannot make a temporary directory";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, std::string_view content) const {
  const std::string path = (path_ / name).string();
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when its path is returned; binary mode keeps the bytes unchanged and an existing file
  // is overwritten.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::string TempDir::path(const std::string& name) const { return (path_ / name).string(); }

// Keys appear in a fixed order, with auth_tag only when it is set.
std::string EditInput::json() const {
  std::string out = "{\"relay_url\":" + json_text(relay_url) + ",\"private_key\":" + json_text(private_key);
  if (auth_tag) out += ",\"auth_tag\":" + json_text(*auth_tag);
  out += ",\"channel_id\":" + json_text(channel_id) + ",\"event_id\":" + json_text(event_id) +
         ",\"content\":" + json_text(content) + "}";
  return out;
}

std::string FileSendInput::json() const {
  std::string out = "{\"relay_url\":" + json_text(relay_url) + ",\"private_key\":" + json_text(private_key);
  if (auth_tag) out += ",\"auth_tag\":" + json_text(*auth_tag);
  out += ",\"channel_id\":" + json_text(channel_id) + ",\"content\":" + json_text(content);
  // kind is written as a bare number; each unset optional field is left out, while files and
  // mentions are always present, possibly as [].
  if (kind) out += ",\"kind\":" + std::to_string(*kind);
  if (reply_to) out += ",\"reply_to\":" + json_text(*reply_to);
  if (thread_root) out += ",\"thread_root\":" + json_text(*thread_root);
  return out + ",\"files\":" + json_list(files) + ",\"mentions\":" + json_list(mentions) + "}";
}

// After skipping the 6-character "Nostr " prefix, the rest is base64-decoded and read as an event;
// any failed step records a test failure and yields a default SignedEvent, so the caller can go
// on.
nostr::SignedEvent decode_nip98(std::string_view authorization) {
  EXPECT_TRUE(authorization.starts_with("Nostr "));
  if (!authorization.starts_with("Nostr ")) return {};
  const auto bytes = nostr::base64_decode(authorization.substr(6));
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  auto event = nostr::event_from_json(std::string(bytes->begin(), bytes->end()));
  EXPECT_TRUE(event.has_value());
  return event ? *event : nostr::SignedEvent{};
}

// The sha256 and size come from the body bytes actually received; the type echoes the upload's
// content-type header, found case-insensitively, or is empty when there is none.
test::ScriptedReply accepted_upload(const test::RecordedRequest& upload, const std::string& url) {
  return test::ScriptedReply::json(200, "OK",
                                   "{\"url\":" + json_text(url) + ",\"sha256\":\"" + sha256_hex(upload.body) +
                                       "\",\"size\":" + std::to_string(upload.body.size()) + ",\"type\":" +
                                       json_text(upload.header("content-type").value_or("")) + ",\"duration\":2.5}");
}

}  // namespace quarn::test
