#include "platform/curl_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/shared_library.h"

namespace velta {

CurlLibrary openCurlLibrary(const char* file) {
  try {
    void* library = openSharedLibrary(file);
    CurlLibrary curl{};
    resolveFunction(library, file, "curl_global_init", curl.global_init);
    resolveFunction(library, file, "curl_easy_init", curl.easy_init);
    resolveFunction(library, file, "curl_easy_setopt", curl.easy_setopt);
    resolveFunction(library, file, "curl_easy_getinfo", curl.easy_getinfo);
    resolveFunction(library, file, "curl_easy_perform", curl.easy_perform);
    resolveFunction(library, file, "curl_easy_reset", curl.easy_reset);
    resolveFunction(library, file, "curl_easy_cleanup", curl.easy_cleanup);
    resolveFunction(library, file, "curl_easy_strerror", curl.easy_strerror);
    resolveFunction(library, file, "curl_slist_append", curl.slist_append);
    resolveFunction(library, file, "curl_slist_free_all", curl.slist_free_all);
    resolveFunction(library, file, "curl_share_init", curl.share_init);
    resolveFunction(library, file, "curl_share_setopt", curl.share_setopt);
    resolveFunction(library, file, "curl_share_cleanup", curl.share_cleanup);
    // The library stays open: the table points into it for the rest of the process.
    return curl;
  } catch (const LibraryLoadError& error) {
    throw HttpError(HttpError::Kind::other, error.what());
  }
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
