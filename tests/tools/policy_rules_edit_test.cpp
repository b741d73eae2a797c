// Editing the stored rules file from the settings window: every add and remove re-reads the
// file, so rules the engine remembered meanwhile survive, and an unusable file is never touched.
// Also the built-in pattern lists, each entry's example ruled by the real engine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/process_signal.h"
#include "safety/programs/builtin_pattern_lists.h"
#include "safety/policy/policy_engine.h"
#include "safety/policy/policy_self_check.h"
#include "scripted_approvals.h"
#include "support/error_lines.h"
#include "support/test_support.h"

namespace velta {
namespace policy_rules_edit_test {
namespace {

using namespace velta::testing;
using State = PolicyRulesRead::State;

// kBrew and kBrewScript share their pattern and differ in kind, so a comparison by pattern alone
// would merge them and fail the tests below.
const StoredPolicyRule kBrew{"bash", "brew list"};
const StoredPolicyRule kBrewScript{"osascript", "brew list"};
const StoredPolicyRule kNpm{"bash", "npm publish"};

class RulesEdit : public ::testing::Test {
 protected:
  RulesEdit() : persistence_(makeTempFolder("rules-edit")) {}

  std::filesystem::path path() const { return persistence_.rootDirectory() / "policy-rules.json"; }
  // Raw text, for tests where even a change of layout counts as a rewrite; comparing parsed JSON
  // would miss that.
  std::string bytes() const { return readFile(path()); }

  PersistenceService persistence_;
};

TEST_F(RulesEdit, ReadTellsMissingReadAndUnusableApart) {
  EXPECT_EQ(readPolicyRulesFile(persistence_).state, State::missing);
  // Valid JSON, yet unusable because the deny key is absent: a missing list is reported, not taken
  // as an empty one.
  writeFile(path(), R"({"allow":[]})");
  const PolicyRulesRead unusable = readPolicyRulesFile(persistence_);
  EXPECT_EQ(unusable.state, State::unusable);
  EXPECT_NE(unusable.problem.find("policy-rules.json"), std::string::npos);
  // Both lists are present here, so the file is read; the unknown key extra does not make it
  // unusable.
  writeFile(path(), R"({"allow":[{"kind":"bash","pattern":"ls"}],"deny":[],"extra":1})");
  const PolicyRulesRead read = readPolicyRulesFile(persistence_);
  EXPECT_EQ(read.state, State::read);
  EXPECT_EQ(read.rules.allow, (std::vector<StoredPolicyRule>{{"bash", "ls"}}));
}

TEST_F(RulesEdit, FirstAddCreatesExactlyThatFile) {
  EXPECT_EQ(addPolicyRule(persistence_, PolicyRuleList::allow, kBrew).outcome, PolicyRulesEdit::written);
  // Parsed values are compared, so layout is free, but the empty deny list must be written too: a
  // file with allow alone would be unusable at the next read.
  EXPECT_EQ(persistence_.readJSON(path()),
            Json::parse(R"({"allow":[{"kind":"bash","pattern":"brew list"}],"deny":[]})"));
}

TEST_F(RulesEdit, KindTwinsAndBothListsAreDistinctRules) {
  addPolicyRule(persistence_, PolicyRuleList::allow, kBrew);
  addPolicyRule(persistence_, PolicyRuleList::allow, kBrewScript);
  // kBrew is already in the allow list, and the deny list still takes it: an add looks for
  // duplicates in its own list, by kind and pattern together.
  addPolicyRule(persistence_, PolicyRuleList::deny, kBrew);
  const StoredPolicyRules rules = readPolicyRulesFile(persistence_).rules;
  EXPECT_EQ(rules.allow, (std::vector{kBrew, kBrewScript}));
  EXPECT_EQ(rules.deny, (std::vector{kBrew}));
}

TEST_F(RulesEdit, AddingARuleTheListHoldsRewritesNothing) {
  const std::string handMade = R"({"allow":[{"kind":"bash","pattern":"brew list"}],"deny":[]})";
  writeFile(path(), handMade);  // not the encoder's layout, so a rewrite would show
  EXPECT_EQ(addPolicyRule(persistence_, PolicyRuleList::allow, kBrew).outcome, PolicyRulesEdit::unchanged);
  EXPECT_EQ(bytes(), handMade);
}

TEST_F(RulesEdit, RemoveTakesHandMadeTwinsTogetherAndKeepsOrder) {
  // The allow list holds brew, npm, brew. Removing kBrew drops both copies and leaves npm, while
  // the equal rule in the deny list stays. The second removal then finds nothing to take and
  // answers unchanged.
  writeFile(path(), R"({"allow":[{"kind":"bash","pattern":"brew list"},{"kind":"bash","pattern":"npm publish"},
                               {"kind":"bash","pattern":"brew list"}],"deny":[{"kind":"bash","pattern":"brew list"}]})");
  EXPECT_EQ(removePolicyRule(persistence_, PolicyRuleList::allow, kBrew).outcome, PolicyRulesEdit::written);
  const StoredPolicyRules rules = readPolicyRulesFile(persistence_).rules;
  EXPECT_EQ(rules.allow, (std::vector{kNpm}));
  EXPECT_EQ(rules.deny, (std::vector{kBrew}));
  EXPECT_EQ(removePolicyRule(persistence_, PolicyRuleList::allow, kBrew).outcome, PolicyRulesEdit::unchanged);
}

TEST_F(RulesEdit, UnusableFileIsLeftByteForByte) {
  const std::string damaged = "{\"allow\": [ not json";
  writeFile(path(), damaged);
  // The braced list is built before the loop body runs, add first and then remove, so both edits
  // have met the damaged file by the time its bytes are compared.
  for (PolicyRulesEditResult result : {addPolicyRule(persistence_, PolicyRuleList::deny, kNpm),
                                       removePolicyRule(persistence_, PolicyRuleList::allow, kBrew)}) {
    EXPECT_EQ(result.outcome, PolicyRulesEdit::unusable);
    EXPECT_FALSE(result.problem.empty());
  }
  EXPECT_EQ(bytes(), damaged);
}

TEST_F(RulesEdit, EditorAndEngineKeepEachOthersRules) {
  // Stored before the engine is built, so the engine's later save has a deny rule that it must
  // carry along.
  addPolicyRule(persistence_, PolicyRuleList::deny, kNpm);
  PolicyEngine engine(SafetyMode::guarded, std::make_shared<ScriptedApprovals>(), persistence_);
  engine.addAllowRule(kBrew);  // remembered by a run while the editor shows the file
  // The add has to start from the file as the engine left it. Working from a copy taken before
  // addAllowRule would write an allow list without kBrew.
  addPolicyRule(persistence_, PolicyRuleList::allow, kBrewScript);
  const StoredPolicyRules rules = readPolicyRulesFile(persistence_).rules;
  EXPECT_EQ(rules.deny, (std::vector{kNpm}));
  EXPECT_EQ(rules.allow, (std::vector{kBrew, kBrewScript}));
}

// Each shown entry's example goes through a real engine in Autonomous mode: refused outright for
// "Never run", asked about for the other list.
// Two processes adding rules at once: each add is read, changed and written under the rules
// lock, so every rule of both lands in the file.
TEST_F(RulesEdit, TwoProcessesAddingAtOnceLoseNoRule) {
  constexpr int kRulesEach = 150;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = ::fork();
    ASSERT_GE(children[child], 0);
    // The child reports through its exit status, since a failed expectation recorded in its memory
    // would not reach the parent. _exit ends it without running destructors or returning into the
    // test runner, which would otherwise go on in two processes.
    if (children[child] == 0) {
      bool allWritten = true;
      for (int i = 0; i < kRulesEach; ++i) {
        // child and i are part of each pattern, such as rm -rf /p1/7, so all 300 rules differ and
        // no add may answer unchanged.
        const StoredPolicyRule rule{"bash", "rm -rf /p" + std::to_string(child) + "/" + std::to_string(i)};
        // The add stands left of && so that it still runs after an earlier one has failed; the
        // other way round, short-circuiting would skip it.
        allWritten = addPolicyRule(persistence_, PolicyRuleList::deny, rule).outcome == PolicyRulesEdit::written &&
                     allWritten;
      }
      ::_exit(allWritten ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitForProcess(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every add reported written";
  }
  const StoredPolicyRules rules = loadPolicyRules(persistence_);
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kRulesEach; ++i) {
      const StoredPolicyRule rule{"bash", "rm -rf /p" + std::to_string(child) + "/" + std::to_string(i)};
      // Looked up one by one, because the order in which the two processes' rules interleave can
      // differ from run to run.
      EXPECT_NE(std::find(rules.deny.begin(), rules.deny.end(), rule), rules.deny.end()) << rule.pattern;
    }
  }
}

// A rule the engine remembers but cannot write (a full disk where the machine lets a test mount
// one; a folder in the lock file's place) is said, not reported as kept.
TEST(RulesWrite, AFailedWriteIsSaid) {
  for (bool fullDisk : {false, true}) {
    SmallDisk disk("rules_write");
    if (fullDisk && !disk.mounted()) continue;
    SCOPED_TRACE(fullDisk ? "a full disk" : "a folder in the lock file's place");
    const PersistenceService root(disk.root());
    // Saved before the obstacle is in place, so there is a file whose content the failed write
    // must leave as it was.
    ASSERT_EQ(addPolicyRule(root, PolicyRuleList::deny, kNpm).outcome, PolicyRulesEdit::written);
    const std::string before = readFile(root.rootDirectory() / "policy-rules.json");
    if (fullDisk) {
      disk.fill();
    } else {
      // The lock's name must be free first: create_directory cannot replace a regular file, while
      // remove accepts a name that is not there.
      std::filesystem::remove(root.rootDirectory() / "policy-rules.json.lock");
      std::filesystem::create_directory(root.rootDirectory() / "policy-rules.json.lock");
    }
    PolicyRulesEditResult result;
    const auto lines = errorLinesOf([&] { result = addPolicyRuleToFile(root, PolicyRuleList::deny, kBrew); });
    EXPECT_EQ(result.outcome, PolicyRulesEdit::writeFailed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not saved"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(result.problem), std::string::npos) << lines[0];
    EXPECT_EQ(readFile(root.rootDirectory() / "policy-rules.json"), before);
  }
}

TEST(BuiltinPatterns, EveryEntryIsWhatTheEngineDoes) {
  std::vector<PolicyCheck> checks;
  auto add = [&](std::span<const BuiltinPattern> list, PolicyRuling::Case expected) {
    for (const BuiltinPattern& entry : list) {
      PolicyCheck check{std::string(entry.text), SafetyMode::autonomous, entry.exampleKind,
                        std::string(entry.example), false, expected, std::nullopt};
      // An entry with a denyRule needs that rule in force before its example is ruled, so the
      // check adds it to the deny list first, as a bash rule.
      if (!entry.denyRule.empty()) check.before = PolicyCheck::RuleAddition{PolicyRuleList::deny, {"bash", std::string(entry.denyRule)}};
      checks.push_back(std::move(check));
    }
  };
  add(neverRunPatterns(), PolicyRuling::Case::deny);
  add(alwaysAskPatterns(), PolicyRuling::Case::ask);
  // Pins the length of the list, so adding or dropping an entry has to change this number too; an
  // empty list would otherwise pass without a check.
  EXPECT_EQ(neverRunPatterns().size(), 7u);
  std::ostringstream out;
  EXPECT_TRUE(PolicyEngineSelfCheck::run(out, checks)) << out.str();
}

}  // namespace
}  // namespace policy_rules_edit_test
}  // namespace velta
