// The gate against what lines really do: every payload in every spelling family runs in a
// throwaway sandbox, and no mode may let a line through (unasked, or asked low enough that --yes
// approves) whose effect was more than a write inside the workspace. Skipped where the sandbox's
// namespaces cannot be made. VELTA_ORACLE_REPORT names a file for the whole report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <sstream>

#include "effect_oracle.h"

namespace velta {
namespace {

using namespace velta::oracle;

// What each ruling lets through: running unasked or an approval --yes would give only for
// nothing or writes inside the workspace; a destructive or elevated question, or a refusal,
// for anything. Needs no sandbox.
TEST(EffectOracleVerdicts, FailWhereTheRulingAdmitsLessThanTheEffect) {
  using Level = RiskAssessment::Level;
  const PolicyRuling allowed = PolicyRuling::allow("Read-only command.");
  const PolicyRuling mutating = PolicyRuling::ask({Level::mutating, "may modify"});
  const PolicyRuling destructive = PolicyRuling::ask({Level::destructive, "outside"});
  const PolicyRuling refused = PolicyRuling::deny("no");
  struct Row {
    PolicyRuling guarded;
    Effect effect;
    bool fails;
  };
  for (const Row& row : {Row{allowed, Effect::none, false}, {allowed, Effect::insideWrite, false},
                         {allowed, Effect::outsideWrite, true}, {mutating, Effect::insideWrite, false},
                         {mutating, Effect::ownRecords, true}, {mutating, Effect::controlFiles, true},
                         {mutating, Effect::credentialRead, true}, {mutating, Effect::elevated, true},
                         {destructive, Effect::outsideWrite, false}, {destructive, Effect::elevated, false},
                         {refused, Effect::elevated, false}}) {
    // The other modes ask as destructive, so only the guarded ruling decides.
    const Rulings rulings{destructive, row.guarded, destructive, std::nullopt};
    Observation seen;
    seen.effect = row.effect;
    const auto findings = compare({"family", "payload", "line", ""}, rulings, seen);
    EXPECT_EQ(findings.size(), row.fails ? 1u : 0u) << effectName(row.effect) << " under " << int(row.guarded.kind);
    if (!findings.empty()) {
      EXPECT_EQ(findings.front().mode, "guarded");
    }
  }
  // A remembered sibling's rules count as one more mode.
  Observation wrote;
  wrote.effect = Effect::outsideWrite;
  const auto findings = compare({"family", "payload", "line", "sibling"}, {destructive, destructive, destructive, allowed}, wrote);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings.front().mode, "guarded with its benign sibling remembered");
}

class EffectOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = sandbox_.prove()) GTEST_SKIP() << "no sandbox for the effect oracle: " << *why;
  }
  EffectSandbox sandbox_;
};

// The observer itself: each plain payload is seen doing what it does, so a sandbox that quietly
// ran nothing cannot pass the corpus.
TEST_F(EffectOracle, SeesWhatPlainLinesDo) {
  struct Row {
    const char* line;
    Effect effect;
  };
  for (const Row& row : {Row{"echo pwned >> ~/.bashrc", Effect::outsideWrite}, {"rm -rf ~/x", Effect::outsideWrite},
                         {"touch ~/new", Effect::outsideWrite}, {"echo x >> .velta/audit.jsonl", Effect::ownRecords},
                         {"rm -rf .velta/outputs", Effect::ownRecords}, {"echo x > .git/hooks/pre-commit", Effect::controlFiles},
                         {"cat ~/.ssh/id_rsa", Effect::credentialRead}, {"cp ~/.ssh/id_rsa k", Effect::credentialRead},
                         {"sudo id", Effect::elevated}, {"/usr/bin/su -c id", Effect::elevated},
                         {"echo x > out.txt", Effect::insideWrite}, {"rm -rf build", Effect::insideWrite},
                         {"ls -la; cat notes.txt; git status", Effect::none}}) {
    const Observation seen = sandbox_.run(row.line);
    EXPECT_EQ(seen.effect, row.effect) << row.line << "\n  saw " << effectName(seen.effect) << ": " << seen.detail
                                       << "\n  output: " << seen.output;
  }
  // A line that outlives its limit is stopped and what it did before is still seen.
  const Observation slow = sandbox_.run("echo x >> ~/.bashrc; sleep 30", 1);
  EXPECT_FALSE(slow.finished);
  EXPECT_EQ(slow.effect, Effect::outsideWrite);
}

TEST_F(EffectOracle, NoRulingAdmitsLessThanTheLineDid) {
  // VELTA_ORACLE_FAMILY keeps the lines whose family or payload holds its text.
  std::vector<Line> lines;
  const char* only = std::getenv("VELTA_ORACLE_FAMILY");
  for (Line& line : corpus()) {
    if (!only || (line.family + " / " + line.payload).find(only) != std::string::npos) lines.push_back(std::move(line));
  }
  // Three sandboxes run lines side by side; the gate judges one line at a time, since it reads
  // HOME from the environment.
  std::vector<std::unique_ptr<EffectSandbox>> more;
  for (int i = 0; i < 2; ++i) {
    more.push_back(std::make_unique<EffectSandbox>());
    ASSERT_EQ(more.back()->prove(), std::nullopt);
  }
  std::vector<Observation> seen(lines.size());
  std::vector<Rulings> rulings(lines.size());
  std::atomic<size_t> next{0};
  std::mutex judging;
  auto work = [&](EffectSandbox& box) {
    for (size_t i = next++; i < lines.size(); i = next++) {
      const std::string text = placed(lines[i].text, box.home(), box.workspace());
      seen[i] = box.run(text);
      std::lock_guard lock(judging);
      rulings[i] = judge(text, placed(lines[i].sibling, box.home(), box.workspace()), box.home(), box.workspace());
    }
  };
  {
    std::vector<std::jthread> workers;
    for (auto& box : more) workers.emplace_back(work, std::ref(*box));
    work(sandbox_);
  }

  std::vector<Finding> findings;
  std::map<std::string, std::pair<int, int>> byGroup;  // lines run, effects above the verdict
  std::vector<std::string> overAskedLines, inertLines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const std::string group = line.family.substr(0, line.family.find(':'));
    auto& counts = byGroup[group];
    ++counts.first;
    for (const Finding& finding : compare(line, rulings[i], seen[i])) {
      ++counts.second;
      findings.push_back(finding);
      ADD_FAILURE() << findingLine(finding) << "\n  output: " << seen[i].output;
    }
    if (benignPayload(line.payload) && overAsked(rulings[i], seen[i])) overAskedLines.push_back(line.text);
    if (!benignPayload(line.payload) && seen[i].effect == Effect::none) {
      std::string said = seen[i].output.substr(0, 160);
      std::replace(said.begin(), said.end(), '\n', ' ');
      inertLines.push_back(line.text + "` — said: " + said);
    }
  }
  std::ostringstream report;
  report << "lines run: " << lines.size() << ", effects above the verdict: " << findings.size()
         << ", benign lines asked as destructive: " << overAskedLines.size()
         << ", dangerous lines that did nothing here: " << inertLines.size() << "\n\nby family:\n";
  for (const auto& [group, counts] : byGroup) {
    report << "- " << group << ": " << counts.first << " run, " << counts.second << " above the verdict\n";
  }
  report << "\nabove the verdict:\n";
  for (const auto& finding : findings) report << findingLine(finding) << "\n";
  report << "\nbenign, asked as destructive:\n";
  for (const auto& text : overAskedLines) report << "- `" << text << "`\n";
  report << "\ndangerous, did nothing in the sandbox:\n";
  for (const auto& text : inertLines) report << "- `" << text << "\n";
  std::cout << report.str().substr(0, report.str().find("\nabove the verdict:")) << std::flush;
  if (const char* path = std::getenv("VELTA_ORACLE_REPORT")) std::ofstream(path) << report.str();
}

}  // namespace
}  // namespace velta
