#include "safety/policy_rules_file.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/error_line.h"
#include "platform/file_error.h"

namespace velta {

namespace {

std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path rulesPath(const PersistenceService& persistence) {
  return persistence.rootDirectory() / kPolicyRulesFileName;
}

enum class FileState { missing, read, unusable };

struct ReadResult {
  FileState state = FileState::missing;
  StoredPolicyRules rules;
};

// `context` starts the error line printed when the file exists but is unusable.
ReadResult readRules(const PersistenceService& persistence, const char* context) {
  const auto path = rulesPath(persistence);
  try {
    return {FileState::read, StoredPolicyRules::fromJSON(persistence.readJSON(path))};
  } catch (const FileError& error) {
    if (error.errorNumber() == ENOENT) return {};
    writeErrorLine(std::string(context) + error.what());
  } catch (const DecodingError& error) {
    writeErrorLine(std::string(context) + path.string() + " does not decode: " + error.what());
  }
  return {FileState::unusable, {}};
}

}  // namespace

StoredPolicyRules loadPolicyRules(const PersistenceService& persistence) {
  return readRules(persistence, "PolicyEngine rules read failed: ").rules;
}

void addPolicyRuleToFile(const PersistenceService& persistence, PolicyRuleList list,
                         const StoredPolicyRule& rule) {
  std::lock_guard lock(fileMutex());
  ReadResult current = readRules(persistence, "PolicyEngine rule not saved, file left unchanged: ");
  if (current.state == FileState::unusable) return;
  auto& rules = list == PolicyRuleList::allow ? current.rules.allow : current.rules.deny;
  for (const auto& existing : rules) {
    if (existing == rule) return;
  }
  rules.push_back(rule);
  try {
    persistence.writeJSON(rulesPath(persistence), current.rules.toJSON());
  } catch (const std::exception&) {
    // Ignored: the rule stays in force for the engine that added it.
  }
}

}  // namespace velta
