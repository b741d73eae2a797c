// Real locations kept from launch to launch. Preparing a launch resolves hundreds of places of the
// home and the workspace, each a lookup of every name on its way; resolved once, a place stands
// while every folder its lookups went through keeps its identity (device, inode) and its change
// and modification times, which any name made, removed or renamed in it, any change of its modes
// and anything mounted on it move. Each such folder is checked once per launch, with one lstat.
// A folder changed in the two seconds before its check is not trusted: a change within the file
// system's clock tick leaves its times as they were, so it is checked again at the next launch.
//
// Thread rule: any thread. The kept places are shared under a lock; a scope is its thread's own.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>

namespace velta::kernel {

// While one lives on a thread, realPath() there answers from the kept places, each folder on
// their way checked once in the scope. Outside one, realPath() resolves every time.
class ResolveScope {
 public:
  ResolveScope();
  ~ResolveScope();
  ResolveScope(const ResolveScope&) = delete;
  ResolveScope& operator=(const ResolveScope&) = delete;
};

// Whether the calling thread is in a scope.
bool inResolveScope();

// The real location of an existing absolute path, from the kept places; nothing when it does not
// exist. The same answer as realpath(3) gives.
std::optional<std::string> keptRealPath(const std::filesystem::path& path);

// This launch made, removed or renamed names itself: the folders checked in the scope are checked
// again before a kept place is trusted.
void placesWritten();

// Forgets every kept place (the benchmarks' first launch), and with them what is decided from
// them and kept too: that stands only while `timesForgotten` is as it was.
void forgetResolvedPlaces();
uint64_t timesForgotten();

// A folder's identity and times, as lstat gives them: a name made, removed or renamed in it, a
// change of its modes, owner or attributes, and anything mounted on it move them. Not `present`
// (all zero) where nothing is there.
struct FolderStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modified = 0, changed = 0;  // nanoseconds
  bool operator==(const FolderStamp&) const = default;
  // Whether its times lie seconds before `now` (nowNanoseconds): a change within the file
  // system clock's tick of the one before leaves them as they were, so only then do unchanged
  // times show an unchanged folder.
  bool settledAt(int64_t now) const;
};
FolderStamp stampOf(const struct stat& info);
FolderStamp stampOf(const std::string& path);
int64_t nowNanoseconds();

}  // namespace velta::kernel
