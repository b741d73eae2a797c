// The files under /proc through which one process can read another's secrets: its environment
// (where the API keys were), its memory and its command line. Which process "self" names depends
// on who reads: a shell command's /proc/self is that command itself, harmless; a file tool's is
// the agent, which holds the keys. Pure functions over path texts; safe from any thread.
#pragma once

#include <string_view>

namespace velta {

enum class ProcessFileReader {
  command,  // a command the agent runs: /proc/self is the command
  agent,    // the agent's own file tools: /proc/self is the agent
};

// Whether the absolute, standardised `path` names /proc/<pid>/environ, mem or cmdline (also
// below /proc/<pid>/task/<tid>/) of a process other than the reader; the pid or the file name
// may be a variable or a pattern («$PPID», «*», «env*»). For the agent, also anything at or
// below /proc/self and /proc/thread-self.
bool readsProcessSecrets(std::string_view path, ProcessFileReader reader);

// Whether a file name or pattern can name one of those three files.
bool mayNameProcessSecretFile(std::string_view name);

}  // namespace velta
