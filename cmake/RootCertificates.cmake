# quarn_embed_root_certificates(<target>): compiles the Mozilla root set of Debian's
# ca-certificates package into <target> as the relay client's built-in trust set.
set(QUARN_ROOT_CERT_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Directory of PEM root certificates (*.crt) compiled into the relay client")

function(quarn_embed_root_certificates target)
  file(GLOB certs CONFIGURE_DEPENDS "${QUARN_ROOT_CERT_DIR}/*.crt")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/root_certificates_data.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DCERT_DIR=${QUARN_ROOT_CERT_DIR} -DOUTPUT=${output}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_root_certificates.cmake"
    DEPENDS ${certs} "${PROJECT_SOURCE_DIR}/cmake/embed_root_certificates.cmake"
    COMMENT "Embedding root certificates from ${QUARN_ROOT_CERT_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
