#pragma once
// Small pieces that the tool's end-to-end tests share: expected output lines, a clean
// proxy environment for the child, and a key pair for the run.
#include <map>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "nostr/keys.hpp"

namespace quarn::test {

// The text as a quoted, escaped JSON string.
inline std::string json_text(std::string_view text) {
  std::string out;
  json::StringSink sink(out);
  (void)json::write_string(sink, text);  // a string sink never fails
  return out;
}

// The last line of a failed run.
inline std::string failed_line(std::string_view message) {
  return "{\"type\":\"state\",\"state\":\"failed\",\"message\":" + json_text(message) + "}\n";
}

// Environment entries that leave the child without any proxy.
inline std::map<std::string, std::string> no_proxies() {
  std::map<std::string, std::string> environment;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    environment[name] = "";
  }
  return environment;
}

// One fresh key pair per test process.
inline const nostr::IdentityKeys& test_keys() {
  static const auto keys = nostr::IdentityKeys::generate();
  return *keys;
}

}  // namespace quarn::test
