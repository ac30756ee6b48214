# Script mode: writes OUTPUT, a C++ source holding every PEM file under CERT_DIR
# concatenated into one string, the built-in trust set of the relay client.
#   cmake -DCERT_DIR=... -DOUTPUT=... -P embed_root_certificates.cmake
file(GLOB certs "${CERT_DIR}/*.crt")
list(SORT certs)
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates found in ${CERT_DIR}")
endif()
set(pem "")
foreach(cert ${certs})
  file(READ "${cert}" text)
  string(APPEND pem "${text}")
endforeach()
# Raw string literals have a length limit on some compilers; split into chunks.
string(LENGTH "${pem}" total)
set(chunks "")
set(offset 0)
while(offset LESS total)
  string(SUBSTRING "${pem}" ${offset} 8000 piece)
  string(APPEND chunks "    R\"QUARNPEM(${piece})QUARNPEM\"\n")
  math(EXPR offset "${offset} + 8000")
endwhile()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${CERT_DIR}; do not edit.
#include \"ws-client/root_certificates.hpp\"

namespace vrim_ws_client {

namespace {
constexpr char kPem[] =
${chunks};
}  // namespace

std::string_view builtin_root_certificates_pem() { return {kPem, sizeof(kPem) - 1}; }
std::size_t builtin_root_certificate_count() { return ${count}; }

}  // namespace vrim_ws_client
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
