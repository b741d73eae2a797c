/*
 * Both answers are read from the words of one command, without looking at the disk. For a
 * download, the names come from the written-path tables, then from its URLs, then from its output
 * redirections. Duplicates are kept, so one file can appear twice in a list.
 */
#include "safety/programs/command_options.h"
#include "safety/analysis/shell_downloads.h"

#include <span>

#include "safety/programs/command_tables.h"
#include "safety/shell/shell_lexer.h"
#include "safety/programs/shell_written_paths.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// The file name a download of the URL gets by default: its last path component.
std::string urlFileName(std::string_view url) {
  // The query is cut first because it may hold a slash: host/a/i.sh?p=b/c must give i.sh, not c.
  url = url.substr(0, url.find_first_of("?#"));
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // With the scheme gone, a bare host has no slash left and gives nothing, instead of passing for
  // a file name.
  url.remove_prefix(scheme + 3);
  size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(url.substr(slash + 1));
}

}  // namespace

std::vector<std::string> downloadedFileWords(const std::string& name, const std::vector<std::string>& words,
                                             const std::vector<Redirection>& redirections) {
  std::vector<std::string> files;
  if (!tables::isDownloadCommand(name) || words.empty()) return files;
  std::span<const std::string> args(words.begin() + 1, words.end());
  if (name == "curl" || name == "wget") files = writtenPathWords(name, args);
  // curl needs its option for this. The others take URL names only while the list is still empty,
  // so redirections must be added after this test.
  bool namedByUrl = name == "curl" ? readArguments(optionSpec("curl"), args).has("O", " remote-name remote-name-all ")
                                    : files.empty();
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
    const std::string key = name.starts_with("python") ? "python" : name;
    // Reading starts at 1, past the command word, and whichever comes first decides: «sh i.sh -c
    // x» gives i.sh, «sh -c x i.sh» gives nothing.
    OptionReader reader(optionSpec(key), words, 1);
    while (auto argument = reader.next()) {
      if (argument->isOption() && argument->letter != 0 &&
          std::string_view("cemEp").find(argument->letter) != std::string_view::npos) {
        break;
      }
      if (argument->kind == Argument::Kind::operand) {
        files.emplace_back(argument->word);
        break;
      }
    }
  }
  return files;
}

}  // namespace velta::ShellCommandAnalyzer
