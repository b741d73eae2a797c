#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/http.h"

namespace velta {

namespace {

template <typename Function>
void resolve(void* library, const char* file, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    throw HttpError(HttpError::Kind::other,
                    std::string("The HTTP library ") + file + " lacks the function " + name + ".");
  }
  slot = reinterpret_cast<Function>(symbol);
}

}  // namespace

CurlLibrary openCurlLibrary(const char* file) {
  // Local binding: libcurl's own dependencies must not stand in for symbols of ours.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    throw HttpError(HttpError::Kind::other, std::string("The HTTP library ") + file + " could not be loaded" +
                                                (reason ? std::string(": ") + reason : std::string()) + ".");
  }
  CurlLibrary curl{};
  try {
    resolve(library, file, "curl_global_init", curl.global_init);
    resolve(library, file, "curl_easy_init", curl.easy_init);
    resolve(library, file, "curl_easy_setopt", curl.easy_setopt);
    resolve(library, file, "curl_easy_getinfo", curl.easy_getinfo);
    resolve(library, file, "curl_easy_perform", curl.easy_perform);
    resolve(library, file, "curl_easy_reset", curl.easy_reset);
    resolve(library, file, "curl_easy_cleanup", curl.easy_cleanup);
    resolve(library, file, "curl_easy_strerror", curl.easy_strerror);
    resolve(library, file, "curl_slist_append", curl.slist_append);
    resolve(library, file, "curl_slist_free_all", curl.slist_free_all);
    resolve(library, file, "curl_share_init", curl.share_init);
    resolve(library, file, "curl_share_setopt", curl.share_setopt);
    resolve(library, file, "curl_share_cleanup", curl.share_cleanup);
  } catch (...) {
    ::dlclose(library);
    throw;
  }
  // The handle stays open: the table points into the library for the rest of the process.
  return curl;
}

const CurlLibrary& curlLibrary() {
  static std::mutex mutex;
  static std::optional<CurlLibrary> loaded;
  std::lock_guard lock(mutex);
  if (!loaded) {
    CurlLibrary curl = openCurlLibrary(kCurlLibraryFile);
    // curl_global_init is not thread-safe; the mutex makes it run once, before any request.
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpError(HttpError::Kind::other, std::string("The HTTP library ") + kCurlLibraryFile +
                                                  " could not be initialised.");
    }
    loaded = curl;
  }
  return *loaded;
}

}  // namespace velta
