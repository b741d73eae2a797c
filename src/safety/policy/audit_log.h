// The workspace's audit log: every action a tool took or was refused, one AuditEntry per line of
// `<workspace>/.velta/audit.jsonl` (one compact JSON object, then a line feed), only ever
// appended. The log is a record for the user, not a control: nothing decides anything from it,
// and a failed write never stops or changes an action.
//
// Thread rule: AuditLog is safe from any thread; append() and entries() run one at a time, so
// the lines of tools running in parallel never interleave.
//
// Outcomes: append() never throws; when the line cannot be written it prints one line
// "AuditLog append failed: <error>" on standard error, the entry is lost and failedAppends()
// counts it. A last line left cut off (by a crash or a full disk) is ended before the next entry,
// so only the torn line is lost. entries() never throws; a missing or unreadable file reads as
// no entries, and a line that does not read as an entry (a torn one too) is skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/agent_step.h"
#include "model/json_coding.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

struct AuditEntry {
  Uuid id;                 // fresh random when made without one
  Date timestamp = now();  // when the entry was made
  std::optional<Uuid> taskID;  // the tools leave it absent
  std::string actionKind;  // the tool's name ("bash", "write_file", ...)
  std::string payload;     // the command, the script, or the file or folder path
  std::string cwd;         // the workspace folder the action ran in
  PolicyDecisionRecord::Ruling ruling = PolicyDecisionRecord::Ruling::denied;
  std::optional<int32_t> exitCode;
  std::optional<std::string> outputExcerpt;  // start of the output, a summary, or the refusal

  static AuditEntry fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

class AuditLog {
 public:
  // Longest excerpt kept whole, in characters; a longer one is cut and marked.
  static constexpr size_t kExcerptLimit = 2000;
  // Follows an excerpt that was cut.
  static constexpr std::string_view kTruncationMark = "\u2026 [truncated]";

  // The most of the log entries() reads: of a larger one, its last entries within that much.
  static constexpr size_t kReadCap = size_t(256) << 20;

  // Touches nothing on disk.
  explicit AuditLog(std::filesystem::path fileURL);

  // The audit file of a workspace: <workspace>/.velta/audit.jsonl.
  static std::filesystem::path fileIn(const std::filesystem::path& workspace);

  const std::filesystem::path& fileURL() const { return fileURL_; }

  void append(AuditEntry entry);
  // How many appends have failed so far, over the log object's life.
  uint64_t failedAppends() const { return failedAppends_; }
  std::vector<AuditEntry> entries() const;

 private:
  const std::filesystem::path fileURL_;
  // Guarded by mutex: the file, so operations run one at a time and lines never interleave.
  mutable std::mutex mutex_;
  std::atomic<uint64_t> failedAppends_{0};
};

}  // namespace velta
