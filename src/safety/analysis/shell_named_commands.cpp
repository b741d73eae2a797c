// The circuit breakers on commands named in the tables: elevation, power, processes, services,
// system configuration, the key vault, preferences, installers, force pushes and AppleScript
// run as administrator. Tried in this order; the first that applies decides.
#include <algorithm>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/terms/linux_wording.h"
#include "safety/programs/program_rows.h"
#include "platform/text.h"
#include "safety/analysis/shell_classification.h"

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

// The first operand, its options read as the command reads them, or "".
std::string_view firstOperand(const Part& p) {
  OptionReader reader(optionSpec(p.name), p.args());
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::operand) return argument->word;
  }
  return {};
}

bool shutsDown(const Part& p) {
  if (tables::isPowerCommand(p.name)) return true;
  if (p.name == "systemctl") return tables::isSystemctlPowerVerb(firstOperand(p));
  if (p.name == "init" || p.name == "telinit") return isOneOf(firstOperand(p), {"0", "6"});
  return false;
}

bool changesServices(const Part& p) {
  if (p.name == "systemctl") {
    std::string_view verb = firstOperand(p);
    return !verb.empty() && !tables::isSystemctlReadOnlyVerb(verb);
  }
  if (p.name == "service") {  // «service NAME ACTION»; «service NAME status» only reports
    auto args = p.args();
    return args.size() >= 2 && args[1] != "status";
  }
  return false;
}

// The read-only commands that also set what they report, their options read as they read them.
bool setsSystemConfiguration(const Part& p) {
  if (p.name != "sysctl" && p.name != "hostname" && p.name != "date") return false;
  const ReadArguments read = readArguments(optionSpec(p.name), p.args());
  if (p.name == "sysctl") {
    return read.has("wp", " write load system ") ||
           std::any_of(read.operands.begin(), read.operands.end(),
                       [](std::string_view a) { return a.find('=') != std::string_view::npos; });
  }
  if (p.name == "hostname") return read.has("Fb", " file boot ") || !read.operands.empty();
  // «date MMDDhhmm» sets the clock; «date +%F» only prints.
  return read.has("s", " set ") || std::any_of(read.operands.begin(), read.operands.end(),
                                               [](std::string_view a) { return !a.starts_with('+'); });
}

// git push forces with -f, --force or --force-with-lease (by any prefix git takes), or with a
// refspec «+main» that forces that one branch. Read after every "push" word.
bool forcesPush(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "push") continue;
    const ReadArguments read = readArguments(optionSpec("git push"), args.subspan(i + 1));
    if (read.has("f", " force force-with-lease ")) return true;
    if (std::any_of(read.operands.begin(), read.operands.end(),
                    [](std::string_view a) { return a.size() > 1 && a[0] == '+'; })) {
      return true;
    }
  }
  return false;
}

// «git config --global …» writes the user's or the system's configuration, outside: a key
// alone is read; a key and a value, or an option that changes entries, is written.
std::optional<std::string> configScopeWritten(std::span<const std::string> args) {
  auto config = std::find(args.begin(), args.end(), "config");
  if (config == args.end()) return std::nullopt;
  const ReadArguments read = readArguments(optionSpec("git config"), args.subspan(size_t(config - args.begin()) + 1));
  const bool writes = read.operands.size() >= 2 ||
                      read.has("e", " unset unset-all add replace-all rename-section remove-section edit ");
  if (!writes) return std::nullopt;
  if (read.has("", " global ")) return "--global";
  if (read.has("", " system ")) return "--system";
  return std::nullopt;
}

}  // namespace

std::optional<Classification> classifyNamedCommands(const Part& p) {
  const std::string& n = p.name;
  if (tables::isElevationCommand(n)) {
    return Classification::alwaysAsk(
        Level::elevated, "Requires elevated privileges (" + n + "). Velta Agent never runs sudo silently.");
  }
  if (shutsDown(p)) return Classification::alwaysAsk(Level::destructive, wording::kShutsDownComputer);
  if (hasRole(n, Role::signals)) {
    return Classification::alwaysAsk(Level::destructive, "Terminates running processes (" + n + ").");
  }
  if (n == "launchctl") return Classification::alwaysAsk(Level::destructive, "Modifies launchd services.");
  if (changesServices(p)) {
    return Classification::alwaysAsk(Level::destructive, "Modifies system services (" + n + ").");
  }
  if (isOneOf(n, {"systemsetup", "csrutil", "nvram", "spctl"}) || setsSystemConfiguration(p)) {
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
  if (n == "git" && forcesPush(args)) {
    return Classification::alwaysAsk(Level::destructive, "git push --force rewrites remote history.");
  }
  if (n == "git") {
    if (auto scope = configScopeWritten(args)) {
      return Classification::alwaysAsk(Level::destructive,
                                       "git config " + *scope + " writes outside the task workspace.");
    }
  }
  if (n == "osascript" && lowercased(p.raw).find("with administrator privileges") != std::string::npos) {
    return Classification::alwaysAsk(Level::elevated, "AppleScript requesting administrator privileges.");
  }
  return {};
}

}  // namespace velta::ShellCommandAnalyzer::detail
