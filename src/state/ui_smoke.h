// The UI smoke run behind --run-ui-smoke: the app's run machinery driven end to end offline,
// without a window, checked line by line on standard output.
//
// Thread rule: main's thread, before any application object exists; it makes its own.
#pragma once

namespace velta {

// `argc` and `argv` as main received them. Returns the process's exit code: 0 when every check
// passed, else 1.
int runUISmoke(int argc, char** argv);

}  // namespace velta
