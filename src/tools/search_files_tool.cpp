#include "tools/search_files_tool.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "tools/file_tool_support.h"
#include "tools/open_directory.h"
#include "tools/search_matchers.h"
#include "tools/tool_schema.h"
#include "tools/utf8_scan.h"
#include "tools/workspace_path.h"

namespace velta {

namespace {

constexpr const char* kSearchFilesName = "search_files";

// One search: its matchers, counters and match list.
class Search {
 public:
  Search(const std::string& pattern, const std::string* glob, const ToolExecutionContext& context,
         FileToolSupport::SecretWalk& secrets)
      : context_(context), lines_(pattern, context.stop), secrets_(secrets) {
    if (glob) glob_.emplace(*glob);
  }

  bool isRegex() const { return lines_.isRegex(); }
  bool capped() const { return capped_; }
  size_t filesScanned() const { return filesScanned_; }
  const std::vector<std::string>& matches() const { return matches_; }

  // Every entry under the folder `root` (opened at the judged place `rootPlace`), depth first, in
  // the system's order, secret places passed over; `rootPath` is how its matches are named.
  void searchFolder(OpenDirectory root, const std::string& rootPath, const std::string& rootPlace) {
    struct Level {
      OpenDirectory folder;
      std::string path;
      std::string place;  // where it lies, links followed: no link is entered below the root
      bool nearSecret = false;
      std::vector<OpenDirectory::Entry> entries;
      size_t next = 0;
    };
    std::vector<Level> stack;
    auto open = [&](OpenDirectory folder, std::string path, std::string place) {
      auto entries = folder.entries();
      const bool near = secrets_.near(place);
      stack.push_back({std::move(folder), std::move(path), std::move(place), near, std::move(entries), 0});
    };
    open(std::move(root), rootPath, rootPlace);
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.entries.size()) {
        stack.pop_back();
        continue;
      }
      const OpenDirectory::Entry& entry = level.entries[level.next++];
      if (context_.stop.stop_requested()) throw ToolCancelled();
      if (capped_) return;
      if (entry.name == ".git" || entry.name == ".velta") continue;
      std::string path = level.path;
      if (!path.ends_with('/')) path += '/';
      path += entry.name;
      std::string place = level.place;
      if (!place.ends_with('/')) place += '/';
      place += entry.name;
      if (level.nearSecret && secrets_.passOver(place, path)) continue;
      if (entry.type == OpenDirectory::EntryType::directory) {
        if (auto child = level.folder.openChild(entry.name)) open(std::move(*child), std::move(path), std::move(place));
        continue;
      }
      // Links are never followed: one could lead out of the workspace.
      if (entry.type != OpenDirectory::EntryType::regular) continue;
      if (glob_ && !glob_->matches(entry.name)) continue;
      searchFile(level.folder.fd(), entry.name.c_str(), path);
    }
  }

  // The single regular file at `path`, read where the gate judged it leads (`place`).
  void searchSingleFile(const std::filesystem::path& path, const std::filesystem::path& place) {
    if (context_.stop.stop_requested()) throw ToolCancelled();
    if (glob_ && !glob_->matches(path.filename().string())) return;
    if (FileToolSupport::readJudged(place, buffer_, SearchFilesTool::kLargestFile) != FileRead::ok) return;
    scanBuffer(path.string());
  }

 private:
  void searchFile(int folderFd, const char* name, const std::string& path) {
    if (readRegularFileAt(folderFd, name, SearchFilesTool::kLargestFile, buffer_) != FileRead::ok) return;
    scanBuffer(path);
  }

  void scanBuffer(const std::string& path) {
    if (!isTextWithoutZeroBytes(buffer_)) return;
    ++filesScanned_;
    std::optional<std::string> display;
    lines_.forEachMatch(buffer_, [&](size_t number, std::string_view line) {
      if (!display) display = WorkspacePath::display(path, context_.workspaceURL);
      std::string entry = *display + ":" + std::to_string(number) + ": ";
      if (line.size() > SearchFilesTool::kLineCharacters) {
        std::string kept = graphemePrefix(line, SearchFilesTool::kLineCharacters);
        entry += kept;
        if (kept.size() < line.size()) entry += "…";
      } else {
        entry += line;
      }
      matchBytes_ += entry.size();
      matches_.push_back(std::move(entry));
      capped_ = matches_.size() >= SearchFilesTool::kMatchCap || matchBytes_ >= SearchFilesTool::kMatchByteCap;
      return !capped_;
    });
  }

  const ToolExecutionContext& context_;
  LineMatcher lines_;
  FileToolSupport::SecretWalk& secrets_;
  std::optional<GlobMatcher> glob_;
  std::string buffer_;
  std::vector<std::string> matches_;
  size_t matchBytes_ = 0;
  size_t filesScanned_ = 0;
  bool capped_ = false;
};

}  // namespace

SearchFilesTool::SearchFilesTool()
    : NamedTool(kSearchFilesName,
                "Search file contents like grep. `pattern` is tried as a regular expression first, then as a literal "
                "substring if the regex is invalid. Searches the whole workspace by default; narrow with `path` "
                "(subfolder) and `glob` (filename filter like *.py). Returns file:line: matches, capped at 200. "
                "Binary files, `.git/` and `.velta/` are skipped. Searching outside the workspace requires user "
                "approval.") {}

JSONValue SearchFilesTool::parametersSchema() const {
  return objectSchema(
      {{"pattern", "string", "Regex (or literal substring) to search for."},
       {"path", "string", "Directory to search, relative to the workspace (default: workspace root)."},
       {"glob", "string", "Filename glob filter, e.g. *.py or *.md."}},
      {"pattern"});
}

bool SearchFilesTool::matchGlob(std::string_view glob, std::string_view name) {
  return GlobMatcher(glob).matches(name);
}

ToolExecutionResult SearchFilesTool::execute(const JSONValue& arguments, const ToolExecutionContext& context) const {
  using namespace FileToolSupport;
  const std::string* pattern = string("pattern", arguments);
  if (pattern == nullptr || pattern->empty()) {
    return ToolExecutionResult::failure("search_files: missing required parameter `pattern`.");
  }
  const std::string* pathText = string("path", arguments);
  const std::string* glob = string("glob", arguments);

  auto location = WorkspacePath::resolve(pathText ? *pathText : ".", context.workspaceURL);
  GateResult gate = clearRead(location, context, "Search " + location.place().string() + " for " + *pattern);
  if (!gate.allowed()) return refuse(context, kSearchFilesName, location.place(), "Search not permitted: ", gate);

  SecretWalk secrets(location.place(), context.workspaceURL);
  Search search(*pattern, glob, context, secrets);
  switch (fileKindAt(location.url)) {
    case FileKind::directory: {
      // A folder that cannot be opened holds no matches; one that has become a link since the look
      // is not searched through.
      std::optional<OpenDirectory> root;
      try {
        root = OpenDirectory::reopen(openJudgedFolder(location.place(), false).get());
      } catch (const FileError& error) {
        if (error.errorNumber() == ELOOP) {
          return ToolExecutionResult::failure(std::string("search_files: ") + error.what());
        }
      }
      if (root) search.searchFolder(std::move(*root), location.url.string(), location.place().native());
      break;
    }
    case FileKind::regular:
      search.searchSingleFile(location.url, location.place());
      break;
    default:
      break;
  }

  const auto& matches = search.matches();
  const std::string passed = secrets.summary("not searched");
  audit(context, kSearchFilesName, location.place(), PolicyDecisionRecord::Ruling::autoAllowed,
        "pattern " + *pattern + ": " + std::to_string(matches.size()) + " matches in " +
            std::to_string(search.filesScanned()) + " files" +
            (passed.empty() ? "" : "; " + std::to_string(secrets.count()) + " secret places passed over"));
  std::string text;
  if (matches.empty()) {
    text = std::string("No matches for ") + (search.isRegex() ? "regex" : "substring") + " \u201c" + *pattern +
           "\u201d (" + std::to_string(search.filesScanned()) + " files scanned).";
  }
  for (const auto& match : matches) {
    if (!text.empty()) text += '\n';
    text += match;
  }
  if (search.capped()) {
    text += "\n… [capped at " + std::to_string(matches.size()) + " matches — refine the pattern, path, or glob]";
  }
  if (!passed.empty()) text += "\n" + passed;
  return ToolExecutionResult::success(std::move(text));
}

}  // namespace velta
