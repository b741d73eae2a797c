// The limit a line runs under follows everything the gate sees it do: a write by redirection
// whatever program carries it, git's own work on its settings, and the git settings and removals
// that only a person may let through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "safety/policy/policy_decision.h"
#include "safety/programs/program_rows.h"
#include "support/test_support.h"

namespace velta {
namespace limit_follows_line_test {
namespace {

using Level = RiskAssessment::Level;
using ::testing::HasSubstr;

PolicyRuling rule(const std::string& line, const std::filesystem::path& workspace,
                  SafetyMode mode = SafetyMode::autonomous) {
  return decidePolicy({ActionRequest::Kind::shellCommand, line, workspace, std::nullopt}, mode, {});
}

// Every program the gate has a row for, by every way a shell writes a file: whatever it is judged
// to be, the line needs the workspace limit, never read-only.
TEST(LimitFollowsLine, AWriteByRedirectionNeedsTheWorkspaceWhateverTheProgram) {
  const std::filesystem::path workspace = testing::makeTempFolder("ws");
  int checked = 0;
  for (const auto& row : ShellCommandAnalyzer::programRows()) {
    const std::string name(row.name);
    for (const std::string& line :
         {name + " > out.txt", name + " --version >> out.txt", name + " 2> err.txt", name + " &> out.txt",
          "echo x | " + name + " > out.txt", "{ " + name + "; } > out.txt", "(" + name + ") > out.txt",
          name + " > out.txt; echo ok", "true && " + name + " >| out.txt"}) {
      const PolicyRuling ruling = rule(line, workspace);
      if (ruling.kind == PolicyRuling::Case::deny) continue;
      ++checked;
      EXPECT_GE(ruling.effect, Level::mutating) << line;
    }
  }
  EXPECT_GT(checked, 0);
  // What writes to no file needs no more than reading.
  for (const char* line : {"ls > /dev/null", "env 2>/dev/null", "cat notes.txt >&2", "ls 2>&1 | head"}) {
    EXPECT_EQ(rule(line, workspace).effect, Level::safe) << line;
  }
}

// A stored git setting that makes git run a program later is asked as destructive whatever its
// value or spelling, so only a person lets it through (and then with no limit); reading or
// unsetting it is not.
TEST(LimitFollowsLine, GitSettingsThatRunAProgramAreAskedAsDestructive) {
  const std::filesystem::path workspace = testing::makeTempFolder("ws");
  const std::vector<std::string> keys{"core.fsmonitor", "core.hooksPath", "core.sshCommand", "core.pager",
                                      "core.editor",    "filter.lfs.smudge", "diff.pdf.textconv", "include.path",
                                      "includeIf.gitdir:~/.path", "credential.helper", "sequence.editor",
                                      "CORE.FSMONITOR"};
  for (const std::string& key : keys) {
    for (const std::string& line : {"git config " + key + " ./x.sh", "git config --add " + key + " true",
                                    "git config set " + key + " x", "git config --local " + key + " x",
                                    "git config --file .git/config " + key + " x", "git config --replace-all " + key + " x"}) {
      const PolicyRuling ruling = rule(line, workspace);
      EXPECT_EQ(ruling.kind, PolicyRuling::Case::ask) << line;
      EXPECT_EQ(ruling.risk.level, Level::destructive) << line;
      EXPECT_THAT(ruling.risk.reason, HasSubstr("run a program outside any limit")) << line;
    }
    for (const std::string& line : {"git config " + key, "git config --get " + key, "git config --unset " + key,
                                    "git config unset " + key}) {
      EXPECT_LT(rule(line, workspace).risk.level, Level::destructive) << line;
    }
  }
  EXPECT_EQ(rule("git config alias.up '!sh -c x'", workspace).risk.level, Level::destructive);
  EXPECT_EQ(rule("git config --edit", workspace).risk.level, Level::destructive);
  EXPECT_LT(rule("git config alias.st status", workspace).risk.level, Level::destructive);
  EXPECT_LT(rule("git config user.email me@example.org", workspace).risk.level, Level::destructive);
}

// Held by a limit a removal of the repository's .git would leave its control files: half a
// repository. It is asked as destructive in every spelling, so it runs whole or not at all.
TEST(LimitFollowsLine, RemovingTheRepositorysControlFilesIsAskedAsDestructive) {
  const std::filesystem::path workspace = testing::makeTempFolder("ws");
  std::filesystem::create_directories(workspace / ".git" / "hooks");
  std::filesystem::create_directories(workspace / "sub");
  for (const std::string& line : std::vector<std::string>{"rm -rf .git", "rm -r .git/", "rm -rf ./.git", "rm -rf \"$PWD/.git\"",
                                  "rm -rf " + (workspace / ".git").native(), "rm -f .git/config",
                                  "rm -rf .git/hooks", "cd sub && rm -rf ../.git"}) {
    EXPECT_EQ(rule(line, workspace).risk.level, Level::destructive) << line;
  }
  EXPECT_LT(rule("rm -rf sub", workspace).risk.level, Level::destructive);
  EXPECT_LT(rule("rm -rf .git/objects/ab", workspace).risk.level, Level::destructive);
}

}  // namespace
}  // namespace limit_follows_line_test
}  // namespace velta
