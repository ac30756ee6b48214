#pragma once
// The client's texts for I/O failures: "IO error: Connection refused (os error 111)".
#include <string>

#include <boost/system/error_code.hpp>

namespace vrim_ws_client {

std::string io_error_text(const boost::system::error_code& ec);

}  // namespace vrim_ws_client
