/*
 * Error kinds for text that cannot be parsed as a URL, each paired with a fixed message text.
 */
#pragma once

#include <string_view>

namespace url {

// Why a text is not a URL. The message texts reach users inside error lines,
// so they are fixed.
enum class ParseErrorKind {
  EmptyHost,
  InvalidInternationalDomainName,
  InvalidPortNumber,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
};

struct ParseError {
  ParseErrorKind kind;

  std::string_view message() const {
    switch (kind) {
      case ParseErrorKind::EmptyHost: return "empty host";
      case ParseErrorKind::InvalidInternationalDomainName: return "invalid international domain name";
      case ParseErrorKind::InvalidPortNumber: return "invalid port number";
      case ParseErrorKind::InvalidIpv4Address: return "invalid IPv4 address";
      case ParseErrorKind::InvalidIpv6Address: return "invalid IPv6 address";
      case ParseErrorKind::InvalidDomainCharacter: return "invalid domain character";
      case ParseErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
      case ParseErrorKind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    }
    // Reached only when `kind` holds a value outside the listed enumerators, such as one made by a
    // cast.
    return "invalid URL";
  }

  // Two errors are equal exactly when their kinds match, since `kind` is the only field.
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace url
