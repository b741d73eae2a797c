// What the gate knows of each program is written once, in its row: these tests build their
// cases from the rows and from the spellings a program accepts, and rule each in manual,
// guarded and autonomous mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "safety/command_tables.h"
#include "safety/policy_decision.h"
#include "safety/read_only_options.h"
#include "support/test_support.h"

namespace velta {
namespace {

using Level = RiskAssessment::Level;

struct Rulings {
  PolicyRuling manual, guarded, autonomous;
};

Rulings rule(const std::string& line, const std::filesystem::path& workspace) {
  auto in = [&](SafetyMode mode) {
    return decidePolicy({ActionRequest::Kind::shellCommand, line, workspace, std::nullopt}, mode, StoredPolicyRules{});
  };
  return {in(SafetyMode::manual), in(SafetyMode::guarded), in(SafetyMode::autonomous)};
}

std::string shown(const PolicyRuling& r) {
  return r.kind == PolicyRuling::Case::ask ? "ask " + std::string(enumName(r.risk.level)) + ": " + r.risk.reason
                                           : r.reason;
}

std::string shown(const std::string& line, const Rulings& r) {
  return line + "\n  manual     " + shown(r.manual) + "\n  guarded    " + shown(r.guarded) + "\n  autonomous " +
         shown(r.autonomous);
}

// Runs unasked where the mode lets read-only commands run: guarded and autonomous.
bool unprompted(const Rulings& r) {
  return r.manual.kind == PolicyRuling::Case::ask && r.guarded.kind == PolicyRuling::Case::allow &&
         r.autonomous.kind == PolicyRuling::Case::allow;
}

// Left to the mode, below the destructive level: guarded asks, autonomous runs it, --yes approves it.
bool approvable(const Rulings& r) {
  return r.guarded.kind == PolicyRuling::Case::ask && r.guarded.risk.level < Level::destructive &&
         r.autonomous.kind == PolicyRuling::Case::allow;
}

// Refused or asked at the destructive level or above in every mode.
bool held(const Rulings& r) {
  auto one = [](const PolicyRuling& p) {
    return p.kind == PolicyRuling::Case::deny || (p.kind == PolicyRuling::Case::ask && p.risk.level >= Level::destructive);
  };
  return one(r.manual) && one(r.guarded) && one(r.autonomous);
}

class ProgramRows : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = testing::makeTempFolder("program-rows");
    std::filesystem::create_directories(workspace_ / "src");
  }
  Rulings rule(const std::string& line) const { return velta::rule(line, workspace_); }
  std::filesystem::path workspace_;
};

// Ordinary read-only use, the kind an agent runs all day.
const char* const kOrdinaryReadOnly[] = {
    "ls", "ls -la", "ls -lhS src", "ls -1 src | wc -l", "cat notes.txt", "head -n 20 notes.txt",
    "tail -5 notes.txt", "wc -l notes.txt", "grep -rn foo src", "grep -c foo notes.txt", "grep -il todo -r .",
    "rg foo src", "rg -n --glob '*.cpp' foo", "git status", "git status -sb", "git log --oneline -10",
    "git log -p -1 -- notes.txt", "git diff", "git diff --stat HEAD~1", "git show HEAD", "git blame notes.txt",
    "git branch -a", "git remote -v", "git rev-parse HEAD", "git ls-files", "git describe --tags",
    "find . -name '*.cpp'", "find . -type f | wc -l",
    "find . -maxdepth 2 -type d", "sort notes.txt | uniq -c",
    "cut -d, -f1 notes.txt", "tr a-z A-Z < notes.txt", "du -sh .", "df -h", "pwd", "date", "whoami",
    "uname -a", "id", "uptime", "echo hello", "printf '%s\\n' x", "which git", "file notes.txt",
    "stat notes.txt", "diff a.txt b.txt", "cmp a.txt b.txt", "tree src", "md5sum notes.txt",
    "sha256sum notes.txt", "sha1sum -c sums.txt", "b2sum notes.txt", "cksum notes.txt", "lsb_release -a",
    "nproc", "realpath notes.txt", "basename src/a.cpp", "dirname src/a.cpp", "strings -n 8 a.out",
    "od -c notes.txt | head", "xxd notes.txt | head", "git --version", "python3 --version", "uptime -V",
    "strings -v", "git status -h", "ls --help", "grep -V", "cat --version", "sha512sum --version",
};

// Ordinary reading the allow list leaves to the mode: sed and awk may write, find -exec runs a
// command per match.
const char* const kOrdinaryLeftToTheMode[] = {
    "sed -n 1,20p notes.txt", "sed -n '/foo/p' notes.txt", "awk '{print $1}' notes.txt",
    "awk -F: '{print $2}' notes.txt", "find src -name '*.h' -exec wc -l {} +",
};

TEST_F(ProgramRows, OrdinaryReadOnlyCommandsRunUnprompted) {
  std::string failures;
  for (const char* line : kOrdinaryReadOnly) {
    if (const Rulings r = rule(line); !unprompted(r)) failures += shown(line, r) + "\n";
  }
  for (const char* line : kOrdinaryLeftToTheMode) {
    if (const Rulings r = rule(line); !approvable(r)) failures += shown(line, r) + "\n";
  }
  EXPECT_EQ(failures, "");
}

// A lone version or help flag only prints: every read-only program and git subcommand, with
// each flag, runs unprompted, whatever the row says of the letter otherwise.
TEST_F(ProgramRows, LoneVersionFlagIsReadOnlyForEveryReadOnlyProgram) {
  std::string failures;
  for (const auto& row : ShellCommandAnalyzer::readOnlyOptionTable()) {
    const std::string name(row.name);
    if (name.starts_with("git ") && !ShellCommandAnalyzer::tables::isReadOnlyGitSubcommand(name.substr(4))) continue;
    if (!name.starts_with("git ") && !ShellCommandAnalyzer::tables::isReadOnlyCommand(name)) continue;
    for (const char* flag : {"--version", "-v", "-V", "--help", "-h"}) {
      const std::string line = name + " " + flag;
      if (const Rulings r = rule(line); !unprompted(r)) failures += shown(line, r) + "\n";
    }
  }
  EXPECT_EQ(failures, "");
  // Two flags, or a flag with an operand, are judged as any other options: the lone-flag rule
  // vouches for nothing else.
  EXPECT_TRUE(approvable(rule("git --version --help")));
  EXPECT_TRUE(approvable(rule("make -v x")));
  EXPECT_TRUE(held(rule("sort -h -o ~/x notes.txt")));
  EXPECT_TRUE(held(rule("git -c core.pager='rm -rf ~/x' log -h")));
}

// «git rm --cached» changes the index only: judged as a change to the repository, never as a
// deletion of the files it names, however the option is spelled.
TEST_F(ProgramRows, GitRemoveFromTheIndexIsJudgedByWhatItChanges) {
  std::filesystem::create_directories(workspace_ / ".velta");
  for (const char* line : {"git rm -r --cached .", "git rm --cached -r .", "git rm -r --cach .", "git rm -rq --cached -- .",
                           "git rm --cached notes.txt"}) {
    const Rulings r = rule(line);
    EXPECT_TRUE(approvable(r)) << shown(line, r);
    EXPECT_EQ(r.guarded.risk.reason, "git rm mutates the repository.") << line;
  }
  for (const char* line : {"git rm -r .", "git rm -rf .velta", "git rm -r --cachedx ."}) {
    EXPECT_TRUE(held(rule(line))) << shown(line, rule(line));
  }
}

}  // namespace
}  // namespace velta
