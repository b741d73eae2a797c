#include "platform/file_error.h"

#include <cstring>

namespace velta {

void throwFileError(const std::string& context, const std::filesystem::path& path, int errorNumber) {
  throw FileError(context + " " + path.string() + ": " + std::strerror(errorNumber), path, errorNumber);
}

}  // namespace velta
