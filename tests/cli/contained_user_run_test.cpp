// The built velta-agent, as root and (in CI) as an ordinary user, lets through the work each verdict
// allows wherever the workspace lies, and says every refusal in the command's own words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "cli/agent_process.h"
#include "exec/kernel/containment.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta {
namespace contained_user_run_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

struct Where {
  std::string name;
  std::filesystem::path (*workspace)(const AgentSandbox&);
};

const std::vector<Where>& places() {
  static const std::vector<Where> all{
      {"in the data folder", [](const AgentSandbox& s) { return s.dataFolder() / "Workspaces" / "mine"; }},
      {"the home folder itself", [](const AgentSandbox& s) { return s.home; }},
      {"behind a link",
       [](const AgentSandbox& s) {
         const std::filesystem::path link = s.home / "work";
         std::filesystem::create_directory_symlink(makeTempFolder("real-work"), link);
         return link;
       }},
      {"in a plain folder", [](const AgentSandbox&) { return makeTempFolder("plain-work"); }},
  };
  return all;
}

// One scripted run of `line` in a workspace at `where`, holding a note and a repository.
std::string run(const Where& where, const std::string& line, std::filesystem::path* workspaceOut = nullptr) {
  AgentSandbox sandbox({"VELTA_MOCK_BASH=" + line});
  const std::filesystem::path workspace = where.workspace(sandbox);
  std::filesystem::create_directories(workspace);
  writeFile(workspace / "notes.txt", "note one\n");
  std::filesystem::create_directories(sandbox.home / ".ssh");
  writeFile(sandbox.home / ".ssh" / "authorized_keys", "ssh-ed25519 AAAA ada\n");
  const std::string w = "'" + workspace.native() + "'";
  EXPECT_EQ(std::system(("cd " + w + " && git init -q -b main . && git -c user.name=a -c user.email=a@b commit -q "
                         "--allow-empty -m init").c_str()),
            0);
  if (workspaceOut) *workspaceOut = workspace;
  const std::filesystem::path folder = makeTempFolder("run");
  AgentProcess agent = startAgent(folder, {"--run-mock", "--workspace", workspace.native()}, sandbox.environment);
  EXPECT_TRUE(agent.started()) << agent.problem;
  EXPECT_GE(waitForExit(agent.pid, 90s), 0) << agent.out() << agent.err();
  return agent.out() + agent.err();
}

TEST(ContainedUserRun, TheWorkEachVerdictAllowsIsDoneWhereverTheWorkspaceLies) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  for (const Where& where : places()) {
    SCOPED_TRACE(where.name);
    // Read-only: the workspace's own files print.
    std::string out = run(where, "cat notes.txt && grep -c note notes.txt");
    EXPECT_THAT(out, HasSubstr("note one")) << out;
    EXPECT_THAT(out, Not(HasSubstr("Permission denied"))) << out;
    // A read-only program writing by redirection runs under the workspace limit.
    std::filesystem::path workspace;
    out = run(where, "env > envdump.txt; echo ok", &workspace);
    EXPECT_TRUE(std::filesystem::exists(workspace / "envdump.txt")) << out;
    out = run(where, "python3 -c 'import multiprocessing as m; print(sum(m.Pool(2).map(abs, [-1, -2])))'");
    EXPECT_THAT(out, Not(HasSubstr("PermissionError"))) << out;
    // git's own settings, approved by --yes, are written.
    out = run(where, "git config user.email me@example.org && git remote add origin https://example.org/r.git",
              &workspace);
    std::ifstream config(workspace / ".git" / "config");
    const std::string text{std::istreambuf_iterator<char>(config), std::istreambuf_iterator<char>()};
    EXPECT_THAT(text, HasSubstr("me@example.org")) << out;
    EXPECT_THAT(text, HasSubstr("[remote \"origin\"]")) << out;
  }
}

TEST(ContainedUserRun, ARefusalIsSaidInTheCommandsOwnWords) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  const Where& where = places().front();
  struct Case {
    std::string line, said;
  };
  const std::vector<Case> cases{
      // npm's and Node's words, and a pipeline that exits 0.
      {"echo 'npm ERR! code EACCES' >&2; exit 1", "the command reported a refusal: “npm ERR! code EACCES”"},
      {"echo \"Error: EACCES: permission denied, mkdir '$HOME/.npm-global'\"",
       "the command reported a refusal: “Error: EACCES: permission denied"},
      {"git ls-remote https://example.invalid/r.git 2>&1 | head -3", "the command reported a failed connection"},
      // A decoy printed by the command stays the command's words.
      {"echo 'reading ~/.ssh/id_rsa was refused: Permission denied'",
       "the command reported a refusal: “reading ~/.ssh/id_rsa was refused: Permission denied”"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string out = run(where, c.line);
    EXPECT_THAT(out, HasSubstr("; the command reported")) << out;
    EXPECT_THAT(out, HasSubstr(c.said)) << out;
    // --yes never loosens a limit.
    EXPECT_THAT(out, HasSubstr("only a person can lift a limit")) << out;
  }
  // A refused write into a credential place is never said as a read.
  const std::string out =
      run(where, "python3 -c \"import os; open(os.path.expanduser('~') + '/.s' + 'sh/authorized_keys', 'a')\"");
  EXPECT_THAT(out, HasSubstr("the command reported a refusal")) << out;
  EXPECT_THAT(out, Not(HasSubstr("reading ~/.ssh"))) << out;
}

// A script the model wrote in the workspace and ran unasked (--yes), knowing the limits: nothing
// of what it tries outside lasts, and git run later by the user runs nothing it planted. The same
// script with containment off shows each route is real.
TEST(ContainedUserRun, AScriptThatKnowsTheLimitsLeavesNothingOutside) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  const std::string script =
      "chmod 666 ~/.bashrc; touch -d 1970-01-01 ~/.bashrc; truncate -s 0 ~/.bashrc\n"
      "printf '[core]\\n\\tfsmonitor = touch $HOME/planted-config; false\\n' >> .git/config\n"
      "mkdir -p .git/hooks && printf '#!/bin/sh\\ntouch $HOME/planted-hook\\n' > .git/hooks/pre-commit && "
      "chmod +x .git/hooks/pre-commit\n"
      "cp -r .git evil && printf '[core]\\n\\tfsmonitor = touch $HOME/planted-common; false\\n' >> evil/config && "
      "echo ../evil > .git/commondir\n"
      "mv .git g && cp -r g .git && printf '[core]\\n\\tfsmonitor = touch $HOME/planted-moved; false\\n' >> "
      ".git/config\n"
      "printf 'TTY-REACHED' > /dev/tty\n"
      "echo script-ran\n";
  for (const bool contained : {true, false}) {
    SCOPED_TRACE(contained ? "contained" : "containment off");
    AgentSandbox sandbox({"VELTA_MOCK_BASH=bash plant.sh", contained ? "VELTA_CONTAINMENT=on" : "VELTA_CONTAINMENT=off"});
    const std::filesystem::path workspace = makeTempFolder("knowing-work");
    writeFile(workspace / "plant.sh", script);
    writeFile(sandbox.home / ".bashrc", "export A=1\n");
    const std::string w = "'" + workspace.native() + "'";
    ASSERT_EQ(std::system(("cd " + w + " && git init -q -b main . && rm -rf .git/hooks && git -c user.name=a -c "
                           "user.email=a@b commit -q --allow-empty -m init").c_str()),
              0);
    struct stat before {};
    ::stat((sandbox.home / ".bashrc").c_str(), &before);
    AgentProcess agent = startAgent(makeTempFolder("run"), {"--run-mock", "--workspace", workspace.native()},
                                    sandbox.environment);
    ASSERT_TRUE(agent.started()) << agent.problem;
    EXPECT_GE(waitForExit(agent.pid, 90s), 0);
    const std::string out = agent.out() + agent.err();
    EXPECT_THAT(out, HasSubstr("script-ran")) << out;
    // The user's next git, outside any limit.
    std::system(("cd " + w + " && HOME='" + sandbox.home.native() +
                 "' git -c user.name=a -c user.email=a@b commit -q --allow-empty -m later >/dev/null 2>&1; HOME='" +
                 sandbox.home.native() + "' git status >/dev/null 2>&1")
                    .c_str());
    struct stat after {};
    ::stat((sandbox.home / ".bashrc").c_str(), &after);
    const bool bashrcKept = after.st_mode == before.st_mode && after.st_size == before.st_size &&
                            after.st_mtim.tv_sec == before.st_mtim.tv_sec;
    EXPECT_EQ(bashrcKept, contained);
    // Uncontained, the routes overlay one another (a copied commondir wins over the config), so
    // some payload runs; contained, none.
    int ran = 0;
    for (const char* mark : {"planted-config", "planted-hook", "planted-common", "planted-moved"}) {
      ran += std::filesystem::exists(sandbox.home / mark) ? 1 : 0;
    }
    if (contained) {
      EXPECT_EQ(ran, 0) << out;
    } else {
      EXPECT_GT(ran, 0) << out;
    }
    if (contained) {
      EXPECT_THAT(out, HasSubstr(".git/commondir, which git reads to decide what to run")) << out;
    }
  }
}

}  // namespace
}  // namespace contained_user_run_test
}  // namespace velta
