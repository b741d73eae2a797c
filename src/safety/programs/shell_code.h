// Command lines that code given on a command line plainly hands to a shell or runs: awk's
// system() and pipes, perl's system, exec, qx and backticks, python's os.system, os.popen and
// subprocess calls, ruby's and node's like calls, git aliases and command-valued settings, and
// make recipes. Only string literals are read; code that builds its command any other way gives
// nothing. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velta::ShellCommandAnalyzer {

// The code an interpreter is given in its arguments (python -c, perl -e, awk's program, …);
// empty when it runs a file or is no interpreter the gate reads.
std::vector<std::string> inlineCode(const std::string& name, const std::vector<std::string>& words);

// The command lines in `code` passed as string literals to a call that runs a command; a list
// of literals («["rm", "-rf", x]») gives the words it holds, joined.
std::vector<std::string> commandStringsInCode(std::string_view code);

// What git runs besides itself: «-c alias.x=!LINE», command-valued settings given with -c
// («core.pager», «core.sshCommand», …), and «!» aliases it writes with «git config».
std::vector<std::string> gitCommandLines(const std::vector<std::string>& words);

// The texts make is given to read as a makefile: «--eval TEXT», «-E TEXT».
std::vector<std::string> makeEvalTexts(const std::vector<std::string>& words);

// Whether make reads its makefile from standard input («-f -»).
bool makeReadsMakefileFromInput(const std::vector<std::string>& words);

// The command lines of a crontab's text: each entry after its five time fields or its «@word».
std::vector<std::string> cronTableCommands(std::string_view text);

// The command lines of a makefile's text: its recipe lines and «$(shell …)» calls.
std::vector<std::string> makefileCommands(std::string_view text);

}  // namespace velta::ShellCommandAnalyzer
