// The AddressSanitizer's settings in every program of the sanitizer build, so a test, the demo and
// a program a test starts behave alike whatever the environment holds (ASAN_OPTIONS still wins).
// Qt keeps some allocations until the process ends, so leaks are checked only where a test asks.
// No strict string checks: the X11 keyboard library hands strndup buffers without a terminator,
// and the app would stop at its first window.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:abort_on_error=1"; }
