// The lines written through writeErrorLine() while a test's action runs, caught instead of
// printed; the capture ends when the action returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error_line.h"

namespace velta::testing {

inline std::vector<std::string> errorLinesOf(const std::function<void()>& action) {
  std::vector<std::string> lines;
  ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
  action();
  return lines;
}

}  // namespace velta::testing
