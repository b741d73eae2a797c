#include "safety/shell_downloads.h"

#include <span>

#include "safety/command_tables.h"
#include "safety/shell_lexer.h"
#include "safety/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// The file name a download of the URL gets by default: its last path component.
std::string urlFileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(url.substr(slash + 1));
}

bool hasOption(std::span<const std::string> args, char letter, std::string_view longName) {
  for (const auto& arg : args) {
    if (arg == longName) return true;
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find(letter) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> downloadedFileWords(const std::string& name, const std::vector<std::string>& words,
                                             const std::vector<Redirection>& redirections) {
  std::vector<std::string> files;
  if (!tables::isDownloadCommand(name) || words.empty()) return files;
  std::span<const std::string> args(words.begin() + 1, words.end());
  if (name == "curl" || name == "wget") files = writtenPathWords(name, args);
  bool namedByUrl = name == "curl" ? hasOption(args, 'O', "--remote-name") : files.empty();
  if (namedByUrl) {
    for (const auto& arg : args) {
      if (std::string file = urlFileName(arg); !file.empty()) files.push_back(std::move(file));
    }
  }
  for (const auto& redirection : redirections) {
    if (redirection.kind == Redirection::Kind::output) files.push_back(redirection.target);
  }
  return files;
}

std::vector<std::string> runFileWords(const std::string& name, const std::vector<std::string>& words) {
  std::vector<std::string> files;
  if (words.empty()) return files;
  if (namesCommandByPath(words.front())) files.push_back(words.front());
  if (tables::isInterpreter(name) || name == "source" || name == ".") {
    // The first operand is the script, unless the program text came with -c, -e or -m.
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word == "--") continue;
      if (!word.starts_with('-')) {
        files.push_back(word);
        break;
      }
      if (!word.starts_with("--") && word.find_first_of("cemEp", 1) != std::string::npos) break;
    }
  }
  return files;
}

}  // namespace velta::ShellCommandAnalyzer
