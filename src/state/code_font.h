// The font code, commands and tool output are set in, for the app and its PDF export. Main
// thread only, once a QGuiApplication exists.
#pragma once

#include <QFont>

namespace velta {

// The desktop's fixed-pitch font when Qt knows it as fixed pitch, else the first installed
// family that is. Some desktops map "monospace" to a family fontconfig does not mark as
// monospaced (Noto Sans Mono), which Qt then treats as proportional; code must line up anyway.
// The choice is made once per process.
QFont codeFont();

}  // namespace velta
