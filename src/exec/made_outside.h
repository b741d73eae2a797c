// What the program makes outside its data folder for a while (the commands' temporary roots,
// with each command's temporary folder, staged folders and cache layers inside): each is written
// in a journal in the data folder before it is made and struck off once removed, so what a
// program killed outright (kill -9, an OOM kill, a logout) left is removed at the next start.
//
// Thread rule: every function may be called from any thread; programs sharing a data folder take
// turns on the journal through a lock on it.
#pragma once

#include <filesystem>
#include <string>

namespace velta {

// Makes a new folder `<base>/<prefix><6 characters>` (mode 0700), journaled first, and returns its
// path. Removes first, once a process, what programs now gone left. Throws std::system_error.
std::string makeJournaledFolder(const std::string& base, const std::string& prefix);

// Removes `folder` whole, whatever the modes inside, and strikes it off the journal.
void removeJournaledFolder(const std::string& folder);

// Removes each place journaled by a program that is no longer running, and strikes it off.
void sweepLeftByEndedPrograms();

// Removes `folder` whatever its modes: an overlay leaves a work folder no one may enter.
void removeWholeFolder(const std::filesystem::path& folder);

}  // namespace velta
