#pragma once
// The built-in trust set for wss connections: the Mozilla root certificates of the build
// machine's ca-certificates package, compiled in so that the relay's certificate is
// checked against a fixed set and not against the host's trust store.
#include <cstddef>
#include <string_view>

namespace vrim_ws_client {

// Every root certificate in PEM form, concatenated.
std::string_view builtin_root_certificates_pem();
std::size_t builtin_root_certificate_count();

}  // namespace vrim_ws_client
