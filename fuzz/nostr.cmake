quarn_add_fuzzer(fuzz_nostr_event ${CMAKE_CURRENT_SOURCE_DIR}/nostr_event.cpp quarn_nostr quarn_json)
