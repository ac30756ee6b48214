quarn_add_fuzzer(fuzz_sdk_auth_tag ${CMAKE_CURRENT_SOURCE_DIR}/sdk_auth_tag.cpp quarn_sdk)
