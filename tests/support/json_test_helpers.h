// Helpers for tests of the JSON records.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "model/json_coding.h"

namespace velta::testing {

// The keys of a JSON object.
inline std::set<std::string> keysOf(const Json& json) {
  std::set<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.insert(it.key());
  return keys;
}

// The key path of the DecodingError that `read` throws: "<top>" for the record itself,
// "<no error>" when it reads fine.
inline std::string decodeFailurePath(const std::function<void()>& read) {
  try {
    read();
  } catch (const DecodingError& e) {
    return e.path().empty() ? "<top>" : e.path();
  }
  return "<no error>";
}

}  // namespace velta::testing
