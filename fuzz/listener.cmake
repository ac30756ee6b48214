# Listener: NIP-44 payloads and gift-wrap unwrapping for a fixed recipient.
quarn_add_fuzzer(fuzz_gift_wrap ${CMAKE_CURRENT_SOURCE_DIR}/gift_wrap.cpp quarn_listener_parts quarn_nostr quarn_json)
# The harness builds wraps itself, with the tests' encryption.
target_sources(fuzz_gift_wrap PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/nip44_encrypt.cpp)
