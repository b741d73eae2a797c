// Preloaded into a program (LD_PRELOAD), it pauses after each call that changes a file or a
// folder, so that every state the program passes through lasts long enough for a check running
// meanwhile to meet it. CRAWL_MICROSECONDS sets the pause (2000 unless set).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

// Wraps the C library calls that open, write, rename, link, make or remove files: a wrapper makes
// the real call, found by name through next, sleeps in linger and hands back the real result. The
// pause comes after the call, so the new state is already visible while the program waits. The
// variadic opens pause only when their flags can change something and write only on regular files;
// the other wrappers pause after each call, failed or not. The length is read from the environment
// at the first pause and kept for the process.
long pauseMicroseconds() {
  static const long micros = [] {
    const char* set = std::getenv("CRAWL_MICROSECONDS");
    return set != nullptr ? std::atol(set) : 2000L;
  }();
  return micros;
}

// Keeps errno as the call left it.
void linger() {
  const int saved = errno;
  const long micros = pauseMicroseconds();
  // tv_nsec must stay below one second, hence the split: 2000 gives 0 s and 2,000,000 ns,
  // 1,500,000 gives 1 s and 500,000,000 ns.
  timespec wait{micros / 1'000'000, (micros % 1'000'000) * 1000};
  // A signal cuts the sleep short and nanosleep leaves the remaining time in wait, so the next
  // pass sleeps only the rest. Another error ends the loop.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  errno = saved;
}

template <typename F>
F next(const char* name) {
  // RTLD_NEXT searches only the libraries after this one; an ordinary lookup could find the
  // wrapper itself and recurse. The cast is unchecked, so F must match the real signature.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// O_RDONLY is zero, so a plain open for reading matches no bit here.
bool changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

mode_t modeOf(int flags, va_list args) {
  // Reading an argument the caller did not pass is undefined, so the mode is taken only with flags
  // that require one. O_TMPFILE includes the bit of O_DIRECTORY, so the whole mask is compared;
  // otherwise opening a folder would match.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

#define CRAWL_OPEN(name)                                                           \
  extern "C" int name(const char* path, int flags, ...) {                          \
    va_list args;                                                                  \
    va_start(args, flags);                                                         \
    const mode_t mode = modeOf(flags, args);                                       \
    va_end(args);                                                                  \
    static auto real = next<int (*)(const char*, int, ...)>(#name);                \
    const int fd = real(path, flags, mode);                                        \
    if (changes(flags)) linger();                                                   \
    return fd;                                                                     \
  }
#define CRAWL_OPENAT(name)                                                         \
  extern "C" int name(int at, const char* path, int flags, ...) {                  \
    va_list args;                                                                  \
    va_start(args, flags);                                                         \
    const mode_t mode = modeOf(flags, args);                                       \
    va_end(args);                                                                  \
    static auto real = next<int (*)(int, const char*, int, ...)>(#name);           \
    const int fd = real(at, path, flags, mode);                                    \
    if (changes(flags)) linger();                                                   \
    return fd;                                                                     \
  }
// The parameter and argument lists come in their own parentheses, so their commas do not split the
// macro's arguments, and "real args" becomes a call such as real(from, to).
#define CRAWL(result, name, params, args)                                          \
  extern "C" result name params {                                                  \
    static auto real = next<result(*) params>(#name);                              \
    const result out = real args;                                                  \
    linger();                                                                       \
    return out;                                                                    \
  }

CRAWL_OPEN(open)
CRAWL_OPEN(open64)
CRAWL_OPENAT(openat)
CRAWL_OPENAT(openat64)
// What fortified callers call when the flags need no mode.
CRAWL(int, __open_2, (const char* path, int flags), (path, flags))
CRAWL(int, __open64_2, (const char* path, int flags), (path, flags))
CRAWL(int, rename, (const char* from, const char* to), (from, to))
CRAWL(int, renameat, (int a, const char* from, int b, const char* to), (a, from, b, to))
CRAWL(int, mkdir, (const char* path, mode_t mode), (path, mode))
CRAWL(int, mkdirat, (int at, const char* path, mode_t mode), (at, path, mode))
CRAWL(int, unlink, (const char* path), (path))
CRAWL(int, unlinkat, (int at, const char* path, int flags), (at, path, flags))
CRAWL(int, rmdir, (const char* path), (path))
CRAWL(int, symlink, (const char* target, const char* path), (target, path))
CRAWL(int, link, (const char* from, const char* to), (from, to))

// A write to a file (not a pipe or a terminal) changes it.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t out = real(fd, bytes, count);
  struct stat info {};
  // A failing fstat would overwrite the errno that the real write left for the caller.
  const int saved = errno;
  const bool file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  errno = saved;
  if (file) linger();
  return out;
}
