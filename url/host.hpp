#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/error.hpp"

namespace url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed host in its serialised form: a lowercase ASCII domain, dotted
// IPv4, bracketed IPv6, a percent-encoded opaque host, or empty.
struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;

  friend bool operator==(const Host&, const Host&) = default;
};

// Host parsing of the URL Standard; `special` selects domain rules over opaque
// host rules.
[[nodiscard]] std::expected<Host, ParseError> parse_host(std::string_view input, bool special);

// Domain to ASCII (UTS #46) followed by the URL host checks. `domain` is UTF-8.
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace url
