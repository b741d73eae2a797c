// The places below the home folder whose contents something runs later, outside every limit:
// start-up and login files, autostart entries and services, desktop entries, the user's own
// settings of tools that run programs, and the tool homes and caches whose contents are built,
// installed or run. A contained command never changes them: settings and start-up places are
// read-only in every view, the tool homes and caches get a layer of the command's own over them
// where the limit writes (exec/kernel/view.h). The same places are asked for when a file tool
// writes them (LaterPlaces::ofFile). Pure data and pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

namespace velta::LaterPlaces {

// One place something runs later that a path lies at or in.
struct Found {
  std::string place;  // absolute
  std::string runBy;  // what runs it
  std::string why;    // what in it runs
};

// The later place the absolute, standardised `path` is at or inside: a row of the table below one
// of `homes`, else an entry at a home's top whose name starts with a dot, else one of
// `pathFolders` (the shell runs what they hold by name). A place holding the workspace
// (standardised) does not count for what lies inside the workspace: the task works there.
std::optional<Found> find(std::string_view path, std::string_view workspace, const std::vector<std::string>& homes,
                          const std::vector<std::string>& pathFolders);

// The same for the current user: $HOME and the password database's home, and the absolute
// folders of $PATH, each also by where its links lead. Reads the file system.
std::optional<Found> ofFile(std::string_view path, const std::filesystem::path& workspace);

// "Changes <place>, which runs later, outside every limit: read by <runBy> (<why>)."
std::string reason(const Found& found);

}  // namespace velta::LaterPlaces
