#pragma once
// What the community tests share: fixed channel, event and attestation texts, the edit's
// and the file message's configuration records as JSON, the NIP-98 event inside an
// Authorization value, and the relay's acceptance of an upload.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn::test {

inline const std::string kChannel = "3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
inline const std::string kEventId = "aa" + std::string(62, '1');
// An attestation's owner key and signature: well formed hex, which the tool never verifies.
inline const std::string kOwner(64, 'b');
inline const std::string kSignature(128, 'c');

// ["auth", owner, conditions, signature] as JSON text, the texts written unescaped.
std::string auth_tag_json(std::string_view owner, std::string_view conditions, std::string_view signature);
// With kOwner and kSignature.
std::string auth_tag_json(std::string_view conditions);

// A JSON array of texts.
std::string json_list(const std::vector<std::string>& items);

std::string sha256_hex(std::string_view bytes);

// A directory of its own under the system's temporary directory, removed with everything
// in it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes `content` to the file `name` in the directory; its path.
  std::string file(const std::string& name, std::string_view content) const;
  // The path of `name` in the directory, which need not exist.
  std::string path(const std::string& name) const;

private:
  std::filesystem::path path_;
};

// An --edit configuration record.
struct EditInput {
  std::string relay_url;
  std::string private_key = test_keys().secret_key_hex();
  std::optional<std::string> auth_tag;
  std::string channel_id = kChannel;
  std::string event_id = kEventId;
  std::string content = "new text";

  std::string json() const;
};

// A --send-with-files configuration record.
struct FileSendInput {
  std::string relay_url;
  std::string private_key = test_keys().secret_key_hex();
  std::optional<std::string> auth_tag;
  std::string channel_id = kChannel;
  std::string content;
  std::optional<std::uint64_t> kind;
  std::optional<std::string> reply_to;
  std::optional<std::string> thread_root;
  std::vector<std::string> files;
  std::vector<std::string> mentions;

  std::string json() const;
};

// The NIP-98 event inside an Authorization value, checked for its form on the way.
nostr::SignedEvent decode_nip98(std::string_view authorization);

// The relay accepting an upload: a descriptor of exactly the bytes that arrived, stored at
// `url`, typed as the upload's content type, with a duration of 2.5.
test::ScriptedReply accepted_upload(const test::RecordedRequest& upload, const std::string& url);

}  // namespace quarn::test
