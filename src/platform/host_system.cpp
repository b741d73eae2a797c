#include "platform/host_system.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <system_error>

namespace velta {

std::string kernelRelease() {
  struct utsname names {};
  if (::uname(&names) != 0 || names.release[0] == '\0') return "unknown";
  return names.release;
}

bool isExecutableFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace velta
