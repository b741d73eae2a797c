// Downloads run later on the same line: the files a download command writes, and the files a
// command runs, so that «curl -o i.sh URL && sh i.sh» is judged like «curl URL | sh». Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "safety/shell/shell_words.h"

namespace velta::ShellCommandAnalyzer {

// The words naming the files a download command (curl, wget, fetch) writes: curl's -o values
// and, with -O, each URL's last path component; wget's -O value or else each URL's; and the
// targets of its output redirections. Empty for any other command.
std::vector<std::string> downloadedFileWords(const std::string& name, const std::vector<std::string>& words,
                                             const std::vector<Redirection>& redirections);

// The words naming files a command runs: its command word when that names a path, and the
// script operand of an interpreter, source or "." (none when -c, -e or -m gives the program).
std::vector<std::string> runFileWords(const std::string& name, const std::vector<std::string>& words);

}  // namespace velta::ShellCommandAnalyzer
