// FileError: a failed operation on a file or folder, with the path and the system's reason.
// The one place errno becomes an exception for the platform layer.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velta {

class FileError : public std::runtime_error {
 public:
  FileError(std::string message, std::filesystem::path path, int errorNumber)
      : std::runtime_error(std::move(message)), path_(std::move(path)), errorNumber_(errorNumber) {}

  const std::filesystem::path& path() const { return path_; }
  int errorNumber() const { return errorNumber_; }

 private:
  std::filesystem::path path_;
  int errorNumber_;
};

// "<context> <path>: <strerror(errorNumber)>"
[[noreturn]] void throwFileError(const std::string& context, const std::filesystem::path& path,
                                 int errorNumber);

}  // namespace velta
