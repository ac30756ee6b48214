#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/error.hpp"
#include "url/host.hpp"

namespace url {

// The origin of a URL: a (scheme, host, port) tuple for http, https, ws, wss
// and ftp (and blob URLs wrapping one of those), an opaque origin otherwise.
// A port equal to the scheme's default is absent, as in the URL itself.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  // Opaque origins are never the same as any origin.
  bool same_origin(const Origin& other) const;
  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialization() const;
};

class Url {
public:
  // Full serialisation.
  std::string href() const;

  // Lowercase scheme without the ":".
  std::string_view scheme() const { return scheme_; }

  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }

  bool has_host() const { return host_.has_value(); }
  // HostKind::Empty also when there is no host at all.
  HostKind host_kind() const { return host_ ? host_->kind : HostKind::Empty; }
  // Serialised host (IPv6 in brackets), or empty.
  std::string_view hostname() const;
  // hostname() followed by ":" and the port when there is one.
  std::string host() const;

  // The explicit port; absent when missing or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), else the scheme's default port, if it has one.
  std::optional<std::uint16_t> port_or_default() const;

  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The path as written after the host ("/a/b", or the opaque path).
  std::string pathname() const;

  // Raw query and fragment; an empty value differs from an absent one.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "?" + query and "#" + fragment, or empty when absent or empty.
  std::string search() const;
  std::string hash() const;

  Origin origin() const;

  // Replaces the path as the URL API's pathname setter does; a URL with an
  // opaque path is left unchanged.
  void set_pathname(std::string_view input);

  friend bool operator==(const Url&, const Url&) = default;

private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as a URL, relative to `base` when one is given.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

}  // namespace url
