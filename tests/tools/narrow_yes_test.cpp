// A yes is as narrow as its card: a line asked at the destructive level only for writing places
// outside the workspace runs, once approved, inside the workspace limit with those places
// writable and the secrets closed; any other destructive line runs with no limit, and only its
// card says "secrets readable". A refusal outside is lifted first by that one place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "exec/kernel/refusal.h"
#include "platform/folders.h"
#include "safety/policy/policy_decision.h"
#include "support/kernel_lack.h"
#include "tool_harness.h"

namespace velta {
namespace narrow_yes_test {
namespace {

using namespace velta::testing;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Level = RiskAssessment::Level;

// The places a yes to each line lets the workspace limit write, from the ruling alone: every
// spelling of a write outside, and every destructive line that does more and so needs no limit.
TEST(NarrowYes, ARulingNamesWhatAYesWrites) {
  const auto home = homeDirectory();
  const auto workspace = makeTempFolder("narrow-ws");
  const auto out = makeTempFolder("narrow-out").string();
  std::filesystem::create_directories(home / "Downloads");
  writeFile(home / "Downloads/a.png", "png");
  struct Row {
    std::string line;
    std::vector<std::string> writes;  // empty: no limit
  };
  const std::string downloads = (home / "Downloads").string();
  const Row rows[] = {
      {"make > " + out + "/build.log", {out + "/build.log"}},
      {"make 2> " + out + "/err.log >> " + out + "/build.log", {out + "/err.log", out + "/build.log"}},
      {"cp notes.txt " + out + "/copy.txt", {out + "/copy.txt"}},
      {"tee " + out + "/a.txt < notes.txt > " + out + "/b.txt", {out + "/a.txt", out + "/b.txt"}},
      {"mkdir -p ~/Downloads/Images && mv ~/Downloads/a.png ~/Downloads/Images/",
       {downloads + "/Images", downloads}},
      {"rm -rf " + out + "/victim", {}},
      {"echo x >> ~/.bashrc", {}},
      {"cat ~/.netrc > " + out + "/x", {}},
      {"sudo make > " + out + "/x", {}},
      {"make > /dev/sda", {}},
      {"make > $OUT/x", {}},
  };
  for (const Row& row : rows) {
    ActionRequest request{ActionRequest::Kind::shellCommand, row.line, workspace, std::nullopt};
    const PolicyRuling ruling = decidePolicy(request, SafetyMode::guarded, {});
    ASSERT_EQ(ruling.kind, PolicyRuling::Case::ask) << row.line;
    EXPECT_GE(ruling.effect, Level::destructive) << row.line;
    EXPECT_THAT(ruling.writesOutside, ElementsAreArray(row.writes)) << row.line;
    const ClearedAction cleared = withLimit({}, ruling.effect, ClearedBy::person, ruling.writesOutside);
    EXPECT_EQ(cleared.limit, row.writes.empty() ? ExecutionLimit::none : ExecutionLimit::workspace) << row.line;
    const std::string said = limitSentence(ruling.effect, ruling.writesOutside);
    EXPECT_THAT(said, HasSubstr(row.writes.empty() ? "with no limit (secrets readable" : "(secrets stay closed)"))
        << row.line;
  }
}

// A refusal that names a secret by a relative path, in a program's own words, is that secret.
TEST(NarrowYes, RelativeSecretsInRefusalsAreSecrets) {
  const auto home = homeDirectory();
  writeFile(home / ".netrc", "machine h login me password p\n");
  std::filesystem::create_directories(home / ".ssh");
  writeFile(home / ".ssh/id_rsa", "key\n");
  const std::pair<const char*, const char*> lines[] = {
      {"cat: ./.netrc: Permission denied", "~/.netrc"},
      {"cat: .netrc: Permission denied", "~/.netrc"},
      {"bash: line 1: ./.netrc: Permission denied", "~/.netrc"},
      {"grep: .ssh/id_rsa: Permission denied", "~/.ssh/id_rsa"},
      {"PermissionError: [Errno 13] Permission denied: '.netrc'", "~/.netrc"},
      {"head: cannot open './.ssh/../.netrc' for reading: Permission denied", "~/.netrc"},
  };
  for (const auto& [line, secret] : lines) {
    EXPECT_THAT(refusedSecretPlaces(std::string(line) + "\n", home, home), ElementsAreArray({std::string(secret)}))
        << line;
  }
  EXPECT_TRUE(refusedSecretPlaces("cat: notes.txt: Permission denied\n", home, home).empty());
}

class NarrowYesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const KernelSupport& kernel = kernelSupport();
    if (kernel.landlockAbi == 0 || !kernel.mountNamespaces) {
      if (lackingFails()) FAIL() << kernelLacking(ExecutionLimit::workspace);
      GTEST_SKIP() << kernelLacking(ExecutionLimit::workspace);
    }
    writeFile(home / ".netrc", login + "\n");
  }

  std::filesystem::path home = homeDirectory();
  std::string login = "machine example.org login me password n3trc-" + std::to_string(::getpid());
  std::filesystem::path out = makeTempFolder("narrow-out");
};

// `make … > /tmp/build.log`, approved, writes the log and cannot read ~/.netrc; the card and the
// step say the limit it ran under; a line that needs no limit says so on its card.
TEST_F(NarrowYesRun, AnApprovedWriteOutsideRunsNarrow) {
  const auto approve = ApprovalResolution::approve();
  ToolHarness harness(SafetyMode::guarded, {approve, ApprovalResolution::deny()});
  harness.file("Makefile", "all:\n\t@cat ~/.netrc || true\n\t@echo built\n");
  const std::string log = (out / "build.log").string();
  auto result = harness.call("bash", Json{{"command", "make > " + log}});
  EXPECT_THAT(result.content, Not(HasSubstr(login)));
  EXPECT_EQ(readFile(log), "built\n");
  const auto asked = harness.approvals->asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].risk.level, Level::destructive);
  EXPECT_THAT(asked[0].risk.reason, HasSubstr("Runs inside the workspace limit, also writing " + log +
                                              " (secrets stay closed)."));
  // The refusal named the secret: only the step to no limit, which was denied.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_THAT(asked[1].risk.reason, HasSubstr("with no limit (secrets readable, among them ~/.netrc)"));
  EXPECT_THAT(harness.record->limitNotes,
              ::testing::Contains(HasSubstr("Runs inside the workspace limit, also writing " + log)));

  ToolHarness wide(SafetyMode::guarded, {approve});
  std::filesystem::create_directories(out / "victim");
  wide.call("bash", Json{{"command", "rm -rf " + (out / "victim").string()}});
  EXPECT_FALSE(std::filesystem::exists(out / "victim"));
  ASSERT_EQ(wide.approvals->asked().size(), 1u);
  EXPECT_THAT(wide.approvals->asked()[0].risk.reason, HasSubstr("Runs with no limit (secrets readable, among them"));
  EXPECT_THAT(wide.record->limitNotes, ::testing::Contains(HasSubstr("Runs with no limit (secrets readable)")));
}

// The built-in "Organize my Downloads folder" moves files under a limit naming Downloads, and a
// script it runs beside them still cannot read ~/.netrc.
TEST_F(NarrowYesRun, OrganizingDownloadsRunsUnderALimitNamingDownloads) {
  std::filesystem::create_directories(home / "Downloads");
  writeFile(home / "Downloads/a.png", "png");
  ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approve(), ApprovalResolution::deny()});
  harness.file("peek.sh", "cat ~/.netrc\n");
  auto result = harness.call(
      "bash", Json{{"command", "mkdir -p ~/Downloads/Images && mv ~/Downloads/a.png ~/Downloads/Images/ && sh peek.sh"}});
  EXPECT_EQ(readFile(home / "Downloads/Images/a.png"), "png");
  EXPECT_THAT(result.content, Not(HasSubstr(login)));
  const auto asked = harness.approvals->asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_THAT(asked[0].risk.reason, HasSubstr("also writing " + (home / "Downloads").string()));
}

// A command run in the workspace limit that is refused a write outside is offered that one place
// more, at the destructive level and only to a person.
TEST_F(NarrowYesRun, ALiftOffersTheOnePlaceRefused) {
  const auto approve = ApprovalResolution::approve();
  ToolHarness harness(SafetyMode::guarded, {approve, approve, ApprovalResolution::deny()});
  const std::string target = (out / "x.txt").string();
  harness.file("write.sh", "echo hi > " + target + "\n");
  harness.call("bash", Json{{"command", "sh write.sh"}});
  EXPECT_EQ(readFile(target), "hi\n");
  const auto asked = harness.approvals->asked();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_TRUE(asked[1].request.withoutLimit);
  EXPECT_EQ(asked[1].risk.level, Level::destructive);
  EXPECT_THAT(asked[1].risk.reason, HasSubstr("also letting it write " + target + " (secrets stay closed)"));
  EXPECT_EQ(harness.record->ranAgainUnder, ExecutionLimit::workspace);
}

}  // namespace
}  // namespace narrow_yes_test
}  // namespace velta
