// The places below the home folder whose contents something runs later, outside every limit:
// start-up and login files, autostart entries and services, desktop entries, the user's own
// settings of tools that run programs, and the tool homes and caches whose contents are built,
// installed or run. A contained command never changes them: settings and start-up places are
// read-only in every view, the tool homes and caches get a layer of the command's own over them
// where the limit writes (exec/kernel/view.h). Pure data; safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace velta::kernel {

enum class LaterKind {
  // Read by a program the user starts next, which runs what it names: read-only.
  settings,
  // Filled by the tools themselves; what they find there they build, install or run: under the
  // workspace limit the command writes a private layer over it, discarded at its end.
  toolHome,
  // A tool's own installation, filled by its installer: layered like a tool home where it is,
  // never made where it is not.
  toolInstall,
};

struct LaterPlace {
  std::string_view below;  // below the home folder, without a leading slash
  LaterKind kind;
  std::string_view runBy;  // what runs it
  std::string_view why;    // what in it runs
};

// The whole table, parents before what lies below them.
std::span<const LaterPlace> laterPlaces();

}  // namespace velta::kernel
