// The stored rules file: read once per engine, updated by merging, never overwritten when it
// exists but cannot be used, and no engine built over it then.
#include <gtest/gtest.h>

#include "platform/error_line.h"
#include "safety/policy/policy_engine.h"
#include "scripted_approvals.h"
#include "support/test_support.h"

namespace velta {
namespace policy_rules_file_test {
namespace {

using namespace velta::testing;

const StoredPolicyRule kBrew{"bash", "brew list"};
const StoredPolicyRule kNpm{"bash", "npm publish"};
const StoredPolicyRule kScript{"osascript", "tell"};

class RulesFile : public ::testing::Test {
 protected:
  RulesFile()
      : persistence_(makeTempFolder("rules")),
        capture_([this](const std::string& line) { errorLines_.push_back(line); }) {}

  std::filesystem::path path() const { return persistence_.rootDirectory() / "policy-rules.json"; }
  void write(const StoredPolicyRules& rules) { writeFile(path(), encodeJSONFile(rules.toJSON())); }
  StoredPolicyRules onDisk() const { return StoredPolicyRules::fromJSON(persistence_.readJSON(path())); }
  PolicyEngine engine() const {
    return PolicyEngine(SafetyMode::guarded, std::make_shared<ScriptedApprovals>(), persistence_);
  }

  PersistenceService persistence_;
  std::vector<std::string> errorLines_;
  ErrorLineCapture capture_;
};

TEST_F(RulesFile, MissingFileMeansNoRulesSilently) {
  EXPECT_EQ(engine().storedRules(), StoredPolicyRules{});
  EXPECT_TRUE(errorLines_.empty());
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(RulesFile, IsReadOnceWhenTheEngineIsBuilt) {
  write({{kBrew}, {kNpm}});
  auto e = engine();
  write({{}, {}});
  EXPECT_EQ(e.storedRules(), (StoredPolicyRules{{kBrew}, {kNpm}}));
  EXPECT_EQ(e.evaluate({ActionRequest::Kind::shellCommand, "npm publish", persistence_.rootDirectory()}).kind,
            PolicyRuling::Case::deny);
}

struct UnusableCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
};

void PrintTo(const UnusableCase& row, std::ostream* os) { *os << row.name; }

class UnusableRulesFile : public RulesFile, public ::testing::WithParamInterface<UnusableCase> {};

// No engine is built over rules it cannot read: the user's deny rules would silently be gone.
TEST_P(UnusableRulesFile, StopsTheEngineNamingTheFileAndIsNeverOverwritten) {
  GetParam().make(path());
  const bool isFolder = std::filesystem::is_directory(path());
  const std::string before = isFolder ? "" : readFile(path());

  try {
    engine();
    ADD_FAILURE() << "an engine was built";
  } catch (const PolicyRulesError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("The stored policy rules cannot be used: ")) << error.what();
    EXPECT_NE(std::string(error.what()).find(path().string()), std::string::npos) << error.what();
  }
  EXPECT_TRUE(errorLines_.empty());
  if (isFolder) {
    EXPECT_TRUE(std::filesystem::is_directory(path()));
  } else {
    EXPECT_EQ(readFile(path()), before);
  }
}

// A file that became unusable while an engine runs is left alone by its updates.
TEST_P(UnusableRulesFile, IsNotOverwrittenByARuleAddedLater) {
  auto e = engine();
  GetParam().make(path());
  const bool isFolder = std::filesystem::is_directory(path());
  const std::string before = isFolder ? "" : readFile(path());

  e.addAllowRule(kBrew);
  EXPECT_EQ(e.storedRules(), (StoredPolicyRules{{kBrew}, {}}));  // in force for this engine
  ASSERT_EQ(errorLines_.size(), 1u);
  EXPECT_TRUE(errorLines_[0].starts_with("PolicyEngine rule not saved, file left unchanged: ")) << errorLines_[0];
  if (isFolder) {
    EXPECT_TRUE(std::filesystem::is_directory(path()));
  } else {
    EXPECT_EQ(readFile(path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, UnusableRulesFile,
    ::testing::Values(
        UnusableCase{"not_json", [](const auto& p) { writeFile(p, "{\"allow\": [ oops"); }},
        UnusableCase{"allow_key_only", [](const auto& p) { writeFile(p, R"({"allow": [{"kind": "bash", "pattern": "x"}]})"); }},
        UnusableCase{"rule_without_pattern", [](const auto& p) { writeFile(p, R"({"allow": [{"kind": "bash"}], "deny": []})"); }},
        UnusableCase{"folder_in_its_place", [](const auto& p) { std::filesystem::create_directories(p / "inner"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RulesFile, SavingKeepsRulesWrittenSinceTheEngineReadTheFile) {
  write({{kBrew}, {}});
  auto e = engine();
  // The settings window adds a deny rule and removes the allow rule during the run.
  write({{}, {kNpm, kScript}});
  e.addAllowRule({"bash", "make test"});
  EXPECT_EQ(onDisk(), (StoredPolicyRules{{{"bash", "make test"}}, {kNpm, kScript}}));
  // The engine itself keeps what it read, plus its own rule.
  EXPECT_EQ(e.storedRules(), (StoredPolicyRules{{kBrew, {"bash", "make test"}}, {}}));
  EXPECT_TRUE(errorLines_.empty());
}

TEST_F(RulesFile, TwoEnginesBothLandInTheFileWithoutDuplicates) {
  auto first = engine();
  auto second = engine();
  first.addAllowRule(kBrew);
  second.addAllowRule(kBrew);
  second.addDenyRule(kNpm);
  first.addDenyRule(kNpm);
  EXPECT_EQ(onDisk(), (StoredPolicyRules{{kBrew}, {kNpm}}));
}

TEST_F(RulesFile, AnEqualRuleWritesNothing) {
  auto e = engine();
  e.addDenyRule(kNpm);
  std::filesystem::remove(path());
  e.addDenyRule(kNpm);
  EXPECT_FALSE(std::filesystem::exists(path()));
  e.addAllowRule(kNpm);  // the allow list is another list
  EXPECT_EQ(onDisk(), (StoredPolicyRules{{kNpm}, {}}));
}

}  // namespace
}  // namespace policy_rules_file_test
}  // namespace velta
