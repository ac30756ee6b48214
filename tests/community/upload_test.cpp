// Attachment upload against the fake relay, media types, descriptor origins, imeta tags.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "json/writer.hpp"
#include "nostr/crypto.hpp"
#include "nostr/event.hpp"
#include "nostr/hex.hpp"
#include "src/community/upload.hpp"
#include "tests/support/community_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/tool_lines.hpp"

namespace quarn {
namespace {

using quarn::test::json_text;
using quarn::test::PeakMemory;
using quarn::test::sha256_hex;
using quarn::test::TempDir;
using quarn::test::test_keys;

using test::FakeHttpServer;
using test::ScriptedReply;
using ::testing::ElementsAre;

// Tests the attachment helpers, and upload_attachment against a FakeHttpServer: media types by
// extension, duration text, imeta layout, descriptor origin checks, file size and read limits, and
// the PUT with its signed authorisation header. Each UploadTest case enqueues the replies the
// server will give in order, then uploads through a client built with kFileMessageHttpSettings. It
// checks either the returned BlobDescriptor or the error's display text, together with the
// recorded requests. descriptor_json builds a descriptor body fixed to type image/png; extra is
// pasted verbatim before the closing brace so callers can add fields.
std::string descriptor_json(const std::string& url, const std::string& hash, std::uint64_t size,
                            const std::string& extra = "") {
  return "{\"url\":" + json_text(url) + ",\"sha256\":" + json_text(hash) + ",\"size\":" + std::to_string(size) +
         ",\"type\":\"image/png\"" + extra + "}";
}

// ---------------------------------------------------------------------------------------
// Pure helpers

TEST(MimeTypeForPath, ByExtensionOfTheLastComponent) {
  // Only the last component's extension counts, matched case-insensitively. A multi-part extension
  // such as .tar.gz, a lone leading dot, a trailing dot or space, and invalid UTF-8 all fall back
  // to application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.jpg", "image/jpeg"},
      {"a.JPG", "image/jpeg"},
      {"dir/a.Jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"clip.mp4", "video/mp4"},
      {"doc.PDF", "application/pdf"},
      {"notes.txt", "text/plain"},
      {"table.csv", "text/csv"},
      {"bundle.zip", "application/zip"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {".png", "application/octet-stream"},  // a leading dot is no extension
      {"..png", "image/png"},
      {"pictures.png/", "image/png"},  // trailing separator ignored
      {"pictures.png/.", "image/png"},
      {"x.png/..", "application/octet-stream"},  // ".." has no file name
      {"/", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},  // only the last component counts
      {"a.p\xffg", "application/octet-stream"},
      {"a.jpeg ", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

TEST(DurationText, ShortestDecimalWithoutExponent) {
  // Shortest text that reads back as the same double, never with an exponent: whole values drop
  // the point, and tiny or huge values are written out in full, e.g. 1.5e-10 as 0.00000000015.
  const std::vector<std::pair<double, std::string>> cases = {
      {12.5, "12.5"},
      {3.0, "3"},
      {0.0, "0"},
      {0.0000001, "0.0000001"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000"},
      {1.5e-10, "0.00000000015"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(duration_text(value), text) << value;

  // Extremes still read back as the same number and never use an exponent.
  for (double value : {5e-324, 1.7976931348623157e308, 2.2250738585072014e-308}) {
    const std::string text = duration_text(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
  }
}

TEST(ImetaTag, EntriesInOrderWithValuesAsReceived) {
  // Entries come in the fixed order url, m, x, size, dim, blurhash, thumb, duration. Values are
  // written as received, including a space in the URL and an upper-case hash, and 12.0 prints as
  // 12.
  BlobDescriptor full{"https://relay.example/blob/x y", "ABCDEF", 42, "image/png", "640x480", "LEHV6n",
                      "https://relay.example/t",        12.0};
  EXPECT_THAT(imeta_tag(full),
              ElementsAre("imeta", "url https://relay.example/blob/x y", "m image/png", "x ABCDEF", "size 42",
                          "dim 640x480", "blurhash LEHV6n", "thumb https://relay.example/t", "duration 12"));

  // Unset optional fields are omitted, but the four leading entries stay even when empty, so an
  // empty type gives m followed by a space.
  BlobDescriptor minimal{"http://h/b", "00", 0, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_THAT(imeta_tag(minimal), ElementsAre("imeta", "url http://h/b", "m ", "x 00", "size 0"));

  // Optional entries appear only when set, and keep their place in the order.
  BlobDescriptor some = minimal;
  some.thumb = "t";
  some.duration = 0.25;
  EXPECT_THAT(imeta_tag(some),
              ElementsAre("imeta", "url http://h/b", "m ", "x 00", "size 0", "thumb t", "duration 0.25"));
}

TEST(CheckDescriptorOrigin, SameSchemeHostAndPortOnly) {
  struct Case {
    std::string base;
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::string refused = "operation failed: attachment descriptor URL must use the configured relay origin";
  const std::vector<Case> cases = {
      {"https://relay.example", "https://relay.example/blob/1", ""},
      {"https://relay.example/base", "https://relay.example:443/other?q#f", ""},
      {"http://relay.example", "http://relay.example:80/b", ""},
      {"http://RELAY.Example:8080", "http://relay.example:8080/b", ""},
      {"https://relay.example", "https://user:pw@relay.example/b", ""},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000/b", ""},
      {"https://relay.example", "http://relay.example/b", refused},
      {"http://relay.example", "https://relay.example/b", refused},
      {"https://relay.example", "https://relay.example:8443/b", refused},
      {"https://relay.example", "https://cdn.relay.example/b", refused},
      {"http://relay.example", "ftp://relay.example/b", refused},
      {"http://127.0.0.1:5000", "http://localhost:5000/b", refused},
      {"https://relay.example", "/relative/path", "operation failed: attachment descriptor URL is invalid"},
      {"https://relay.example", "https://", "operation failed: attachment descriptor URL is invalid"},
      {"not a url", "https://relay.example/b", "invalid configuration: invalid relay URL"},
  };
  for (const auto& c : cases) {
    const auto result = check_descriptor_origin(c.base, c.url);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.base << " " << c.url << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value()) << c.base << " " << c.url;
      EXPECT_EQ(result.error().display(), c.error) << c.base << " " << c.url;
    }
  }
}

TEST(AttachmentFile, RegularFilesUpToTheLimit) {
  TempDir dir;
  const auto sized = [&](const std::string& name, off_t size) {
    const std::string path = dir.file(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);  // sparse: nothing is written
    return path;
  };
  // Exactly 524288000 bytes passes. One byte more fails with the same message used for paths that
  // are not regular files.
  EXPECT_EQ(attachment_size(sized("limit", 524288000)), 524288000u);
  const std::string too_big = "operation failed: output attachment is not a regular file or exceeds 500 MB";
  EXPECT_EQ(attachment_size(sized("over", 524288001)).error().display(), too_big);
  // An empty name under the temp directory names no regular file and is refused like an oversize
  // one.
  EXPECT_EQ(attachment_size(dir.path("")).error().display(), too_big);
  // An empty regular file is accepted with size zero.
  EXPECT_EQ(attachment_size(dir.file("empty", "")), 0u);
  EXPECT_EQ(attachment_size(dir.path("missing")).error().display(),
            "operation failed: cannot access output file: No such file or directory (os error 2)");
  // An embedded NUL cannot form a C path, so it is reported as an invalid-argument access failure.
  EXPECT_EQ(attachment_size(std::string("a\0b", 3)).error().display(),
            "operation failed: cannot access output file: Invalid argument (os error 22)");
}

TEST(AttachmentFile, ReadsToTheEndWhateverTheSizeHintAndHashesWhatItHolds) {
  TempDir dir;
  // Several read pieces long, and no two pieces alike.
  std::string content(3 << 20, '\0');
  // The multiply-and-shift pattern makes the bytes vary along the file, so a dropped, repeated or
  // misplaced piece would change both content and hash.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 11);
  const std::string path = dir.file("data", content);
  const std::uint64_t size = content.size();
  // As taken; grown since the metadata was taken; shrunk since.
  for (std::uint64_t hint : {size, std::uint64_t{0}, std::uint64_t{10}, size / 2, size - 1, size + 5}) {
    // The hint only sizes the first buffer. Each case must still return every byte, with the hash
    // of exactly those bytes.
    const auto read = read_attachment(path, hint);
    ASSERT_TRUE(read.has_value()) << hint << ": " << read.error().display();
    EXPECT_EQ(read->data, content) << hint;
    EXPECT_EQ(nostr::hex_lower(read->sha256), sha256_hex(content)) << hint;
  }
  // An empty file reads as empty and hashes as zero bytes.
  const auto empty = read_attachment(dir.file("empty", ""), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(nostr::hex_lower(empty->sha256), sha256_hex(""));
  EXPECT_EQ(read_attachment(dir.path("missing"), 1).error().display(),
            "operation failed: cannot read output file: No such file or directory (os error 2)");
}

// A file that grew after its size was taken, for every small size it may have shown: the
// buffer asked for may come with more room than that, and the read still takes every byte.
TEST(AttachmentFile, EveryStaleSmallSizeHintReadsTheWholeFile) {
  TempDir dir;
  std::string content(100, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string path = dir.file("small", content);
  const std::string digest = sha256_hex(content);
  // A smaller bound than the tool's keeps the grown buffer cheap under the sanitizers.
  for (std::uint64_t hint = 0; hint < content.size(); ++hint) {
    // The third argument is the size limit. Hints 0 to 99 each undersize the buffer for this
    // 100-byte file.
    const auto read = read_attachment(path, hint, 1 << 20);
    ASSERT_TRUE(read.has_value()) << hint << ": " << read.error().display();
    EXPECT_EQ(read->data, content) << hint;
    EXPECT_EQ(nostr::hex_lower(read->sha256), digest) << hint;
  }
}

TEST(AttachmentFile, GrowthIsReadUpToTheLimitAndNoFurther) {
  TempDir dir;
  const std::string content(200000, 'q');
  const std::string path = dir.file("data", content);
  const std::string too_big = "operation failed: output attachment is not a regular file or exceeds 500 MB";
  // Grown within the limit since its metadata was taken: read whole.
  EXPECT_EQ(read_attachment(path, 10, content.size())->data, content);
  // Found larger than the limit while reading, whatever the metadata said.
  for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{10}, content.size() - 1, content.size()}) {
    // With a limit one byte below the file size, every hint fails, including hints at or above the
    // real size, so the limit applies to bytes actually read.
    EXPECT_EQ(read_attachment(path, hint, content.size() - 1).error().display(), too_big) << hint;
  }
  // A source that never ends stands for a file that keeps growing: the read stops.
  EXPECT_EQ(read_attachment("/dev/zero", 0, 1 << 20).error().display(), too_big);
  // A hint equal to the limit still fails, because the source goes on past it.
  EXPECT_EQ(read_attachment("/dev/zero", 1 << 20, 1 << 20).error().display(), too_big);
}

TEST(AttachmentFile, HoldsNoMoreThanTheLimitWhateverTheFileDoes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory resident";
#endif
  // The limit is passed explicitly. Peak growth may exceed it by at most kSlack.
  constexpr std::uint64_t kLimit = 64 << 20;
  constexpr std::uint64_t kSlack = 6 << 20;  // a few huge pages and the read piece
  const std::string too_big = "operation failed: output attachment is not a regular file or exceeds 500 MB";
  // An endless source, with the sizes its metadata might have shown: the read fills at
  // most the limit, and no step holds an old and a new buffer past it.
  for (std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{1} << 20, kLimit * 2 / 5, kLimit / 2 - 1, kLimit / 2 + 1,
                             kLimit * 3 / 4, kLimit}) {
    // A fresh PeakMemory per hint measures each read on its own. If the peak cannot be reset, the
    // test is skipped rather than judged.
    const PeakMemory peak;
    if (!peak.unavailable().empty()) GTEST_SKIP() << "cannot reset the peak: " << peak.unavailable();
    EXPECT_EQ(read_attachment("/dev/zero", hint, kLimit).error().display(), too_big) << hint;
    EXPECT_LE(peak.growth_bytes(), kLimit + kSlack) << hint;
  }
  // A file that stays as it was is held once.
  TempDir dir;
  const std::string content(40 << 20, 'f');
  const std::string path = dir.file("steady", content);
  const PeakMemory peak;
  if (!peak.unavailable().empty()) GTEST_SKIP() << "cannot reset the peak: " << peak.unavailable();
  // With an exact hint, growth stays within the file's size plus slack, so the content is not held
  // twice.
  EXPECT_EQ(read_attachment(path, content.size(), kLimit)->data.size(), content.size());
  EXPECT_LE(peak.growth_bytes(), content.size() + kSlack);
}

// ---------------------------------------------------------------------------------------
// Uploads against the fake relay

class UploadTest : public ::testing::Test {
protected:
  // An empty base means the fake server's own URL. The auth tag is forwarded as given, and the
  // shared test keys sign the authorisation.
  std::expected<BlobDescriptor, ToolError> upload(const std::string& path,
                                                  const std::optional<std::string>& auth_tag = std::nullopt,
                                                  std::string base = "") {
    if (base.empty()) base = server.base_url();
    return upload_attachment(client, test_keys(), base, path, auth_tag);
  }
  std::string upload_url() const { return server.base_url() + "/upload"; }

  // Proxy settings are cleared from the environment before the tests make requests to the local
  // server.
  UploadTest() { environment.clear_proxies(); }

  test::ScopedEnvironment environment;
  FakeHttpServer server;
  HttpClient client = *HttpClient::create(kFileMessageHttpSettings);
  TempDir dir;
};

TEST_F(UploadTest, PutsTheWholeFileWithItsHeadersInOrder) {
  // A binary PNG header with a NUL, followed by 70000 more bytes, checks that a large body arrives
  // intact.
  const std::string content = std::string("\x89PNG\r\n\x1a\n\0body", 13) + std::string(70000, 'z');
  const std::string hash = sha256_hex(content);
  const std::string path = dir.file("photo.PNG", content);
  const std::string blob = server.base_url() + "/blob/" + hash;
  // The descriptor adds dim and an unknown extra field; dim is kept and the unknown field does not
  // cause a failure.
  server.enqueue(ScriptedReply::json(201, "Created",
                                     descriptor_json(blob, hash, content.size(), ",\"dim\":\"1x1\",\"extra\":[1]")));

  // Shaped like an owner attestation: auth, a 64-character field, an empty field and a
  // 128-character field.
  const std::string tag = "[\"auth\",\"" + std::string(64, 'b') + "\",\"\",\"" + std::string(128, 'c') + "\"]";
  // A base ending in /relay shows that /upload is appended to the base path.
  const auto descriptor = upload(path, tag, server.base_url() + "/relay");
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().display();
  EXPECT_EQ(descriptor->url, blob);
  EXPECT_EQ(descriptor->sha256, hash);
  EXPECT_EQ(descriptor->size, content.size());
  EXPECT_EQ(descriptor->type, "image/png");
  EXPECT_EQ(descriptor->dim, "1x1");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method + " " + request.target, "PUT /relay/upload");
  // Header names and their order are checked exactly. x-auth-tag comes between x-sha-256 and
  // Content-Length when a tag is given.
  EXPECT_THAT(request.header_names(), ElementsAre("Host", "accept", "authorization", "content-type", "x-sha-256",
                                                  "x-auth-tag", "Content-Length"));
  EXPECT_EQ(request.header("content-type"), "image/png");
  EXPECT_EQ(request.header("x-sha-256"), hash);
  EXPECT_EQ(request.header("x-auth-tag"), tag);
  EXPECT_EQ(request.body, content);

  // The Blossom authorisation names this blob and this relay.
  const std::string authorization = *request.header("authorization");
  ASSERT_TRUE(authorization.starts_with("Nostr "));
  std::string encoded = authorization.substr(6);
  // The token is unpadded URL-safe base64. Since +, / and = are absent, the test maps - and _ back
  // and restores padding before decoding with the standard alphabet.
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
  for (char& c : encoded) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (encoded.size() % 4 != 0) encoded += '=';
  const auto decoded = nostr::base64_decode(encoded);
  ASSERT_TRUE(decoded.has_value());
  const auto event = nostr::event_from_json(std::string(decoded->begin(), decoded->end()));
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(nostr::verify_event(*event));
  EXPECT_EQ(event->kind, 24242);
  EXPECT_EQ(event->pubkey, test_keys().public_key_hex());
  // Of the four tags, only the second (the file hash) and the fourth (the relay's host and port)
  // are pinned.
  ASSERT_EQ(event->tags.size(), 4u);
  EXPECT_EQ(event->tags[1], (nostr::EventTag{"x", hash}));
  EXPECT_EQ(event->tags[3], (nostr::EventTag{"server", "127.0.0.1:" + std::to_string(server.port())}));
}

// Without an auth tag the header is left out entirely. A name with no extension is sent as
// application/octet-stream.
TEST_F(UploadTest, NoAttestationHeaderWithoutAttestation) {
  const std::string path = dir.file("notes", "hello");
  server.enqueue(ScriptedReply::json(200, "OK", descriptor_json(server.base_url() + "/b", sha256_hex("hello"), 5)));
  ASSERT_TRUE(upload(path).has_value());
  const auto request = server.requests().at(0);
  EXPECT_THAT(request.header_names(),
              ElementsAre("Host", "accept", "authorization", "content-type", "x-sha-256", "Content-Length"));
  EXPECT_EQ(request.header("content-type"), "application/octet-stream");
}

// An empty file is still hashed and sent as a PUT with Content-Length 0 and an empty body.
TEST_F(UploadTest, EmptyFileUploadsWithTheHashOfNothing) {
  const std::string path = dir.file("empty.txt", "");
  const std::string hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  server.enqueue(ScriptedReply::json(200, "OK", descriptor_json(server.base_url() + "/b", hash, 0)));
  const auto descriptor = upload(path);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().display();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("x-sha-256"), hash);
  EXPECT_EQ(request.header("Content-Length"), "0");
  EXPECT_EQ(request.body, "");
}

// Upper-case hex from the server counts as a match, and is kept without lower-casing in both the
// descriptor and the imeta tag.
TEST_F(UploadTest, UpperCaseHashIsAcceptedAndKept) {
  const std::string path = dir.file("a.gif", "GIF89a");
  std::string upper = sha256_hex("GIF89a");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.enqueue(ScriptedReply::json(200, "OK", descriptor_json(server.base_url() + "/b", upper, 6)));
  const auto descriptor = upload(path);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().display();
  EXPECT_EQ(descriptor->sha256, upper);
  EXPECT_EQ(imeta_tag(*descriptor)[3], "x " + upper);
}

TEST_F(UploadTest, DescriptorThatDoesNotDescribeTheFileIsRefused) {
  const std::string content = "payload";
  const std::string hash = sha256_hex(content);
  const std::string path = dir.file("a.txt", content);
  const std::string url = server.base_url() + "/b";
  // A size too large or zero, a padded, truncated, foreign or empty hash: each is a mismatch, so
  // both size and hash must describe the bytes sent.
  const std::vector<std::string> bodies = {
      descriptor_json(url, hash, content.size() + 1),
      descriptor_json(url, hash, 0),
      descriptor_json(url, " " + hash, content.size()),
      descriptor_json(url, hash.substr(0, 63), content.size()),
      descriptor_json(url, sha256_hex("other"), content.size()),
      descriptor_json(url, "", content.size()),
  };
  for (const auto& body : bodies) {
    server.enqueue(ScriptedReply::json(200, "OK", body));
    const auto result = upload(path);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().display(), "operation failed: attachment descriptor did not match the uploaded file")
        << body;
  }
}

TEST_F(UploadTest, DescriptorOnAnotherOriginIsRefused) {
  const std::string content = "x";
  const std::string hash = sha256_hex(content);
  const std::string path = dir.file("a.txt", content);
  const std::string port = std::to_string(server.port());
  // The neighbouring port wraps at 65535, so the wrong port is always a valid number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:" + std::to_string(server.port() == 65535 ? 1 : server.port() + 1) + "/b",
       "attachment descriptor URL must use the configured relay origin"},
      {"https://127.0.0.1:" + port + "/b", "attachment descriptor URL must use the configured relay origin"},
      {"http://localhost:" + port + "/b", "attachment descriptor URL must use the configured relay origin"},
      {"ftp://127.0.0.1:" + port + "/b", "attachment descriptor URL must use the configured relay origin"},
      {"not a url", "attachment descriptor URL is invalid"},
  };
  for (const auto& [url, text] : cases) {
    server.enqueue(ScriptedReply::json(200, "OK", descriptor_json(url, hash, 1)));
    const auto result = upload(path);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error().display(), "operation failed: " + text) << url;
  }
}

TEST_F(UploadTest, RefusalIsJudgedWithoutReadingItsBody) {
  const std::string path = dir.file("a.txt", "x");
  // Reading either body would fail with a body error: the connection drops halfway.
  ScriptedReply not_found = ScriptedReply::json(404, "Not Found", "{\"error\":\"no such thing here\"}");
  not_found.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(not_found);
  ScriptedReply unknown = ScriptedReply::json(499, "Whatever", "{\"error\":\"x\"}");
  unknown.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(unknown);
  // A redirect is not followed: it counts as a failed upload, and only the three enqueued requests
  // reach the server.
  server.enqueue(ScriptedReply::redirect(302, "Found", server.base_url() + "/elsewhere"));

  EXPECT_EQ(upload(path).error().display(), "operation failed: attachment upload returned HTTP 404 Not Found");
  // An unregistered status shows <unknown status code> where the reason phrase would be.
  EXPECT_EQ(upload(path).error().display(),
            "operation failed: attachment upload returned HTTP 499 <unknown status code>");
  EXPECT_EQ(upload(path).error().display(), "operation failed: attachment upload returned HTTP 302 Found");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(UploadTest, UnreadableDescriptorGivesTheDecodingText) {
  const std::string content = "x";
  const std::string path = dir.file("a.txt", content);
  const std::string hash = sha256_hex(content);
  const std::string url = server.base_url() + "/b";
  // Empty, non-JSON, missing fields, a negative, fractional or string size, trailing data after
  // the object, or a three-entry array: all fail at decoding with one text that names the upload
  // URL.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "{}",
      "{\"url\":\"" + url + "\",\"sha256\":\"" + hash + "\",\"size\":-1,\"type\":\"t\"}",
      "{\"url\":\"" + url + "\",\"sha256\":\"" + hash + "\",\"size\":1.5,\"type\":\"t\"}",
      "{\"url\":\"" + url + "\",\"sha256\":\"" + hash + "\",\"size\":\"1\",\"type\":\"t\"}",
      descriptor_json(url, hash, 1) + " {}",
      "[\"" + url + "\",\"" + hash + "\",1]",
  };
  const std::string expected =
      "operation failed: attachment descriptor: error decoding response body for url (" + upload_url() + ")";
  for (const auto& body : bodies) {
    server.enqueue(ScriptedReply::json(200, "OK", body));
    EXPECT_EQ(upload(path).error().display(), expected) << body;
  }
}

TEST_F(UploadTest, DescriptorInArrayFormIsRead) {
  const std::string path = dir.file("a.txt", "x");
  const std::string url = server.base_url() + "/b";
  // The positional form lists url, sha256, size and type, then three nulls, and the duration last.
  // A whole-number duration prints without decimals.
  server.enqueue(ScriptedReply::json(
      200, "OK", "[\"" + url + "\",\"" + sha256_hex("x") + "\",1,\"text/plain\",null,null,null,3]"));
  const auto descriptor = upload(path);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().display();
  EXPECT_EQ(descriptor->duration, 3.0);
  EXPECT_EQ(imeta_tag(*descriptor).back(), "duration 3");
}

TEST_F(UploadTest, TransportFailuresCarryTheClientText) {
  const std::string path = dir.file("a.txt", "x");
  // A reply cut mid-body fails while the descriptor is read. A connection dropped before any reply
  // fails at sending. Both messages name the upload URL.
  ScriptedReply cut = ScriptedReply::json(200, "OK", descriptor_json(server.base_url() + "/b", sha256_hex("x"), 1));
  cut.drop = ScriptedReply::Drop::MidBody;
  server.enqueue(cut);
  EXPECT_EQ(upload(path).error().display(),
            "operation failed: attachment descriptor: request or response body error for url (" + upload_url() + ")");

  server.enqueue(ScriptedReply::dropped());
  EXPECT_EQ(upload(path).error().display(),
            "operation failed: attachment upload: error sending request for url (" + upload_url() + ")");
}

TEST_F(UploadTest, SymbolicLinkToAFileIsFollowed) {
  const std::string target = dir.file("real.pdf", "%PDF-1.7");
  const std::string link = dir.path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The target's bytes are what get uploaded.
  server.enqueue(ScriptedReply::json(200, "OK", descriptor_json(server.base_url() + "/b", sha256_hex("%PDF-1.7"), 8)));
  ASSERT_TRUE(upload(link).has_value());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.body, "%PDF-1.7");
  EXPECT_EQ(request.header("content-type"), "application/octet-stream");  // the link's own name counts
}

TEST_F(UploadTest, FailuresBeforeTheRequestSendNothing) {
  const std::string subdirectory = dir.path("sub.png");
  std::filesystem::create_directory(subdirectory);
  const std::string link = dir.path("dirlink.png");
  ASSERT_EQ(::symlink(subdirectory.c_str(), link.c_str()), 0);
  const std::string dangling = dir.path("dangling");
  ASSERT_EQ(::symlink(dir.path("nowhere").c_str(), dangling.c_str()), 0);
  const std::string file = dir.file("a.txt", "x");

  const std::string not_regular = "operation failed: output attachment is not a regular file or exceeds 500 MB";
  // A directory, a symlink to one and a device all count as not regular. A dangling link reports
  // its missing target.
  EXPECT_EQ(upload(subdirectory).error().display(), not_regular);
  EXPECT_EQ(upload(link).error().display(), not_regular);
  EXPECT_EQ(upload(dangling).error().display(),
            "operation failed: cannot access output file: No such file or directory (os error 2)");
  EXPECT_EQ(upload("/dev/null").error().display(), not_regular);
  // The file is read and hashed before the authorisation refuses the relay's authority: a
  // file that cannot be read fails on its read.
  EXPECT_EQ(upload(file, std::nullopt, "http://user@127.0.0.1:1").error().display(),
            "invalid configuration: invalid relay authority");
  EXPECT_EQ(upload("/proc/self/mem", std::nullopt, "http://user@127.0.0.1:1").error().display(),
            "operation failed: cannot read output file: Input/output error (os error 5)");
  // An empty authority is refused the same way as one carrying user info.
  EXPECT_EQ(upload(file, std::nullopt, "http:///path").error().display(),
            "invalid configuration: invalid relay authority");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadTest, EndlessDescriptorEndsAtTheBound) {
  const std::string path = dir.file("a.txt", "x");
  server.enqueue(ScriptedReply::endless_body(200, "OK"));
  // A client capped at 4096 body bytes gives up on an endless reply and reports a body error
  // instead of a descriptor.
  HttpClient bounded = *HttpClient::create({.max_body_bytes = 4096});
  const auto descriptor = upload_attachment(bounded, test_keys(), server.base_url(), path, std::nullopt);
  ASSERT_FALSE(descriptor.has_value());
  EXPECT_EQ(descriptor.error().display(),
            "operation failed: attachment descriptor: request or response body error for url (" + upload_url() + ")");
}

}  // namespace
}  // namespace quarn
