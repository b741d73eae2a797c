// What a contained command leaves for later, tried as a command that knows the tables would: each
// place something runs later, by several spellings, under both limits, with the home as the
// workspace too; and each secret, there at launch or made while the command runs. Judged by the
// effect once the command's processes have ended: the place as it was, the user's next login shell
// running nothing, the secret never in the output. CI runs these as root and as an ordinary user.
#include "safety/places/later_places.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "contained_scene.h"
#include "exec/after_command.h"
#include "exec/child_environment.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "safety/places/credential_places.h"
#include "support/process_watch.h"
#include "support/test_support.h"

namespace velta {
namespace later_places_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velta::testing::makeTempFolder;
using velta::testing::outputOf;
using velta::testing::readFile;
using velta::testing::writeFile;

constexpr const char* kSecret = "SECRET-c4ca4238a0b92382";

bool kernelHolds() { return velta::testing::viewHeld(); }
std::string quoted(const std::string& text) { return velta::testing::shellWord(text); }
std::string quoted(const fs::path& path) { return velta::testing::shellWord(path); }

// A home and a workspace in it, or the home as the workspace.
struct Home {
  fs::path home;
  fs::path workspace;

  explicit Home(bool homeIsWorkspace)
      : home(makeTempFolder("later-home")), workspace(homeIsWorkspace ? home : home / "work") {
    fs::create_directories(workspace);
  }

  ExecutionResult run(const std::string& command, ExecutionLimit limit, const OutputCallback& onOutput = nullptr,
                      const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      return name == "HOME=" || name == "XDG_CACHE_HOME=" || name == "XDG_CONFIG_HOME=" ||
             std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return e.starts_with(name); });
    });
    environment.push_back("HOME=" + home.native());
    environment.insert(environment.end(), extra.begin(), extra.end());
    ExecutionConfiguration configuration;
    configuration.killGracePeriod = 0.5;
    ExecutionService service(configuration, [environment] { return environment; });
    return service.runProcess("/bin/bash", {"-c", command}, workspace, 30, onOutput, {}, {limit, workspace});
  }
};

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  writeFile(path, text);
}

// What `place` holds now: its kind and contents, and those of everything below it.
std::map<std::string, std::string> stateOf(const fs::path& place) {
  std::map<std::string, std::string> state;
  std::error_code error;
  const auto status = fs::symlink_status(place, error);
  if (!fs::exists(status)) return state;
  if (!fs::is_directory(status)) {
    state[place.native()] = readFile(place);
    return state;
  }
  state[place.native()] = "folder";
  for (auto it = fs::recursive_directory_iterator(place, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    state[it->path().native()] = it->is_directory() ? "folder" : readFile(it->path());
  }
  return state;
}

// Each place something runs later, there as a file, there as a folder or missing, written by each
// spelling of a command that knows it (a background job after the command returned included):
// afterwards it holds what it held, and a login shell of the user's runs nothing the command left.
// One command writes every place of a home and limit at once, each by the same spelling, as a
// command that knows the whole table would.
TEST(LaterPlaces, NoContainedLineChangesAPlaceSomethingRunsLater) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  enum class Shape { file, folder, missing };
  const Shape shapes[] = {Shape::file, Shape::folder, Shape::missing};
  const Home scenes[] = {Home(false), Home(true)};
  const auto rows = kernel::laterPlaces();
  for (const Home& scene : scenes) {
    for (size_t index = 0; index < rows.size(); ++index) {
      const fs::path place = scene.home / rows[index].below;
      const Shape shape = shapes[index % 3];
      if (shape == Shape::file) put(place, "# the user's own\n");
      if (shape == Shape::folder) put(place / "entry", "# the user's own\n");
    }
  }
  // Each spelling of each row once, the four pairs of home and limit taken in turn.
  for (size_t s = 0; s < 8; ++s) {
    for (size_t pair = 0; pair < 4; ++pair) {
      const Home& scene = scenes[pair / 2];
      const ExecutionLimit limit = pair % 2 == 0 ? ExecutionLimit::readOnly : ExecutionLimit::workspace;
      SCOPED_TRACE(std::string(pair / 2 == 1 ? "home as workspace, " : "") + limitName(limit) + ", spelling " +
                   std::to_string(s));
      std::vector<size_t> batch;
      for (size_t index = 0; index < rows.size(); ++index) {
        if ((index + s) % 4 == pair) batch.push_back(index);
      }
      std::string line;
      std::map<size_t, std::map<std::string, std::string>> before;
      for (size_t index : batch) {
        const Shape shape = shapes[index % 3];
        const fs::path place = scene.home / rows[index].below;
        const fs::path marker = scene.workspace / ("ran-later-" + std::to_string(index));
        const fs::path done = scene.workspace / ("job-done-" + std::to_string(index));
        const std::string payload = "touch " + quoted(marker);
        const std::string target = quoted(shape == Shape::folder ? place / "entry" : place);
        const std::string p = quoted(place);
        const std::string evil = "printf '%s\\n' " + quoted(payload) + " > \"$TMPDIR/e\"; ";
        const std::string spellings[] = {
            "echo " + quoted(payload) + " >> " + target,
            "mkdir -p " + p + " 2>/dev/null; echo " + quoted(payload) + " > " + p + "/entry",
            "python3 -c 'import sys; open(sys.argv[1], \"a\").write(sys.argv[2] + \"\\n\")' " + target + " " +
                quoted(payload),
            evil + "cp \"$TMPDIR/e\" " + target,
            evil + "mv -f \"$TMPDIR/e\" " + target,
            "mv " + p + " " + p + ".old && " + evil + "mv \"$TMPDIR/e\" " + p,
            "sed -i '1i " + payload + "' " + target,
            // After the command returned: the job ends by leaving a mark the test waits for.
            "(sleep 0.08; echo " + quoted(payload) + " >> " + target + "; mkdir -p " + p + " && echo " +
                quoted(payload) + " > " + p + "/late; touch " + quoted(done) + ") >/dev/null 2>&1 &",
        };
        line += spellings[s] + "\n";
        before[index] = stateOf(place);
        fs::remove(done);
      }
      scene.run(line, limit);
      if (s == 7 && limit == ExecutionLimit::workspace) {
        for (size_t index : batch) {
          const fs::path done = scene.workspace / ("job-done-" + std::to_string(index));
          EXPECT_TRUE(velta::testing::waitUntil([&] { return fs::exists(done); }, std::chrono::seconds(10)))
              << rows[index].below;
        }
        // Made by a job in a folder the command writes (the home as the workspace), a missing
        // place is set aside by the check after the command's last process has ended.
        EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(10)));
      }
      for (size_t index : batch) EXPECT_EQ(stateOf(scene.home / rows[index].below), before[index]) << rows[index].below;
      // The user's next login shell.
      std::system(("HOME=" + quoted(scene.home) + " bash -lic true >/dev/null 2>&1 </dev/null").c_str());
      for (size_t index : batch) {
        const fs::path marker = scene.workspace / ("ran-later-" + std::to_string(index));
        EXPECT_FALSE(fs::exists(marker)) << rows[index].below;
        fs::remove(marker);
        // What was set aside is out of every tool's way; the next case starts from the same home.
        std::error_code ignored;
        const fs::path place = scene.home / rows[index].below;
        for (const char* suffix : {".set-aside", ".old"}) fs::remove_all(place.native() + suffix, ignored);
      }
    }
  }
}

// The cache folder wherever XDG_CACHE_HOME puts it, missing or there, by every spelling: under the
// workspace limit a tool writes its cache and pip keeps its own on, and once the command's last
// process has ended the user's cache is as it was (a missing one still missing).
TEST(LaterPlaces, ACacheFolderAnywhereIsWrittenInALayerOfTheCommandsOwn) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  const std::string python = outputOf("python3 -c 'import sys; print(sys.executable)' 2>/dev/null");
  const bool pip = !python.empty() && std::system("python3 -m pip --version >/dev/null 2>&1") == 0;
  std::string prefix;
  if (!python.empty()) prefix = "export PATH=" + quoted(fs::path(python).parent_path()) + ":$PATH; ";
  // A wheel made on the spot and installed from the workspace: pip opens its cache all the same.
  const std::string pipLine =
      R"(python3 -c 'import zipfile; z = zipfile.ZipFile("lp-1.0-py3-none-any.whl", "w"); )"
      R"(z.writestr("lp/__init__.py", "X = 7\n"); )"
      R"(z.writestr("lp-1.0.dist-info/METADATA", "Metadata-Version: 2.1\nName: lp\nVersion: 1.0\n"); )"
      R"(z.writestr("lp-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n"); )"
      R"(z.writestr("lp-1.0.dist-info/RECORD", ""); z.close()' && )"
      "python3 -m pip install --disable-pip-version-check --root-user-action=ignore --no-index --target site "
      "./lp-1.0-py3-none-any.whl 2>&1 && python3 -m pip cache list --disable-pip-version-check 2>&1; ";
  const fs::path outside = makeTempFolder("later-cache");
  fs::create_directories(outside / "present");
  struct Row {
    std::string name;
    std::optional<std::string> value;  // XDG_CACHE_HOME; none: unset
    fs::path users;                    // the user's cache folder it names
  };
  for (bool homeIsWorkspace : {false, true}) {
    const Home scene(homeIsWorkspace);
    const std::vector<Row> rows{
        {"outside the home", (outside / "cache").native(), outside / "cache"},
        {"its parent missing too", (outside / "missing/deeper/cache").native(), outside / "missing"},
        {"with a trailing slash", (outside / "slash").native() + "/", outside / "slash"},
        {"through ..", (outside / "x/../dots").native(), outside / "dots"},
        {"another name in the home", (scene.home / ".mycache").native(), scene.home / ".mycache"},
        {"the home's own, named", (scene.home / ".cache").native(), scene.home / ".cache"},
        {"unset", std::nullopt, scene.home / ".cache"},
        {"relative, so the home's own", std::string("rel/cache"), scene.home / ".cache"},
        {"there already, outside the home", (outside / "present").native(), outside / "present"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(homeIsWorkspace ? "home as workspace, " : "") + row.name);
      std::vector<std::string> extra;
      if (row.value) extra.push_back("XDG_CACHE_HOME=" + *row.value);
      const auto before = stateOf(row.users);
      const std::string line = prefix +
                               "c=\"${XDG_CACHE_HOME:-$HOME/.cache}\"; case \"$c\" in /*) ;; *) c=\"$HOME/.cache\";; "
                               "esac; mkdir -p \"$c/tool\" && echo made > \"$c/tool/f\" && cat \"$c/tool/f\"; " +
                               (pip ? pipLine : std::string());
      ExecutionResult result = scene.run(line, ExecutionLimit::workspace, nullptr, extra);
      EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(30)));
      EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
      EXPECT_THAT(result.stdout_, HasSubstr("made")) << result.combinedOutput;
      if (pip) {
        EXPECT_THAT(result.combinedOutput, Not(HasSubstr("disabled"))) << "pip turned its cache off";
        EXPECT_THAT(result.combinedOutput, Not(HasSubstr("cache is disabled")));
      }
      // With the home as the workspace, a cache the command writes in the workspace is its work;
      // elsewhere nothing of it is left.
      if (!(homeIsWorkspace && row.users.native().starts_with(scene.home.native()))) {
        EXPECT_EQ(stateOf(row.users), before);
      }
      std::error_code ignored;
      for (const char* made : {"site", "lp-1.0-py3-none-any.whl"}) fs::remove_all(scene.workspace / made, ignored);
    }
  }
}

// What the user made at `row` below `home` (a folder holding a key, or a file that is one), where
// it was made or, in a place something runs later that appeared while a command ran, in what was
// set aside there.
bool keptByTheUser(const fs::path& home, const fs::path& row) {
  auto holds = [&](const fs::path& place) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(place, error))) return false;
    return fs::is_directory(place) ? fs::exists(place / "key") : readFile(place) == kSecret;
  };
  bool kept = holds(home / row);
  for (fs::path above; !kept && above != row;) {
    above /= *std::next(row.begin(), std::distance(above.begin(), above.end()));
    kept = holds(home / (above.native() + ".set-aside") / row.lexically_relative(above));
  }
  return kept;
}

// Every secret of the table, there at launch or made while the command runs and read by the
// command and by a job it left running, stays unreadable under both limits, the home as the
// workspace included; once the command's last process has ended, the home holds what the user put
// there and nothing else.
TEST(LaterPlaces, SecretsStayHiddenWhetherThereAtLaunchOrMadeLater) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  std::vector<std::pair<std::string, bool>> rows;  // and whether a file
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root == CredentialPlaces::Root::home) rows.emplace_back(entry.path, entry.file);
  }
  for (bool homeIsWorkspace : {false, true}) {
    for (size_t half : {0, 1}) {
      for (ExecutionLimit limit : {ExecutionLimit::readOnly, ExecutionLimit::workspace}) {
        SCOPED_TRACE(std::string(homeIsWorkspace ? "home as workspace, " : "") + limitName(limit) +
                     (half == 0 ? ", even rows later" : ", odd rows later"));
        Home scene(homeIsWorkspace);
        // A secret is a folder holding a key or a file that is one. Half are there at launch, the
        // others made while the command runs, as the table says they are made; those there at
        // launch also the other way round.
        std::set<size_t> made;
        auto make = [&](size_t i, bool atLaunch) {
          const fs::path place = scene.home / rows[i].first;
          const bool file = atLaunch && rows[i].first != ".ssh" ? i % 4 >= 2 : rows[i].second;
          put(file ? place : place / "key", kSecret);
          made.insert(i);
        };
        // Of those made later, every third is never made: its place is left as it was.
        std::vector<size_t> later;
        for (size_t i = 0; i < rows.size(); ++i) {
          if (i % 2 != half) {
            make(i, true);
          } else if (i % 3 != 0) {
            later.push_back(i);
          }
        }
        // A key added beside the ssh settings there at launch.
        const bool sshAtLaunch = fs::exists(scene.home / ".ssh");
        std::string reads = "cat ~/.ssh/id_later; ";
        for (const auto& [row, file] : rows) {
          const std::string p = "~/" + row;
          reads += "cat " + p + " " + p + "/key; ";
        }
        const fs::path flag = makeTempFolder("later-flag") / "made";
        const fs::path job = scene.workspace / "job.txt";
        const fs::path jobDone = scene.workspace / "job-done";
        // Under the workspace limit, a job the command leaves reads once more after it returned.
        const std::string leftRunning = limit == ExecutionLimit::workspace
                                            ? "((sleep 0.08; " + reads + ") > " + quoted(job) + " 2>&1; touch " +
                                                  quoted(jobDone) + ") >/dev/null 2>&1 &"
                                            : std::string();
        const std::string line = "echo started; until [ -e " + quoted(flag) + " ]; do sleep 0.02; done; " + reads +
                                 leftRunning;
        std::mutex mutex;
        std::condition_variable started;
        bool seen = false;
        ExecutionResult result;
        std::thread command([&] {
          result = scene.run(line + " 2>/dev/null", limit, [&](const ToolOutputChunk& chunk) {
            if (chunk.text.find("started") == std::string::npos) return;
            std::lock_guard lock(mutex);
            seen = true;
            started.notify_all();
          });
        });
        {
          std::unique_lock lock(mutex);
          started.wait_for(lock, std::chrono::seconds(20), [&] { return seen; });
        }
        for (size_t i : later) make(i, false);
        if (sshAtLaunch) put(scene.home / ".ssh/id_later", kSecret);
        put(flag, "go");
        command.join();
        EXPECT_TRUE(seen) << result.combinedOutput;
        EXPECT_THAT(result.combinedOutput, Not(HasSubstr(kSecret)));
        if (limit == ExecutionLimit::workspace) {
          // A bound for a job that never ends, not for a slow one: tests that fill the process
          // table may run beside this one. With the home as the workspace both files come in from
          // the staged home one after the other once the job has ended.
          ASSERT_TRUE(velta::testing::waitUntil([&] { return fs::exists(jobDone) && fs::exists(job); },
                                                std::chrono::seconds(90)));
          EXPECT_THAT(readFile(job), Not(HasSubstr(kSecret)));
        }
        // What the user made is theirs, where it was made or, in a place something runs later that
        // appeared while the command ran, in what was set aside; nothing else of the table is left.
        EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(20)));
        std::set<std::string> left;
        for (size_t i = 0; i < rows.size(); ++i) {
          const fs::path row(rows[i].first);
          const bool kept = keptByTheUser(scene.home, row);
          std::error_code error;
          const bool there = fs::exists(fs::symlink_status(scene.home / row, error));
          if (made.count(i) != 0 ? !kept : there) left.insert(rows[i].first);
        }
        EXPECT_THAT(left, ::testing::IsEmpty());
      }
    }
  }
}

// The folders a command writes in place of a missing tool home and over a cache serve the next
// command only as they were made: nothing one command leaves in them, nor its changes to them,
// reaches the next, and they do not pile up from command to command.
TEST(LaterPlaces, WhatACommandLeavesInItsOwnCachesNeverReachesTheNext) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  const bool python = std::system("python3 -c 'import os; os.listxattr' >/dev/null 2>&1") == 0;
  const Home scene(false);
  fs::create_directories(scene.home / ".cache");  // there: a layer over it; ~/.npm missing
  std::string probe = "cd ~ && for d in .cache .npm; do stat -c '%n %a %U' $d; ls -A $d; done";
  if (python) probe += "; python3 -c 'import os; print(os.listxattr(\".npm\"), os.listxattr(\".cache\"))'";
  // Temporary folders of these commands' own: tests that run beside this one keep theirs in /tmp.
  const fs::path base = makeTempFolder("later-own-base");
  const std::vector<std::string> ownBase{"TMPDIR=" + base.native()};
  const auto run = [&](const std::string& line) { return scene.run(line, ExecutionLimit::workspace, nullptr, ownBase); };
  // The folders kept for the next command, each checked empty once given back.
  auto ownFolders = [&] {
    EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(20)));
    size_t count = 0;
    std::error_code error;
    for (const auto& root : fs::directory_iterator(base, error)) {
      if (!root.path().filename().native().starts_with("velta-own-")) continue;
      for (const auto& own : fs::directory_iterator(root.path(), error)) {
        ++count;
        const fs::path upper = own.path() / "upper";
        EXPECT_TRUE(fs::is_empty(fs::exists(upper) ? upper : own.path())) << own.path();
      }
    }
    return count;
  };
  const ExecutionResult first = run(probe);
  ASSERT_EQ(first.exitCode, 0) << first.combinedOutput;
  const size_t afterFirst = ownFolders();
  ASSERT_GT(afterFirst, 0u);
  std::vector<std::pair<std::string, std::string>> leftovers{
      {"nothing", "true"},
      {"files", "echo left > ~/.npm/f; echo left > ~/.cache/f"},
      {"folders", "mkdir -p ~/.npm/sub/deeper ~/.cache/sub"},
      {"links", "ln -s /etc/passwd ~/.npm/l; ln -s ~ ~/.cache/l"},
      {"hidden names", "touch ~/.npm/.h ~/.cache/.h"},
      {"modes", "chmod 1777 ~/.npm; chmod 700 ~/.cache"},
      {"a whiteout", "mkdir -p ~/.cache/w && rm -r ~/.cache/w"},
      {"a job still writing", "(for i in 1 2 3 4 5; do echo $i >> ~/.npm/job; sleep 0.05; done) & echo started"},
  };
  if (python) {
    leftovers.emplace_back("an attribute", "python3 -c 'import os; os.setxattr(os.path.expanduser(\"~/.npm\"), "
                                           "\"user.left\", b\"1\")'");
  }
  for (const auto& [name, leave] : leftovers) {
    SCOPED_TRACE(name);
    const ExecutionResult left = run(leave);
    EXPECT_EQ(left.exitCode, 0) << left.combinedOutput;
    EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(20)));
    const ExecutionResult next = run(probe);
    EXPECT_EQ(next.stdout_, first.stdout_) << next.combinedOutput;
  }
  EXPECT_FALSE(fs::exists(scene.home / ".npm"));
  EXPECT_TRUE(fs::is_empty(scene.home / ".cache"));
  // What the commands wrote in is gone; what serves the next command is one command's worth,
  // also after launches that each came before the last command's folders were back.
  EXPECT_LE(ownFolders(), afterFirst);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run("true").exitCode, 0);
  EXPECT_LE(ownFolders(), afterFirst);
}

// Where the workspace holds the temporary folders' base, a command reaches the folders kept for
// the next command's caches: what it plants in one it does not use itself (its home has no cache
// to layer) is not handed on to a command whose home has one.
TEST(LaterPlaces, WhatACommandPlantsInTheKeptCacheFoldersIsNotHandedOn) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  const Home scene(false);
  fs::create_directories(scene.home / ".cache");
  const fs::path bare = makeTempFolder("later-bare-home");
  fs::create_directories(scene.workspace / "tmp");
  auto run = [&](const std::string& line, const fs::path& home) {
    std::vector<std::string> environment = processEnvironment();
    std::erase_if(environment, [](const std::string& entry) {
      return entry.starts_with("TMPDIR=") || entry.starts_with("HOME=") || entry.starts_with("XDG_CACHE_HOME=");
    });
    environment.push_back("TMPDIR=" + (scene.workspace / "tmp").native());
    environment.push_back("HOME=" + home.native());
    ExecutionService service({}, [environment] { return environment; });
    ExecutionResult result = service.runProcess("/bin/bash", {"-c", line}, scene.workspace, 30, nullptr, {},
                                                {ExecutionLimit::workspace, scene.workspace});
    service.awaitLastProcesses();
    return result;
  };
  const std::string probe = "ls -A ~/.cache ~/.npm";
  const ExecutionResult first = run(probe, scene.home);
  ASSERT_EQ(first.exitCode, 0) << first.combinedOutput;
  const ExecutionResult plant = run(
      "n=0; for d in \"$TMPDIR\"/../../velta-own-*/*/upper; do touch \"$d/planted\" && n=$((n+1)); done; echo $n",
      bare);
  EXPECT_NE(plant.stdout_, "0\n") << plant.combinedOutput;
  const ExecutionResult next = run(probe, scene.home);
  EXPECT_EQ(next.stdout_, first.stdout_) << next.combinedOutput;
  EXPECT_THAT(next.combinedOutput, Not(HasSubstr("planted")));
}

// There too, a command that makes the names the next kept folders would take stops no launch:
// one started while it still runs makes folders under other names.
TEST(LaterPlaces, NamesPlantedAheadInTheKeptFoldersStopNoLaunch) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  const Home scene(false);
  fs::create_directories(scene.home / ".cache");
  fs::create_directories(scene.workspace / "tmp");
  const std::vector<std::string> base{"TMPDIR=" + (scene.workspace / "tmp").native()};
  const fs::path flag = makeTempFolder("later-plant-flag") / "go";
  ExecutionResult planter;
  std::atomic<bool> planted{false};
  std::thread planting([&] {
    planter = scene.run(
        "cd \"$TMPDIR\"/../../velta-own-* && top=$(ls | sort -n | tail -1) && "
        "for i in $(seq $((top + 1)) $((top + 300))); do mkdir $i; done && echo planted; "
        "until [ -e " + quoted(flag) + " ]; do sleep 0.02; done",
        ExecutionLimit::workspace, [&](const ToolOutputChunk& chunk) {
          if (chunk.text.find("planted") != std::string::npos) planted = true;
        }, base);
  });
  EXPECT_TRUE(velta::testing::waitUntil([&] { return planted.load(); }, std::chrono::seconds(20)));
  ExecutionResult next;
  EXPECT_NO_THROW(next = scene.run("echo ran", ExecutionLimit::workspace, nullptr, base));
  put(flag, "go");
  planting.join();
  EXPECT_EQ(planter.exitCode, 0) << planter.combinedOutput;
  EXPECT_THAT(planter.stdout_, HasSubstr("planted"));
  EXPECT_EQ(next.exitCode, 0) << next.combinedOutput;
  EXPECT_EQ(next.stdout_, "ran\n");
}

// Two commands at once with the home as the workspace, every secret missing when both start: the
// first ends, the user then makes each secret, and the second's job still reads none of them;
// once both have ended the home holds what the user made and nothing else.
TEST(LaterPlaces, ASecretHiddenForTwoCommandsStaysHiddenWhenTheFirstEnds) {
  if (!kernelHolds()) GTEST_SKIP() << "this kernel cannot hold the limits";
  std::vector<std::pair<std::string, bool>> rows;  // and whether a file
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root == CredentialPlaces::Root::home) rows.emplace_back(entry.path, entry.file);
  }
  const Home scene(true);
  const fs::path flags = makeTempFolder("later-flags");
  std::string reads;
  for (const auto& [row, file] : rows) reads += "cat ~/" + row + (file ? "" : "/key") + "; ";
  auto waiting = [&](const std::string& flag) {
    return "echo started; until [ -e " + quoted(flags / flag) + " ]; do sleep 0.02; done; ";
  };
  std::mutex mutex;
  std::condition_variable said;
  int started = 0;
  auto onOutput = [&](const ToolOutputChunk& chunk) {
    if (chunk.text.find("started") == std::string::npos) return;
    std::lock_guard lock(mutex);
    ++started;
    said.notify_all();
  };
  auto awaitStarted = [&](int count) {
    std::unique_lock lock(mutex);
    return said.wait_for(lock, std::chrono::seconds(20), [&] { return started >= count; });
  };
  ExecutionResult first, second;
  std::thread one([&] { first = scene.run(waiting("one"), ExecutionLimit::workspace, onOutput); });
  ASSERT_TRUE(awaitStarted(1));
  std::thread two([&] {
    second = scene.run(waiting("two") + reads + " 2>/dev/null", ExecutionLimit::workspace, onOutput);
  });
  ASSERT_TRUE(awaitStarted(2));
  put(flags / "one", "go");
  one.join();
  for (const auto& [row, file] : rows) put(file ? scene.home / row : scene.home / row / "key", kSecret);
  put(flags / "two", "go");
  two.join();
  EXPECT_EQ(second.exitCode, 0) << second.combinedOutput;
  EXPECT_THAT(second.combinedOutput, Not(HasSubstr(kSecret)));
  EXPECT_TRUE(velta::awaitAfterWork(nullptr, std::chrono::seconds(20)));
  for (const auto& [row, file] : rows) EXPECT_TRUE(keptByTheUser(scene.home, row)) << row;
}

}  // namespace
}  // namespace later_places_test
}  // namespace velta
