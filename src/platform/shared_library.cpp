#include "platform/shared_library.h"

#include <dlfcn.h>

namespace velta {

void* openSharedLibrary(const char* file) {
  // Local binding: the library's own dependencies must not stand in for symbols of ours.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    throw LibraryLoadError(std::string("The library ") + file + " could not be loaded" +
                           (reason ? std::string(": ") + reason : std::string()) + ".");
  }
  return library;
}

void* sharedLibraryFunction(void* library, const char* file, const char* name) {
  void* function = ::dlsym(library, name);
  if (function == nullptr) {
    throw LibraryLoadError(std::string("The library ") + file + " lacks the function " + name + ".");
  }
  return function;
}

}  // namespace velta
