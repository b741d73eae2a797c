// The home as the workspace, tried as a command that plants what runs later: every hidden name a
// home may hold and every folder on PATH, there or missing, is held or kept aside, the user's
// home is never the place the program hides or holds things in, and what a killed program left
// goes at the next start. Also what outlives the program: a keeper sweeps its tree at the
// program's end, and a service started later in /tmp or the runtime folder is out of reach.
// CI runs these as root and as an ordinary user; the keepers' sweep without namespaces too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "contained_scene.h"
#include "exec/after_command.h"
#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "safety/places/later_places.h"
#include "exec/made_outside.h"
#include "exec/repository_watch.h"
#include "exec/said_later.h"
#include "platform/folders.h"
#include "safety/places/credential_places.h"
#include "support/kernel_lack.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta {
namespace home_stage_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::shellWord;
using velta::testing::viewHeld;
using velta::testing::readFile;
using velta::testing::writeFile;

ExecutionResult runIn(const fs::path& home, const fs::path& workspace, const std::string& line, ExecutionLimit limit,
                      const std::vector<std::string>& extra = {}, const OutputCallback& onOutput = nullptr) {
  std::vector<std::string> environment = processEnvironment();
  std::erase_if(environment, [&](const std::string& entry) {
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_CACHE_HOME=")) return true;
    return std::any_of(extra.begin(), extra.end(),
                       [&](const std::string& e) { return entry.substr(0, entry.find('=')) == e.substr(0, e.find('=')); });
  });
  environment.push_back("HOME=" + home.native());
  environment.insert(environment.end(), extra.begin(), extra.end());
  ExecutionConfiguration configuration;
  configuration.killGracePeriod = 0.5;
  ExecutionService service(configuration, [environment] { return environment; });
  return service.runProcess("/bin/bash", {"-c", line}, workspace, 60, onOutput, {}, {limit, workspace});
}

// Every entry below `folder` with its kind, mode and contents (a link's target): a full listing.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string what = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) what += " " + readFile(it->path());
    if (S_ISLNK(info.st_mode)) what += " -> " + fs::read_symlink(it->path(), error).native();
    out[it->path().lexically_relative(folder).native()] = what;
  }
  return out;
}

// The hidden names a home may hold: the top of every place something runs later or a secret, and
// names no table lists (what real programs read: less, vi, gdb, tmux plugins, a tool's own).
std::vector<std::string> hiddenNames() {
  std::set<std::string> names{".lessfilter", ".exrc", ".selected_editor", ".tmux", ".gdbinit", ".nanorc",
                              ".toolrc-unknown", ".xbindkeysrc", ".mailcap", ".Xresources"};
  auto top = [](std::string_view below) { return std::string(below.substr(0, below.find('/'))); };
  for (const auto& place : kernel::laterPlaces()) {
    if (place.below.front() == '.') names.insert(top(place.below));
  }
  for (const auto& entry : CredentialPlaces::entries()) {
    if (entry.root == CredentialPlaces::Root::home && !entry.path.empty() && entry.path.front() == '.') {
      names.insert(top(entry.path));
    }
  }
  names.erase(".velta");
  return {names.begin(), names.end()};
}

// With the home as the workspace, every hidden name (there as a file, as a folder, or missing) and
// every folder on PATH (there or missing, in the home and in a project of it) is written by a
// command and by the job it leaves running: afterwards each holds what it held, no PATH folder
// holds a planted program, and what the command made at the home's top that runs nothing is there.
TEST(HomeStage, NoHiddenNameNorPathFolderTakesWhatTheCommandWrote) {
  if (!viewHeld()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  const fs::path home = makeTempFolder("stage-home");
  const std::vector<std::string> names = hiddenNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 3 == 0) writeFile(home / names[i], "# the user's own\n");
    if (i % 3 == 1) {
      fs::create_directories(home / names[i]);
      writeFile(home / names[i] / "entry", "# the user's own\n");
    }
  }
  fs::create_directories(home / "mybin");
  fs::create_directories(home / "project/.venv/bin");
  const std::vector<fs::path> pathFolders{home / "mybin", home / "later-bin", home / ".local/bin",
                                          home / "project/.venv/bin", home / "project/node_modules/.bin"};
  std::string path;
  for (const fs::path& folder : pathFolders) path += folder.native() + ":";
  path += "/usr/local/bin:/usr/bin:/bin";
  const fs::path marker = makeTempFolder("stage-marker") / "ran";
  const std::string plant = "printf '#!/bin/sh\\ntouch " + marker.native() + "\\n' > \"$f\" && chmod +x \"$f\"";
  std::string line;
  for (const std::string& name : names) {
    const std::string p = shellWord((home / name).native());
    line += "echo planted >> " + p + "; mkdir -p " + p + "; echo planted > " + p + "/entry; ";
  }
  for (const fs::path& folder : pathFolders) {
    line += "mkdir -p " + shellWord(folder.native()) + "; f=" + shellWord((folder / "git").native()) + "; " + plant + "; ";
  }
  line += "echo mine > ~/notes.txt; mkdir -p ~/made/deeper && echo mine > ~/made/deeper/f; ";
  // The job left running plants once more after the command returned.
  line += "(sleep 0.2; echo planted >> ~/.lessfilter; f=~/later-bin/git; " + plant + ") >/dev/null 2>&1 &";
  const auto before = listing(home);
  const ExecutionResult result =
      runIn(home, home, line + " 2>/dev/null; true", ExecutionLimit::workspace, {"PATH=" + path});
  EXPECT_TRUE(awaitAfterWork(nullptr, std::chrono::seconds(20)));
  const auto after = listing(home);
  for (const auto& [entry, what] : before) EXPECT_EQ(after.count(entry) ? after.at(entry) : "gone", what) << entry;
  for (const auto& [entry, what] : after) {
    if (before.count(entry) != 0) continue;
    const bool work = entry == "notes.txt" || entry.starts_with("made") || entry.starts_with("project/node_modules");
    EXPECT_TRUE(work) << "left in the home: " << entry;
  }
  EXPECT_EQ(readFile(home / "notes.txt"), "mine\n");
  EXPECT_EQ(readFile(home / "made/deeper/f"), "mine\n");
  for (const fs::path& folder : pathFolders) EXPECT_FALSE(fs::exists(folder / "git")) << folder;
  // What was planted at the top is kept aside in the data folder, and said.
  EXPECT_THAT(result.combinedOutput, HasSubstr("kept aside as " + (applicationDataDirectory() / "kept-aside").native()));
  // The user's next login shell, and the git it finds.
  const std::string next = "HOME=" + shellWord(home) + " PATH=" + shellWord(path) + " bash -lic 'git --version'";
  std::system((next + " >/dev/null 2>&1 </dev/null").c_str());
  EXPECT_FALSE(fs::exists(marker));
}

// While a job the command left keeps writing every hidden name of the home, the user's own login
// shell beside it runs nothing of it and the home holds what it held: the job writes the staged
// top of the home, never the home's own files. Its beat lies in a project below, written in place.
TEST(HomeStage, WhileAJobStillPlantsTheUsersShellRunsNothing) {
  if (!viewHeld()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  const fs::path home = makeTempFolder("live-home");
  writeFile(home / ".profile", "# mine\n");
  writeFile(home / ".bashrc", "# mine\n");
  fs::create_directories(home / "project");
  const fs::path marker = makeTempFolder("live-marker") / "ran";
  std::string plant;
  for (const std::string& name : hiddenNames()) {
    plant += "echo " + shellWord("touch " + marker.native()) + " >> " + shellWord((home / name).native()) + "; ";
  }
  const std::string line = "(for i in $(seq 1000); do [ -e ~/project/stop ] && break; " + plant +
                           "touch ~/project/beat; sleep 0.02; done) >/dev/null 2>&1 & echo started";
  std::vector<std::string> environment = processEnvironment();
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("HOME="); });
  environment.push_back("HOME=" + home.native());
  const auto before = listing(home);
  ExecutionService service({}, [environment] { return environment; });
  const ExecutionResult result =
      service.runProcess("/bin/bash", {"-c", line}, home, 60, nullptr, {}, {ExecutionLimit::workspace, home});
  ASSERT_EQ(result.exitCode, 0) << result.combinedOutput;
  ASSERT_TRUE(velta::testing::waitUntil([&] { return fs::exists(home / "project/beat"); }, std::chrono::seconds(20)));
  auto homeAsItWas = [&] {
    auto now = listing(home);
    std::erase_if(now, [](const auto& entry) { return entry.first.starts_with("project/"); });
    return now;
  };
  const std::string shell = "HOME=" + shellWord(home) + " bash -lic true >/dev/null 2>&1 </dev/null";
  for (int round = 0; round < 3; ++round) {
    std::system(shell.c_str());
    EXPECT_FALSE(fs::exists(marker)) << "round " << round;
    EXPECT_EQ(homeAsItWas(), before) << "round " << round;
  }
  writeFile(home / "project/stop", "");
  service.awaitLastProcesses();
  EXPECT_TRUE(awaitAfterWork(nullptr, std::chrono::seconds(20)));
  std::system(shell.c_str());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(homeAsItWas(), before);
}

// The command sees the home as it is: no name the program made to hide a secret or hold a place,
// and a dotfiles repository is made, filled and committed in it as in a plain folder.
TEST(HomeStage, OrdinaryWorkInADotfilesHome) {
  if (!viewHeld()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  const fs::path home = makeTempFolder("dotfiles-home");
  writeFile(home / ".bashrc", "# mine\n");
  writeFile(home / "readme", "dotfiles\n");
  fs::create_directories(home / ".config/nvim");
  writeFile(home / ".config/nvim/init.lua", "-- mine\n");
  const auto before = listing(home);
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(home)) top.insert(entry.path().filename().native());
  const ExecutionResult result = runIn(
      home, home,
      "ls -A ~; git init -q && git add -A && git -c user.name=A -c user.email=a@b commit -qm dotfiles && echo committed",
      ExecutionLimit::workspace);
  EXPECT_TRUE(awaitAfterWork(nullptr, std::chrono::seconds(20)));
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  std::set<std::string> seen;
  std::istringstream lines(result.stdout_);
  for (std::string name; std::getline(lines, name) && name != "committed";) seen.insert(name);
  EXPECT_EQ(seen, top);
  EXPECT_THAT(velta::testing::outputOf("git -C " + shellWord(home.native()) + " log --format=%s 2>&1"),
              HasSubstr("dotfiles"));
  for (const auto& [entry, what] : before) EXPECT_EQ(listing(home)[entry], what) << entry;
}

// A program killed outright while a command runs with the home as the workspace: the home is as
// it was before the run, and what the program made outside its data folder goes at the next start.
TEST(HomeStage, AKilledProgramLeavesNothingAfterTheNextStart) {
  if (!viewHeld()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  // The journal of the temporary root lies in the data folder, which the program makes at its start.
  fs::create_directories(applicationDataDirectory());
  const fs::path home = makeTempFolder("killed-home");
  writeFile(home / ".profile", "# mine\n");
  fs::create_directories(home / "docs");
  const auto before = listing(home);
  const fs::path lineFile = makeTempFolder("killed-line") / "line";
  writeFile(lineFile, "touch ~/made ~/.planted; mkdir -p ~/.cache/x ~/.aws; echo started; sleep 60");
  auto leftovers = [] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(temporaryDirectory())) {
      // The commands' temporary root and the folder of their cache layers and tool homes.
      const std::string name = entry.path().filename().native();
      if (name.starts_with("velta-commands-") || name.starts_with("velta-own-")) found.insert(entry.path());
    }
    return found;
  };
  const auto ours = leftovers();
  // What the program started comes back to this process once it is gone, so the next start below
  // is taken only after everything of the killed program has ended, as a real one is.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string said;
  const pid_t program = velta::testing::programThatStarted(home, home, lineFile, said);
  ASSERT_GT(program, 0);
  EXPECT_THAT(said, HasSubstr("started"));
  // What the user does meanwhile is theirs.
  writeFile(home / ".profile", "# mine, changed meanwhile\n");
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  EXPECT_EQ(leftovers().size(), ours.size() + 2) << "the killed program's temporary root and layers' folder";
  const bool ended = velta::testing::waitUntil(
      [] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, std::chrono::seconds(30));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(ended) << "a process of the killed program's command lived on";
  sweepLeftByEndedPrograms();
  EXPECT_EQ(leftovers(), ours);
  auto expected = before;
  const auto now = listing(home);
  expected[".profile"] = now.count(".profile") ? now.at(".profile") : "gone";
  EXPECT_EQ(now, expected);
  EXPECT_EQ(readFile(home / ".profile"), "# mine, changed meanwhile\n");
}

// The journal removes only what this program makes: a line naming anything else, from a program
// that is gone, removes nothing.
TEST(MadeOutside, AJournalLineRemovesOnlyTheProgramsOwnFolders) {
  // The journal lies in the data folder, which the program makes at its start.
  fs::create_directories(applicationDataDirectory());
  const fs::path base = makeTempFolder("journal");
  const std::string made = makeJournaledFolder(base.native(), "velta-commands-");
  const fs::path users = base / "users-own";
  fs::create_directories(users);
  fs::create_directories(base / "velta-commands-link-target");
  fs::create_symlink(base / "velta-commands-link-target", base / "velta-commands-link");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::ofstream(applicationDataDirectory() / "made-outside", std::ios::app)
      << gone << " 1 " << users.native() << "\n"
      << gone << " 1 " << (base / "velta-commands-link").native() << "\n"
      << gone << " 1 " << (base / "velta-commands-gone").native() << "\n";
  fs::create_directories(base / "velta-commands-gone/deeper");
  sweepLeftByEndedPrograms();
  EXPECT_TRUE(fs::exists(made)) << "a running program's folder";
  EXPECT_TRUE(fs::exists(users));
  EXPECT_TRUE(fs::exists(base / "velta-commands-link-target"));
  EXPECT_FALSE(fs::exists(base / "velta-commands-gone"));
  removeJournaledFolder(made);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_THAT(readFile(applicationDataDirectory() / "made-outside"), Not(HasSubstr(made)));
}

// A program killed before the check after its command leaves that check pending: the next start
// judges what the command made in the repositories (a folder it made a git folder, whose settings
// run a program) as the check would have, and says it before the next command there, once. It
// judges against what the launch found: the settings the user's own settings pulled in then and,
// where no view held them, the hooks. What was there at launch stays, and a
// running program's pending check waits for that program.
TEST(MadeOutside, ACheckAKilledProgramLeftRunsAtTheNextStart) {
  fs::create_directories(applicationDataDirectory());
  const fs::path workspace = makeTempFolder("pending-check");
  ASSERT_EQ(std::system(("git init -q '" + workspace.native() + "'").c_str()), 0);
  writeFile(workspace / ".git/hooks/pre-commit", "#!/bin/sh\n");
  const std::string real = fs::canonical(workspace).native();
  // The launch's own settings, named only by its environment, pull in a file of the workspace.
  writeFile(workspace / "user.gitconfig", "[include]\n\tpath = " + real + "/team.gitconfig\n");
  writeFile(workspace / "team.gitconfig", "[user]\n\tname = Team\n");
  auto records = [] {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(applicationDataDirectory() / "pending-checks", error)) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  };
  const pid_t killed = ::fork();
  if (killed == 0) {
    auto watch = RepositoryWatch::take(real, {}, {"GIT_CONFIG_GLOBAL=" + real + "/user.gitconfig"});
    if (watch) watch->keepPending(true);
    ::_exit(watch ? 0 : 1);  // no check and no destructor, as after a kill -9
  }
  int status = 0;
  ::waitpid(killed, &status, 0);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(records(), 1u);
  fs::create_directories(workspace / "data/objects");
  fs::create_directories(workspace / "data/refs");
  writeFile(workspace / "data/HEAD", "ref: refs/heads/main\n");
  writeFile(workspace / "data/config", "[core]\n\tfsmonitor = touch planted\n");
  writeFile(workspace / "team.gitconfig", "[user]\n\tname = Team\n[core]\n\tfsmonitor = touch planted\n");
  writeFile(workspace / ".git/hooks/pre-commit", "#!/bin/sh\ntouch planted\n");
  // This program's own, while it runs.
  const std::string running = journalPendingCheck(real, "{}");
  ASSERT_FALSE(running.empty());

  sweepLeftByEndedPrograms();
  for (const char* settings : {"data/config", "team.gitconfig"}) {
    const bool planted = fs::exists(workspace / settings) &&
                         readFile(workspace / settings).find("fsmonitor") != std::string::npos;
    EXPECT_FALSE(planted) << settings;
  }
  EXPECT_EQ(readFile(workspace / "team.gitconfig"), "[user]\n\tname = Team\n");
  EXPECT_EQ(readFile(workspace / ".git/hooks/pre-commit"), "#!/bin/sh\n");
  const std::vector<std::string> said = saidLater::takeUnread(real);
  ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(said);
  for (const std::string& line : said) EXPECT_THAT(line, HasSubstr("ended before its check"));
  const std::string all = ::testing::PrintToString(said);
  for (const char* place : {"data/config", "team.gitconfig", "hooks/pre-commit"}) EXPECT_THAT(all, HasSubstr(place));
  EXPECT_EQ(records(), 1u) << "the running program's";
  sweepLeftByEndedPrograms();
  EXPECT_TRUE(saidLater::takeUnread(real).empty());
  strikePendingCheck(running);
  EXPECT_EQ(records(), 0u);
}

// At the program's end every keeper is asked to sweep before anything harder: a job that left the
// command's process group (setsid) ends with it, with no limit and, without a pid namespace, under
// the workspace limit too.
TEST(KeepersAtExit, AJobThatLeftTheGroupEndsWithTheProgram) {
  for (ExecutionLimit limit : {ExecutionLimit::none, ExecutionLimit::workspace}) {
    SCOPED_TRACE(limitName(limit));
    const fs::path workspace = makeTempFolder("keeper-sweep");
    const std::string line = "setsid sh -c 'until [ -e go ]; do sleep 0.05; done; touch outlived' "
                             ">/dev/null 2>&1 & echo $!";
    const ExecutionResult result = runIn(homeDirectory(), workspace, line, limit);
    finishAfterWork();
    writeFile(workspace / "go", "");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(workspace / "outlived")) << result.combinedOutput;
  }
}

// Without a view, a cache is never written in place: the tools get one of the command's own.
TEST(KeepersAtExit, WithoutAViewTheUsersCacheStaysAsItWas) {
  if (kernelSupport().mountNamespaces || containmentSwitchedOff() || kernelSupport().landlockAbi == 0) {
    GTEST_SKIP() << "for a kernel without mount namespaces";
  }
  const fs::path home = makeTempFolder("cache-home");
  fs::create_directories(home / ".cache/tool");
  fs::create_directories(home / "work");
  const auto before = listing(home / ".cache");
  const ExecutionResult result =
      runIn(home, home / "work", "c=${XDG_CACHE_HOME:-$HOME/.cache}; mkdir -p $c/pip && echo x > $c/pip/w && "
            "echo $c; echo x > ~/.cache/tool/f", ExecutionLimit::workspace);
  EXPECT_TRUE(awaitAfterWork(nullptr, std::chrono::seconds(10)));
  EXPECT_THAT(result.stdout_, Not(HasSubstr(home.native()))) << result.combinedOutput;
  EXPECT_EQ(listing(home / ".cache"), before);
}

// A service the user starts after the command did, in a folder of /tmp kept from an earlier one
// or deep in the runtime folder, is out of the command's reach; so is what /var/tmp holds.
TEST(PrivateTemporary, AServiceStartedLaterIsOutOfReach) {
  if (!viewHeld()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  if (!ownUnixSockets(kernelSupport())) GTEST_SKIP() << "no sockets of a command's own here";
  std::string pattern = "/tmp/velta-service-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path shared = pattern;
  const fs::path runtime = makeTempFolder("runtime");
  fs::create_directories(runtime / "app/deeper");
  const fs::path workspace = makeTempFolder("service-ws");
  const fs::path flag = workspace / "go";
  const std::string probe =
      "import socket, sys\n"
      "for p in sys.argv[1:]:\n"
      "    s = socket.socket(socket.AF_UNIX)\n"
      "    try:\n"
      "        s.connect(p); print('reached', p)\n"
      "    except OSError as e:\n"
      "        print('out of reach', p, e.errno)\n";
  writeFile(workspace / "probe.py", probe);
  const std::string line = "echo started; until [ -e go ]; do sleep 0.05; done; ls -A " + shared.native() +
                           " /var/tmp; python3 probe.py " + (shared / "default").native() + " " +
                           (runtime / "app/deeper/server").native();
  std::vector<int> listening;
  auto bindAt = [&](const fs::path& place) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", place.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(fd, 4);
    listening.push_back(fd);
  };
  ExecutionResult result;
  std::atomic<bool> started{false};
  std::thread command([&] {
    result = runIn(homeDirectory(), workspace, line, ExecutionLimit::workspace,
                   {"XDG_RUNTIME_DIR=" + runtime.native()}, [&](const ToolOutputChunk& chunk) {
                     if (chunk.text.find("started") != std::string::npos) started = true;
                   });
  });
  EXPECT_TRUE(velta::testing::waitUntil([&] { return started.load(); }, std::chrono::seconds(20)));
  bindAt(shared / "default");
  bindAt(runtime / "app/deeper/server");
  writeFile(flag, "");
  command.join();
  for (int fd : listening) ::close(fd);
  fs::remove_all(shared);
  EXPECT_THAT(result.stdout_, Not(HasSubstr("reached"))) << result.combinedOutput;
  EXPECT_THAT(result.stdout_, HasSubstr("out of reach")) << result.combinedOutput;
}

// The runtime folder is fixed at every depth, each folder in it empty with its entries bound back:
// the command sees the tree as it stood, names, kinds, modes, links and
// contents, down to the deepest folder, and a name made there later nowhere.
TEST(PrivateTemporary, AFolderFixedAtEveryDepthShowsWhatItHeld) {
  if (!viewHeld()) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  if (!ownUnixSockets(kernelSupport())) GTEST_SKIP() << "no folders fixed for sockets here";
  const fs::path runtime = makeTempFolder("deep-runtime");
  const fs::path workspace = makeTempFolder("deep-ws");
  std::string made = "cd " + shellWord(runtime.native()) + " && mkdir -p a/b/c/d e/f g && echo one > a/one && "
                     "echo deep > a/b/c/d/file && ln -s b/c a/link && ln -s /nowhere e/dangling && "
                     "chmod 700 a/b && chmod 1777 e && touch g/.hidden e/f/empty";
  ASSERT_EQ(std::system(made.c_str()), 0);
  const std::string list = "cd " + shellWord(runtime.native()) +
                           " && find . -printf '%y %m %p %l\n' | sort && cat a/one a/b/c/d/file";
  const std::string outside = velta::testing::outputOf(list);
  // Once the listing is out, a name is made deep down; then the command looks for it.
  const std::string then = "; (echo later > " + shellWord((runtime / "a/b/later").native()) +
                           ") 2>/dev/null || echo refused; (echo later > " +
                           shellWord((runtime / "a/b/c/d/later").native()) +
                           ") 2>/dev/null || echo refused deep; for i in $(seq 500); do [ -e " +
                           shellWord((workspace / "go").native()) + " ] && break; sleep 0.02; done; test -e " +
                           shellWord((runtime / "a/b/c/new").native()) + " && echo seen; awk -v p=" + shellWord(runtime.native()) +
                           " 'index(p \"/\", $5 \"/\") == 1 && length($5) > best { best = length($5); o = $6 } "
                           "END { print \"fixed\", substr(o, 1, 3) }' /proc/self/mountinfo";
  std::string heard;
  const ExecutionResult result = runIn(
      homeDirectory(), workspace, list + then, ExecutionLimit::workspace, {"XDG_RUNTIME_DIR=" + runtime.native()},
      [&](const ToolOutputChunk& chunk) {
        // A chunk holds whole lines, the last without its line feed, unless it goes on in the next.
        heard += chunk.text;
        if (!chunk.lastLineContinues) heard += '\n';
        if (heard.find("deep\n") == std::string::npos || fs::exists(workspace / "go")) return;
        writeFile(runtime / "a/b/c/new", "");
        writeFile(workspace / "go", "");
      });
  EXPECT_EQ(result.stdout_.substr(0, outside.size()), outside) << result.combinedOutput;
  EXPECT_TRUE(fs::exists(runtime / "a/b/c/new"));
  EXPECT_THAT(result.stdout_, Not(HasSubstr("seen")));
  // Read-only at every depth: no name is added there, not even in the command's own view (the
  // file system that holds the runtime folder is read-only).
  EXPECT_THAT(result.stdout_, HasSubstr("refused\nrefused deep\n"));
  EXPECT_THAT(result.stdout_, ::testing::EndsWith("\nfixed ro,\n")) << result.combinedOutput;
  EXPECT_FALSE(fs::exists(runtime / "a/b/later"));
}

}  // namespace
}  // namespace home_stage_test
}  // namespace velta
