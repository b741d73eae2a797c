// WorkspacePath: how a path text from the model becomes one absolute location, whether that
// location lies inside the task's workspace, and how it is shown back to the model.
//
// Resolution: "~" and "~/..." expand to the home folder; other texts starting with "~" are
// relative; relative texts are taken under the workspace; then "." and empty components are
// dropped and ".." removes the component before it. Resolution never fails.
//
// Inside test: both the workspace and the deepest existing ancestor of the location are resolved
// through their symbolic links, so ".." out of the workspace and a link inside it that points
// out both count as outside, and new files in folders still to be made count as inside.
//
// Stateless; safe from any thread. The inside test reads the file system at the moment it runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velta::WorkspacePath {

struct Resolved {
  std::filesystem::path url;  // absolute and standardised
  bool isInsideWorkspace = false;
};

Resolved resolve(std::string_view text, const std::filesystem::path& workspace);

bool isInside(const std::filesystem::path& location, const std::filesystem::path& workspace);

// "." for the workspace itself, the path relative to it for a location under it, else the
// location's absolute path; on the texts as they stand, without resolving links.
std::string display(const std::filesystem::path& location, const std::filesystem::path& workspace);

// The standardised form of an absolute path text ("/" for the root).
std::string standardize(std::string_view absolutePath);

}  // namespace velta::WorkspacePath
