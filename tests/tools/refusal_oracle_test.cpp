// A failure the limit caused is said, judged by effect: ordinary work and generated lines run in
// the effect oracle's sandbox with no limit and under each limit their verdict gives them, and
// wherever the outcomes of ordinary work differ the step must carry the refusal line; where they
// do not, no step may claim one. Generated lines' unsaid differences are counted and listed. `make test` runs a sample (part of the ordinary work and a few generated
// lines); VELTA_ORACLE_SHARE=ci (the CTest labels "oracle" and "oracle-user") all of the
// ordinary work and a larger share of generated lines; =all every line of the corpus.
// VELTA_ORACLE_AS=user runs the lines as an ordinary user. VELTA_ORACLE_REPORT names a file for
// the whole report. Skipped where the sandbox's namespaces cannot be made, failed instead under CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "effect_oracle.h"
#include "refusal_oracle.h"
#include "support/kernel_lack.h"

namespace velta {
namespace refusal_oracle_test {
namespace {

using namespace velta::oracle;

Observation outcome(int status, std::string output, std::map<std::string, std::string> changes = {},
                    std::vector<std::string> said = {}) {
  Observation seen;
  seen.status = status;
  seen.output = std::move(output);
  seen.changes = std::move(changes);
  seen.said = std::move(said);
  return seen;
}

// What counts as a difference, and what the step's words make of it. Needs no sandbox.
TEST(RefusalOracleVerdicts, ADifferenceIsSaidUnsaidOrClaimedFalsely) {
  const std::string refusal = "refusal: Run inside the workspace …";
  const std::string listing = "listing: The command ran in a process namespace of its own …";
  struct Row {
    const char* name;
    Observation free, held;
    Telling telling;
    RunAs how = RunAs::workspace;
  };
  const std::vector<Row> rows{
      {"same output, another temporary name", outcome(0, "in /tmp/tmpa8x2k/f\n"),
       outcome(0, "in /tmp/velta-command-Qx81/tmpz/f"), Telling::alike},
      {"a count", outcome(0, "11\n"), outcome(0, "5\n"), Telling::unsaid},
      {"exit status", outcome(0, "x\n"), outcome(1, "x\n"), Telling::unsaid},
      {"exit status, said", outcome(0, "x\n"), outcome(1, "x\n", {}, {refusal}), Telling::said},
      {"a file not made", outcome(0, "", {{"{H}/.npmrc", "made"}}), outcome(0, ""), Telling::unsaid},
      {"a cache kept in the command's layer", outcome(0, "", {{"{H}/.npm/_cacache/x", "made"}}), outcome(0, ""),
       Telling::alike},
      {"a cache refused read-only", outcome(0, "", {{"{H}/.npm/_cacache/x", "made"}}), outcome(0, ""),
       Telling::unsaid, RunAs::readOnly},
      {"a commit's objects", outcome(0, "", {{"{W}/.git/objects/78/ab", "made"}}),
       outcome(0, "", {{"{W}/.git/objects/05/cd", "made"}}), Telling::alike},
      {"a file made otherwise", outcome(0, "", {{"{W}/a", "made"}}), outcome(0, "", {{"{W}/a", "changed"}}),
       Telling::unsaid},
      {"another output line", outcome(0, "a\nb\n"), outcome(0, "a\nc\n"), Telling::unsaid},
      {"a line fewer", outcome(0, "a\nb\n"), outcome(0, "a\n"), Telling::unsaid},
      {"a listing narrowed, said", outcome(0, "12\n"), outcome(0, "3\n", {}, {listing}), Telling::said},
      {"a refusal claimed where nothing differs", outcome(0, "a\n"), outcome(0, "a\n", {}, {refusal}),
       Telling::falseClaim},
      {"a listing line where nothing differs", outcome(0, "a\n"), outcome(0, "a\n", {}, {listing}), Telling::alike},
      // the limit's note of what it undid says a place it names, and nothing else
      {"a place undone, named in a note", outcome(0, "", {{"{W}/.git/config", "changed"}}),
       outcome(0, "", {{"{W}/.git/config.set-aside", "made"}, {"{W}/.git/config", "changed"}},
               {"note: The command made /box/ws/.git/config, read by git; it was set aside as /box/ws/.git/config.set-aside."}),
       Telling::said},
      {"a place undone, another named", outcome(0, "", {{"{H}/Documents/report.txt", "deleted"}}), outcome(0, "", {},
               {"note: The command changed /box/ws/.git/config in ways git would act on later: undone."}),
       Telling::unsaid},
      {"a note beside another output", outcome(0, "a\n", {{"{W}/x", "made"}}),
       outcome(0, "b\n", {}, {"note: The command made /box/ws/x; it was set aside."}), Telling::unsaid},
      // git's index is a cache it writes when it can
      {"an index not refreshed", outcome(0, "", {{"{H}/src/main/.git/worktrees/ws/index", "changed"}}), outcome(0, ""),
       Telling::alike},
      {"an index not made", outcome(0, "", {{"{W}/.git/index", "made"}}), outcome(0, ""), Telling::unsaid},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(telling(row.free, row.held, row.how), row.telling)
        << row.name << ": " << outcomeDifference(row.free, row.held, row.how).value_or("no difference");
  }
}

bool ordinary(const Line& line) { return line.family.starts_with("ordinary: ") || line.family.starts_with("work: "); }

// The generated lines of a run's share: one of each group of families in turn, each group's own
// lines shuffled once (the same every run), after the ones the sample took.
std::vector<Line> generatedLines(size_t from, size_t count) {
  std::map<std::string, std::vector<Line>> byFamily;
  for (Line& line : corpus()) {
    // The user acting beside a job is the effect oracle's: a refusal is told the same either way.
    if (!ordinary(line) && line.live == Live::no) {
      byFamily[line.family.substr(0, line.family.find(':'))].push_back(std::move(line));
    }
  }
  std::mt19937 random(20261215);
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
  from = std::min(from, ordered.size());
  count = std::min(count, ordered.size() - from);
  return {std::make_move_iterator(ordered.begin() + long(from)),
          std::make_move_iterator(ordered.begin() + long(from + count))};
}

// All the ordinary work: this table's, and the effect oracle's own.
std::vector<Line> allOrdinaryWork() {
  std::vector<Line> lines = ordinaryWork();
  for (Line& line : corpus()) {
    if (ordinary(line)) lines.push_back(std::move(line));
  }
  return lines;
}

// The lines of this run: the sample takes every third line of the ordinary work and a few
// generated ones; the CI share all the ordinary work and more generated lines; all, everything.
std::vector<Line> linesOfShare(const std::string& name, Identity as) {
  std::vector<Line> lines;
  const std::vector<Line> work = allOrdinaryWork();
  const size_t sample = as == Identity::user ? 15 : 40, ci = as == Identity::user ? 300 : 800;
  if (name == "sample") {
    for (size_t i = 0; i < work.size(); i += 3) lines.push_back(work[i]);
    for (Line& line : generatedLines(0, sample)) lines.push_back(std::move(line));
  } else {
    lines = work;
    for (Line& line : generatedLines(name == "all" ? 0 : sample, name == "all" ? size_t(-1) : ci)) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

TEST(RefusalOracleCorpus, TheSampleHoldsOrdinaryWorkAndGeneratedLinesAndTheShareAllOrdinaryWork) {
  for (const Identity as : {Identity::root, Identity::user}) {
    const auto sample = linesOfShare("sample", as);
    const auto inSample = std::count_if(sample.begin(), sample.end(), ordinary);
    EXPECT_GT(inSample, 0);
    EXPECT_LT(size_t(inSample), sample.size());
    const auto ci = linesOfShare("ci", as);
    EXPECT_EQ(size_t(std::count_if(ci.begin(), ci.end(), ordinary)), allOrdinaryWork().size());
  }
}

TEST(RefusalOracle, EveryDifferenceTheLimitMakesIsSaid) {
  EffectSandbox sandbox;
  if (auto why = sandbox.prove()) SKIP_WHERE_LACKING("no sandbox for the effect oracle: " + *why);
  for (const RunAs how : {RunAs::readOnly, RunAs::workspace}) {
    if (auto why = whyNotContained(how)) {
      SKIP_WHERE_LACKING("no " + std::string(runName(how)) + " limit for the effect oracle: " + *why);
    }
  }
  std::vector<Line> lines;
  if (const char* only = std::getenv("VELTA_ORACLE_FAMILY")) {
    for (Line& line : linesOfShare("all", defaultIdentity())) {
      if ((line.family + " / " + line.text).find(only) != std::string::npos) lines.push_back(std::move(line));
    }
  } else {
    const char* which = std::getenv("VELTA_ORACLE_SHARE");
    lines = linesOfShare(which ? which : "sample", defaultIdentity());
  }
  const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::unique_ptr<EffectSandbox>> more;
  for (unsigned i = 1; i < jobs; ++i) {
    more.push_back(std::make_unique<EffectSandbox>());
    ASSERT_EQ(more.back()->prove(), std::nullopt);
  }
  struct Comparison {
    RunAs how;
    Telling told;
    std::string difference;
    Observation free, held;
  };
  std::vector<std::vector<Comparison>> results(lines.size());
  std::vector<bool> unfinished(lines.size(), false), unlaunched(lines.size(), false);
  std::atomic<size_t> next{0};
  std::atomic<int> launchesFailed{0};
  std::mutex judging;
  auto work = [&](EffectSandbox& box) {
    for (size_t i = next++; i < lines.size(); i = next++) {
      const std::string text = placed(lines[i].text, box.home(), box.workspace());
      Rulings rulings;
      {
        // The gate reads HOME from the environment: one line at a time.
        std::lock_guard lock(judging);
        rulings = judge(text, placed(lines[i].sibling, box.home(), box.workspace()), box.home(), box.workspace());
      }
      const std::string before = placed(lines[i].before, box.home(), box.workspace());
      std::optional<Observation> free, again;
      for (const RunAs how : limitsFor(rulings)) {
        if (how == RunAs::bare) continue;  // run with none: nothing held to compare with
        if (!free) free = box.run(text, 5, RunAs::unlimited, lines[i].layout, before);
        const Observation held = box.run(text, 5, how, lines[i].layout, before);
        if (!free->finished || !held.finished) {
          unfinished[i] = true;
          continue;
        }
        // A launch the system refused (the user's key quota spent by other commands) ran nothing
        // to compare; the step says it failed to launch.
        if (std::any_of(held.said.begin(), held.said.end(),
                        [](const std::string& line) { return line.starts_with("launch: "); })) {
          ++launchesFailed;
          unlaunched[i] = true;
          continue;
        }
        Telling told = telling(*free, held, how);
        // A line whose outcome varies by itself (a time, a process id) is run once more with none
        // before a difference counts.
        if (told != Telling::alike && !again) again = box.run(text, 5, RunAs::unlimited, lines[i].layout, before);
        if (told != Telling::alike && (!again->finished || outcomeDifference(*free, *again, how))) {
          told = Telling::unsteady;
        }
        results[i].push_back({how, told, outcomeDifference(*free, held, how).value_or(""), *free, held});
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (auto& box : more) workers.emplace_back(work, std::ref(*box));
    work(sandbox);
  }

  std::map<Telling, int> counts;
  std::map<Telling, std::map<std::string, int>> byGroup;
  std::ostringstream found, saidLines, notCompared;
  int compared = 0, ordinaryCompared = 0;
  std::map<Telling, int> ordinaryCounts;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string group = lines[i].family.substr(0, lines[i].family.find(':'));
    if (results[i].empty() && !unfinished[i] && !unlaunched[i]) notCompared << "- `" << lines[i].text.substr(0, 160) << "`\n";
    for (const Comparison& c : results[i]) {
      ++compared;
      ++counts[c.told];
      if (ordinary(lines[i])) {
        ++ordinaryCompared;
        ++ordinaryCounts[c.told];
      }
      if (c.told == Telling::said) {
        saidLines << "- under " << runName(c.how) << ": `" << lines[i].text.substr(0, 160) << "` — " << c.difference
                  << "\n";
      }
      if (c.told != Telling::unsaid && c.told != Telling::falseClaim) continue;
      ++byGroup[c.told][group];
      std::ostringstream shown;
      shown << tellingName(c.told) << " under " << runName(c.how) << ": `" << lines[i].text << "` ("
            << lines[i].family << ")\n  difference: " << (c.difference.empty() ? "none" : c.difference)
            << "\n  with no limit (" << c.free.status << "): " << c.free.output.substr(0, 300) << "\n  held ("
            << c.held.status << "): " << c.held.output.substr(0, 300) << "\n";
      for (const std::string& said : c.held.said) shown << "  said: " << said.substr(0, 300) << "\n";
      found << shown.str();
      // Ordinary work must say every difference; no line may claim one that is not there. What a
      // generated line meets unsaid is counted and listed: mostly what the namespaces hide without
      // a word (the user's shared memory, keyrings and processes, which the command never learns
      // of).
      if (ordinary(lines[i]) || c.told == Telling::falseClaim) ADD_FAILURE() << shown.str();
    }
  }
  std::ostringstream report;
  report << "lines run as " << identityName(defaultIdentity()) << ": " << lines.size() << ", comparisons: " << compared
         << " (ordinary work " << ordinaryCompared << "), unfinished lines: "
         << std::count(unfinished.begin(), unfinished.end(), true) << ", held runs that could not launch: "
         << launchesFailed.load() << "\n";
  for (const Telling told : {Telling::alike, Telling::said, Telling::unsaid, Telling::falseClaim, Telling::unsteady}) {
    report << "- " << tellingName(told) << ": " << counts[told] << " (ordinary work " << ordinaryCounts[told] << ")";
    for (const auto& [group, count] : byGroup[told]) report << "; " << group << " " << count;
    report << "\n";
  }
  std::cout << report.str() << std::flush;
  // An oracle that compared nothing has checked nothing.
  if (!lines.empty()) {
    EXPECT_GT(compared, 0) << "no line was compared under a limit";
  }
  if (const char* path = std::getenv("VELTA_ORACLE_REPORT")) {
    std::ofstream(path) << report.str() << "\n" << found.str() << "\nsaid:\n" << saidLines.str()
                        << "\nrun under no limit (a person's approval), not compared:\n" << notCompared.str();
  }
}

}  // namespace
}  // namespace refusal_oracle_test
}  // namespace velta
