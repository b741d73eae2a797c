// Writes that reach further than the file written: a repository's control files, which choose
// what a later git command runs, and a file with other hard links, whose other names may lie
// anywhere. Asked as destructive, git's own writes to its control files aside; the file tools,
// which replace a file whole, meet only the first. Pure functions apart from reading the file system; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace velta::FarWrites {

// Whether the absolute path, as it stands, is a repository's control file: its .git folder
// itself, its configuration, hooks or attributes, or those of its submodules and work trees; a
// Mercurial repository's settings and shared-repository pointer.
bool isControlFile(std::string_view path);

std::string controlFileReason(std::string_view path);

// Whether the absolute path is an existing regular file with more than one hard link.
bool hasOtherNames(std::string_view path);

std::string otherNamesReason(std::string_view path);

}  // namespace velta::FarWrites
