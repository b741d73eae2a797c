// WorkspacePath: how a path text from the model becomes one absolute location, whether that
// location lies inside the task's workspace, and how it is shown back to the model.
//
// Resolution: "~" and "~/..." expand to the home folder; other texts starting with "~" are
// relative; relative texts are taken under the workspace; then "." and empty components are
// dropped and ".." removes the component before it. Resolution never fails.
//
// Inside test: both the workspace and the location are followed through every symbolic link on
// their way, as the kernel follows them (a link whose target is missing too), so ".." out of the
// workspace and a link inside it that points out both count as outside, and new files in folders
// still to be made count as inside. A location whose links loop reaches nothing and is outside.
//
// Stateless; safe from any thread. The inside test reads the file system at the moment it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velta::WorkspacePath {

struct Resolved {
  std::filesystem::path url;  // absolute and standardised
  // Where the kernel reaches `url`, every link on the way followed; empty when the links loop.
  // What the gate rules on and what a write changes.
  std::filesystem::path reached;
  bool isInsideWorkspace = false;

  // `reached`, or `url` when the links loop: the path a ruling, its reason and the audit name.
  const std::filesystem::path& place() const { return reached.empty() ? url : reached; }
};

Resolved resolve(std::string_view text, const std::filesystem::path& workspace);

bool isInside(const std::filesystem::path& location, const std::filesystem::path& workspace);

// Where the kernel reaches an absolute path, every link on the way followed; none when the links
// loop.
std::optional<std::string> reachedPath(const std::filesystem::path& location);

// "." for the workspace itself, the path relative to it for a location under it, else the
// location's absolute path; on the texts as they stand, without resolving links.
std::string display(const std::filesystem::path& location, const std::filesystem::path& workspace);

// The standardised form of an absolute path text ("/" for the root).
std::string standardize(std::string_view absolutePath);

}  // namespace velta::WorkspacePath
