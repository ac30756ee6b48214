/*
 * Maps a Boost error code to one line of failure text, choosing the prefix by category: OS errors
 * carry their number, name-lookup and TLS errors get their own wording, and anything else falls
 * back to a plain IO error.
 */
#include "ws-client/io_text.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace vrim_ws_client {

namespace asio = boost::asio;

std::string io_error_text(const boost::system::error_code& ec) {
  const auto& cat = ec.category();
  if (cat == boost::system::system_category() || cat == boost::system::generic_category()) {
    // strerror's text with the number, the way the system reports it.
    return "IO error: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  if (cat == asio::error::get_netdb_category() || cat == asio::error::get_addrinfo_category())
    return "IO error: failed to lookup address information: " + ec.message();
  if (cat == asio::error::get_ssl_category() || cat == asio::ssl::error::get_stream_category())
    return "TLS error: " + ec.message();
  return "IO error: " + ec.message();
}

}  // namespace vrim_ws_client
