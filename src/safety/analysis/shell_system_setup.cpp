// The circuit breakers on what changes the machine's own setup (scheduled jobs, the firewall,
// swap areas) and on what sends local files to another host. Forms that only list or download
// are left to the later rules.
#include <algorithm>

#include "platform/text.h"
#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "safety/programs/program_rows.h"
#include "safety/analysis/shell_classification.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;
using Verdict = std::optional<Classification>;

constexpr const char* kSendsFiles = "Sends local files to another host";

// The command's arguments as its option spec reads them.
ReadArguments readArguments(const Part& p) { return readArguments(optionSpec(p.name), p.args()); }

bool versionOnly(const Part& p) { return p.args().size() == 1 && tables::isVersionOnlyFlag(p.args()[0]); }

bool readsInputFile(const Part& p) {
  return std::any_of(p.redirections.begin(), p.redirections.end(),
                     [](const Redirection& r) { return r.kind == Redirection::Kind::input; });
}

Verdict swapArea(const Part& p) {
  if (p.name != "mkswap") return {};
  return Classification::alwaysAsk(Level::destructive, "Formats a swap area (mkswap).");
}

// crontab replaces the table from a file or standard input, removes it or edits it; only the
// listing leaves it as it is.
Verdict scheduledJobs(const Part& p) {
  auto scheduling = [&] {
    return Classification::alwaysAsk(Level::destructive, "Changes the scheduled jobs (" + p.name + ").");
  };
  if (versionOnly(p)) return {};
  if (p.name == "crontab") {
    ReadArguments read = readArguments(p);
    bool lists = read.has("l", "") && !read.has("rei", "") && read.operands.empty();
    return lists ? Verdict() : scheduling();
  }
  if (p.name == "at") {  // «at -l» and «at -c job» only print
    ReadArguments read = readArguments(p);
    return read.has("lc", "") && !read.has("dr", "") ? Verdict() : scheduling();
  }
  if (p.name == "batch" || p.name == "atrm") return scheduling();
  return {};
}

// iptables takes its long options by any unique prefix: «--app» is --append.
bool iptablesChanges(const Part& p) {
  OptionReader reader(optionSpec("iptables"), p.args());
  while (auto argument = reader.next()) {
    if (!argument->isOption()) continue;
    if (argument->letter != 0 ? std::string_view("ADIRFZNXPE").find(argument->letter) != std::string_view::npos
                              : tables::isIptablesChange(argument->longName)) {
      return true;  // the upper-case letters are the commands that change a chain
    }
  }
  return false;
}

bool nftChanges(const ReadArguments& read) {
  if (read.has("fi", " file interactive ")) return true;
  if (read.operands.empty()) return false;
  std::string_view verb = read.operands.front();
  return verb != "list" && verb != "describe" && verb != "monitor" && verb != "help";
}

bool ufwChanges(const ReadArguments& read) {
  if (read.operands.empty()) return false;
  std::string_view verb = read.operands.front();
  if (verb == "status" || verb == "show" || verb == "version" || verb == "help") return false;
  return !(verb == "app" && read.operands.size() >= 2 && (read.operands[1] == "list" || read.operands[1] == "info"));
}

bool firewallCmdChanges(const ReadArguments& read) {
  constexpr std::string_view kChanging[] = {"add-",    "remove-", "set-",      "new-",     "delete-",
                                            "change-", "load-",   "reset-",    "panic-",   "lockdown-",
                                            "reload",  "complete-reload", "runtime-to-permanent"};
  return std::any_of(read.options.begin(), read.options.end(), [&](const Argument& option) {
    return std::any_of(std::begin(kChanging), std::end(kChanging),
                       [&](std::string_view prefix) { return option.longName.starts_with(prefix); });
  });
}

Verdict firewall(const Part& p) {
  bool changes = false;
  if (tables::isIptables(p.name)) {
    changes = iptablesChanges(p);
  } else if (p.name == "iptables-restore" || p.name == "ip6tables-restore") {
    changes = !versionOnly(p);
  } else if (p.name == "nft") {
    changes = nftChanges(readArguments(p));
  } else if (p.name == "ufw") {
    changes = ufwChanges(readArguments(p));
  } else if (p.name == "firewall-cmd") {
    changes = firewallCmdChanges(readArguments(p));
  }
  if (!changes) return {};
  return Classification::alwaysAsk(Level::destructive, "Changes the firewall rules (" + p.name + ").");
}

// curl's and wget's forms that read a local file into the request.
bool uploads(const Part& p) {
  if (p.name != "curl" && p.name != "wget") return false;
  // «@-» and «-T -» read standard input: a file only when one is redirected in.
  auto file = [&](std::string_view name) { return !name.empty() && (name != "-" || readsInputFile(p)); };
  for (const Argument& option : readArguments(p).options) {
    if (!option.value) continue;
    std::string_view value = *option.value;
    std::string_view name = option.longName;
    if (p.name == "wget") {
      if (name == "post-file" || name == "body-file") return true;
      continue;
    }
    if (option.letter == 'T' || name == "upload-file") {
      if (file(value == "." ? "-" : value)) return true;
    } else if (option.letter == 'd' || name == "data" || name == "data-ascii" || name == "data-binary" ||
               name == "json") {
      if (value.starts_with('@') && file(value.substr(1))) return true;
    } else if (name == "data-urlencode") {
      size_t mark = value.find_first_of("=@");  // «name@file» and «@file» read a file
      if (mark != std::string_view::npos && value[mark] == '@' && file(value.substr(mark + 1))) return true;
    } else if (option.letter == 'F' || name == "form") {
      size_t equals = value.find('=');  // «name=@file» attaches, «name=<file» inlines
      if (equals != std::string_view::npos && equals + 1 < value.size() &&
          (value[equals + 1] == '@' || value[equals + 1] == '<') && file(value.substr(equals + 2))) {
        return true;
      }
    }
  }
  return false;
}

// scp and rsync copying to another machine; sftp in a session, which may put files.
bool copiesToRemote(const Part& p) {
  if (p.name == "scp" || p.name == "rsync") {
    Transfer transfer = transferOperands(p.name, p.args());
    return transfer.destination && !transfer.sources.empty() && isRemoteOperand(*transfer.destination);
  }
  if (p.name == "sftp") {
    ReadArguments read = readArguments(p);
    // «sftp host:file» only fetches; a batch file or a session may put.
    bool fetchesOnly = !read.has("b", "") && !read.operands.empty() && isRemoteOperand(read.operands.front());
    return !read.operands.empty() && !fetchesOnly;
  }
  return false;
}

// netcat and socat send what they read: a redirected file, or a file address of socat's.
bool netcatSendsFile(const Part& p) {
  if (!tables::isNetcat(p.name)) return false;
  if (readsInputFile(p)) return true;
  if (p.name != "socat") return false;
  return std::any_of(p.args().begin(), p.args().end(), [](const std::string& arg) {
    size_t end = arg.find_first_of(":,");
    if (arg.starts_with('-') || end == std::string::npos) return false;
    std::string type = lowercased(std::string_view(arg).substr(0, end));
    return type == "file" || type == "open" || type == "gopen";
  });
}

// Every command the rules above are about; the rest pass without reading their arguments.
bool concernsSetupOrTransfer(std::string_view name) {
  return hasRole(name, Role::setup | Role::sends | Role::netcat | Role::download);
}

}  // namespace

std::optional<Classification> classifySystemSetup(const Part& part) {
  if (!concernsSetupOrTransfer(part.name)) return {};
  if (auto v = swapArea(part)) return v;
  if (auto v = scheduledJobs(part)) return v;
  if (auto v = firewall(part)) return v;
  if (uploads(part) || copiesToRemote(part) || netcatSendsFile(part)) {
    return Classification::alwaysAsk(Level::destructive, kSendsFiles);
  }
  return {};
}

}  // namespace velta::ShellCommandAnalyzer::detail
