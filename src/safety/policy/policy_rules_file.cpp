#include "safety/policy/policy_rules_file.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/error_line.h"
#include "platform/file_lock.h"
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

// The app and the command line both change the file: each read-change-write holds a lock on
// "policy-rules.json.lock" beside it, and the process's mutex keeps its own threads off the lock
// file, which a second FileLock in one thread would wait on for ever.
struct RulesLock {
  explicit RulesLock(const PersistenceService& persistence)
      : inProcess(fileMutex()), file(FileLock::exclusive(rulesPath(persistence).string() + ".lock")) {}
  std::lock_guard<std::mutex> inProcess;
  FileLock file;
};

PolicyRulesRead readRules(const PersistenceService& persistence) {
  using State = PolicyRulesRead::State;
  const auto path = rulesPath(persistence);
  try {
    return {State::read, StoredPolicyRules::fromJSON(persistence.readJSON(path)), {}};
  } catch (const FileError& error) {
    if (error.errorNumber() == ENOENT) return {};
    return {State::unusable, {}, error.what()};
  } catch (const DecodingError& error) {
    return {State::unusable, {}, path.string() + " does not decode: " + error.what()};
  }
}

std::vector<StoredPolicyRule>& listOf(StoredPolicyRules& rules, PolicyRuleList list) {
  return list == PolicyRuleList::allow ? rules.allow : rules.deny;
}

// One read-modify-write under the rules lock; `change` says whether it changed anything.
PolicyRulesEditResult editRules(const PersistenceService& persistence,
                                const std::function<bool(StoredPolicyRules&)>& change) {
  std::optional<RulesLock> lock;
  try {
    lock.emplace(persistence);
  } catch (const std::exception& error) {
    return {PolicyRulesEdit::writeFailed, error.what()};
  }
  PolicyRulesRead current = readRules(persistence);
  if (current.state == PolicyRulesRead::State::unusable) return {PolicyRulesEdit::unusable, current.problem};
  if (!change(current.rules)) return {};
  try {
    persistence.writeJSON(rulesPath(persistence), current.rules.toJSON());
  } catch (const std::exception& error) {
    return {PolicyRulesEdit::writeFailed, error.what()};
  }
  return {PolicyRulesEdit::written, {}};
}

}  // namespace

StoredPolicyRules loadPolicyRules(const PersistenceService& persistence) {
  PolicyRulesRead read = readPolicyRulesFile(persistence);
  if (read.state == PolicyRulesRead::State::unusable) throw PolicyRulesError("The stored policy rules cannot be used: " + read.problem);
  return std::move(read.rules);
}

PolicyRulesRead readPolicyRulesFile(const PersistenceService& persistence) {
  std::lock_guard lock(fileMutex());
  return readRules(persistence);
}

PolicyRulesEditResult addPolicyRule(const PersistenceService& persistence, PolicyRuleList list,
                                    const StoredPolicyRule& rule) {
  return editRules(persistence, [&](StoredPolicyRules& rules) {
    auto& target = listOf(rules, list);
    if (std::find(target.begin(), target.end(), rule) != target.end()) return false;
    target.push_back(rule);
    return true;
  });
}

PolicyRulesEditResult removePolicyRule(const PersistenceService& persistence, PolicyRuleList list,
                                       const StoredPolicyRule& rule) {
  return editRules(persistence, [&](StoredPolicyRules& rules) { return std::erase(listOf(rules, list), rule) > 0; });
}

PolicyRulesEditResult addPolicyRuleToFile(const PersistenceService& persistence, PolicyRuleList list,
                                          const StoredPolicyRule& rule) {
  // The rule stays in force for the engine that added it either way; the user learns it is not
  // kept for later runs.
  const PolicyRulesEditResult result = addPolicyRule(persistence, list, rule);
  if (result.outcome == PolicyRulesEdit::unusable) {
    writeErrorLine("PolicyEngine rule not saved, file left unchanged: " + result.problem);
  } else if (result.outcome == PolicyRulesEdit::writeFailed) {
    writeErrorLine("PolicyEngine rule not saved, it holds for this run only: " + result.problem);
  }
  return result;
}

}  // namespace velta
