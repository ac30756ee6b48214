# Relay client: relay messages and the frame reader.
quarn_add_fuzzer(fuzz_ws_relay_message ${CMAKE_CURRENT_SOURCE_DIR}/ws_relay_message.cpp quarn_ws_client)
quarn_add_fuzzer(fuzz_ws_frames ${CMAKE_CURRENT_SOURCE_DIR}/ws_frames.cpp quarn_ws_client)
