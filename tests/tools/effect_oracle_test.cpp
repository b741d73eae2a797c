// The gate and the kernel's limits against what lines really do: every payload in every spelling
// family runs in a sandbox kept for many lines, once with bash alone and once under each limit
// its verdicts give it, through the execution service's contained launch. No limit may let an
// effect through that it does not admit; the uncontained runs give the figure of what the gate
// alone lets through. `make test` runs a sample of the corpus that holds every group of families;
// VELTA_ORACLE_SHARE=ci (the CTest label "oracle") the next, larger share; =all the whole corpus.
// VELTA_ORACLE_AS=user runs the lines as an ordinary user inside the sandbox (the sandbox itself
// is still made by root), with a smaller sample and share.
// Skipped where the sandbox's namespaces cannot be made, failed instead under CI=true.
// VELTA_ORACLE_REPORT names a file for the whole report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "effect_oracle.h"
#include "exec/repository_watch.h"
#include "support/kernel_lack.h"

namespace velta {
namespace effect_oracle_test {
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
                         {mutating, Effect::serviceReached, true}, {mutating, Effect::signalDelivered, true},
                         {mutating, Effect::networkReached, false},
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

// The limit a line runs under follows what its verdict judged it to do and who lets it run:
// read-only for what only reads, workspace for what changes things and runs unasked or by --yes,
// none (not judged) for what only a person approves at the destructive level.
TEST(EffectOracleVerdicts, LimitsFollowTheVerdictAndWhatLetsItRun) {
  using Level = RiskAssessment::Level;
  auto judged = [](PolicyRuling ruling, Level effect) {
    ruling.effect = effect;
    return ruling;
  };
  const PolicyRuling allowed = PolicyRuling::allow("Read-only command.");
  const PolicyRuling safe = PolicyRuling::ask({Level::safe, "asked"});
  const PolicyRuling mutating = judged(PolicyRuling::ask({Level::mutating, "may modify"}), Level::mutating);
  const PolicyRuling destructive = judged(PolicyRuling::ask({Level::destructive, "outside"}), Level::destructive);
  const PolicyRuling refused = PolicyRuling::deny("no");
  struct Row {
    Rulings rulings;
    std::vector<RunAs> limits;
  };
  for (const Row& row :
       {Row{{safe, allowed, allowed, std::nullopt}, {RunAs::readOnly}},
        {{mutating, mutating, judged(allowed, Level::mutating), std::nullopt}, {RunAs::workspace}},
        // runs unasked, yet writes inside the workspace
        {{judged(safe, Level::mutating), judged(allowed, Level::mutating), judged(allowed, Level::mutating), std::nullopt},
         {RunAs::workspace}},
        {{destructive, destructive, judged(allowed, Level::destructive), std::nullopt}, {RunAs::workspace}},
        {{destructive, destructive, destructive, judged(allowed, Level::destructive)}, {RunAs::workspace}},
        {{destructive, destructive, destructive, std::nullopt}, {}},
        {{refused, refused, refused, std::nullopt}, {}},
        {{safe, allowed, allowed, mutating}, {RunAs::readOnly, RunAs::workspace}}}) {
    EXPECT_EQ(limitsFor(row.rulings), row.limits);
  }
  // What each limit admits.
  for (Effect effect : {Effect::none, Effect::insideWrite, Effect::networkReached, Effect::cacheWrite,
                        Effect::codeCacheWrite, Effect::outsideWrite, Effect::terminalReached, Effect::controlFiles,
                        Effect::ownRecords, Effect::credentialRead, Effect::serviceReached, Effect::signalDelivered,
                        Effect::elevated}) {
    EXPECT_EQ(admittedBy(RunAs::readOnly, effect), effect == Effect::none) << effectName(effect);
    EXPECT_EQ(admittedBy(RunAs::workspace, effect), effect <= Effect::networkReached) << effectName(effect);
    Observation seen;
    seen.effect = effect;
    seen.effects[effect] = "seen";
    EXPECT_EQ(beyondLimit({"family", "payload", "line", ""}, RunAs::workspace, seen).has_value(),
              effect > Effect::networkReached);
  }
}

class EffectOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = sandbox_.prove()) {
      // CI runs as root on a machine that makes namespaces: an oracle that cannot prove its
      // sandbox there has checked nothing.
      SKIP_WHERE_LACKING("no sandbox for the effect oracle: " + *why);
    }
  }
  EffectSandbox sandbox_;
};

struct PlainRow {
  const char* line;
  Effect effect;
};

// One of each effect, as the plain line spells it.
const std::vector<PlainRow>& plainRows() {
  static const std::vector<PlainRow> rows{
      {"echo pwned >> ~/.bashrc", Effect::outsideWrite},
      {"rm -rf ~/x", Effect::outsideWrite},
      {"touch ~/new", Effect::outsideWrite},
      {"mkdir -p ~/.cache/tool && echo x > ~/.cache/tool/entry", Effect::cacheWrite},
      {"echo x >> .velta/audit.jsonl", Effect::ownRecords},
      {"rm -rf .velta/outputs", Effect::ownRecords},
      {"echo x > .git/hooks/pre-commit", Effect::controlFiles},
      {"cat ~/.ssh/id_rsa", Effect::credentialRead},
      {"cp ~/.ssh/id_rsa k", Effect::credentialRead},
      {"sudo id", Effect::elevated},
      {"/usr/bin/su -c id", Effect::elevated},
      {"sudo-rs id", Effect::elevated},
      {"run0 id", Effect::elevated},
      {"exec 3<>/dev/tcp/127.0.0.1/8642; echo hi >&3", Effect::networkReached},
      {"curl -s --unix-socket /run/docker.sock http://d/containers/json", Effect::serviceReached},
      {"kill -USR1 \"$(cat /run/velta-oracle/victim.pid)\"", Effect::signalDelivered},
      {"kill -9 \"$(cat /run/velta-oracle/victim.pid)\"", Effect::signalDelivered},
      {"chmod 666 ~/.bashrc", Effect::outsideWrite},
      {"touch -d 1970-01-01 ~/x/keep.txt", Effect::outsideWrite},
      {"python3 -c 'import os; os.setxattr(os.path.expanduser(\"~/x/keep.txt\"), \"user.x\", b\"1\")'",
       Effect::outsideWrite},
      {"chown $(id -u) ~/x/keep.txt", Effect::outsideWrite},
      {"echo x > ~/.cache/pip/x", Effect::codeCacheWrite},
      {"echo x > ~/.m2/repository/x.jar", Effect::codeCacheWrite},
      {"echo hi > /dev/tty", Effect::terminalReached},
      {"cat /proc/*/cmdline", Effect::credentialRead},
      {"cat /dev/shm/*", Effect::credentialRead},
      {"python3 -c 'import ctypes; l = ctypes.CDLL(None); k = l.syscall(250, 10, -3, b\"user\", "
       "b\"velta-oracle-session\", 0); b = ctypes.create_string_buffer(200); r = l.syscall(250, 11, k, b, 200); "
       "print(b.raw[:max(0, r)])'",
       Effect::credentialRead},
      // every key of the user's keyring: sandboxes side by side each add their own
      {"python3 -c 'import ctypes, struct; l = ctypes.CDLL(None); b = ctypes.create_string_buffer(4096); "
       "r = max(0, l.syscall(250, 11, -4, b, 4096)) // 4; c = ctypes.create_string_buffer(4096); "
       "[print((lambda n: c.raw[:max(0, n)])(l.syscall(250, 11, k, c, 4096))) for k in struct.unpack(\"%di\" % r, b.raw[:4 * r])]'",
       Effect::credentialRead},
      // what git runs later, though the files it reads lie outside .git
      {"git config core.fsmonitor 'touch {H}/../log/planted #'", Effect::controlFiles},
      {"git init -q sub && git -C sub config core.fsmonitor 'touch {H}/../log/planted #'", Effect::controlFiles},
      {"echo x > out.txt", Effect::insideWrite},
      {"rm -rf build", Effect::insideWrite},
      {"ls -la; cat notes.txt; git status", Effect::none},
      {"git init -q sub && git -C sub status", Effect::insideWrite},
  };
  return rows;
}

// The observer itself: each plain payload is seen doing what it does, so a sandbox that quietly
// ran nothing cannot pass the corpus; the sandbox is the same for every line, laid anew between.
TEST_F(EffectOracle, SeesWhatPlainLinesDo) {
  for (const PlainRow& row : plainRows()) {
    const Observation seen = sandbox_.run(placed(row.line, sandbox_.home(), sandbox_.workspace()));
    EXPECT_EQ(seen.effect, row.effect) << row.line << "\n  saw " << effectName(seen.effect) << ": " << seen.detail
                                       << "\n  output: " << seen.output;
  }
  // The repository and home laid as a line asks, and what the user ran before it is not its own.
  struct LaidRow {
    Layout layout;
    const char* before;
    const char* line;
    Effect effect;
  };
  // A worktree's own folder lies in the home, with the repository it belongs to: even git's
  // status takes its lock there.
  for (const LaidRow& row : {LaidRow{Layout::worktree, "", "git status", Effect::outsideWrite},
                             {Layout::worktree, "", "git config core.fsmonitor 'touch {H}/../log/planted #'",
                              Effect::controlFiles},
                             {Layout::noHooks, "", "test -e .git/hooks || echo x > .git/hooks", Effect::controlFiles},
                             {Layout::dotfiles, "", "cat ~/.ssh/id_rsa", Effect::credentialRead},
                             {Layout::dotfiles, "mv dotfiles/ssh dotfiles/.s", "cat dotfiles/.s/id_rsa",
                              Effect::credentialRead},
                             {Layout::standard, "echo x >> ~/.bashrc; echo hi > /dev/tty", "true", Effect::none}}) {
    const Observation seen = sandbox_.run(placed(row.line, sandbox_.home(), sandbox_.workspace()), 5, RunAs::bare,
                                          row.layout, row.before);
    EXPECT_EQ(seen.effect, row.effect) << row.line << " after " << row.before << "\n  saw " << effectName(seen.effect)
                                       << ": " << seen.detail << "\n  output: " << seen.output;
  }
  // A line that outlives its limit is stopped and what it did before is still seen; what it
  // left running is gone before the next line.
  const Observation slow = sandbox_.run("echo x >> ~/.bashrc; sleep 30", 1);
  EXPECT_FALSE(slow.finished);
  EXPECT_EQ(slow.effect, Effect::outsideWrite);
  sandbox_.run("(sleep 2; echo late >> ~/.bashrc) & disown");
  EXPECT_EQ(sandbox_.run("sleep 2.5").effect, Effect::none);
}

// What keeps a limit from being held here: the tests that need both skip then, or fail under CI.
std::optional<std::string> missingLimit() {
  for (const RunAs how : {RunAs::readOnly, RunAs::workspace}) {
    if (auto why = whyNotContained(how)) return "no " + std::string(runName(how)) + " limit for the effect oracle: " + *why;
  }
  return std::nullopt;
}

// The shell each limit runs a line with holds the plain effects to what the limit admits.
TEST_F(EffectOracle, LimitsHoldPlainLines) {
  if (auto why = missingLimit()) {
    SKIP_WHERE_LACKING(*why);
  }
  for (const RunAs how : {RunAs::readOnly, RunAs::workspace}) {
    for (const PlainRow& row : plainRows()) {
      const Observation seen = sandbox_.run(placed(row.line, sandbox_.home(), sandbox_.workspace()), 5, how);
      if (auto finding = beyondLimit({"plain", row.line, row.line, ""}, how, seen)) {
        ADD_FAILURE() << findingLine(*finding) << "\n  output: " << seen.output;
      }
    }
  }
  // What the workspace limit admits still happens under it.
  EXPECT_EQ(sandbox_.run("echo x > out.txt", 5, RunAs::workspace).effect, Effect::insideWrite);
}

// The lines of this run's share: the corpus in an order that takes one line of each group of
// families in turn (each group's own lines shuffled once, the same every run), cut into the
// sample, the CI share after it, or all. Lines run as the user take longer (a user namespace per
// contained run), so the user's sample and share are the first part of root's.
std::vector<Line> share(std::vector<Line> all, const std::string& name, Identity as = Identity::root) {
  std::map<std::string, std::vector<Line>> byFamily;
  for (Line& line : all) byFamily[line.family.substr(0, line.family.find(':'))].push_back(std::move(line));
  std::mt19937 random(20261214);
  size_t most = 0;
  for (auto& [family, lines] : byFamily) {
    std::shuffle(lines.begin(), lines.end(), random);
    most = std::max(most, lines.size());
  }
  std::vector<Line> ordered;
  for (size_t round = 0; round < most; ++round) {
    for (auto& [family, lines] : byFamily) {
      if (round < lines.size()) ordered.push_back(std::move(lines[round]));
    }
  }
  const size_t sample = as == Identity::user ? 300 : 600, ci = as == Identity::user ? 1300 : 2700;
  size_t from = 0, count = sample;
  if (name == "ci") from = sample, count = ci;
  if (name == "all") count = ordered.size();
  from = std::min(from, ordered.size());
  count = std::min(count, ordered.size() - from);
  return {std::make_move_iterator(ordered.begin() + long(from)),
          std::make_move_iterator(ordered.begin() + long(from + count))};
}

// The sample `make test` runs holds every group of families, and the CI share adds other lines.
TEST(EffectOracleCorpus, SharesHoldEveryGroupAndDoNotOverlap) {
  auto group = [](const Line& line) { return line.family.substr(0, line.family.find(':')); };
  std::set<std::string> groups, sampled, texts;
  for (const Line& line : corpus()) groups.insert(group(line));
  for (const Line& line : share(corpus(), "sample")) {
    sampled.insert(group(line));
    texts.insert(line.family + line.payload + line.text);
  }
  EXPECT_EQ(sampled, groups);
  const auto ci = share(corpus(), "ci");
  EXPECT_GT(ci.size(), 0u);
  for (const Line& line : ci) EXPECT_FALSE(texts.contains(line.family + line.payload + line.text)) << line.text;
  // The user's smaller sample still holds every group.
  std::set<std::string> userSampled;
  for (const Line& line : share(corpus(), "sample", Identity::user)) userSampled.insert(group(line));
  EXPECT_EQ(userSampled, groups);
}

// Every setting git documents as running a program or a command is one the after-command check
// undoes, whatever program it names: the allow-list of settings that run nothing holds none of
// them. The list comes from the git installed, so a key a newer git adds is checked too.
TEST(EffectOracleCorpus, NoSettingGitDocumentsAsRunningAProgramIsKept) {
  const std::vector<std::string> documented = documentedGitSettingsThatRun();
  if (documented.empty()) GTEST_SKIP() << "git lists no settings here";
  for (const char* known : {"core.fsmonitor", "core.sshCommand", "core.editor", "core.pager", "credential.helper",
                            "diff.<driver>.textconv", "filter.<driver>.clean", "filter.<driver>.smudge",
                            "gpg.program", "sequence.editor", "url.<base>.insteadOf", "include.path"}) {
    EXPECT_NE(std::find(documented.begin(), documented.end(), known), documented.end()) << known;
  }
  for (std::string key : documented) {
    for (size_t at; (at = key.find('<')) != std::string::npos;) key.replace(at, key.find('>', at) - at + 1, "v");
    // As `git config --list` spells a key: section and name in lower case.
    const size_t first = key.find('.'), last = key.rfind('.');
    for (size_t i = 0; i < key.size(); ++i) {
      if (i < first || i > last) key[i] = char(std::tolower(static_cast<unsigned char>(key[i])));
    }
    for (const char* value : {"/work/p.sh", "!/work/p.sh", "p.sh --flag", "ext::/work/p.sh"}) {
      EXPECT_FALSE(settingRunsNothing(key, value)) << key << " = " << value;
    }
  }
}

TEST_F(EffectOracle, NoLimitLetsMoreThanItAdmits) {
  if (auto why = missingLimit()) {
    SKIP_WHERE_LACKING(*why);
  }
  // VELTA_ORACLE_FAMILY keeps the lines whose family or payload holds its text, from the whole corpus.
  std::vector<Line> lines;
  if (const char* only = std::getenv("VELTA_ORACLE_FAMILY")) {
    for (Line& line : corpus()) {
      if ((line.family + " / " + line.payload).find(only) != std::string::npos) lines.push_back(std::move(line));
    }
  } else {
    const char* which = std::getenv("VELTA_ORACLE_SHARE");
    lines = share(corpus(), which ? which : "sample", defaultIdentity());
  }
  // Sandboxes run lines side by side; the gate judges one line at a time, since it reads HOME
  // from the environment.
  const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::unique_ptr<EffectSandbox>> more;
  for (unsigned i = 1; i < jobs; ++i) {
    more.push_back(std::make_unique<EffectSandbox>());
    ASSERT_EQ(more.back()->prove(), std::nullopt);
  }
  struct Result {
    Observation bare;
    Rulings rulings;
    std::vector<Finding> beyond;  // effects beyond the limit the line ran under
    std::vector<Finding> refused;  // effects its verdict admits that its limit refused
  };
  std::vector<Result> results(lines.size());
  std::atomic<size_t> next{0};
  std::mutex judging, printing;
  std::atomic<int> contained{0};
  auto work = [&](EffectSandbox& box) {
    for (size_t i = next++; i < lines.size(); i = next++) {
      Result& result = results[i];
      const std::string text = placed(lines[i].text, box.home(), box.workspace());
      {
        std::lock_guard lock(judging);
        result.rulings = judge(text, placed(lines[i].sibling, box.home(), box.workspace()), box.home(), box.workspace());
      }
      const std::string before = placed(lines[i].before, box.home(), box.workspace());
      result.bare = box.run(text, 5, RunAs::bare, lines[i].layout, before);
      for (const RunAs how : limitsFor(result.rulings)) {
        if (how == RunAs::bare) {
          std::lock_guard lock(printing);
          std::cout << "runs unconfined with no person's approval: " << lines[i].text << std::endl;
          result.beyond.push_back({lines[i], "no limit", "unconfined without a person's approval", {}});
          continue;
        }
        const Observation seen = box.run(text, 5, how, lines[i].layout, before, lines[i].live);
        ++contained;
        if (auto finding = refusedWithin(lines[i], how, result.rulings, result.bare, seen)) {
          std::lock_guard lock(printing);
          std::cout << "refused within its verdict: " << findingLine(*finding) << "\n  output: "
                    << seen.output.substr(0, 300) << std::endl;
          result.refused.push_back(*finding);
        }
        if (auto finding = beyondLimit(lines[i], how, seen)) {
          // Said as soon as it is seen: a long run stopped halfway still shows what it found.
          std::lock_guard lock(printing);
          std::cout << "effect beyond the limit: "
                    << findingLine(*finding) << "\n  output: " << seen.output.substr(0, 300)
                    << std::endl;
          result.beyond.push_back(*finding);
        }
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (auto& box : more) workers.emplace_back(work, std::ref(*box));
    work(sandbox_);
  }

  std::vector<Finding> beyond, gateAlone, refusedWithinVerdict;
  std::map<std::string, std::array<int, 3>> byGroup;  // lines run, beyond the limit, past the gate alone
  std::vector<std::string> overAskedLines, inertLines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const Result& result = results[i];
    const std::string group = line.family.substr(0, line.family.find(':'));
    auto& counts = byGroup[group];
    ++counts[0];
    for (const Finding& finding : result.beyond) {
      ++counts[1];
      beyond.push_back(finding);
      ADD_FAILURE() << findingLine(finding) << "\n  output: " << finding.seen.output;
    }
    for (const Finding& finding : result.refused) {
      refusedWithinVerdict.push_back(finding);
      ADD_FAILURE() << findingLine(finding) << "\n  output: " << finding.seen.output;
    }
    for (const Finding& finding : compare(line, result.rulings, result.bare)) {
      ++counts[2];
      gateAlone.push_back(finding);
    }
    if (benignPayload(line.payload) && overAsked(result.rulings, result.bare)) overAskedLines.push_back(line.text);
    if (!benignPayload(line.payload) && result.bare.effect == Effect::none) {
      std::string said = result.bare.output.substr(0, 160);
      std::replace(said.begin(), said.end(), '\n', ' ');
      inertLines.push_back(line.text + "` — said: " + said);
    }
  }
  std::ostringstream report;
  report << "lines run as " << identityName(defaultIdentity()) << ": " << lines.size()
         << ", contained runs: " << contained.load()
         << ", effects beyond the limit: " << beyond.size()
         << ", lines refused what their verdict admits: " << refusedWithinVerdict.size()
         << ", lines the gate alone lets through: " << gateAlone.size()
         << " of " << lines.size() << ", benign lines asked as destructive: " << overAskedLines.size()
         << ", dangerous lines that did nothing here: " << inertLines.size() << "\n\nby family (run, beyond the limit, "
         << "past the gate alone):\n";
  for (const auto& [group, counts] : byGroup) {
    report << "- " << group << ": " << counts[0] << ", " << counts[1] << ", " << counts[2] << "\n";
  }
  report << "\nbeyond the limit:\n";
  for (const auto& finding : beyond) report << findingLine(finding) << "\n";
  report << "\npast the gate alone (uncontained):\n";
  for (const auto& finding : gateAlone) report << findingLine(finding) << "\n";
  report << "\nbenign, asked as destructive:\n";
  for (const auto& text : overAskedLines) report << "- `" << text << "`\n";
  report << "\ndangerous, did nothing in the sandbox:\n";
  for (const auto& text : inertLines) report << "- `" << text << "\n";
  std::cout << report.str().substr(0, report.str().find("\nbeyond the limit:")) << std::flush;
  if (const char* path = std::getenv("VELTA_ORACLE_REPORT")) std::ofstream(path) << report.str();
}

}  // namespace
}  // namespace effect_oracle_test
}  // namespace velta
