// The circuit breakers: built-in rules on named commands that refuse a part or put it to the
// user in every mode. Tried in this order; the first that applies decides.
#include <algorithm>

#include "safety/command_tables.h"
#include "safety/linux_wording.h"
#include "safety/lowercase.h"
#include "safety/shell_classification.h"
#include "safety/shell_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;
using Verdict = std::optional<Classification>;

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool hasArgument(const Part& part, std::initializer_list<std::string_view> values) {
  auto args = part.args();
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return isOneOf(a, values); });
}

std::vector<std::string> operands(const Part& part) {
  std::vector<std::string> out;
  for (const auto& arg : part.args()) {
    if (!arg.starts_with('-')) out.push_back(arg);
  }
  return out;
}

Verdict filesystemCreation(const Part& p) {
  if (p.name == "mkfs" || p.name.starts_with("mkfs.") || p.name == "newfs_apfs" || p.name == "newfs_hfs") {
    return Classification::hardDeny("Creates a filesystem — destroys the target volume.");
  }
  return {};
}

Verdict diskutil(const Part& p) {
  if (p.name != "diskutil") return {};
  auto args = p.args();
  std::string sub = args.empty() ? "" : lowercased(args[0]);
  bool erases = sub.starts_with("erase") || isOneOf(sub, {"partitiondisk", "zerodisk", "reformat"}) ||
                (sub == "apfs" && args.size() >= 2 && lowercased(args[1]).find("delete") != std::string::npos);
  if (erases) return Classification::hardDeny("diskutil " + sub + " erases or repartitions a disk.");
  return Classification::alwaysAsk(Level::destructive, "diskutil modifies disk state.");
}

Verdict ddToDevice(const Part& p) {
  if (p.name != "dd") return {};
  auto args = p.args();
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("of=/dev/"); })) {
    return Classification::hardDeny("dd writing directly to a device node.");
  }
  return {};
}

Verdict writesIntoSystem(const Part& p) {
  if (!tables::isPathWritingCommand(p.name)) return {};
  for (const auto& arg : p.args()) {  // options included
    if (p.resolve(arg).starts_with("/System/")) {
      return Classification::hardDeny("Writes to /System (protected by System Integrity Protection).");
    }
  }
  return {};
}

Verdict namedCommands(const Part& p) {
  const std::string& n = p.name;
  if (isOneOf(n, {"sudo", "doas"})) {
    return Classification::alwaysAsk(
        Level::elevated, "Requires elevated privileges (" + n + "). Velta Agent never runs sudo silently.");
  }
  if (isOneOf(n, {"shutdown", "reboot", "halt"})) {
    return Classification::alwaysAsk(Level::destructive, wording::kShutsDownComputer);
  }
  if (isOneOf(n, {"kill", "pkill", "killall"})) {
    return Classification::alwaysAsk(Level::destructive, "Terminates running processes (" + n + ").");
  }
  if (n == "launchctl") return Classification::alwaysAsk(Level::destructive, "Modifies launchd services.");
  if (isOneOf(n, {"systemsetup", "csrutil", "nvram", "spctl"})) {
    return Classification::alwaysAsk(Level::destructive, "Changes system-level configuration (" + n + ").");
  }
  if (n == "security") return Classification::alwaysAsk(Level::elevated, wording::kAccessesKeyVault);
  auto args = p.args();
  if (n == "defaults" && !args.empty() && isOneOf(args[0], {"write", "delete"})) {
    return Classification::alwaysAsk(Level::destructive,
                                     "Modifies application/system preferences (defaults " + args[0] + ").");
  }
  if (n == "installer" || (n == "softwareupdate" && hasArgument(p, {"-i", "--install"}))) {
    return Classification::alwaysAsk(Level::destructive, "Installs software system-wide (" + n + ").");
  }
  if (n == "git" && hasArgument(p, {"push"}) &&
      std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "--force" || a == "-f" || a.starts_with("--force-with-lease");
      })) {
    return Classification::alwaysAsk(Level::destructive, "git push --force rewrites remote history.");
  }
  if (n == "osascript" && lowercased(p.raw).find("with administrator privileges") != std::string::npos) {
    return Classification::alwaysAsk(Level::elevated, "AppleScript requesting administrator privileges.");
  }
  return {};
}

Verdict recursiveOwnershipChange(const Part& p) {
  if (!isOneOf(p.name, {"chmod", "chown", "chflags"}) || !hasArgument(p, {"-R", "-r"})) return {};
  auto ops = operands(p);
  // The first operand is the mode, owner or flags.
  for (size_t i = 1; i < ops.size(); ++i) {
    if (!p.inside(p.resolve(ops[i]))) {
      return Classification::alwaysAsk(Level::destructive,
                                       "Recursive " + p.name + " on paths outside the task workspace.");
    }
  }
  return {};
}

Verdict moveOrCopy(const Part& p) {
  if (!isOneOf(p.name, {"mv", "cp"})) return {};
  const Classification inside = Classification::approvable("Moves/copies files inside the workspace.");
  auto ops = operands(p);
  if (ops.size() < 2) return inside;
  const std::string& destination = ops.back();  // sources are not examined
  if (isUnresolvable(destination)) {
    return Classification::alwaysAsk(Level::destructive, p.name + " destination is variable-based (" + destination +
                                                             ") — cannot verify it stays inside the workspace.");
  }
  std::string path = p.resolve(destination);
  if (p.inside(path)) return inside;
  if (tables::isProtectedPath(path)) {
    return Classification::alwaysAsk(Level::destructive, p.name + " writing into a system path (" + path + ").");
  }
  return Classification::alwaysAsk(Level::destructive, p.name + " writing outside the task workspace (" + path +
                                                           ") — may overwrite existing files.");
}

Verdict writesProtectedPath(const Part& p) {
  if (!tables::isPathWritingCommand(p.name)) return {};
  for (const auto& arg : p.args()) {
    std::string path = p.resolve(arg);
    if (!p.inside(path) && tables::isProtectedPath(path)) {
      return Classification::alwaysAsk(Level::destructive,
                                       "Writes to a protected system path (/Library, /usr, /etc, …).");
    }
  }
  return {};
}

}  // namespace

std::optional<Classification> classifyCircuitBreakers(const Part& part) {
  if (auto v = filesystemCreation(part)) return v;
  if (auto v = diskutil(part)) return v;
  if (auto v = ddToDevice(part)) return v;
  if (part.name == "rm") return classifyRM(part);  // no later rule is tried for rm
  if (auto v = writesIntoSystem(part)) return v;
  if (auto v = namedCommands(part)) return v;
  if (auto v = recursiveOwnershipChange(part)) return v;
  if (auto v = moveOrCopy(part)) return v;  // no later rule is tried for mv and cp
  return writesProtectedPath(part);
}

}  // namespace velta::ShellCommandAnalyzer::detail
