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
  std::string problem;  // when unusable: what is wrong, naming the file
};

ReadResult readRules(const PersistenceService& persistence) {
  const auto path = rulesPath(persistence);
  try {
    return {FileState::read, StoredPolicyRules::fromJSON(persistence.readJSON(path)), {}};
  } catch (const FileError& error) {
    if (error.errorNumber() == ENOENT) return {};
    return {FileState::unusable, {}, error.what()};
  } catch (const DecodingError& error) {
    return {FileState::unusable, {}, path.string() + " does not decode: " + error.what()};
  }
}

}  // namespace

StoredPolicyRules loadPolicyRules(const PersistenceService& persistence) {
  ReadResult read = readRules(persistence);
  if (read.state == FileState::unusable) throw PolicyRulesError("The stored policy rules cannot be used: " + read.problem);
  return std::move(read.rules);
}

void addPolicyRuleToFile(const PersistenceService& persistence, PolicyRuleList list,
                         const StoredPolicyRule& rule) {
  std::lock_guard lock(fileMutex());
  ReadResult current = readRules(persistence);
  if (current.state == FileState::unusable) {
    writeErrorLine("PolicyEngine rule not saved, file left unchanged: " + current.problem);
    return;
  }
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
