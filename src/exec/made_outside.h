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

// Removes each place journaled by a program that is no longer running, and strikes it off. Then
// runs each check after a command that such a program left pending (journalPendingCheck): what
// its command made in the repositories is judged as the check would have judged it, and said
// before the next command in that workspace.
void sweepLeftByEndedPrograms();

// Journals, in the data folder, that the check after a command in `workspace` is still to run,
// with what the repositories held at launch (RepositoryWatch::launchState). Returns the record's
// path, to strike off once the check ran or will not; "" when the data folder cannot hold it (only
// the check after a crash is lost).
std::string journalPendingCheck(const std::string& workspace, const std::string& state);
void strikePendingCheck(const std::string& record);

// Removes `folder` whatever its modes: an overlay leaves a work folder no one may enter.
void removeWholeFolder(const std::filesystem::path& folder);

}  // namespace velta
