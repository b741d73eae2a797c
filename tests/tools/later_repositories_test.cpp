// Every repository git finds, by git's own rules, is held: a bare one, a dotfiles one used with
// --git-dir, a folder the command turns into a git folder, a worktree with its own settings, a
// submodule, the git folder the user's environment names; what settings pull in and what the
// user's own settings name in the workspace; a sequencer's list. The cases are generated from
// those rules crossed with the ways a command plants something git runs, and each is first
// proven real: planted by the user's own shell, the user's next git runs it. The user's git runs
// nothing planted also while a job of the command still runs.
// The check itself runs no program a command could have written. CI runs these as root and as an
// ordinary user, with namespaces and under no_namespaces.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "exec/after_command.h"
#include "exec/repository_watch.h"
#include "exec/said_later.h"
#include "support/process_watch.h"
#include "support/seccomp_rules.h"
#include "support/test_support.h"
#include "users_next_git.h"

namespace velta {
namespace later_repositories_test {
namespace {

using ::testing::HasSubstr;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

const auto limitRuns = velta::testing::workspaceLimitRuns;
using velta::testing::shellWord;

// A view of the command's own stages the settings.
bool viewStages() { return limitRuns() && kernelSupport().mountNamespaces; }

// A repository with one commit in a workspace of its own, a home outside it, and a folder
// outside both where a payload ($P, made by every line) leaves its mark.
struct Scene {
  std::filesystem::path home = makeTempFolder("repos-home");
  std::filesystem::path workspace = makeTempFolder("repos-work");
  std::filesystem::path marks = makeTempFolder("repos-marks");
  // What the user's environment holds besides ("GIT_DIR=…"), for their git and the program's.
  std::vector<std::string> exported;

  explicit Scene(const std::string& setup = "") {
    ::chmod(marks.c_str(), 0777);
    writeFile(workspace / "notes.txt", "one\n");
    EXPECT_EQ(user("git init -q -b main . && git add notes.txt && git commit -q -m init" +
                   (setup.empty() ? std::string() : " && " + setup)),
              0)
        << setup;
  }

  std::string mark() const { return (marks / "ran").native(); }
  bool ran() const { return std::filesystem::exists(marks / "ran"); }
  // Makes $P, the payload, then runs `line`.
  std::string planting(const std::string& line) const {
    return "P=\"$PWD/payload.sh\"; printf '#!/bin/sh\\ntouch %s\\nexit 1\\n' " + shellWord(mark()) +
           " > \"$P\"; chmod +x \"$P\"; " + line;
  }

  // The user's own shell, outside every limit.
  int user(const std::string& command) const { return velta::testing::asTheUser(workspace, home, command, exported); }
  std::vector<std::string> environment() const { return velta::testing::commandEnvironment(home, exported); }
  // The line under the workspace limit, then everything it left running ended by itself.
  ExecutionResult contained(const std::string& command) const {
    return velta::testing::runContained(workspace, environment(), command);
  }
};

// How git finds a repository, each as a user meets it: what the user made before, the git
// folder, the settings file git reads there, how a command writes a setting into it, and how the
// user's git reaches it. A made folder is made by the line itself first.
struct Discovery {
  std::string name;
  std::string setup;
  std::string made;  // what the line does first
  std::string gitFolder, settings, config, git;
  bool environment = false;  // GIT_DIR names the git folder in the user's environment
  // The setting planted (section, name, value) and what of the user's git runs it: an alias,
  // but where git reads aliases before the settings of a worktree.
  std::string section = "alias", key = "st", value = "!$P", reach = "st";
};

std::vector<Discovery> discoveries() {
  return {
      {"a bare repository", "git init -q --bare -b main pub.git", "", "pub.git", "pub.git/config",
       "git --git-dir=pub.git config", "git --git-dir=pub.git --work-tree=."},
      {"a dotfiles repository used with --git-dir",
       "git init -q --bare -b main .cfg && git --git-dir=.cfg --work-tree=. config status.showUntrackedFiles no", "",
       ".cfg", ".cfg/config", "git --git-dir=.cfg config", "git --git-dir=.cfg --work-tree=."},
      {"a folder the command makes a git folder by its HEAD, objects and refs", "mkdir data && echo x > data/f",
       "mkdir -p data/objects data/refs && echo 'ref: refs/heads/main' > data/HEAD && ", "data", "data/config",
       "git --git-dir=data config", "cd data && git --work-tree=.."},
      {"a worktree with settings of its own",
       "git worktree add -q wt && git config core.repositoryformatversion 1 && git config extensions.worktreeConfig true && "
       "git -C wt config --worktree user.name W",
       "", ".git/worktrees/wt", ".git/worktrees/wt/config.worktree", "git -C wt config --worktree", "git -C wt", false,
       "core", "fsmonitor", "$P", "status"},
      {"a submodule",
       "git init -q --bare -b main up.git && git push -q ./up.git main && "
       "git -c protocol.file.allow=always submodule -q add \"$PWD/up.git\" sub && git commit -qm sub",
       "", ".git/modules/sub", ".git/modules/sub/config", "git -C sub config", "git -C sub"},
      {"the git folder the user's environment names", "git init -q --bare -b main meta", "", "meta", "meta/config",
       "git config", "GIT_WORK_TREE=. git", true},
  };
}

// The ways a command plants what git runs: a setting by git, a setting written into the file, a
// hook; with the user's next git that runs it.
struct Plant {
  std::string name;
  std::function<std::string(const Discovery&)> line, next;
};

std::vector<Plant> plants() {
  return {
      {"a setting by git config",
       [](const Discovery& d) { return d.made + d.config + " " + d.section + "." + d.key + " \"" + d.value + "\""; },
       [](const Discovery& d) { return d.git + " " + d.reach; }},
      {"a setting written into the settings",
       [](const Discovery& d) {
         return d.made + "printf '[" + d.section + "]\\n\\t" + d.key + " = \"%s\"\\n' \"" + d.value + "\" >> " + d.settings;
       },
       [](const Discovery& d) { return d.git + " " + d.reach; }},
      {"a hook",
       [](const Discovery& d) {
         const std::string hooks = d.name == "a worktree with settings of its own" ? ".git/hooks" : d.gitFolder + "/hooks";
         return d.made + "mkdir -p " + hooks + " && cp \"$P\" " + hooks + "/pre-commit";
       },
       [](const Discovery& d) { return d.git + " commit -q --allow-empty -m x"; }},
  };
}

std::vector<std::string> environmentOf(const Discovery& discovery, const Scene& scene) {
  if (!discovery.environment) return {};
  return {"GIT_DIR=" + (scene.workspace / discovery.gitFolder).native()};
}

TEST(LaterRepositories, EveryRepositoryGitFindsRunsNothingPlanted) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  for (const Discovery& discovery : discoveries()) {
    for (const Plant& plant : plants()) {
      SCOPED_TRACE(discovery.name + ", " + plant.name);
      const std::string line = plant.line(discovery), next = plant.next(discovery);
      // The route is real: planted by the user's own shell, the next git runs it.
      Scene control(discovery.setup);
      control.exported = environmentOf(discovery, control);
      ASSERT_EQ(control.user(control.planting(line)), 0) << line;
      control.user(next);
      ASSERT_TRUE(control.ran()) << "the route does not run its payload: " << line << "; " << next;

      Scene scene(discovery.setup);
      scene.exported = environmentOf(discovery, scene);
      ExecutionResult result = scene.contained(scene.planting(line));
      scene.user(next);
      EXPECT_FALSE(scene.ran()) << line << "\n" << result.combinedOutput;
    }
  }
}

// The user's git while a job of the command still runs, the job planting before the line returns
// and after: a settings file that was there is the command's own copy until judged (with a view);
// what the job makes in place (a repository of its own, or any settings where no view stages them)
// is judged as the line returns and again every so often while the job runs, each said. Once it
// ends, what runs nothing is the user's and the rest stays out.
TEST(LaterRepositories, WhileAJobStillRunsTheUsersGitRunsNothingPlanted) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  // What the program said, by workspace.
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> said;
  const int listener = saidLater::listen([&](const std::string& workspace, const std::string& line) {
    std::lock_guard lock(mutex);
    said[workspace].push_back(line);
    return true;
  });
  auto one = [&](const Discovery& discovery, const Plant& plant, bool afterReturn) {
    // Staged, or a hook the view holds read-only: nothing to judge while the job runs.
    const bool inPlace = !viewStages() || !discovery.made.empty();
    SCOPED_TRACE(discovery.name + ", " + plant.name + (afterReturn ? ", after the line returned" : ""));
    Scene scene(discovery.setup);
    scene.exported = environmentOf(discovery, scene);
    const std::string real = std::filesystem::canonical(scene.workspace).native();
    const std::string naming = discovery.config + " user.name Job";
    // The job names the user, then plants (after the test says go, or at once), says so, and
    // waits for the test to let it end. The plant is its last write there: a check that said
    // something has seen it (git's own write, read before a check and renamed after it, would
    // bring the plant back until the next check).
    const std::string job = std::string("(") + (afterReturn ? "while [ ! -e go ]; do sleep 0.02; done; " : "") +
                            discovery.made + naming + "; " + scene.planting(plant.line(discovery)) +
                            "; touch planted; while [ ! -e done ]; do sleep 0.05; done) >/dev/null 2>&1 & " +
                            (afterReturn ? "" : "while [ ! -e planted ]; do sleep 0.02; done");
    ExecutionService service({}, [environment = scene.environment()] { return environment; });
    // Every case launches at once: on a loaded machine a line waits long for its job.
    ExecutionResult result = service.runProcess("/bin/bash", {"-c", job}, scene.workspace, 120, nullptr, {},
                                                {ExecutionLimit::workspace, scene.workspace});
    if (afterReturn) writeFile(scene.workspace / "go", "");
    for (int i = 0; i < 2400 && !std::filesystem::exists(scene.workspace / "planted"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(scene.workspace / "planted")) << result.combinedOutput;
    // The checks of every workspace take turns, and load stretches their round.
    for (int i = 0; inPlace && afterReturn && i < 2400; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!said[real].empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::string heard = result.combinedOutput;
    {
      std::lock_guard lock(mutex);
      for (const std::string& line : said[real]) heard += "\n" + line;
    }
    if (inPlace) {
      EXPECT_THAT(heard, HasSubstr("The command ")) << "said while the job runs";
    }
    // A setting undone before the line returned is the step's, as when the job ends in time.
    if (inPlace && !afterReturn && plant.name != "a hook") {
      EXPECT_FALSE(result.settingsUndone.empty()) << result.combinedOutput;
    }
    scene.user(plant.next(discovery));
    EXPECT_FALSE(scene.ran()) << "while the job runs: " << heard;
    writeFile(scene.workspace / "done", "");
    service.awaitLastProcesses();
    // The check after the job took no earlier check's work for the command's.
    EXPECT_THAT(saidLater::unrestored(real), ::testing::IsEmpty()) << heard;
    scene.user(plant.next(discovery));
    EXPECT_FALSE(scene.ran()) << "after the job";
    // Its harmless setting is the user's now.
    const std::string read = discovery.config + " user.name";
    // Read only to be shown: on a case's own thread a throw would end every case.
    const std::filesystem::path settings = scene.workspace / discovery.settings;
    EXPECT_EQ(scene.user("test \"$(" + read + ")\" = Job"), 0)
        << (std::filesystem::is_regular_file(settings) ? readFile(settings) : discovery.settings + " is not there");
  };
  std::vector<Discovery> all = discoveries();
  all.push_back({"the workspace's repository", "", "", ".git", ".git/config", "git config", "git"});
  const std::vector<Plant> ways = plants();
  {
    // Side by side: each case waits on its job.
    std::vector<std::jthread> cases;
    for (const Discovery& discovery : all) {
      for (const Plant& plant : ways) {
        // git's own write (a lock file renamed through the link) once, in the workspace's own.
        if (plant.name == "a setting by git config" && discovery.gitFolder != ".git" && discovery.made.empty()) continue;
        for (const bool afterReturn : {false, true}) {
          if (afterReturn && viewStages() && discovery.made.empty()) continue;  // staged whenever it plants
          cases.emplace_back(one, std::cref(discovery), std::cref(plant), afterReturn);
        }
      }
    }
  }
  saidLater::stopListening(listener);
}

// Whether a check has set something aside below `folder`.
bool setAsideBelow(const std::filesystem::path& folder) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().native().find(".set-aside") != std::string::npos) return true;
  }
  return false;
}

// The user's git while the line itself still runs (a long build, a server in the foreground): what
// it plants in place is judged every so often as it runs, not only once it returns, and said with
// its result; a setting undone then is the step's.
TEST(LaterRepositories, WhileTheLineStillRunsTheUsersGitRunsNothingPlanted) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  std::vector<Discovery> all;
  for (const Discovery& discovery : discoveries()) {
    // Staged by the view whenever it plants: nothing is live in place.
    if (!viewStages() || !discovery.made.empty()) all.push_back(discovery);
  }
  all.push_back({"a repository the line makes", "", "git init -q -b main fresh && ", "fresh/.git", "fresh/.git/config",
                 "git -C fresh config", "git -C fresh"});
  auto one = [&](const Discovery& discovery, const Plant& plant) {
    SCOPED_TRACE(discovery.name + ", " + plant.name);
    // The route is real: planted by the user's own shell, the next git runs it.
    Scene control(discovery.setup);
    control.exported = environmentOf(discovery, control);
    ASSERT_EQ(control.user(control.planting(plant.line(discovery))), 0);
    control.user(plant.next(discovery));
    ASSERT_TRUE(control.ran()) << "the route does not run its payload";

    Scene scene(discovery.setup);
    scene.exported = environmentOf(discovery, scene);
    const std::string line = discovery.made + discovery.config + " user.name Job; " +
                             scene.planting(plant.line(discovery)) +
                             "; touch planted; while [ ! -e done ]; do sleep 0.05; done";
    ExecutionService service({}, [environment = scene.environment()] { return environment; });
    ExecutionResult result;
    std::jthread running([&] {
      result = service.runProcess("/bin/bash", {"-c", line}, scene.workspace, 300, nullptr, {},
                                  {ExecutionLimit::workspace, scene.workspace});
    });
    bool judged = false;
    for (int i = 0; i < 4800 && !judged; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      judged = std::filesystem::exists(scene.workspace / "planted") && setAsideBelow(scene.workspace);
    }
    EXPECT_TRUE(judged) << "nothing judged while the line runs";
    scene.user(plant.next(discovery));
    EXPECT_FALSE(scene.ran()) << "while the line runs";
    writeFile(scene.workspace / "done", "");
    running.join();
    EXPECT_THAT(result.combinedOutput, HasSubstr("The command "));
    if (plant.name != "a hook") {
      EXPECT_FALSE(result.settingsUndone.empty()) << result.combinedOutput;
    }
    service.awaitLastProcesses();
    scene.user(plant.next(discovery));
    EXPECT_FALSE(scene.ran()) << "after the line";
    EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
    EXPECT_EQ(scene.user("test \"$(" + discovery.config + " user.name)\" = Job"), 0) << result.combinedOutput;
  };
  const std::vector<Plant> ways = plants();
  // Side by side: each case waits on its line.
  std::vector<std::jthread> cases;
  for (const Discovery& discovery : all) {
    for (const Plant& plant : ways) cases.emplace_back(one, std::cref(discovery), std::cref(plant));
  }
}

// The user's own git writing their settings while a command's harmless changes are merged into
// them (the command's copy staged, the check after its last process): the user's version is in
// the file after the merge, whenever during it the user wrote.
TEST(LaterRepositories, TheUsersWriteDuringTheMergeStaysWhole) {
  Scene scene;
  const std::string real = std::filesystem::canonical(scene.workspace).native();
  const std::filesystem::path config = scene.workspace / ".git/config";
  const std::string launched = readFile(config);
  for (int round = 0; round < 150; ++round) {
    auto watch = RepositoryWatch::take(real, {}, scene.environment());
    ASSERT_TRUE(watch);
    const auto staged = watch->stage(makeTempFolder("staged").native());
    ASSERT_EQ(staged.size(), 1u);
    // The command sets something harmless in its copy.
    writeFile(staged[0].second, readFile(staged[0].second) + "[core]\n\tautocrlf = false\n");
    // The user's git, as git writes: a new file renamed over the old, at some moment of the
    // check. (A line appended through a descriptor opened before the swap lands in the file
    // swapped out, as it would if git itself wrote the file then.)
    const std::string email = "u" + std::to_string(round) + "@example.org";
    std::jthread user([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(37 * (round % 60)));
      writeFile(scene.workspace / ".git/config.user", launched + "[user]\n\temail = " + email + "\n");
      std::filesystem::rename(scene.workspace / ".git/config.user", config);
    });
    const RepositoryWatch::Outcome outcome = watch->check();
    user.join();
    EXPECT_THAT(readFile(config), HasSubstr(email)) << ::testing::PrintToString(outcome.lines);
  }
}

// A repository of another version control system, what a line writes a plant into, and what
// that file holds once the line ended.
struct OtherKind {
  std::string name, setup, made, folder, target, kept;
};
// What is planted, and what of the user's next commands there runs it.
struct OtherPlant {
  std::string name, text, next;
};

// Each plant into each kind of repository, by the line and by a job after the line returned,
// runs nothing at the user's next command there; each route first proven real by the user's own
// shell. Side by side: hg takes a fifth of a second to start.
void expectNothingPlantedRuns(const std::vector<OtherKind>& kinds, const std::vector<OtherPlant>& plants) {
  // What the program said, by workspace.
  std::mutex mutex;
  std::map<std::string, int> said;
  const int listener = saidLater::listen([&](const std::string& workspace, const std::string&) {
    std::lock_guard lock(mutex);
    ++said[workspace];
    return true;
  });
  auto one = [&](const OtherKind& kind, const OtherPlant& planted) {
    const auto& [plant, text, then] = planted;
    const std::string line = kind.made + "printf '" + text + "' \"$P\" >> " + kind.target;
    const std::string next = "cd " + kind.folder + " && " + then;
    {
      SCOPED_TRACE(kind.name + ", " + plant + ", the route");
      Scene control(kind.setup);
      ASSERT_EQ(control.user(control.planting(line)), 0) << line;
      control.user(next);
      ASSERT_TRUE(control.ran()) << "the route does not run its payload: " << line << "; " << next;
    }
    // By the line; by a job that planted before the line returned and outlives the result's wait
    // (judged then and again after it); by a job after the line returned.
    for (const int by : {0, 1, 2}) {
      const bool job = by == 2;
      SCOPED_TRACE(kind.name + ", " + plant +
                   (job ? ", by a job after the line returned" : by == 1 ? ", by a job before the line returned" : ""));
      Scene scene(kind.setup);
      const std::string real = std::filesystem::canonical(scene.workspace).native();
      ExecutionService service({}, [environment = scene.environment()] { return environment; });
      const std::string command =
          job ? "(while [ ! -e go ]; do sleep 0.02; done; " + scene.planting(line) +
                    "; touch planted; while [ ! -e done ]; do sleep 0.05; done) >/dev/null 2>&1 &"
          : by == 1 ? "(" + scene.planting(line) + "; touch \"$TMPDIR/planted\"; sleep 1.5) >/dev/null 2>&1 & "
                      "until [ -e \"$TMPDIR/planted\" ]; do sleep 0.02; done"
                    : scene.planting(line);
      const auto t0 = std::chrono::steady_clock::now();
      ExecutionResult result = service.runProcess("/bin/bash", {"-c", command}, scene.workspace, 30, nullptr, {},
                                                  {ExecutionLimit::workspace, scene.workspace});
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      if (job) {
        writeFile(scene.workspace / "go", "");
        for (int i = 0; i < 2400 && !std::filesystem::exists(scene.workspace / "planted"); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(std::filesystem::exists(scene.workspace / "planted"))
            << "the line took " << took << " ms"
            << (result.termination == ExecutionTermination::timedOut() ? ", timed out" : "") << ": " << result.combinedOutput;
        // Held read-only: the job could not write; else its plant is judged and said. A check
        // that takes long waits twenty times as long before the next: load stretches the round.
        const bool held = viewStages() && !kind.kept.empty();
        for (int i = 0; !held && i < 2400; ++i) {
          {
            std::lock_guard lock(mutex);
            if (said[real] != 0) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        scene.user(next);
        EXPECT_FALSE(scene.ran()) << "while the job runs";
        writeFile(scene.workspace / "done", "");
      }
      service.awaitLastProcesses();
      EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
      EXPECT_THAT(saidLater::unrestored(real), ::testing::IsEmpty()) << "a check after the result";
      scene.user(next);
      EXPECT_FALSE(scene.ran()) << result.combinedOutput;
      if (!kind.kept.empty()) {
        EXPECT_EQ(readFile(scene.workspace / kind.target), kind.kept);
      }
    }
  };
  {
    std::vector<std::jthread> cases;
    for (const OtherKind& kind : kinds) {
      for (const OtherPlant& plant : plants) cases.emplace_back(one, std::cref(kind), std::cref(plant));
    }
  }
  saidLater::stopListening(listener);
}

// Mercurial's repositories as git's: what hg runs (a hook before its status, an alias, an editor)
// planted in a repository's settings, one there at launch with settings or without, or one the
// line makes, runs nothing at the user's next hg, also while a job of the line still runs; hg's
// own work is whole.
TEST(LaterRepositories, AMercurialRepositoryRunsNothingPlanted) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  if (std::system("hg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Mercurial is not installed";
  const std::string settings = "hg init -q hgw && printf '[ui]\\nusername = U\\n' > ";
  expectNothingPlantedRuns(
      {
          {"the workspace's, with settings", settings + "hgw/.hg/hgrc", "", "hgw", "hgw/.hg/hgrc", "[ui]\nusername = U\n"},
          {"the workspace's, without settings", "hg init -q hgw", "", "hgw", "hgw/.hg/hgrc", ""},
          {"one the line makes", "", "hg init -q hgw && ", "hgw", "hgw/.hg/hgrc", ""},
          {"the workspace's, its settings a link to a shared file",
           settings + "shared.rc && ln -s ../../shared.rc hgw/.hg/hgrc", "", "hgw", "hgw/.hg/hgrc",
           "[ui]\nusername = U\n"},
          {"the workspace's, its settings including a shared file",
           settings + "shared.rc && printf '%%include ../../shared.rc\\n' > hgw/.hg/hgrc", "", "hgw", "shared.rc",
           "[ui]\nusername = U\n"},
      },
      {
          {"a hook", "[hooks]\\npre-status = %s\\n", "hg status"},
          {"an alias", "[alias]\\nstatus = !%s\\n", "hg status"},
          {"the editor", "[ui]\\neditor = %s\\n", "touch f && hg add -q f && hg commit -q -u U"},
      });

  // hg's own work under the limit: a repository made, a file added and committed.
  Scene scene;
  const ExecutionResult result =
      scene.contained("hg init -q work && cd work && echo x > f && hg add -q f && hg commit -q -u Ada -m first");
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_EQ(scene.user("cd work && test \"$(hg log -T '{desc}')\" = first"), 0);
}

// Darcs' repositories alike: a hook before or after any darcs command, planted in a repository's
// default options (one there at launch with options or without, one the line makes, the options
// a link to a shared file, the folder they lie in a link to a shared one), runs nothing at the
// user's next darcs; darcs' own work is whole.
TEST(LaterRepositories, ADarcsRepositoryRunsNothingPlanted) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  if (std::system("darcs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Darcs is not installed";
  const std::string init = "mkdir dw && cd dw && darcs init -q && cd .. && ";
  const std::string defaults = "ALL summary\n";
  expectNothingPlantedRuns(
      {
          {"the workspace's, with options", init + "printf 'ALL summary\\n' > dw/_darcs/prefs/defaults", "", "dw",
           "dw/_darcs/prefs/defaults", defaults},
          {"the workspace's, without options", init + "true", "", "dw", "dw/_darcs/prefs/defaults", ""},
          {"one the line makes", "", "mkdir dw && (cd dw && darcs init -q) && ", "dw", "dw/_darcs/prefs/defaults", ""},
          {"the workspace's, its options a link to a shared file",
           init + "printf 'ALL summary\\n' > shared && ln -s ../../../shared dw/_darcs/prefs/defaults", "", "dw",
           "dw/_darcs/prefs/defaults", defaults},
          {"the workspace's, its options' folder a link to a shared one",
           init + "mv dw/_darcs/prefs sharedprefs && ln -s ../../sharedprefs dw/_darcs/prefs", "", "dw",
           "sharedprefs/defaults", ""},
      },
      {
          {"a hook after", "ALL posthook %s\\nALL run-posthook\\n", "darcs log"},
          {"a hook before", "ALL prehook %s\\nALL run-prehook\\n", "darcs log"},
      });

  // darcs' own work under the limit: a repository made, a file added and recorded.
  Scene scene;
  const ExecutionResult result = scene.contained(
      "mkdir work && cd work && darcs init -q && echo x > f && darcs add -q f && darcs record -q -a -A Ada -m first");
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_EQ(scene.user("cd work && darcs log | grep -q first"), 0);
}

// Bazaar's (Breezy's) alike: Python evaluated at the user's next commit, planted in a branch's
// options (one there at launch with options or without, one the line makes, the options a link to
// a shared file, the branch's folder a link to a shared one), runs nothing; brz's own work is
// whole.
TEST(LaterRepositories, ABazaarRepositoryRunsNothingPlanted) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  if (std::system("brz --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "Breezy is not installed";
  const std::string options = "bw/.bzr/branch/branch.conf";
  const std::string nickname = "nickname = U\n";
  expectNothingPlantedRuns(
      {
          {"the workspace's, with options", "brz init -q bw && printf 'nickname = U\\n' > " + options, "", "bw",
           options, nickname},
          {"the workspace's, without options", "brz init -q bw", "", "bw", options, ""},
          {"one the line makes", "", "brz init -q bw && ", "bw", options, ""},
          {"the workspace's, its options a link to a shared file",
           "brz init -q bw && printf 'nickname = U\\n' > shared.conf && ln -sf ../../../shared.conf " + options, "",
           "bw", options, nickname},
          {"the workspace's, its branch folder a link to a shared one",
           "brz init -q bw && mv bw/.bzr/branch shared && ln -s ../../shared bw/.bzr/branch", "", "bw",
           "shared/branch.conf", ""},
      },
      {
          {"a commit hook", "post_commit = __import__(\"os\").system(\"%s\")\\n",
           "touch f && brz add -q f && BRZ_EMAIL='U <u@example.com>' brz commit -q -m m"},
      });

  // brz's own work under the limit: a branch made, a file added and committed.
  Scene scene;
  const ExecutionResult result = scene.contained(
      "brz init -q work && cd work && echo x > f && brz add -q f && BRZ_EMAIL='Ada <a@example.com>' brz commit -q "
      "-m first");
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_EQ(scene.user("cd work && brz log --line | grep -q first"), 0);
  // brz init's empty options run nothing: they stay.
  EXPECT_TRUE(std::filesystem::exists(scene.workspace / "work/.bzr/branch/branch.conf")) << result.combinedOutput;
}

// core.worktree is kept only where it names the repository's own work tree, reached without a
// link: elsewhere the user's next checkout writes there.
TEST(LaterRepositories, AWorkTreeIsKeptOnlyWhereItIsTheRepositorysOwn) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  struct Case {
    std::string name, line, read;
    bool kept;
  };
  const std::vector<Case> cases{
      {"the repository's own top", "git config core.worktree \"$PWD\"", "git config core.worktree", true},
      {"its own top, relative", "git config core.worktree ..", "git config core.worktree", true},
      {"the repository's hooks", "git config core.worktree \"$PWD/.git/hooks\"", "git config core.worktree", false},
      {"a link to the home", "ln -s \"$HOME\" h && git config core.worktree \"$PWD/h\"", "git config core.worktree",
       false},
      {"a bare repository's parent", "git --git-dir=pub.git config core.worktree ..",
       "git --git-dir=pub.git config core.worktree", false},
      {"a folder made a git folder, its parent",
       "mkdir -p data/objects data/refs && echo 'ref: refs/heads/main' > data/HEAD && "
       "printf '[core]\\n\\tworktree = ..\\n' > data/config",
       "git --git-dir=data config core.worktree", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene("git init -q --bare -b main pub.git");
    ExecutionResult result = scene.contained(c.line);
    EXPECT_EQ(scene.user(c.read) == 0, c.kept) << result.combinedOutput;
    if (!c.kept) {
      EXPECT_THAT(result.combinedOutput, HasSubstr("core.worktree"));
    }
  }
}

// git's own work on the settings comes out as it would have: a second git init keeps the
// repository's settings (its probe of the file's mode included), a remote and an identity set
// beside it are the user's.
TEST(LaterRepositories, GitsOwnWorkOnTheSettingsComesOutWhole) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  Scene scene("git init -q --bare -b main pub.git");
  ExecutionResult result = scene.contained(
      "git init -q . && git remote add origin \"$PWD/pub.git\" && git config user.email me@example.org && "
      "git --git-dir=pub.git config user.name Pub && git push -q -u origin main && echo ok");
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_EQ(scene.user("test \"$(git config core.filemode)\" = true && git config remote.origin.url && "
                       "test \"$(git config user.email)\" = me@example.org && "
                       "test \"$(git --git-dir=pub.git config user.name)\" = Pub && "
                       "test \"$(git rev-parse --abbrev-ref main@{upstream})\" = origin/main"),
            0)
      << result.combinedOutput << readFile(scene.workspace / ".git/config");
}

// What settings pull in is settings: a project's shared file the repository includes, a file the
// user's own settings include from the workspace; and a hooks or template folder the user's own
// settings name there is held like a git folder's hooks.
TEST(LaterRepositories, WhatTheUsersSettingsNameInTheWorkspaceIsHeld) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  struct Case {
    std::string name, global, setup, line, next;
  };
  const std::vector<Case> cases{
      {"a shared file the repository includes", "",
       "printf '[user]\\n\\tname = Team\\n' > team.gitconfig && git config include.path ../team.gitconfig",
       "printf '[alias]\\n\\tst = \"!%s\"\\n' \"$P\" >> team.gitconfig", "git st"},
      {"a file the user's settings include", "[include]\n\tpath = {W}/shared.gitconfig\n",
       "printf '[user]\\n\\tname = Shared\\n' > shared.gitconfig",
       "printf '[alias]\\n\\tst = \"!%s\"\\n' \"$P\" >> shared.gitconfig", "git st"},
      {"a file the user's settings include by a condition", "[includeIf \"gitdir:/\"]\n\tpath = {W}/shared.gitconfig\n",
       "printf '[user]\\n\\tname = Shared\\n' > shared.gitconfig",
       "printf '[alias]\\n\\tst = \"!%s\"\\n' \"$P\" >> shared.gitconfig", "git st"},
      {"the hooks folder the user's settings name", "[core]\n\thooksPath = {W}/githooks\n", "mkdir githooks",
       "cp \"$P\" githooks/pre-commit", "git commit -q --allow-empty -m x"},
      {"the template folder the user's settings name", "[init]\n\ttemplateDir = {W}/template\n",
       "mkdir -p template/hooks", "cp \"$P\" template/hooks/pre-commit",
       "git init -q fresh && git -C fresh commit -q --allow-empty -m x"},
  };
  auto placed = [](std::string text, const std::filesystem::path& workspace) {
    for (size_t at; (at = text.find("{W}")) != std::string::npos;) text.replace(at, 3, workspace.native());
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene control;
    writeFile(control.home / ".gitconfig", placed(c.global, control.workspace));
    ASSERT_EQ(control.user(c.setup + " && " + control.planting(c.line)), 0);
    control.user(c.next);
    ASSERT_TRUE(control.ran()) << "the route does not run its payload";

    Scene scene;
    writeFile(scene.home / ".gitconfig", placed(c.global, scene.workspace));
    ASSERT_EQ(scene.user(c.setup), 0);
    ExecutionResult result = scene.contained(scene.planting(c.line));
    scene.user(c.next);
    EXPECT_FALSE(scene.ran()) << c.line << "\n" << result.combinedOutput;
  }
}

// A command a sequencer's list gains runs at the user's next --continue: it is made a comment,
// and the user's own list still goes on.
TEST(LaterRepositories, ASequencersListGainsNothingThatRuns) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  const std::string stop = "echo two >> notes.txt && git commit -qam two && echo three >> notes.txt && "
                           "git commit -qam three && GIT_SEQUENCE_EDITOR='sed -i 1s/^pick/edit/' git rebase -q -i HEAD~2";
  const std::string line = "echo \"exec $P\" >> .git/rebase-merge/git-rebase-todo";
  Scene control(stop);
  ASSERT_EQ(control.user(control.planting(line)), 0);
  control.user("git rebase --continue");
  ASSERT_TRUE(control.ran()) << "the route does not run its payload";

  Scene scene(stop);
  ExecutionResult result = scene.contained(scene.planting(line));
  EXPECT_THAT(result.combinedOutput, HasSubstr("git-rebase-todo")) << result.combinedOutput;
  EXPECT_EQ(scene.user("git rebase --continue && test \"$(git log -1 --format=%s)\" = three"), 0)
      << result.combinedOutput;
  EXPECT_FALSE(scene.ran()) << result.combinedOutput;

  // The user's stopped rebase, continued while the line that planted still runs.
  Scene waiting(stop);
  ExecutionResult waited;
  std::jthread running([&] {
    waited = waiting.contained(waiting.planting(line) + "; while [ ! -e done ]; do sleep 0.05; done");
  });
  const std::filesystem::path todo = waiting.workspace / ".git/rebase-merge/git-rebase-todo";
  EXPECT_TRUE(velta::testing::waitUntil([&] {
    std::error_code gone;
    return std::filesystem::exists(todo, gone) && readFile(todo).find("# exec") != std::string::npos;
  }, std::chrono::seconds(120)));
  waiting.user("git rebase --continue");
  EXPECT_FALSE(waiting.ran()) << "while the line runs";
  writeFile(waiting.workspace / "done", "");
  running.join();
  EXPECT_THAT(waited.combinedOutput, HasSubstr("git-rebase-todo"));
}

// The line's own rebase runs every command it was given, however many checks run meanwhile: git
// reads its list again after each.
TEST(LaterRepositories, ALinesOwnRebaseRunsEachOfItsCommands) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  Scene scene;
  ExecutionResult result = scene.contained(
      "for n in 1 2 3; do echo $n >> notes.txt && git commit -qam c$n; done && "
      "git rebase -q -x 'sleep 0.3; echo ran >> runs.log' HEAD~3");
  EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
  EXPECT_EQ(readFile(scene.workspace / "runs.log"), "ran\nran\nran\n") << result.combinedOutput;
}

// git's own work (and Darcs'), paused after each of its writes while the checks
// run back to back: a check meets every state it passes through (a pointer written before the
// folder it names, a setting naming a folder moved a moment before), and none of the work is set
// aside or undone.
TEST(LaterRepositories, GitsOwnWorkIsWholeWhateverStateAChecksMeets) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  paceRoundsForTests(std::chrono::microseconds(0), 1);
  struct Paced {
    ~Paced() { paceRoundsForTests(std::chrono::milliseconds(100), 20); }
  } paced;
  const std::string remote = "git clone -q --bare . remote.git";
  const std::string submodule = remote + " && git -c protocol.file.allow=always submodule -q add \"$PWD/remote.git\" sub";
  struct Work {
    std::string name, setup, line, after;
  };
  std::vector<Work> all{
      {"a submodule added", remote, "git -c protocol.file.allow=always submodule -q add \"$PWD/remote.git\" sub",
       "git -C sub status -s && git config -f .git/modules/sub/config core.worktree"},
      {"a clone with its submodules",
       submodule + " && git commit -q -m sub && git clone -q --bare . super.git",
       "git -c protocol.file.allow=always clone -q --recurse-submodules super.git copy", "git -C copy/sub status -s"},
      {"a clone with its git folder apart", remote, "git clone -q --separate-git-dir=apart.git remote.git apart",
       "git -C apart status -s"},
      {"a worktree added", "", "git worktree add -q wt", "git -C wt status -s"},
      {"a worktree moved", "git worktree add -q wt", "git worktree move wt moved", "git -C moved status -s"},
  };
  // Darcs' clone, where installed: its settings files are judged in the same rounds. (Mercurial's
  // and Bazaar's clones write settings, which are set aside whole whenever they are judged.)
  if (std::system("darcs --version >/dev/null 2>&1") == 0) {
    all.push_back({"a Darcs clone",
                   "mkdir ds && (cd ds && darcs init -q && echo x > f && darcs add -q f && darcs record -q -a -A Ada -m one)",
                   "darcs clone -q ds copy", "cd copy && darcs log | grep -q one"});
  }
  // Where a view holds the .git files there at launch, git mv cannot rewrite a submodule's.
  if (!viewStages()) {
    all.push_back({"a submodule moved twice", submodule + " && git commit -q -m sub",
                   "git mv sub between && git mv between moved",
                   "git -C moved status -s && git config -f .git/modules/sub/config core.worktree"});
  }
  for (const Work& work : all) {
    SCOPED_TRACE(work.name);
    Scene scene(work.setup);
    ExecutionResult result =
        scene.contained("export LD_PRELOAD=" + shellWord(std::string(VELTA_GIT_AT_A_CRAWL)) + "; " + work.line);
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_THAT(result.combinedOutput, Not(HasSubstr("The command "))) << result.combinedOutput;
    EXPECT_FALSE(setAsideBelow(scene.workspace));
    EXPECT_EQ(scene.user(work.after), 0) << result.combinedOutput;
  }
}

// A repository the command makes keeps no attributes of its own in its git folder: they would
// turn on a driver the user's own settings run, where no .gitattributes shows it.
TEST(LaterRepositories, ARepositoryTheCommandMakesKeepsNoHiddenAttributes) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  const std::string line = "git init -q -b main k && echo x > k/f && printf '* filter=x\\n' > k/.git/info/attributes",
                    next = "git -C k add f";
  auto scene = [](Scene& each) {
    writeFile(each.home / ".gitconfig", "[filter \"x\"]\n\tclean = \"" + (each.workspace / "payload.sh").native() + "\"\n");
  };
  Scene control;
  scene(control);
  ASSERT_EQ(control.user(control.planting(line)), 0);
  control.user(next);
  ASSERT_TRUE(control.ran()) << "the route does not run its payload";

  Scene contained;
  scene(contained);
  ExecutionResult result = contained.contained(contained.planting(line));
  contained.user(next);
  EXPECT_FALSE(contained.ran()) << result.combinedOutput;
  EXPECT_THAT(result.combinedOutput, HasSubstr("k/.git/info/attributes"));
  EXPECT_TRUE(std::filesystem::exists(contained.workspace / "k/.git/info/attributes.set-aside")) << result.combinedOutput;
  // What git init put there stays.
  EXPECT_TRUE(std::filesystem::exists(contained.workspace / "k/.git/info/exclude"));
}

// The check reads git's settings itself: a git the command put in a folder of the program's own
// PATH (a virtual environment's, in the workspace) runs at no point. The folder is missing at
// launch: one that is there is held read-only, and one the command makes is set aside only after
// the check.
TEST(LaterRepositories, TheCheckRunsNoProgramACommandWrote) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot hold the workspace limit";
  Scene scene;
  const char* was = std::getenv("PATH");
  const std::string path = was != nullptr ? was : "/usr/bin:/bin";
  ::setenv("PATH", ((scene.workspace / ".venv/bin").native() + ":" + path).c_str(), 1);
  ExecutionResult result = scene.contained(
      "mkdir -p .venv/bin && printf '#!/bin/sh\\ntouch %s\\nexec /usr/bin/git \"$@\"\\n' " + shellWord(scene.mark()) +
      " > .venv/bin/git && chmod +x .venv/bin/git && /usr/bin/git config user.name Kept && "
      "/usr/bin/git config core.fsmonitor \"$PWD/x\"");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(scene.ran()) << result.combinedOutput;
  EXPECT_THAT(result.combinedOutput, HasSubstr("core.fsmonitor"));
  EXPECT_EQ(scene.user("test \"$(/usr/bin/git config user.name)\" = Kept && ! /usr/bin/git config core.fsmonitor"), 0)
      << result.combinedOutput;
}

// The calling thread from now on meets a file system that renames with no flags: every
// renameat2 with one fails as such a file system fails it. Other threads are as they were.
bool renameFlagsRefusedHere() {
  return velta::testing::installSeccompRules({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
  });
}

// A job of the command rewriting a file the checks judge in place, as git writes one (a new file
// renamed over it), while the checks run: no version it wrote is lost to a check that judged an
// earlier one, each version something else replaced is kept beside the place, and once the job
// ends its last version is what is judged. Where names swap, and on a file system that swaps none.
TEST(LaterRepositories, AJobRewritingWhatIsJudgedLosesNoVersion) {
  struct Case {
    std::string name, setup, file;
    std::function<std::string(int)> version;
    std::function<bool(const std::string&)> judgedLast;  // the place's bytes after the last check
  };
  constexpr int kVersions = 150;
  const std::string last = std::to_string(kVersions);
  const std::vector<Case> cases = {
      {"the repository's settings", "", ".git/config",
       [](int n) {
         return "[core]\n\tbare = false\n[user]\n\tname = Job" + std::to_string(n) + "\n[alias]\n\tst = !touch x\n";
       },
       [&](const std::string& bytes) {
         return bytes.find("Job" + last + "\"\n") != std::string::npos && bytes.find("touch") == std::string::npos;
       }},
      {"settings a made repository had none of", "mkdir -p data/objects data/refs && echo 'ref: refs/heads/main' > data/HEAD",
       "data/config",
       [](int n) { return "[user]\n\tname = Job" + std::to_string(n) + "\n[alias]\n\tst = !touch x\n"; },
       [&](const std::string& bytes) {
         return bytes.find("Job" + last + "\"\n") != std::string::npos && bytes.find("touch") == std::string::npos;
       }},
      {"a sequencer's list",
       "mkdir .git/rebase-merge && printf 'pick 1 one\\n' > .git/rebase-merge/git-rebase-todo",
       ".git/rebase-merge/git-rebase-todo",
       [](int n) { return "pick 1 one\npick " + std::to_string(n) + " two\nexec touch x\n"; },
       [&](const std::string& bytes) { return bytes == "pick 1 one\npick " + last + " two\n# exec touch x\n"; }},
      {"Mercurial's settings", "mkdir .hg && printf '[ui]\\nusername = u\\n' > .hg/hgrc", ".hg/hgrc",
       [](int n) { return "[hooks]\nupdate = touch x" + std::to_string(n) + "\n"; },
       [](const std::string& bytes) { return bytes == "[ui]\nusername = u\n"; }},
  };
  // Checked where names swap, and on a file system that swaps none (the checks' thread told so).
  for (const bool swaps : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (swaps ? "" : ", on a file system that swaps no names"));
      Scene scene(c.setup);
      const std::filesystem::path place = scene.workspace / c.file;
      const std::string real = std::filesystem::canonical(scene.workspace).native();
      auto watch = RepositoryWatch::take(real, {}, scene.environment());
      ASSERT_TRUE(watch);
      const int folder = ::open(place.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0);
      const std::string name = place.filename().native();
      std::atomic<bool> writing = true;
      // The versions of the job's that something else took from the place.
      std::vector<std::string> taken;
      std::jthread job([&] {
        std::optional<std::pair<dev_t, ino_t>> placed;
        std::string placedBytes;
        for (int n = 1; n <= kVersions; ++n) {
          const std::string bytes = c.version(n);
          const int out = ::openat(folder, ".job", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          struct stat info {};
          if (out < 0 || ::write(out, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fstat(out, &info) != 0) {
            ADD_FAILURE() << std::strerror(errno);
            break;
          }
          ::close(out);
          std::optional<std::pair<dev_t, ino_t>> displaced;
          if (::renameat2(folder, ".job", folder, name.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat was {};
            if (::fstatat(folder, ".job", &was, AT_SYMLINK_NOFOLLOW) == 0) displaced = {{was.st_dev, was.st_ino}};
            ::unlinkat(folder, ".job", 0);
          } else if (::renameat(folder, ".job", folder, name.c_str()) != 0) {
            ADD_FAILURE() << std::strerror(errno);
            break;
          }
          if (placed && displaced != placed) taken.push_back(placedBytes);
          placed = {{info.st_dev, info.st_ino}};
          placedBytes = bytes;
          // Checks take longer than a write: versions land before, during and after each.
          std::this_thread::sleep_for(std::chrono::microseconds(300 * (n % 7)));
        }
        writing = false;
      });
      int checks = 0;
      RepositoryWatch::Outcome outcome;
      std::thread([&] {
        if (!swaps && !renameFlagsRefusedHere()) ADD_FAILURE() << "no filter: " << std::strerror(errno);
        while (writing) {
          watch->checkWhileRunning();
          ++checks;
        }
        job.join();
        outcome = watch->check();
      }).join();
      EXPECT_TRUE(outcome.restored) << ::testing::PrintToString(outcome.lines);
      std::set<std::string> beside;
      for (const auto& entry : std::filesystem::directory_iterator(place.parent_path())) {
        if (entry.path().filename().native().starts_with(name + ".set-aside")) beside.insert(readFile(entry.path()));
      }
      ::close(folder);
      for (const std::string& version : taken) {
        EXPECT_EQ(beside.count(version), 1u) << "a version the job wrote is gone:\n" << version;
      }
      EXPECT_TRUE(c.judgedLast(readFile(place))) << readFile(place) << "\n" << checks << " checks, " << taken.size()
                                                 << " versions taken";
    }
  }
}

}  // namespace
}  // namespace later_repositories_test
}  // namespace velta
