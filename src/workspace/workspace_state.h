// The records of workspace tracking: one tracked file (WorkspaceFileEntry) and what the state
// file `.velta/state.json` holds (WorkspacePersistedState: the baseline of modification times and
// the tracked files). Paths are kept as their bytes; one that is not valid UTF-8 is written to
// JSON in a reversible escaped form (a leading NUL, then "%XX" for bytes from 0x80 and for "%"),
// so it reads back as the same file. Plain values; safe to copy between threads.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "model/json_coding.h"
#include "platform/clock.h"

namespace velta {

enum class WorkspaceFileStatus { created, modified };

template <>
struct EnumNames<WorkspaceFileStatus> {
  static constexpr std::array<std::string_view, 2> names{"created", "modified"};
};

struct WorkspaceFileEntry {
  std::string path;  // relative to the workspace, "/"-separated, no leading "/"; the identity
  WorkspaceFileStatus status = WorkspaceFileStatus::created;  // decided once, never changed
  Date firstTouched;
  Date lastTouched;

  static WorkspaceFileEntry fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const WorkspaceFileEntry&, const WorkspaceFileEntry&) = default;
};

struct WorkspacePersistedState {
  std::map<std::string, Date> baseline;  // relative path -> modification time
  std::map<std::string, WorkspaceFileEntry> tracked;  // keyed by each entry's path

  // {"baseline": {path: date}, "tracked": [entry]}; both members and every entry's four members
  // are required, and two entries of one path make the state unreadable.
  static WorkspacePersistedState fromJSON(const Json& json);
  Json toJSON() const { return toJSON(baseline, tracked); }
  // The same from its parts, for a holder that keeps them apart (no copy of either).
  static Json toJSON(const std::map<std::string, Date>& baseline,
                     const std::map<std::string, WorkspaceFileEntry>& tracked);
  friend bool operator==(const WorkspacePersistedState&, const WorkspacePersistedState&) = default;
};

}  // namespace velta
