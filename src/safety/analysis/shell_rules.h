// The user's stored rules matched against a simple command's words, and the rule pattern that
// would cover a simple command. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safety/terms/stored_policy_rules.h"

namespace velta::ShellCommandAnalyzer {

// The first rule of `kind` whose pattern, split at spaces, equals the leading words one by one
// (exact and case-sensitive; a pattern without words matches nothing).
std::optional<StoredPolicyRule> matchRule(const std::vector<std::string>& tokens,
                                          const std::vector<StoredPolicyRule>& rules,
                                          std::string_view kind);

// As matchRule for kind "bash", except that the command names (the first word and the pattern's
// first word) are compared by commandName(), so a deny rule "npm publish" also refuses
// «/usr/local/bin/npm publish» and «\npm publish».
std::optional<StoredPolicyRule> matchDenyRule(const std::vector<std::string>& tokens,
                                              const std::vector<StoredPolicyRule>& rules);

// No words give ""; one word gives it; otherwise the first two words, or the first alone when
// the second begins with "-" («npm install -g x» gives «npm install», «ls -la» gives «ls»).
// Only whole words make a pattern: when a word it would take is empty or holds white space or a
// control character («'' python3 x», «git '' status», «git "a b"») the result is "", since
// matching, which splits at spaces and drops empty pieces, would read it as a wider rule; so it
// is when the word holds "$" or a backtick, whose value the line chooses when it runs.
std::string rememberPattern(const std::vector<std::string>& tokens);

// What approving and remembering may store for a part with these words: rememberPattern(), or
// nothing when that is "" or would be the bare name of a command that can send data to another
// host, change the system or delete («curl -s URL», «rm -rf build/»), since such a rule would let
// every later use of the command run unasked.
std::optional<std::string> rememberablePattern(const std::vector<std::string>& tokens);

}  // namespace velta::ShellCommandAnalyzer
