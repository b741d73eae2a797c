// Libraries opened at run time rather than linked, so that a mode that never needs one neither
// loads it nor the libraries it pulls in. An opened library stays open for the process.
//
// Thread rule: both functions are safe from any thread; callers keep what they resolve in a
// table of their own, built once.
#pragma once

#include <stdexcept>
#include <string>

namespace velta {

class LibraryLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens `file`; throws LibraryLoadError saying which file could not be loaded and why.
void* openSharedLibrary(const char* file);

// The address of `name` in `library` (opened from `file`); throws LibraryLoadError naming both.
void* sharedLibraryFunction(void* library, const char* file, const char* name);

// Sets `slot` to the function `name`, typed as the slot is.
template <typename Function>
void resolveFunction(void* library, const char* file, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(sharedLibraryFunction(library, file, name));
}

}  // namespace velta
