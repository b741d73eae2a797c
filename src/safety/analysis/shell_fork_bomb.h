// The fork-bomb test of the shell-command analysis. Pure and total; safe from any thread (the
// expression it searches with is compiled once).
#pragma once

#include <string_view>

namespace velta::ShellCommandAnalyzer {

// Whether the text defines a self-replicating function («:(){ :|:& };:», «f(){ f|f& }»).
bool isForkBomb(std::string_view text);

}  // namespace velta::ShellCommandAnalyzer
