// The circuit breakers on commands named in the tables: elevation, power, processes, services,
// system configuration, the key vault, preferences, installers, force pushes and AppleScript
// run as administrator. Tried in this order; the first that applies decides.
#include <algorithm>

#include "safety/command_tables.h"
#include "safety/linux_wording.h"
#include "platform/text.h"
#include "safety/shell_classification.h"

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

// The first argument that is no option, or "".
std::string_view firstOperand(const Part& p) {
  for (const auto& arg : p.args()) {
    if (!arg.starts_with('-')) return arg;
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

// The read-only commands that also set what they report.
bool setsSystemConfiguration(const Part& p) {
  auto args = p.args();
  if (p.name == "sysctl") {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a == "-w" || a == "-p" || a.starts_with("--load") || a == "--system" ||
             (!a.starts_with('-') && a.find('=') != std::string::npos);
    });
  }
  if (p.name == "hostname") {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return !a.starts_with('-') || a == "-F" || a.starts_with("--file");
    });
  }
  if (p.name == "date") {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-s" || a.starts_with("--set")) return true;
      if (isOneOf(a, {"-d", "-f", "-r", "--date", "--file", "--reference"})) {
        ++i;  // the option's value
      } else if (!a.starts_with('-') && !a.starts_with('+')) {
        return true;  // «date MMDDhhmm»
      }
    }
  }
  return false;
}

}  // namespace

std::optional<Classification> classifyNamedCommands(const Part& p) {
  const std::string& n = p.name;
  if (tables::isElevationCommand(n)) {
    return Classification::alwaysAsk(
        Level::elevated, "Requires elevated privileges (" + n + "). Velta Agent never runs sudo silently.");
  }
  if (shutsDown(p)) return Classification::alwaysAsk(Level::destructive, wording::kShutsDownComputer);
  if (isOneOf(n, {"kill", "pkill", "killall"})) {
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
  if (n == "git" && hasArgument(p, {"push"}) &&
      std::any_of(args.begin(), args.end(), [](const std::string& a) {
        // «-uf» holds -f; a refspec «+main» forces that one branch.
        bool shortCluster = a.size() > 1 && a[0] == '-' && a[1] != '-';
        return a == "--force" || a.starts_with("--force-with-lease") ||
               (shortCluster && a.find('f') != std::string::npos) || (a.size() > 1 && a[0] == '+');
      })) {
    return Classification::alwaysAsk(Level::destructive, "git push --force rewrites remote history.");
  }
  if (n == "git") {
    // «git config --global …» writes the user's or the system's configuration, outside.
    // A key alone is read; a key and a value, or an option that changes entries, is written.
    auto config = std::find(args.begin(), args.end(), "config");
    auto isOperand = [](const std::string& a) { return !a.starts_with('-'); };
    bool writes = config != args.end() &&
                  (std::count_if(config + 1, args.end(), isOperand) >= 2 ||
                   std::any_of(config + 1, args.end(), [](const std::string& a) {
                     return isOneOf(a, {"--unset", "--unset-all", "--add", "--replace-all", "--rename-section",
                                        "--remove-section", "--edit", "-e"});
                   }));
    for (std::string_view scope : {"--global", "--system"}) {
      if (writes && hasArgument(p, {scope})) {
        return Classification::alwaysAsk(Level::destructive,
                                         "git config " + std::string(scope) + " writes outside the task workspace.");
      }
    }
  }
  if (n == "osascript" && lowercased(p.raw).find("with administrator privileges") != std::string::npos) {
    return Classification::alwaysAsk(Level::elevated, "AppleScript requesting administrator privileges.");
  }
  return {};
}

}  // namespace velta::ShellCommandAnalyzer::detail
