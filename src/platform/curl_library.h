// libcurl, opened at run time: the program does not link it, so modes that send no request never
// load it nor the libraries it pulls in. This is the one table of libcurl functions the transport
// calls; nothing else names a libcurl function.
//
// Thread rule: curlLibrary() may be called from any thread; the table it returns is immutable and
// stays valid for the life of the process (the library is never closed).
#pragma once

#include <curl/curl.h>

namespace velta {

// The file opened by curlLibrary().
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* easy);
  void (*easy_reset)(CURL* easy);
  void (*easy_cleanup)(CURL* easy);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
};

// Opens `file` and resolves every function of the table. Throws HttpError (kind `other`) naming
// the file when it cannot be opened, or the first function it lacks. Does not initialise libcurl.
CurlLibrary openCurlLibrary(const char* file);

// The process's table over kCurlLibraryFile: opened and initialised (curl_global_init) on the
// first call. Throws the HttpError of openCurlLibrary, or of a failed initialisation; a later call
// tries again.
const CurlLibrary& curlLibrary();

}  // namespace velta
