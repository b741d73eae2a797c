/*
 * Runs the policy engine's self-check into a string stream and examines its return value, the
 * printed lines and what is left on disk. One test takes the built-in checks as they are; the
 * other makes one expectation wrong and wants that line and the totals to show it. Both then want
 * no throw-away folder left.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/folders.h"
#include "safety/policy/policy_self_check.h"

namespace velta {
namespace policy_self_check_test {
namespace {

// getline yields no extra empty entry after a final line end, so the last element is the summary,
// while blank lines in between stay.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t policyCheckFolders() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temporaryDirectory())) {
    if (entry.path().filename().string().starts_with("VeltaAgent-policycheck-")) ++count;
  }
  return count;
}

TEST(PolicySelfCheck, PassesEveryCheckAndPrintsTheSummary) {
  std::ostringstream out;
  ASSERT_TRUE(PolicyEngineSelfCheck::run(out)) << out.str();

  auto printed = lines(out.str());
  const auto& checks = PolicyEngineSelfCheck::checks();
  // Three lines stand before the checks (title, workspace, blank) and two after (blank, summary):
  // 56 checks make 61 lines, with the summary at index 60.
  ASSERT_EQ(printed.size(), checks.size() + 5) << out.str();
  EXPECT_EQ(printed[0], "Velta Agent — PolicyEngine self-check");
  EXPECT_TRUE(printed[1].starts_with("workspace: " + temporaryDirectory().string() + "/VeltaAgent-policycheck-"));
  EXPECT_TRUE(printed[1].ends_with("/workspace"));
  EXPECT_EQ(printed[2], "");
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(printed[3 + i], "PASS  " + checks[i].name);
  EXPECT_EQ(printed[checks.size() + 3], "");
  EXPECT_EQ(printed[checks.size() + 4], "56 passed, 0 failed");
  EXPECT_EQ(policyCheckFolders(), 0u);  // the throw-away folder is gone
  EXPECT_FALSE(std::filesystem::exists(applicationDataDirectory() / "policy-rules.json"));  // never the user's
}

TEST(PolicySelfCheck, AFailedCheckIsPrintedCountedAndFailsTheRun) {
  auto checks = PolicyEngineSelfCheck::checks();
  // auto made a copy, so the changed expectation stays in this test.
  checks[2].expected = PolicyRuling::Case::deny;  // "ls -la" in guarded is allowed, not refused

  std::ostringstream out;
  EXPECT_FALSE(PolicyEngineSelfCheck::run(out, checks));
  auto printed = lines(out.str());
  EXPECT_EQ(printed[3 + 2], "FAIL  ls auto-allows in Guarded");
  EXPECT_EQ(printed[3 + 3], "PASS  " + checks[3].name);  // the run goes on
  EXPECT_EQ(printed.back(), "55 passed, 1 failed");
  EXPECT_EQ(policyCheckFolders(), 0u);
}

}  // namespace
}  // namespace policy_self_check_test
}  // namespace velta
