// The program's entry: looks at the arguments once, picks one of the program's modes, runs it
// and returns the process's exit code. Runs on main's thread; a mode that starts threads of its
// own has ended them before it returns.
//
// Modes, in the order they are tested: the command-line front end (AgentCLI::run), the UI smoke
// run, the key import (exit 1 when a key found in the environment could not be stored, else 0),
// the windowed app. The UI smoke run and the windowed app are velta-agent-app's: this program
// hands them over to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velta::Main {

// What the entry runs for each mode; tests put recorders in their place.
struct Modes {
  std::function<int(const std::vector<std::string>& arguments)> commandLine;
  std::function<int(const std::vector<std::string>& arguments)> uiSmokeRun;
  std::function<int()> keyImport;
  std::function<int(const std::vector<std::string>& arguments)> windowedApp;

  // The real modes; the UI smoke run and the windowed app replace the process with
  // velta-agent-app (handOverToApp).
  static Modes standard();
};

// What every mode needs first, while main's thread is still the only one: the providers' API-key
// variables are taken out of the environment (kept in memory for the key lookup, blanked in the
// environment block that /proc shows, removed for every child), and SIGPIPE is ignored, so a
// closed standard output makes writes fail instead of ending the process mid-run.
void prepareProcess();

// Whether `arguments` ask for one of the modes velta-agent-app runs. Those get the process as it
// started: prepareProcess() is for the others only.
bool handsOverToApp(const std::vector<std::string>& arguments);

// `arguments`: the whole list, program path first.
int main(const std::vector<std::string>& arguments, const Modes& modes = Modes::standard());

}  // namespace velta::Main
