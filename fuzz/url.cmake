quarn_add_fuzzer(fuzz_url_parse ${CMAKE_CURRENT_SOURCE_DIR}/url_parse.cpp quarn_url)
