// The circuit breakers: built-in rules on named commands that refuse a part or put it to the
// user in every mode. Tried in this order; the first that applies decides.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "safety/programs/command_options.h"
#include "safety/programs/command_tables.h"
#include "platform/text.h"
#include "safety/analysis/shell_classification.h"
#include "safety/places/shell_paths.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer::detail {

namespace {

using Level = RiskAssessment::Level;
using Verdict = std::optional<Classification>;

Verdict filesystemCreation(const Part& p) {
  if (tables::isFileSystemMaker(p.name)) {
    return Classification::hardDeny("Creates a filesystem — destroys the target volume.");
  }
  return {};
}

Verdict diskutil(const Part& p) {
  if (p.name != "diskutil") return {};
  auto args = p.args();
  std::string sub = args.empty() ? "" : lowercased(args[0]);
  bool erases = sub.starts_with("erase") || sub == "partitiondisk" || sub == "zerodisk" || sub == "reformat" ||
                (sub == "apfs" && args.size() >= 2 && lowercased(args[1]).find("delete") != std::string::npos);
  if (erases) return Classification::hardDeny("diskutil " + sub + " erases or repartitions a disk.");
  return Classification::alwaysAsk(Level::destructive, "diskutil modifies disk state.");
}

// The Linux tools that do diskutil's work.
Verdict diskTools(const Part& p) {
  if (!tables::isDiskTool(p.name)) return {};
  return Classification::alwaysAsk(Level::destructive, "Modifies disks or partitions (" + p.name + ").");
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
  auto args = p.args();  // options included
  auto system = [&](const std::string& arg) { return p.resolve(arg).starts_with("/System/"); };
  if (!std::any_of(args.begin(), args.end(), system)) return {};
  return Classification::hardDeny("Writes to /System (protected by System Integrity Protection).");
}

// A path whose links loop: the kernel refuses it today, but where it would lead is unknown.
Classification throughLoop(const std::string& name, const std::string& path) {
  return Classification::alwaysAsk(Level::destructive, name + " writing through a loop of symbolic links (" + path +
                                                           ") — cannot verify it stays inside the workspace.");
}

Verdict recursiveOwnershipChange(const Part& p) {
  if (p.name != "chmod" && p.name != "chown" && p.name != "chflags") return {};
  const ReadArguments read = readArguments(optionSpec(p.name), p.args());
  if (!read.has("Rr", " recursive ")) return {};
  // The first operand is the mode, owner or flags, unless --reference gave it or chmod's mode
  // was written as an option («chmod -R -w dir»).
  const bool modeGiven = read.has("", " reference ") || (p.name == "chmod" && chmodModeAsOption(p.args()));
  for (size_t i = modeGiven ? 0 : 1; i < read.operands.size(); ++i) {
    if (p.judgePath(p.resolve(read.operands[i])).where != Part::Where::inside) {
      return Classification::alwaysAsk(Level::destructive,
                                       "Recursive " + p.name + " on paths outside the task workspace.");
    }
  }
  return {};
}

Verdict moveOrCopy(const Part& p) {
  if (p.name != "mv" && p.name != "cp") return {};
  const Classification within = Classification::approvable("Moves/copies files inside the workspace.");
  Transfer transfer = transferOperands(p.name, p.args());
  if (!transfer.destination) return within;
  using Where = Part::Where;
  auto [where, path] = p.judge(*transfer.destination);
  if (where == Where::runTime) {
    return Classification::alwaysAsk(Level::destructive, p.name + " destination is variable-based (" + path +
                                                             ") — cannot verify it stays inside the workspace.");
  }
  if (where == Where::loops) return throughLoop(p.name, path);
  if (where == Where::system) {
    return Classification::alwaysAsk(Level::destructive, p.name + " writing into a system path (" + path + ").");
  }
  // Even a place that keeps nothing: «mv f /dev/null» puts a file in the device's place.
  std::optional<Classification> outside;
  if (where != Where::inside) {
    std::string reason = p.name + " writing outside the task workspace (" + path + ") — may overwrite existing files.";
    if (where != Where::outside) return Classification::alwaysAsk(Level::destructive, std::move(reason));
    outside = Classification::writingOutside(std::move(reason), path);
  }
  // «cp -s», «cp -l» make links to the sources instead of copies: a write through one lands there.
  // Else cp only reads its sources; mv takes them away from where they are, which writes the
  // folders that hold them.
  const bool mv = p.name == "mv";
  if (!mv && !readArguments(optionSpec("cp"), p.args()).has("sl", " symbolic-link link ")) {
    return outside.value_or(within);
  }
  for (const auto& source : transfer.sources) {
    auto [from, fromPath] = p.judge(source);
    if (mv && from == Where::runTime) {
      return Classification::alwaysAsk(Level::destructive, "mv source is variable-based (" + fromPath +
                                                               ") — cannot verify it stays inside the workspace.");
    }
    if (from == Where::loops) return throughLoop(p.name, fromPath);
    if (from == Where::inside) continue;
    std::string reason = (mv ? "mv removes files outside the task workspace ("
                             : "cp links to a path outside the task workspace (") + fromPath + ").";
    const std::string holder = std::filesystem::path(fromPath).parent_path().native();
    if (!mv || from != Where::outside || hasGlob(holder) || holder.empty()) {
      return Classification::alwaysAsk(Level::destructive, std::move(reason));
    }
    if (!outside) {
      outside = Classification::writingOutside(std::move(reason), holder);
    } else if (std::find(outside->writesOutside.begin(), outside->writesOutside.end(), holder) ==
               outside->writesOutside.end()) {
      outside->writesOutside.push_back(holder);
    }
  }
  return outside.value_or(within);
}

Verdict writesProtectedPath(const Part& p) {
  if (!tables::isPathWritingCommand(p.name)) return {};
  for (const auto& arg : p.args()) {
    auto [where, path] = p.judge(arg);
    if (where != Part::Where::inside && tables::isProtectedPath(path)) {
      return Classification::alwaysAsk(Level::destructive,
                                       "Writes to a protected system path (/Library, /usr, /etc, …).");
    }
  }
  return {};
}

// A shell write outside the workspace is as risky as a file write outside it.
Verdict writesOutsideWorkspace(const Part& p) {
  using Where = Part::Where;
  for (const auto& word : writtenPathWords(p.name, p.args())) {
    auto [where, path] = p.judge(word);
    switch (where) {
      case Where::inside:
      case Where::nothing: continue;
      case Where::runTime:
        return Classification::alwaysAsk(Level::destructive, p.name + " writing to a variable-based path (" + path +
                                                                 ") — cannot verify it stays inside the workspace.");
      case Where::loops: return throughLoop(p.name, path);
      case Where::device:
        return Classification::alwaysAsk(Level::destructive, p.name + " writing to a device (" + path + ").");
      case Where::system:
        return Classification::alwaysAsk(Level::destructive, p.name + " writing into a system path (" + path + ").");
      case Where::outside: break;
    }
    return Classification::writingOutside(p.name + " writing outside the task workspace (" + path + ").", path);
  }
  return {};
}

// A link from the workspace to a place outside it lets later writes through the link leave it.
Verdict linksOutOfWorkspace(const Part& p) {
  if (p.name != "ln") return {};
  Transfer transfer = transferOperands(p.name, p.args());
  // A relative target of a symbolic link counts from the folder the link is made in.
  std::string linkFolder(p.folder);
  p.resolvedAWord = true;
  if (transfer.destination && !isUnresolvable(*transfer.destination)) {
    std::string destination = p.resolve(*transfer.destination);
    bool intoFolder = transfer.destination->ends_with('/') || transfer.sources.size() > 1;
    if (!intoFolder) {
      // A name too long or a link loop leaves it unknown whether the link lands in a folder.
      std::error_code error;
      auto status = std::filesystem::status(destination, error);
      if (error && status.type() != std::filesystem::file_type::not_found) {
        return Classification::alwaysAsk(Level::destructive,
                                         "ln destination cannot be examined (" + error.message() +
                                             ") — cannot verify the link stays inside the workspace.");
      }
      intoFolder = std::filesystem::is_directory(status);
    }
    linkFolder = intoFolder ? destination : destination.substr(0, std::max<size_t>(destination.rfind('/'), 1));
  } else if (!transfer.destination && transfer.sources.empty()) {
    return {};
  }
  for (const auto& target : transfer.sources) {
    if (isUnresolvable(target)) {
      return Classification::alwaysAsk(Level::destructive, "ln links to a path outside the task workspace (" + target + ").");
    }
    auto [where, path] = p.judgePath(resolvePathInFolder(target, linkFolder, p.home.get()));
    if (where == Part::Where::loops) return throughLoop("ln", path);
    if (where != Part::Where::inside) {
      return Classification::alwaysAsk(Level::destructive, "ln links to a path outside the task workspace (" + path + ").");
    }
  }
  return {};
}

}  // namespace

std::optional<Classification> classifyCircuitBreakers(const Part& part) {
  if (auto v = filesystemCreation(part)) return v;
  if (auto v = diskutil(part)) return v;
  if (auto v = diskTools(part)) return v;
  if (auto v = ddToDevice(part)) return v;
  if (part.name == "rm") return classifyRM(part);  // no later rule is tried for rm
  if (auto v = writesIntoSystem(part)) return v;
  if (auto v = classifyNamedCommands(part)) return v;
  if (auto v = classifySystemSetup(part)) return v;
  if (auto v = recursiveOwnershipChange(part)) return v;
  if (auto v = moveOrCopy(part)) return v;  // no later rule is tried for mv and cp
  if (auto v = writesProtectedPath(part)) return v;
  if (auto v = writesOutsideWorkspace(part)) return v;
  if (auto v = linksOutOfWorkspace(part)) return v;
  return classifyFindOutside(part);
}

}  // namespace velta::ShellCommandAnalyzer::detail
