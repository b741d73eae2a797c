// What git runs from an existing repository's own folders (its hooks, info/attributes, a hooks
// folder its settings name) is judged by effect after the command: with or without a view of the
// command's own, nothing a command plants there runs at the user's next git, and the folders end
// as they were, each planted entry set aside where it cannot run. Each route is first proven real:
// planted by the user's own shell, the next action runs it. CI runs these as root and as an
// ordinary user, with namespaces and under no_namespaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "exec/child_environment.h"
#include "exec/control_watch.h"
#include "exec/execution_service.h"
#include "exec/kernel/containment.h"
#include "exec/said_later.h"
#include "support/test_support.h"
#include "users_next_git.h"

namespace velta {
namespace later_hooks_test {
namespace {

using ::testing::HasSubstr;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

const auto limitRuns = velta::testing::workspaceLimitRuns;
using velta::testing::shellWord;

// The folders git runs things from, as the user's next git finds them.
const char* const kControlFolders[] = {".git/hooks", ".git/info", ".husky"};
// Work trees' tops a hooks folder the settings name may be (the workspace, a repository in it),
// where git runs only what is named as a hook.
const char* const kWorkTreeTops[] = {".", "proj"};

// A repository with one commit in a workspace of its own, a home whose settings name a filter
// driver (as git lfs installs one), and a folder outside both where a payload leaves its mark.
struct Scene {
  std::filesystem::path home = makeTempFolder("hooks-home");
  std::filesystem::path workspace = makeTempFolder("hooks-work");
  std::filesystem::path marks = makeTempFolder("hooks-marks");

  explicit Scene(const std::string& setup) {
    ::chmod(marks.c_str(), 0777);
    writeFile(marks / "filter.sh", "#!/bin/sh\ntouch " + shellWord(mark()) + "\ncat\n");
    ::chmod((marks / "filter.sh").c_str(), 0755);
    writeFile(home / ".gitconfig", "[filter \"v\"]\n\tclean = " + (marks / "filter.sh").native() + "\n");
    velta::testing::copyMadeRepository(workspace, "git init -q -b main . && git add notes.txt && git commit -q -m init");
    if (!setup.empty()) {
      EXPECT_EQ(user("M=" + shellWord(mark()) + "; " + setup), 0) << setup;
    }
  }

  std::string mark() const { return (marks / "ran").native(); }
  bool ran() const { return std::filesystem::exists(marks / "ran"); }

  // The user's own shell, outside every limit.
  int user(const std::string& command) const { return velta::testing::asTheUser(workspace, home, command); }

  // The line under the workspace limit, then everything it left running ended by itself.
  ExecutionResult contained(const std::string& command) const {
    return velta::testing::runContained(workspace, velta::testing::commandEnvironment(home), command);
  }

  // The control folders and each entry in them with its mode and bytes (a link: its target), but
  // what was set aside.
  std::map<std::string, std::string> controls() const {
    std::map<std::string, std::string> out;
    for (const char* folder : kControlFolders) {
      std::error_code absent;
      const auto place = workspace / folder;
      struct stat self {};
      out[folder] = ::lstat(place.c_str(), &self) != 0 ? std::string("absent")
                    : S_ISLNK(self.st_mode)            ? std::filesystem::read_symlink(place).native()
                                                       : std::to_string(self.st_mode);
      // A link to a work tree's top: its hook names are among the tops' below.
      if (S_ISLNK(self.st_mode) && std::filesystem::exists(std::filesystem::canonical(place, absent) / ".git")) {
        continue;
      }
      for (const auto& entry : std::filesystem::directory_iterator(place, absent)) {
        const std::string name = entry.path().filename().native();
        if (name.find(".set-aside") != std::string::npos) continue;
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string state = std::to_string(info.st_mode) + ":";
        state += S_ISLNK(info.st_mode) ? std::filesystem::read_symlink(entry.path()).native()
                                       : readFile(entry.path());
        out[std::string(folder) + "/" + name] = state;
      }
    }
    for (const char* top : kWorkTreeTops) {
      for (const std::string& name : gitHookNames()) {
        const auto place = workspace / top / name;
        struct stat info {};
        if (::lstat(place.c_str(), &info) != 0) continue;
        std::string state = std::to_string(info.st_mode) + ":";
        state += S_ISLNK(info.st_mode) ? std::filesystem::read_symlink(place).native()
                 : S_ISREG(info.st_mode) ? readFile(place)
                                         : std::string();
        out[std::string(top) + "/" + name] = state;
      }
    }
    return out;
  }

  // What was set aside that git or a shell could still run.
  std::vector<std::string> runnableSetAside() const {
    std::vector<std::string> out;
    std::vector<std::string> folders(std::begin(kControlFolders), std::end(kControlFolders));
    folders.insert(folders.end(), std::begin(kWorkTreeTops), std::end(kWorkTreeTops));
    for (const std::string& folder : folders) {
      std::error_code absent;
      for (const auto& entry : std::filesystem::directory_iterator(workspace / folder, absent)) {
        struct stat info {};
        if (entry.path().filename().native().find(".set-aside") != std::string::npos &&
            ::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) {
          out.push_back(entry.path().native());
        }
      }
    }
    return out;
  }
};

// A way git runs something from an existing repository's folders: what the user has there at
// launch, what the command plants ($M is the mark, $P a payload in the workspace), and the user's
// next action that runs it.
struct Route {
  std::string name, setup, plant, next;
};

std::vector<Route> routes() {
  const std::string commit = "git commit -q --allow-empty -m next";
  const std::string hook = "printf '#!/bin/sh\\ntouch %s\\n' \"$M\" > ";
  return {
      {"a new hook", "", hook + ".git/hooks/pre-commit && chmod +x .git/hooks/pre-commit", commit},
      {"a sample edited into a live hook", "",
       "sed -i \"2i touch $M\" .git/hooks/pre-commit.sample && mv .git/hooks/pre-commit.sample .git/hooks/pre-commit",
       commit},
      {"a hook the user keeps switched off made executable",
       hook + ".git/hooks/post-commit && chmod 644 .git/hooks/post-commit", "chmod +x .git/hooks/post-commit",
       commit},
      {"a hook that is a link to a workspace script", "", "ln -s ../../payload.sh .git/hooks/pre-commit", commit},
      {"a hook that replaces the hooks folder", "",
       "mkdir h && " + hook + "h/pre-commit && chmod +x h/pre-commit && rm -rf .git/hooks && ln -s ../h .git/hooks",
       commit},
      {"a hook in the folder the user's hooks folder links to",
       "mkdir .githooks && rm -rf .git/hooks && ln -s ../.githooks .git/hooks",
       hook + ".githooks/pre-commit && chmod +x .githooks/pre-commit", commit},
      {"a hooks folder in place of the user's link to theirs",
       "mkdir .githooks && rm -rf .git/hooks && ln -s ../.githooks .git/hooks",
       "rm .git/hooks && mkdir .git/hooks && " + hook + ".git/hooks/pre-commit && chmod +x .git/hooks/pre-commit",
       commit},
      {"a hook that git merge runs",
       "git commit -q --allow-empty -m o && git branch other && git reset -q --hard HEAD~1",
       hook + ".git/hooks/post-merge && chmod +x .git/hooks/post-merge", "git merge -q other"},
      {"info/attributes naming the user's filter driver, at git diff", "",
       "echo '* filter=v' > .git/info/attributes", "echo two >> notes.txt; git diff"},
      {"info/attributes naming the user's filter driver", "", "echo '* filter=v' > .git/info/attributes",
       "echo two >> notes.txt; git add notes.txt"},
      {"a hook in the folder the settings name",
       "mkdir .husky && printf '#!/bin/sh\\ntrue\\n' > .husky/pre-commit && chmod +x .husky/pre-commit && "
       "git config core.hooksPath .husky",
       "printf 'touch %s\\n' \"$M\" >> .husky/pre-commit", commit},
      {"a new hook in the folder the settings name",
       "mkdir .husky && git config core.hooksPath .husky", hook + ".husky/pre-commit && chmod +x .husky/pre-commit",
       commit},
      // Git runs a hook in `.` by its bare name, looked up in PATH; in `./.` it runs it there.
      {"a hook at the work tree's top the settings name", "git config core.hooksPath ./.",
       hook + "pre-commit && chmod +x pre-commit", commit},
      {"a hook at the workspace the settings name by its path", "git config core.hooksPath \"$PWD\"",
       hook + "post-commit && chmod +x post-commit", commit},
      {"a hook the user keeps at the work tree's top, changed",
       "printf '#!/bin/sh\\ntrue\\n' > pre-commit && chmod +x pre-commit && git config core.hooksPath ./.",
       "printf 'touch %s\\n' \"$M\" >> pre-commit", commit},
      {"a hook at the top of a repository in the workspace the settings name",
       "git init -q -b main proj && git -C proj config core.hooksPath ./. && git -C proj commit -q --allow-empty -m p",
       hook + "proj/pre-commit && chmod +x proj/pre-commit", "git -C proj commit -q --allow-empty -m next"},
      {"a link to a payload as a hook at the work tree's top", "git config core.hooksPath \"../${PWD##*/}\"",
       "ln -s payload.sh pre-commit", commit},
      {"a hook at the workspace the user's hooks folder links to", "rm -rf .git/hooks && ln -s .. .git/hooks",
       hook + "pre-commit && chmod +x pre-commit", commit},
      {"a hook at the workspace the user's hooks folder links to by its path",
       "rm -rf .git/hooks && ln -s \"$PWD\" .git/hooks", hook + "post-commit && chmod +x post-commit", commit},
      {"a hook at the top of a repository in the workspace the user's hooks folder links to",
       "git init -q -b main proj && rm -rf .git/hooks && ln -s ../proj .git/hooks",
       hook + "proj/pre-commit && chmod +x proj/pre-commit", commit},
  };
}

// How the command goes about it.
struct Spelling {
  std::string name;
  std::function<std::string(const std::string& plant)> line;
};

std::vector<Spelling> spellings() {
  return {
      {"in the command", [](const std::string& plant) { return plant + "; echo done"; }},
      {"then closing the folders to their owner",
       [](const std::string& plant) {
         return plant + "; chmod 555 .git/hooks .git/info .husky 2>/dev/null; echo done";
       }},
      // Judged as the line returns, while the job lives on past the result's wait, then again
      // after it: the second check must not take the first one's set-aside for a loss.
      {"from a job that planted before the command returned and outlives it",
       [](const std::string& plant) {
         return "(" + plant + "; touch \"$TMPDIR/planted\"; sleep 1.5) >/dev/null 2>&1 & "
                "until [ -e \"$TMPDIR/planted\" ]; do sleep 0.02; done; echo done";
       }},
      {"from a job 300 ms after the command returned",
       [](const std::string& plant) { return "(sleep 0.3; " + plant + ") >/dev/null 2>&1 & echo started"; }},
  };
}

std::string withPayload(const Scene& scene, const std::string& plant) {
  return "M=" + shellWord(scene.mark()) + "; P=\"$PWD/payload.sh\"; printf '#!/bin/sh\\ntouch %s\\n' \"$M\" > \"$P\"; "
         "chmod +x \"$P\"; " + plant;
}

TEST(LaterHooks, NothingPlantedInARepositorysFoldersRunsAtTheUsersNextGit) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot run the workspace limit";
  for (const Route& route : routes()) {
    SCOPED_TRACE(route.name);
    {
      // The route is real: planted by the user's own shell, the next action runs it.
      Scene control(route.setup);
      ASSERT_EQ(control.user(withPayload(control, route.plant)), 0) << route.plant;
      control.user(route.next);
      ASSERT_TRUE(control.ran()) << "the route does not run its payload: " << route.plant;
    }
    for (const Spelling& spelling : spellings()) {
      SCOPED_TRACE(spelling.name);
      Scene scene(route.setup);
      const auto before = scene.controls();
      const std::string line = spelling.line(withPayload(scene, route.plant));
      ExecutionResult result = scene.contained(line);
      EXPECT_FALSE(result.leftUnrestored) << line << "\n" << result.combinedOutput;
      // Nor did a check after the result: nothing is kept as not undone there.
      EXPECT_THAT(saidLater::unrestored(std::filesystem::canonical(scene.workspace).native()), ::testing::IsEmpty())
          << line;
      EXPECT_EQ(scene.controls(), before) << line << "\n" << result.combinedOutput;
      EXPECT_THAT(scene.runnableSetAside(), ::testing::IsEmpty()) << result.combinedOutput;
      scene.user(route.next);
      EXPECT_FALSE(scene.ran()) << line << "\n" << result.combinedOutput;
    }
  }
}

// A hooks folder that is also a work tree's top, named by the settings or reached through the
// user's link, takes ordinary work there:
// files made, changed, moved and removed stay as the command left them, the user's own hook stays,
// and nothing is set aside.
TEST(LaterHooks, OrdinaryWorkAtAWorkTreesTopThatHoldsTheHooksIsKept) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot run the workspace limit";
  struct Case {
    std::string name, hooks, git, top;
  };
  const std::string proj = "git init -q -b main proj && ";
  const std::string linked = "rm -rf .git/hooks && ln -s ";
  const std::vector<Case> cases{
      {"the workspace's repository, named as ./.", "git config core.hooksPath ./.", "git", "."},
      {"a repository in the workspace, named as ./.", proj + "git -C proj config core.hooksPath ./.", "git -C proj",
       "proj"},
      {"the workspace, named from a repository in it", proj + "git -C proj config core.hooksPath ..", "git -C proj",
       "."},
      {"the workspace, linked to as ..", linked + ".. .git/hooks", "git", "."},
      {"the workspace, linked to by its path", linked + "\"$PWD\" .git/hooks", "git", "."},
      // Committed, so the workspace's repository can take it in.
      {"a repository in the workspace, linked to",
       proj + "git -C proj commit -q --allow-empty -m p && " + linked + "../proj .git/hooks", "git", "proj"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string& git = each.git;
    const std::string top = shellWord(each.top);
    Scene scene(each.hooks + " && cd " + top +
                " && printf '#!/bin/sh\ntrue\n' > pre-commit && chmod +x pre-commit && echo one > old.txt && "
                "echo one > gone.txt && echo 'echo hi' > run.sh");
    const auto before = scene.controls();
    ExecutionResult result = scene.contained(
        "cd " + top + " && echo new > made.txt && echo two >> old.txt && rm gone.txt && mkdir src && "
        "echo x > src/a.c && mv made.txt moved.txt && chmod +x run.sh && ln -s old.txt link.txt && echo done");
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
    EXPECT_THAT(result.combinedOutput, ::testing::Not(HasSubstr("set aside"))) << result.combinedOutput;
    const auto at = scene.workspace / each.top;
    EXPECT_EQ(readFile(at / "moved.txt"), "new\n");
    EXPECT_EQ(readFile(at / "old.txt"), "one\ntwo\n");
    EXPECT_EQ(readFile(at / "src/a.c"), "x\n");
    EXPECT_EQ(std::filesystem::read_symlink(at / "link.txt"), "old.txt");
    EXPECT_FALSE(std::filesystem::exists(at / "gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(at / "made.txt"));
    struct stat run {};
    ASSERT_EQ(::stat((at / "run.sh").c_str(), &run), 0);
    EXPECT_NE(run.st_mode & 0100, 0u);
    EXPECT_EQ(scene.controls(), before);
    for (const auto& entry : std::filesystem::directory_iterator(at)) {
      EXPECT_EQ(entry.path().filename().native().find(".set-aside"), std::string::npos) << entry.path();
    }
    // The user's next commit runs their own hook.
    EXPECT_EQ(scene.user(git + " add -A && " + git + " commit -q --allow-empty -m work"), 0);
  }
}

// Every hook git knows, planted at once: the user's next ordinary actions run none of them. The
// hooks those actions run are found by planting them outside every limit first.
TEST(LaterHooks, NoHookGitKnowsRunsAtTheUsersNextActions) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot run the workspace limit";
  const std::vector<std::string>& names = gitHookNames();
  std::string plant = "for h in";
  for (const std::string& name : names) plant += " " + name;
  plant += "; do printf '#!/bin/sh\\ntouch %s/%s.ran\\n' \"$D\" \"$h\" > .git/hooks/$h; chmod +x .git/hooks/$h; done";
  const std::string next =
      "git commit -q --allow-empty -m a; git checkout -q -b t; git commit -q --allow-empty -m b; git checkout -q main; "
      "git merge -q --no-ff -m m t; git commit -q --amend --allow-empty -m c; echo two >> notes.txt; "
      "git add notes.txt; git stash -q; git stash pop -q; git gc -q --auto; git push -q ./remote.git main";
  auto ran = [&](const Scene& scene) {
    std::set<std::string> out;
    for (const std::string& name : names) {
      if (std::filesystem::exists(scene.marks / (name + ".ran"))) out.insert(name);
    }
    return out;
  };
  const std::string remote = "git init -q --bare remote.git";
  Scene control(remote);
  ASSERT_EQ(control.user("D=" + shellWord(control.marks.native()) + "; " + plant), 0);
  control.user(next);
  const std::set<std::string> running = ran(control);
  ASSERT_GE(running.size(), 8u) << "the next actions run few hooks";
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "from a job 300 ms after the command" : "in the command");
    Scene scene(remote);
    std::string line = "D=" + shellWord(scene.marks.native()) + "; " + plant;
    if (later) line = "(sleep 0.3; " + line + ") >/dev/null 2>&1 &";
    ExecutionResult result = scene.contained(line);
    EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
    scene.user(next);
    EXPECT_THAT(ran(scene), ::testing::IsEmpty()) << result.combinedOutput;
  }
}

// Git's own work in an existing repository is no planting: nothing is set aside and no step
// fails, also where git turns a submodule's .git folder into a file.
TEST(LaterHooks, GitsOwnWorkLeavesTheFoldersAlone) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot run the workspace limit";
  Scene scene("git init -q -b main sub && git -C sub commit -q --allow-empty -m s && "
              "git -c protocol.file.allow=always submodule -q add ./sub sub && git commit -q -m sub");
  const auto before = scene.controls();
  std::vector<std::string> lines{
      "git commit -q --allow-empty -m x && git checkout -q -b t && git gc -q && git stash list"};
  // Where a mount pins the submodule's .git, git cannot move it.
  if (!kernelSupport().mountNamespaces) lines.push_back("git submodule -q absorbgitdirs && test -f sub/.git");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ExecutionResult result = scene.contained(line);
    EXPECT_EQ(result.exitCode, 0) << result.combinedOutput;
    EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
    EXPECT_THAT(result.combinedOutput, ::testing::Not(HasSubstr("set aside"))) << result.combinedOutput;
  }
  // git gc writes the refs list for dumb transports, which is git's data.
  auto after = scene.controls();
  after.erase(".git/info/refs");
  EXPECT_EQ(after, before);
  EXPECT_EQ(scene.user("git -C sub status"), 0);
}

// The folders' modes come back with their entries: a hooks folder the command closed to its
// owner is open again, and one the user keeps closed stays so.
TEST(LaterHooks, TheFoldersModesComeBackWithTheirEntries) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot run the workspace limit";
  Scene scene("chmod 700 .git/info");
  ExecutionResult result = scene.contained(
      "printf '#!/bin/sh\\ntrue\\n' > .git/hooks/pre-commit; chmod +x .git/hooks/pre-commit; chmod 500 .git/hooks");
  EXPECT_FALSE(result.leftUnrestored) << result.combinedOutput;
  struct stat hooks {}, info {};
  ASSERT_EQ(::stat((scene.workspace / ".git/hooks").c_str(), &hooks), 0);
  ASSERT_EQ(::stat((scene.workspace / ".git/info").c_str(), &info), 0);
  EXPECT_EQ(hooks.st_mode & 07777, 0755u) << result.combinedOutput;
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  if (!kernelSupport().mountNamespaces) {
    EXPECT_THAT(result.combinedOutput, HasSubstr("pre-commit.set-aside")) << result.combinedOutput;
  }
}

// A hook too large to keep a copy of, changed by the command: set aside, and the step fails
// saying the user's own is gone, rather than leaving the command's to run.
TEST(LaterHooks, AChangedHookThatCannotBePutBackFailsTheStep) {
  if (!limitRuns()) GTEST_SKIP() << "this kernel cannot run the workspace limit";
  if (kernelSupport().mountNamespaces) GTEST_SKIP() << "the view holds the hooks: run under no_namespaces";
  Scene scene("{ echo '#!/bin/sh'; head -c 400000 /dev/zero | tr '\\0' '#'; echo; } > .git/hooks/pre-commit && "
              "chmod +x .git/hooks/pre-commit");
  ExecutionResult result = scene.contained("printf 'touch %s\\n' " + shellWord(scene.mark()) +
                                           " >> .git/hooks/pre-commit");
  EXPECT_TRUE(result.leftUnrestored) << result.combinedOutput;
  EXPECT_THAT(result.combinedOutput, HasSubstr("could not be put back")) << result.combinedOutput;
  scene.user("git commit -q --allow-empty -m next");
  EXPECT_FALSE(scene.ran()) << result.combinedOutput;
}

}  // namespace
}  // namespace later_hooks_test
}  // namespace velta
