quarn_add_fuzzer(fuzz_json_value ${CMAKE_CURRENT_SOURCE_DIR}/json_value.cpp quarn_json quarn_records)
quarn_add_fuzzer(fuzz_json_record ${CMAKE_CURRENT_SOURCE_DIR}/json_record.cpp quarn_records quarn_json)
