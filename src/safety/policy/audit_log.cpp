/*
 * Turns audit entries into lines of JSON and back, and keeps them in one file. append() shortens
 * the excerpt, encodes the entry and adds the line under the mutex; entries() reads the end of the
 * file under the same mutex, then splits and decodes it. Both reach the file through
 * InternalFolder, opened on the parent folder of fileURL_.
 */
#include "safety/policy/audit_log.h"

#include <exception>
#include <string_view>

#include "platform/error_line.h"
#include "platform/text.h"
#include "platform/internal_folder.h"

namespace velta {

// An exception from here makes entries() skip the line.
AuditEntry AuditEntry::fromJSON(const Json& json) {
  coding::requireObject(json);
  AuditEntry entry;
  entry.id = coding::required<Uuid>(json, "id");
  entry.timestamp = coding::required<Date>(json, "timestamp");
  entry.taskID = coding::optional<Uuid>(json, "taskID");
  entry.actionKind = coding::required<std::string>(json, "actionKind");
  entry.payload = coding::required<std::string>(json, "payload");
  entry.cwd = coding::required<std::string>(json, "cwd");
  entry.ruling = coding::required<PolicyDecisionRecord::Ruling>(json, "ruling");
  entry.exitCode = coding::optional<int32_t>(json, "exitCode");
  entry.outputExcerpt = coding::optional<std::string>(json, "outputExcerpt");
  return entry;
}

Json AuditEntry::toJSON() const {
  Json json = Json::object();
  coding::put(json, "id", id);
  coding::put(json, "timestamp", timestamp);
  coding::put(json, "taskID", taskID);
  coding::put(json, "actionKind", actionKind);
  coding::put(json, "payload", payload);
  coding::put(json, "cwd", cwd);
  coding::put(json, "ruling", ruling);
  coding::put(json, "exitCode", exitCode);
  coding::put(json, "outputExcerpt", outputExcerpt);
  return json;
}

AuditLog::AuditLog(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

std::filesystem::path AuditLog::fileIn(const std::filesystem::path& workspace) {
  return workspace / ".velta" / "audit.jsonl";
}

void AuditLog::append(AuditEntry entry) {
  // Counted in graphemes, not bytes, so the cut never splits a character. 2001 of them become the
  // first 2000 plus the mark, so a stored excerpt can be longer than kExcerptLimit.
  if (entry.outputExcerpt && graphemeCount(*entry.outputExcerpt) > kExcerptLimit) {
    entry.outputExcerpt = graphemePrefix(*entry.outputExcerpt, kExcerptLimit) + std::string(kTruncationMark);
  }
  std::string line = encodeJSONCompact(entry.toJSON());
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  try {
    InternalFolder folder = InternalFolder::open(fileURL_.parent_path(), true);
    folder.appendLine(fileURL_.filename().string(), line);
  } catch (const std::exception& error) {
    ++failedAppends_;
    writeErrorLine(std::string("AuditLog append failed: ") + error.what());
  }
}

std::vector<AuditEntry> AuditLog::entries() const {
  std::string text;
  {
    // Held for the read alone: decoding works on this call's own copy, so a long log does not keep
    // append() waiting while it is parsed.
    std::lock_guard lock(mutex_);
    try {
      InternalFolder folder = InternalFolder::open(fileURL_.parent_path(), false);
      text = folder.readFileTail(fileURL_.filename().string(), kReadCap);
    } catch (const std::exception&) {
      return {};
    }
  }
  if (!isValidUtf8(text)) return {};
  std::vector<AuditEntry> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack its line feed. Then end is npos, and npos + 1 would wrap to 0, remove
    // nothing and loop forever, so the whole rest is taken off instead.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    try {
      out.push_back(AuditEntry::fromJSON(decodeJSONText(line)));
    } catch (const std::exception&) {
      // A torn or foreign line: the others still read.
    }
  }
  return out;
}

}  // namespace velta
