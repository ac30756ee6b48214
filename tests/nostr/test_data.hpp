/*
 * Loads vector files from the directory named by QUARN_TESTDATA_DIR and reads string fields of
 * parsed JSON objects.
 */
#pragma once
// Reading the vector files of tests/nostr/data.
#include <fstream>
#include <sstream>
#include <string>

#include "json/reader.hpp"

namespace quarn::test {

inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(QUARN_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const std::string& str(const json::Value& v, const char* key) { return *v.as_object()->at(key).as_string(); }

}  // namespace quarn::test
