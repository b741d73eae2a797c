// One line on standard error, written whole even when several threads report at once.
// Tests may redirect the lines to a sink of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velta {

void writeErrorLine(std::string_view line);

// Replaces where error lines go until the returned guard is destroyed (tests only).
class ErrorLineCapture {
 public:
  explicit ErrorLineCapture(std::function<void(const std::string&)> sink);
  ~ErrorLineCapture();
  ErrorLineCapture(const ErrorLineCapture&) = delete;
  ErrorLineCapture& operator=(const ErrorLineCapture&) = delete;
};

}  // namespace velta
