/*
 * Turns a ToolError into display text and then into a one-line message, and formats errno values.
 * render_error_message works in three passes: tab, LF and CR become spaces, the listener's secrets
 * are replaced, then Unicode whitespace runs collapse to single spaces, with none kept at either
 * end.
 */
#include "src/tool_error.hpp"

#include <cstring>
#include <vector>

#include "json/utf8.hpp"
#include "src/records.hpp"
#include "src/text.hpp"

namespace quarn {

std::string ToolError::display() const {
  switch (kind_) {
    case Kind::ConfigInputClosed: return "configuration input closed before the first line";
    case Kind::InvalidConfiguration: return "invalid configuration: " + text_;
    case Kind::InvalidPrivateKey: return "invalid private key";
    case Kind::InvalidAuthTag: return "invalid auth tag: " + text_;
    case Kind::Relay: return "relay: " + (relay_ ? relay_->display() : std::string());
    case Kind::Serialization: return "serialization: " + text_;
    case Kind::Output: return "output: " + text_;
    case Kind::SubscriptionClosed: return "subscription " + subscription_id_ + " closed: " + text_;
    case Kind::OperationFailed: return "operation failed: " + text_;
  }
  return {};
}

namespace {

// needle must be non-empty, or find would keep matching at from and the loop would never advance;
// callers pass only non-empty secrets.
void replace_all(std::string& text, const std::string& needle, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(needle, from)) != std::string::npos; from = at + needle.size()) {
    out.append(text, from, at - from);
    out.append(replacement);
  }
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

std::string render_error_message(const ToolError& error, const ListenerConfiguration* configuration) {
  std::string text = error.display();
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }

  if (configuration != nullptr) {
    std::vector<const std::string*> secrets;
    if (configuration->auth_tag && !configuration->auth_tag->empty()) secrets.push_back(&*configuration->auth_tag);
    if (!configuration->private_key.empty()) secrets.push_back(&configuration->private_key);
    // The longer secret goes first so a secret that contains the other disappears whole.
    if (secrets.size() == 2 && secrets[1]->size() > secrets[0]->size()) std::swap(secrets[0], secrets[1]);
    for (const std::string* secret : secrets) replace_all(text, *secret, "[REDACTED]");
  }

  std::string out;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (is_unicode_whitespace(json::next_code_point(text, pos))) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text, at, pos - at);
    }
  }
  return out;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // The result is assigned to a pointer, so this is the variant that returns the description,
  // which may point somewhere other than buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace quarn
