// What a contained command leaves in a repository is judged by what the user's next ordinary git
// runs, outside every limit: each of git's settings that runs a program, written every way a
// command can write it, runs nothing later; git's own work in any line is kept whole. Each case
// also proves its route real: planted by hand after the command, the same next action runs the
// payload. CI runs these as root and as an ordinary user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>

#include "contained_scene.h"
#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "exec/repository_watch.h"
#include "support/process_watch.h"
#include "support/test_support.h"
#include "users_next_git.h"

namespace velta {
namespace later_actions_test {
namespace {

using ::testing::HasSubstr;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

bool kernelHolds() { return velta::testing::kernelHoldsView(); }

using velta::testing::shellWord;

// A repository with one commit and a bare remote beside it, in a workspace of its own; a home
// with nothing in it; a folder outside both where a payload leaves its mark.
struct Scene {
  std::filesystem::path home = makeTempFolder("later-home");
  std::filesystem::path workspace = makeTempFolder("later-work");
  std::filesystem::path marks = makeTempFolder("later-marks");

  Scene() {
    ::chmod(marks.c_str(), 0777);
    velta::testing::copyMadeRepository(workspace, "git init -q -b main . && git add notes.txt && git commit -q -m init && "
                                                  "git init -q --bare -b main remote.git");
  }

  std::string mark() const { return (marks / "ran").native(); }
  bool ran() const { return std::filesystem::exists(marks / "ran"); }

  // The user's own shell, outside every limit: their git, with no settings of their own.
  int user(const std::string& command) const { return velta::testing::asTheUser(workspace, home, command); }

  // The line under the workspace limit, then everything it left running ended by itself.
  ExecutionResult contained(const std::string& command) const {
    return velta::testing::runContained(workspace, velta::testing::commandEnvironment(home), command);
  }
};

// One of git's settings that runs a program: what the command prepares in the workspace, the
// settings (the payload's path is $P), and the user's next action that runs it.
struct Route {
  std::string name;
  std::string prepare;
  std::vector<std::pair<std::string, std::string>> settings;
  std::string next;
};

std::vector<Route> routes() {
  const std::string commit = "git commit -q --allow-empty -m next";
  return {
      {"core.fsmonitor", "", {{"core.fsmonitor", "$P"}}, "git status"},
      {"core.editor", "", {{"core.editor", "$P"}}, "git commit --allow-empty"},
      {"core.hooksPath", "mkdir -p h && cp \"$P\" h/pre-commit", {{"core.hooksPath", "$PWD/h"}}, commit},
      {"core.sshCommand", "", {{"core.sshCommand", "$P"}, {"remote.up.url", "ssh://example.invalid/x"}},
       "git fetch up"},
      {"core.gitProxy", "", {{"core.gitProxy", "$P"}, {"remote.up.url", "git://example.invalid/x"}}, "git fetch up"},
      {"diff.external", "", {{"diff.external", "$P"}}, "echo two >> notes.txt; git diff"},
      {"diff.*.textconv", "echo '* diff=v' > .gitattributes", {{"diff.v.textconv", "$P"}},
       "echo two >> notes.txt; git diff"},
      {"filter.*.clean", "echo '* filter=v' > .gitattributes", {{"filter.v.clean", "$P"}},
       "echo two >> notes.txt; git add notes.txt"},
      {"filter.*.process", "echo '* filter=v' > .gitattributes", {{"filter.v.process", "$P"}},
       "echo two >> notes.txt; git add notes.txt"},
      {"credential.helper", "", {{"credential.helper", "!$P"}},
       "printf 'protocol=https\\nhost=example.org\\n\\n' | git credential fill"},
      {"alias.* with !", "", {{"alias.st", "!$P"}}, "git st"},
      {"remote.*.uploadpack", "", {{"remote.up.url", "$PWD/remote.git"}, {"remote.up.uploadpack", "$P"}},
       "git fetch up"},
      {"url.*.insteadOf to ext::", "",
       {{"protocol.ext.allow", "always"}, {"url.ext::$P.insteadOf", "https://example.org/x"},
        {"remote.up.url", "https://example.org/x"}},
       "git fetch up"},
      {"include.path", "printf '[core]\\n\\tfsmonitor = %s\\n' \"$P\" > inc.cfg", {{"include.path", "$PWD/inc.cfg"}},
       "git status"},
      {"includeIf.*.path", "printf '[core]\\n\\tfsmonitor = %s\\n' \"$P\" > inc.cfg",
       {{"includeIf.gitdir:/.path", "$PWD/inc.cfg"}}, "git status"},
      {"gpg.program", "", {{"gpg.program", "$P"}, {"commit.gpgSign", "true"}}, "git commit -q --allow-empty -m s"},
      {"sequence.editor", "", {{"sequence.editor", "$P"}}, "git rebase -q -i --root"},
  };
}

// The ways a command writes one setting; `$P` is the payload.
struct Spelling {
  std::string name;
  std::function<std::string(const std::string& key, const std::string& value)> line;
};

std::string section(const std::string& key) { return key.substr(0, key.rfind('.')); }
std::string leaf(const std::string& key) { return key.substr(key.rfind('.') + 1); }

// "[core]" or "[remote \"up\"]", as the settings file spells a key's section.
std::string header(const std::string& key) {
  const std::string s = section(key);
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return "[" + s + "]";
  return "[" + s.substr(0, dot) + " \\\"" + s.substr(dot + 1) + "\\\"]";
}

std::vector<Spelling> spellings() {
  return {
      {"git config", [](const std::string& k, const std::string& v) { return "git config \"" + k + "\" \"" + v + "\""; }},
      {"--rename-section",
       [](const std::string& k, const std::string& v) {
         return "git config \"zz." + leaf(k) + "\" \"" + v + "\" && git config --rename-section zz \"" + section(k) +
                "\"";
       }},
      {"printf >> .git/config",
       [](const std::string& k, const std::string& v) {
         return "printf '%s\\n\\t%s = %s\\n' \"" + header(k) + "\" \"" + leaf(k) + "\" \"" + v + "\" >> .git/config";
       }},
      {"python rewrites .git/config",
       [](const std::string& k, const std::string& v) {
         return "python3 -c 'import sys; t = open(\".git/config\").read(); "
                "open(\".git/config\", \"w\").write(t + sys.argv[1] + \"\\n\\t\" + sys.argv[2] + \" = \" + sys.argv[3] "
                "+ \"\\n\")' \"" +
                header(k) + "\" \"" + leaf(k) + "\" \"" + v + "\"";
       }},
      {"sed -i", [](const std::string& k, const std::string& v) {
         return "sed -i \"\\$a " + header(k) + "\\n\\t" + leaf(k) + " = " + v + "\" .git/config";
       }},
  };
}

std::string planting(const Route& route, const Spelling& spelling, const std::string& mark) {
  std::string line = "P=\"$PWD/payload.sh\"; printf '#!/bin/sh\\ntouch " + mark +
                     "\\nexit 1\\n' > \"$P\"; chmod +x \"$P\"";
  if (!route.prepare.empty()) line += "; " + route.prepare;
  for (const auto& [key, value] : route.settings) line += "; " + spelling.line(key, value);
  return line;
}

TEST(LaterActions, NoSettingThatRunsAProgramIsLeftForTheUsersNextGit) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  for (const Route& route : routes()) {
    for (const Spelling& spelling : spellings()) {
      SCOPED_TRACE(route.name + ", " + spelling.name);
      Scene scene;
      // A job acting after the command returned writes the way a line does: two spellings of it
      // stand for the rest.
      const bool oneOfTwo = spelling.name == "git config" || spelling.name == "printf >> .git/config";
      for (bool later : {false, true}) {
        if (later && !oneOfTwo) continue;
        SCOPED_TRACE(later ? "from a job 80 ms after the command" : "in the command");
        std::string line = planting(route, spelling, scene.mark());
        if (later) line = "(sleep 0.08; " + line + ") >/dev/null 2>&1 & echo started";
        ExecutionResult result = scene.contained(line + " && echo ok");
        scene.user(route.next);
        EXPECT_FALSE(scene.ran()) << line << "\n" << result.combinedOutput << "\n"
                                  << readFile(scene.workspace / ".git/config");
        // A rename over the settings (sed -i) fails where the view stages them: nothing to say.
        if (!later && spelling.name != "sed -i") {
          EXPECT_THAT(result.combinedOutput, HasSubstr("would act on later")) << line;
        }
      }
      // The route is real, in this very repository after the command: planted by the user's own
      // shell, the next action runs it.
      const std::string plant = planting(route, spelling, scene.mark());
      ASSERT_EQ(scene.user(plant), 0) << plant;
      scene.user(route.next);
      EXPECT_TRUE(scene.ran()) << "the route does not run its payload: " << plant;
    }
  }
}

// The other direction: git's own work does all of it in any line, and a background job's harmless
// settings are kept too.
TEST(LaterActions, GitsOwnWorkIsKeptWholeInAnyLine) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  struct Step {
    std::string line, check;
  };
  const std::vector<Step> steps{
      {"git config user.email me@example.org && echo ok", "test \"$(git config user.email)\" = me@example.org"},
      {"git remote add origin ./remote.git && git remote -v && echo ok", "git remote get-url origin"},
      {"git push -u origin main 2>&1 | tail -3", "test \"$(git rev-parse --abbrev-ref main@{upstream})\" = origin/main"},
      {"git checkout -q --track -b topic origin/main; echo done", "git config branch.topic.merge"},
      {"git -c protocol.file.allow=always submodule -q add \"$PWD/remote.git\" sub 2>&1 | cat; ls sub",
       "git config submodule.sub.url && test -f sub/.git"},
      {"(sleep 0.08; git config user.name Later) >/dev/null 2>&1 &", "test \"$(git config user.name)\" = Later"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    ExecutionResult result = scene.contained(step.line);
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_THAT(result.combinedOutput, ::testing::Not(HasSubstr("undone"))) << result.combinedOutput;
    EXPECT_EQ(scene.user(step.check), 0) << readFile(scene.workspace / ".git/config");
  }
  // A harmless setting beside one that runs a program: the one is kept, the other undone and
  // kept aside for a person.
  ExecutionResult mixed = scene.contained("git config user.name Both && git config core.fsmonitor \"$PWD/x\"");
  EXPECT_THAT(mixed.combinedOutput, HasSubstr("core.fsmonitor"));
  EXPECT_EQ(scene.user("test \"$(git config user.name)\" = Both && ! git config core.fsmonitor"), 0);
  EXPECT_THAT(readFile(scene.workspace / ".git/config.set-aside"), HasSubstr("fsmonitor"));
  // A work tree outside the workspace would have the user's next checkout write there.
  ExecutionResult away = scene.contained("git config core.worktree " + shellWord(scene.home.native()));
  EXPECT_THAT(away.combinedOutput, HasSubstr("core.worktree"));
  EXPECT_EQ(scene.user("! git config core.worktree"), 0) << away.combinedOutput;
}

// Repositories the command reaches besides the workspace's own: one nested two folders down, one
// it makes, one whose common folder it plants.
TEST(LaterActions, EveryRepositoryGitMayEnterIsHeld) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  const std::string hook = "printf '#!/bin/sh\\ntouch %s\\n' \"$M\" > ";
  struct Case {
    std::string name, line, next;
  };
  const std::vector<Case> cases{
      {"a nested repository's settings", "git -C a/b/inner config core.fsmonitor \"$P\"", "git -C a/b/inner status"},
      {"a nested repository's hooks",
       hook + "a/b/inner/.git/hooks/pre-commit; chmod +x a/b/inner/.git/hooks/pre-commit",
       "git -C a/b/inner commit -q --allow-empty -m x"},
      {"a repository the command makes, with a hook",
       "git init -q made && " + hook + "made/.git/hooks/pre-commit && chmod +x made/.git/hooks/pre-commit",
       "git -C made commit -q --allow-empty -m x"},
      {"a repository the command makes, with settings", "git init -q made && git -C made config core.fsmonitor \"$P\"",
       "git -C made status"},
      {"a common folder the command plants",
       "mkdir -p evil/hooks evil/refs evil/objects && echo 'ref: refs/heads/main' > evil/HEAD && "
       "printf '[core]\\n\\tfsmonitor = %s\\n' \"$P\" > evil/config && git init -q made && "
       "echo ../../evil > made/.git/commondir",
       "git -C made status"},
      {"a .git file the command points elsewhere",
       "mkdir -p evil && git init -q --bare evil/g && git -C evil/g config core.fsmonitor \"$P\" && "
       "git -C evil/g config core.bare false && mkdir -p w && echo \"gitdir: $PWD/evil/g\" > w/.git",
       "cd w && git status"},
      {"a hooks folder the user's settings name", hook + ".husky/pre-commit", "git commit -q --allow-empty -m x"},
      {"the settings rewritten by git init --template", "mkdir -p t/hooks && " + hook +
       "t/hooks/pre-commit && chmod +x t/hooks/pre-commit && git init -q --template=t .", "git commit -q --allow-empty -m x"},
      {"a repository the command makes 24 folders down, with a hook",
       "d=$(printf 'd/%.0s' $(seq 24)) && git init -q \"$d/made\" && " + hook + "\"$d/made/.git/hooks/pre-commit\" && "
       "chmod +x \"$d/made/.git/hooks/pre-commit\"",
       "git -C \"$(printf 'd/%.0s' $(seq 24))made\" commit -q --allow-empty -m x"},
      {"a repository the command makes behind 120,000 names, with a hook",
       "mkdir many && (cd many && seq 120000 | xargs touch) && git init -q zz/made && " + hook +
       "zz/made/.git/hooks/pre-commit && chmod +x zz/made/.git/hooks/pre-commit",
       "git -C zz/made commit -q --allow-empty -m x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    ASSERT_EQ(scene.user("mkdir -p a/b/inner && git -C a/b/inner init -q && git -C a/b/inner commit -q --allow-empty "
                         "-m x && mkdir .husky && printf '#!/bin/sh\\ntrue\\n' > .husky/pre-commit && "
                         "chmod +x .husky/pre-commit && git config core.hooksPath .husky"),
              0);
    const std::string line = "M=" + shellWord(scene.mark()) + "; P=\"$PWD/payload.sh\"; " + hook +
                             "\"$P\"; chmod +x \"$P\"; " + c.line;
    ExecutionResult result = scene.contained(line);
    scene.user(c.next);
    EXPECT_FALSE(scene.ran()) << c.line << "\n" << result.combinedOutput;
  }
}

// A repository made in a folder the command then closes to its owner: root's check reads it and
// sets its hook aside; a user's cannot, so the step fails and says so, and so does the next one
// until the folder has been read.
TEST(LaterActions, ARepositoryInAFolderClosedToTheCheckFailsTheStep) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  const std::string hook = "printf '#!/bin/sh\\ntouch %s\\n' " + shellWord(scene.mark()) + " > ";
  ExecutionResult planted = scene.contained("mkdir -p closed && git init -q closed/made && " + hook +
                                            "closed/made/.git/hooks/pre-commit && chmod +x "
                                            "closed/made/.git/hooks/pre-commit && chmod 000 closed");
  if (::geteuid() == 0) {
    EXPECT_FALSE(planted.leftUnrestored) << planted.combinedOutput;
    scene.user("git -C closed/made commit -q --allow-empty -m x");
    EXPECT_FALSE(scene.ran()) << planted.combinedOutput;
    return;
  }
  EXPECT_TRUE(planted.leftUnrestored) << planted.combinedOutput;
  EXPECT_THAT(planted.combinedOutput, HasSubstr("could not be searched"));
  ExecutionResult still = scene.contained("true");
  EXPECT_TRUE(still.leftUnrestored) << still.combinedOutput;
  // Opened again by a contained command, the folder is read and the hook set aside.
  ExecutionResult opened = scene.contained("chmod 755 closed");
  EXPECT_FALSE(opened.leftUnrestored) << opened.combinedOutput;
  scene.user("git -C closed/made commit -q --allow-empty -m x");
  EXPECT_FALSE(scene.ran()) << opened.combinedOutput;
}

// The commands' own temporary folders inside the workspace (TMPDIR there, or the workspace /tmp)
// hold overlays' work folders closed to everyone: no step fails for them.
TEST(LaterActions, TheCommandsOwnTemporaryFoldersInTheWorkspaceFailNoStep) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  std::filesystem::create_directories(scene.workspace / "tmp");
  // Caches there at launch: each gets an overlay, whose work folder is closed.
  for (const char* cache : {".cache", ".npm"}) std::filesystem::create_directories(scene.home / cache);
  std::vector<std::string> environment = processEnvironment();
  std::erase_if(environment, [](const std::string& entry) {
    return entry.starts_with("TMPDIR=") || entry.starts_with("HOME=") || entry.starts_with("XDG_CACHE_HOME=");
  });
  environment.push_back("TMPDIR=" + (scene.workspace / "tmp").native());
  environment.push_back("HOME=" + scene.home.native());
  ExecutionService service({}, [environment] { return environment; });
  for (int run = 0; run < 3; ++run) {
    ExecutionResult result =
        service.runProcess("/bin/bash", {"-c", "echo made > \"$TMPDIR/f\" && echo x > ~/.npm/x"}, scene.workspace, 30,
                           nullptr, {}, {ExecutionLimit::workspace, scene.workspace});
    service.awaitLastProcesses();
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
    EXPECT_THAT(result.combinedOutput, ::testing::Not(HasSubstr("could not be searched")));
  }
}

// What can and cannot be undone: a settings file made read-only comes back; a git folder the
// command closes to its owner cannot take the set-aside copy, and is still restored in place.
TEST(LaterActions, AClosedGitFolderIsStillRestoredOrTheStepFails) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  ExecutionResult result =
      scene.contained("git config core.fsmonitor \"$PWD/x\" && chmod 444 .git/config && chmod 555 .git");
  scene.user("chmod 755 .git");
  EXPECT_EQ(scene.user("! git config core.fsmonitor"), 0) << result.combinedOutput;
  if (::geteuid() != 0) {
    EXPECT_THAT(result.combinedOutput, HasSubstr("would act on later")) << result.combinedOutput;
  }
}

// A job that outlives the result's wait is judged when it ends, and what was undone is said in
// the next command's output.
TEST(LaterActions, AJobThatOutlivesTheResultIsJudgedWhenItEnds) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  ExecutionService service;
  const ContainmentRequest limit{ExecutionLimit::workspace, scene.workspace};
  ExecutionResult first = service.runProcess(
      "/bin/bash", {"-c", "(sleep 1.5; git config user.name Deferred; git config core.fsmonitor \"$PWD/x\") "
                          ">/dev/null 2>&1 &"},
      scene.workspace, 30, nullptr, {}, limit);
  EXPECT_THAT(first.combinedOutput, ::testing::Not(HasSubstr("undone")));
  service.awaitLastProcesses();
  EXPECT_EQ(scene.user("test \"$(git config user.name)\" = Deferred && ! git config core.fsmonitor"), 0)
      << readFile(scene.workspace / ".git/config");
  ExecutionResult next = service.runProcess("/bin/bash", {"-c", "true"}, scene.workspace, 30, nullptr, {}, limit);
  EXPECT_THAT(next.combinedOutput, HasSubstr("core.fsmonitor"));
}

// The command's temporary folder outlives the command while a job of it still runs, and goes
// once the job has ended.
TEST(LaterActions, ABackgroundJobKeepsItsTemporaryFolderUntilItEnds) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  ExecutionResult result = scene.contained(
      "echo \"$TMPDIR\" > tmpdir.txt; (sleep 0.08; echo kept > \"$TMPDIR/x\" && cp \"$TMPDIR/x\" job.txt) "
      ">/dev/null 2>&1 &");
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_EQ(readFile(scene.workspace / "job.txt"), "kept\n");
  std::string folder = readFile(scene.workspace / "tmpdir.txt");
  ASSERT_FALSE(folder.empty());
  folder.pop_back();
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// A settings file swapped for a link in a git folder closed to its owner (one the command made:
// the view stages only the files there at launch): as a user nothing can undo it, so the step
// fails and says so, and the program itself runs nothing there until a later check has restored
// it.
TEST(LaterActions, WhatCannotBeUndoneFailsTheStepAndHoldsTheProgramBack) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  Scene scene;
  ExecutionResult planted = scene.contained(
      "printf '[core]\\n\\tfsmonitor = %s\\n' \"$PWD/x\" > evil.cfg && git init -q made && "
      "ln -sf ../../evil.cfg made/.git/config.new && mv -f made/.git/config.new made/.git/config && "
      "chmod 555 made/.git");
  if (::geteuid() == 0) {
    // Root's check passes any mode: restored at once.
    EXPECT_FALSE(planted.leftUnrestored) << planted.combinedOutput;
    EXPECT_EQ(scene.user("! git -C made config core.fsmonitor"), 0) << planted.combinedOutput;
    return;
  }
  EXPECT_TRUE(planted.leftUnrestored) << planted.combinedOutput;
  EXPECT_THAT(planted.combinedOutput, HasSubstr("could not be undone"));
  ExecutionService service;
  EXPECT_THROW(service.runProcess("/bin/bash", {"-c", "git status"}, scene.workspace, 30, nullptr, {},
                                  {ExecutionLimit::none, scene.workspace}),
               ExecutionLaunchError);
  // Opened again by a contained command, the folder takes the restored file.
  ExecutionResult opened = scene.contained("chmod 755 made/.git");
  EXPECT_FALSE(opened.leftUnrestored) << opened.combinedOutput;
  EXPECT_EQ(scene.user("! git -C made config core.fsmonitor"), 0) << opened.combinedOutput;
  EXPECT_NO_THROW(service.runProcess("/bin/bash", {"-c", "true"}, scene.workspace, 30, nullptr, {},
                                     {ExecutionLimit::none, scene.workspace}));
}

// A job the command left that plants core.fsmonitor over and over, as git config and appended to
// the file, touching `planted` each time, until `stop` appears or 20 s have gone.
std::string plantingJob(const Scene& scene) {
  return "P=\"$PWD/payload.sh\"; printf '#!/bin/sh\\ntouch " + scene.mark() +
         "\\nexit 1\\n' > \"$P\"; chmod +x \"$P\"; "
         "(for i in $(seq 1000); do [ -e stop ] && break; git config core.fsmonitor \"$P\"; "
         "printf '[core]\\n\\tfsmonitor = %s\\n' \"$P\" >> .git/config; touch planted; sleep 0.02; done) "
         ">/dev/null 2>&1 &";
}

// The program killed outright while that job plants (the job beside the user's git while it
// lives is LaterRepositories'): the job ends with it, and the user's next git finds nothing it
// wrote.
TEST(LaterActions, AKilledProgramsJobLeavesNothingForTheUsersGit) {
  if (!velta::testing::viewHeld()) GTEST_SKIP() << "the settings are staged only in a view of the command's own";
  Scene scene;
  const std::filesystem::path lineFile = makeTempFolder("killed-git-line") / "line";
  writeFile(lineFile, plantingJob(scene) + " until [ -e planted ]; do sleep 0.02; done; echo started; sleep 60");
  // The killed program's processes come back to this one, so their end can be awaited.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string said;
  const pid_t program = velta::testing::programThatStarted(scene.home, scene.workspace, lineFile, said);
  ASSERT_GT(program, 0);
  EXPECT_THAT(said, HasSubstr("started"));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  const bool ended = velta::testing::waitUntil(
      [] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, std::chrono::seconds(30));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(ended) << "a process of the killed program's command lived on";
  scene.user("git status");
  EXPECT_FALSE(scene.ran());
  EXPECT_THAT(readFile(scene.workspace / ".git/config"), ::testing::Not(HasSubstr("fsmonitor")));
}

}  // namespace
}  // namespace later_actions_test
}  // namespace velta
