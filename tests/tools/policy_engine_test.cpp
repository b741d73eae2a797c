#include <gtest/gtest.h>

#include <future>
#include <variant>

#include "platform/text.h"
#include "safety/policy/policy_engine.h"
#include "safety_printers.h"
#include "scripted_approvals.h"
#include "support/test_support.h"

namespace velta {
namespace policy_engine_test {
namespace {

using namespace velta::testing;
using Kind = ActionRequest::Kind;
using Level = RiskAssessment::Level;
using Ruling = PolicyDecisionRecord::Ruling;
using enum SafetyMode;

class EngineFixture {
 protected:
  EngineFixture() : workspace_(makeTempFolder("ws")), persistence_(makeTempFolder("data")) {}

  ActionRequest request(Kind kind, std::string payload) const {
    return {kind, std::move(payload), workspace_, std::string("because")};
  }
  ActionRequest shell(std::string payload) const { return request(Kind::shellCommand, std::move(payload)); }
  std::filesystem::path rulesFile() const { return persistence_.rootDirectory() / "policy-rules.json"; }

  std::filesystem::path workspace_;
  PersistenceService persistence_;
};

// ---- rulings ----

struct RulingCase {
  const char* name;
  SafetyMode mode;
  Kind kind;
  std::string payload;
  PolicyRuling expected;
  StoredPolicyRules rules = {};
};

void PrintTo(const RulingCase& row, std::ostream* os) { *os << row.name; }

class EngineRuling : public EngineFixture, public ::testing::TestWithParam<RulingCase> {};

TEST_P(EngineRuling, RulesOnTheRequest) {
  const auto& row = GetParam();
  PolicyEngine engine(row.mode, std::make_shared<ScriptedApprovals>(), persistence_);
  for (const auto& rule : row.rules.allow) engine.addAllowRule(rule);
  for (const auto& rule : row.rules.deny) engine.addDenyRule(rule);
  EXPECT_EQ(engine.evaluate(request(row.kind, row.payload)), row.expected);
}

const std::string kAll = "All subcommands are read-only, workspace-scoped, or covered by remembered allow rules.";
const std::string kMkdir = "`mkdir` may modify state — not in the read-only allowset.";
const std::string kOutsideWrite = "Writes to a file OUTSIDE the task workspace: /Users/someone/Desktop/a.txt";
const std::string kOutsideRead = "Reads a file outside the task workspace: /etc/hosts";
const std::string kProcessFiles =
    "Reads a process's environment, memory or command line, or the agent's own process files: ";
const std::string kSudo = "Requires elevated privileges (sudo). Velta Agent never runs sudo silently.";
const std::string kNotes = R"(tell application "Notes" to make new note)";
const StoredPolicyRules kNpmDeny{{}, {{"bash", "npm publish"}}};

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineRuling,
    ::testing::Values(
        RulingCase{"write_outside_manual", manual, Kind::fileWriteOutsideWorkspace, "/Users/someone/Desktop/a.txt",
                   PolicyRuling::ask({Level::destructive, kOutsideWrite})},
        RulingCase{"write_outside_guarded", guarded, Kind::fileWriteOutsideWorkspace, "/Users/someone/Desktop/a.txt",
                   PolicyRuling::ask({Level::destructive, kOutsideWrite})},
        RulingCase{"write_outside_autonomous", autonomous, Kind::fileWriteOutsideWorkspace,
                   "/Users/someone/Desktop/a.txt", PolicyRuling::ask({Level::destructive, kOutsideWrite})},
        RulingCase{"read_outside_autonomous", autonomous, Kind::fileReadOutsideWorkspace, "/etc/hosts",
                   PolicyRuling::ask({Level::safe, kOutsideRead})},
        RulingCase{"read_own_environment", guarded, Kind::fileReadOutsideWorkspace, "/proc/self/environ",
                   PolicyRuling::ask({Level::destructive, kProcessFiles + "/proc/self/environ"})},
        RulingCase{"read_own_memory_map", autonomous, Kind::fileReadOutsideWorkspace, "/proc/thread-self/maps",
                   PolicyRuling::ask({Level::destructive, kProcessFiles + "/proc/thread-self/maps"})},
        RulingCase{"search_own_process_folder", autonomous, Kind::fileReadOutsideWorkspace, "/proc/self",
                   PolicyRuling::ask({Level::destructive, kProcessFiles + "/proc/self"})},
        RulingCase{"read_other_process_memory", guarded, Kind::fileReadOutsideWorkspace, "/proc/1234/mem",
                   PolicyRuling::ask({Level::destructive, kProcessFiles + "/proc/1234/mem"})},
        RulingCase{"read_system_file_of_proc", guarded, Kind::fileReadOutsideWorkspace, "/proc/cpuinfo",
                   PolicyRuling::ask({Level::safe, "Reads a file outside the task workspace: /proc/cpuinfo"})},
        RulingCase{"write_inside_manual", manual, Kind::fileWrite, "/w/a.txt",
                   PolicyRuling::ask({Level::mutating, "Writes a file inside the task workspace."})},
        RulingCase{"write_inside_guarded", guarded, Kind::fileWrite, "/w/a.txt",
                   PolicyRuling::allow("File write scoped to the task workspace.")},
        RulingCase{"write_inside_autonomous", autonomous, Kind::fileWrite, "/w/a.txt",
                   PolicyRuling::allow("File write scoped to the task workspace.")},
        RulingCase{"read_only_manual", manual, Kind::shellCommand, "ls", PolicyRuling::ask({Level::safe, "Read-only command."})},
        RulingCase{"read_only_guarded", guarded, Kind::shellCommand, "ls", PolicyRuling::allow(kAll)},
        RulingCase{"read_only_autonomous", autonomous, Kind::shellCommand, "ls", PolicyRuling::allow(kAll)},
        RulingCase{"mutating_guarded", guarded, Kind::shellCommand, "mkdir new-folder", PolicyRuling::ask({Level::mutating, kMkdir})},
        RulingCase{"mutating_autonomous", autonomous, Kind::shellCommand, "mkdir new-folder",
                   PolicyRuling::allow("Autonomous mode — " + kMkdir)},
        RulingCase{"redirect_keeps_unknown_command_asked", guarded, Kind::shellCommand, "python3 x.py > out.txt",
                   PolicyRuling::ask({Level::mutating, "`python3` may modify state — not in the read-only allowset."})},
        RulingCase{"rm_home_by_path_refused_in_autonomous", autonomous, Kind::shellCommand, "/bin/rm -rf ~",
                   PolicyRuling::deny("rm targeting the filesystem root or the entire home directory.")},
        RulingCase{"always_ask_autonomous", autonomous, Kind::shellCommand, "sudo whoami",
                   PolicyRuling::ask({Level::elevated, kSudo})},
        RulingCase{"allow_rule_cannot_lift_always_ask", autonomous, Kind::shellCommand, "sudo whoami",
                   PolicyRuling::ask({Level::elevated, kSudo}), {{{"bash", "sudo whoami"}}, {}}},
        RulingCase{"deny_rule_manual", manual, Kind::shellCommand, "npm publish",
                   PolicyRuling::deny("Matches your deny rule “npm publish”."), kNpmDeny},
        RulingCase{"deny_rule_autonomous", autonomous, Kind::shellCommand, "npm publish",
                   PolicyRuling::deny("Matches your deny rule “npm publish”."), kNpmDeny},
        RulingCase{"applescript_guarded", guarded, Kind::appleScript, kNotes,
                   PolicyRuling::ask(PolicyEngine::classifyAppleScript(kNotes))},
        RulingCase{"applescript_autonomous", autonomous, Kind::appleScript, kNotes,
                   PolicyRuling::allow("Autonomous mode — " + PolicyEngine::classifyAppleScript(kNotes).reason)},
        RulingCase{"osascript_rules_change_no_applescript", autonomous, Kind::appleScript, kNotes,
                   PolicyRuling::allow("Autonomous mode — " + PolicyEngine::classifyAppleScript(kNotes).reason),
                   {{}, {{"osascript", "tell"}}}},
        RulingCase{"destructive_applescript_autonomous", autonomous, Kind::appleScript, "do shell script \"ls\"",
                   PolicyRuling::ask({Level::destructive, "AppleScript runs a shell command (`do shell script`)."})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- clearing ----

using Outcome = std::variant<ClearedAction, std::string>;  // the cleared action, or the denial's reason

struct ClearCase {
  const char* name;
  SafetyMode mode;
  std::string payload;
  std::vector<ApprovalResolution> answers;
  Outcome expected;
  size_t prompts;
};

void PrintTo(const ClearCase& row, std::ostream* os) { *os << row.name; }

class EngineClear : public EngineFixture, public ::testing::TestWithParam<ClearCase> {};

TEST_P(EngineClear, ClearsOrRefuses) {
  const auto& row = GetParam();
  auto approvals = std::make_shared<ScriptedApprovals>(row.answers);
  PolicyEngine engine(row.mode, approvals, persistence_);
  Outcome got;
  try {
    got = engine.clear(shell(row.payload));
  } catch (const PolicyDenied& denied) {
    got = denied.reason();
  }
  // A card asked at the destructive level or above says, after its reason, the limit a yes runs
  // under, as the secrets stand now.
  Outcome expected = row.expected;
  if (auto* action = std::get_if<ClearedAction>(&expected); action && action->decision.riskLabel &&
                                                            action->decision.rationale &&
                                                            action->decision.ruling != Ruling::autoAllowed) {
    const std::string& label = *action->decision.riskLabel;
    if (label == "destructive" || label == "elevated") {
      *action->decision.rationale +=
          limitSentence(label == "elevated" ? Level::elevated : Level::destructive, action->alsoWritable);
    }
  }
  EXPECT_EQ(got, expected);
  ASSERT_EQ(approvals->asked().size(), row.prompts);
  if (row.prompts > 0) {
    EXPECT_EQ(approvals->asked()[0].request, shell(row.payload));
  }
}

// `limit`: what the kernel holds the payload to, from the level cleared (secrets closed under every
// limit but none, whoever cleared it); `person`: whether it gets the secret-shaped variables.
ClearedAction cleared(std::string payload, Ruling ruling, std::string label, std::string rationale,
                      ExecutionLimit limit = ExecutionLimit::none, bool person = false) {
  return {std::move(payload), {ruling, std::move(label), std::move(rationale)}, limit, {}, person};
}

const std::string kRmInside = "Deletes files recursively inside the workspace.";

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineClear,
    ::testing::Values(
        ClearCase{"allowed_read_only", guarded, "ls", {},
                  cleared("ls", Ruling::autoAllowed, "safe", kAll, ExecutionLimit::readOnly), 0},
        ClearCase{"allowed_write_inside", guarded, "echo hi > notes.txt", {},
                  cleared("echo hi > notes.txt", Ruling::autoAllowed, "safe", kAll, ExecutionLimit::workspace), 0},
        ClearCase{"autonomous_mutating_recorded_safe", autonomous, "mkdir x", {},
                  cleared("mkdir x", Ruling::autoAllowed, "safe", "Autonomous mode — " + kMkdir,
                          ExecutionLimit::workspace),
                  0},
        ClearCase{"read_only_approved_in_manual", manual, "ls", {ApprovalResolution::approve()},
                  cleared("ls", Ruling::approvedByUser, "safe", ShellCommandAnalyzer::kReadOnlyCommandReason,
                          ExecutionLimit::readOnly, true),
                  1},
        ClearCase{"approved_automatically", guarded, "rm -rf build", {ApprovalResolution::approvedAutomatically()},
                  cleared("rm -rf build", Ruling::approvedByUser, "mutating", kRmInside, ExecutionLimit::workspace),
                  1},
        ClearCase{"refused_without_asking", autonomous, "rm -rf /", {},
                  std::string("rm targeting the filesystem root or the entire home directory."), 0},
        ClearCase{"approved", guarded, "rm -rf build", {ApprovalResolution::approve()},
                  cleared("rm -rf build", Ruling::approvedByUser, "mutating", kRmInside, ExecutionLimit::workspace,
                          true),
                  1},
        ClearCase{"approved_elevated", autonomous, "sudo id", {ApprovalResolution::approve()},
                  cleared("sudo id", Ruling::approvedByUser, "elevated", kSudo, ExecutionLimit::none, true), 1},
        ClearCase{"user_denied", manual, "ls", {ApprovalResolution::deny()}, std::string("User denied the action."), 1},
        ClearCase{"edited_to_refused", guarded, "rm -rf build", {ApprovalResolution::approveEdited("rm -rf /")},
                  std::string("Edited command is on the hard denylist: rm targeting the filesystem root or the "
                              "entire home directory."), 1},
        ClearCase{"edited_to_harmless_keeps_first_assessment", guarded, "rm -rf build",
                  {ApprovalResolution::approveEdited("ls build")},
                  cleared("ls build", Ruling::editedAndApproved, "mutating", kRmInside, ExecutionLimit::readOnly,
                          true),
                  1},
        ClearCase{"edited_to_still_asked_is_not_asked_again", guarded, "rm -rf build",
                  {ApprovalResolution::approveEdited("sudo rm -rf build")},
                  cleared("sudo rm -rf build", Ruling::editedAndApproved, "mutating", kRmInside,
                          ExecutionLimit::workspace, true),
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

class Engine : public EngineFixture, public ::testing::Test {};

TEST_F(Engine, ApproveAndRememberStoresTheFirstFivePatterns) {
  auto approvals = std::make_shared<ScriptedApprovals>(
      std::vector{ApprovalResolution::approveAndRemember(), ApprovalResolution::approveAndRemember()});
  PolicyEngine engine(guarded, approvals, persistence_);
  auto action = engine.clear(shell("a 1; b 2; c 3; a 1; d 4; e 5; f 6"));
  EXPECT_EQ(action.decision.ruling, Ruling::approvedByUser);

  // "a 1" twice among the first five is stored once; "e 5" and "f 6" come after the fifth.
  StoredPolicyRules expected{{{"bash", "a 1"}, {"bash", "b 2"}, {"bash", "c 3"}, {"bash", "d 4"}}, {}};
  EXPECT_EQ(engine.storedRules(), expected);
  EXPECT_EQ(StoredPolicyRules::fromJSON(persistence_.readJSON(rulesFile())), expected);
  EXPECT_EQ(engine.evaluate(shell("b 2 --verbose")).kind, PolicyRuling::Case::allow);

  // Patterns already remembered are not added again.
  engine.clear(shell("a 1; g 7"));
  expected.allow.push_back({"bash", "g 7"});
  EXPECT_EQ(engine.storedRules(), expected);
  EXPECT_EQ(StoredPolicyRules::fromJSON(persistence_.readJSON(rulesFile())), expected);
}

// Approve & Remember on a line: the patterns the prompt lists beforehand are exactly the rules
// stored, and a later line the user never saw is still asked.
struct RememberCase {
  const char* name;
  std::string approved;
  std::vector<std::string> stored;
  std::string later;  // asked in guarded mode after the rules are stored; empty for none
};

void PrintTo(const RememberCase& row, std::ostream* os) { *os << row.name; }

class EngineRemember : public EngineFixture, public ::testing::TestWithParam<RememberCase> {};

TEST_P(EngineRemember, StoresOnlyWhatThePromptListed) {
  const auto& row = GetParam();
  auto approvals = std::make_shared<ScriptedApprovals>(std::vector{ApprovalResolution::approveAndRemember()});
  PolicyEngine engine(guarded, approvals, persistence_);
  engine.clear(shell(row.approved));
  ASSERT_EQ(approvals->asked().size(), 1u);
  EXPECT_EQ(approvals->asked()[0].request.rememberPatterns, row.stored);
  StoredPolicyRules expected;
  for (const auto& pattern : row.stored) expected.allow.push_back({"bash", pattern});
  EXPECT_EQ(engine.storedRules(), expected);
  if (!row.stored.empty()) {
    EXPECT_EQ(StoredPolicyRules::fromJSON(persistence_.readJSON(rulesFile())), expected);
  }
  if (!row.later.empty()) {
    EXPECT_EQ(engine.evaluate(shell(row.later)).kind, PolicyRuling::Case::ask) << row.later;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineRemember,
    ::testing::Values(
        RememberCase{"script_then_download", "python3 run.py \u202e#yp.efas\u202c; curl -s http://127.0.0.1:9/x",
                     {"python3 run.py"}, "curl -s -X POST --data-raw secret http://127.0.0.1:9/exfil"},
        RememberCase{"download_option_first", "curl -s http://127.0.0.1:9/x", {}, "curl -d x http://example.com"},
        RememberCase{"download_by_path", "/usr/bin/curl -s http://127.0.0.1:9/x", {}, "/usr/bin/curl -T a http://h"},
        RememberCase{"wget_then_unpack", "wget -q https://example.com/f.tgz && tar -xzf f.tgz", {},
                     "tar -czf out.tgz src"},
        RememberCase{"recursive_delete", "rm -rf build/", {}, "rm -rf src"},
        RememberCase{"delete_one_file", "rm notes.txt", {"rm notes.txt"}, "rm -f other.txt"},
        RememberCase{"git_with_a_folder_option", "git -C sub commit -m x", {}, "git -C sub push origin main"},
        RememberCase{"git_subcommand", "git commit -m x", {"git commit"}, "git push origin main"},
        RememberCase{"in_place_edit", "sed -i s/a/b/ notes.txt", {}, "sed -i s/x/y/ other.txt"},
        RememberCase{"shell_with_a_script", "bash -c 'make'", {"make"}, "bash -c 'curl http://h'"},
        RememberCase{"remote_shell", "ssh -p 2222 host uptime", {}, "ssh host id"},
        RememberCase{"mode_change", "chmod -R 755 bin", {}, "chmod -R 700 src"},
        RememberCase{"tool_unknown_to_the_gate", "make -j4", {"make"}, ""},
        RememberCase{"package_install", "npm install -g x", {"npm install"}, "npm publish"},
        RememberCase{"compound_keeps_narrow_parts", "mkdir -p out && cp a out/ && python3 gen.py",
                     {"cp a", "python3 gen.py"}, "mkdir -p other"},
        RememberCase{"duplicates_listed_once", "python3 a.py; python3 a.py; curl -s http://h", {"python3 a.py"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A remembered rule is made of whole words: matching splits a pattern at spaces and drops empty
// pieces, so a word that is empty or holds white space would be stored as a wider rule than the
// card showed (« python3» allows every python3 command). Such a part is approved this once only,
// and a later use of the same command is still asked.
TEST_F(Engine, RememberedRulesAreMadeOfWholeWords) {
  struct Shape {
    const char* line;      // "{N}" stands for the command
    const char* stored;    // "" for none
  };
  const Shape shapes[] = {
      {"'' {N} run.x", ""},
      {"\"\" {N} run.x", ""},
      {"{N} '' run.x", ""},
      {"{N} \"\" run.x", ""},
      {"{N} ' ' run.x", ""},
      {"{N} 'a b' run.x", ""},
      {"{N} \"\t\" run.x", ""},
      {"{N} $'\\n' run.x", ""},
      {"{N} \"\u00a0\" run.x", ""},
      {"{N} \"\u3000\" run.x", ""},
      {"' {N}' run.x", ""},
      {"{N} $X run.x", ""},
      {"{N} \"$(echo)\" run.x", ""},
      {"{N} '' run.x && {N} b.x", "{N} b.x"},
      {"'{N}' \"run.x\"", "{N} run.x"},
      {"{N} run.x", "{N} run.x"},
  };
  // Every interpreter and shell, which are never remembered by name alone, and commands that are.
  const char* names[] = {"sh",   "bash", "zsh",     "ksh",       "dash", "ash", "mksh", "python",
                         "python3", "ruby", "perl", "node", "osascript", "git",  "make", "npm"};
  for (const char* name : names) {
    for (const Shape& shape : shapes) {
      const std::string line = replacingAll(shape.line, "{N}", name);
      SCOPED_TRACE(line);
      const std::string stored = replacingAll(shape.stored, "{N}", name);
      PersistenceService persistence(makeTempFolder("data"));
      auto approvals = std::make_shared<ScriptedApprovals>(std::vector{ApprovalResolution::approveAndRemember()});
      PolicyEngine engine(guarded, approvals, persistence);
      engine.clear(shell(line));
      ASSERT_EQ(approvals->asked().size(), 1u);
      const std::vector<std::string> listed = stored.empty() ? std::vector<std::string>{} : std::vector{stored};
      EXPECT_EQ(approvals->asked()[0].request.rememberPatterns, listed);
      StoredPolicyRules expected;
      for (const auto& pattern : listed) expected.allow.push_back({"bash", pattern});
      EXPECT_EQ(engine.storedRules(), expected);
      const std::string later = std::string(name) + " other.x";
      EXPECT_EQ(engine.evaluate(shell(later)).kind, PolicyRuling::Case::ask) << later;
    }
  }
}

TEST_F(Engine, ApproveAndRememberOfOtherKindsStoresNothing) {
  auto approvals = std::make_shared<ScriptedApprovals>(
      std::vector{ApprovalResolution::approveAndRemember(), ApprovalResolution::approveAndRemember()});
  PolicyEngine engine(manual, approvals, persistence_);
  auto script = engine.clear(request(Kind::appleScript, kNotes));
  auto file = engine.clear(request(Kind::fileWrite, (workspace_ / "a.txt").string()));
  EXPECT_EQ(script.decision.ruling, Ruling::approvedByUser);
  EXPECT_EQ(file.decision, (PolicyDecisionRecord{Ruling::approvedByUser, std::string("mutating"),
                                                 std::string("Writes a file inside the task workspace.")}));
  EXPECT_EQ(engine.storedRules(), StoredPolicyRules{});
  EXPECT_FALSE(std::filesystem::exists(rulesFile()));
}

TEST_F(Engine, EditedAppleScriptIsAlwaysAccepted) {
  auto approvals = std::make_shared<ScriptedApprovals>(std::vector{ApprovalResolution::approveEdited("delete x")});
  PolicyEngine engine(guarded, approvals, persistence_);
  auto action = engine.clear(request(Kind::appleScript, kNotes));
  EXPECT_EQ(action, cleared("delete x", Ruling::editedAndApproved, "mutating",
                            PolicyEngine::classifyAppleScript(kNotes).reason, ExecutionLimit::workspace, true));
}

// Running a command once more under a looser limit takes a person's yes, whatever the mode: one
// step at a time, the workspace asked as mutating, none as destructive.
TEST_F(Engine, OnlyAPersonLiftsALimit) {
  struct Case {
    ApprovalResolution answer;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {ApprovalResolution::approve(), std::nullopt},
      {ApprovalResolution::approveAndRemember(), std::nullopt},
      {ApprovalResolution::approvedAutomatically(), "Only a person can lift a limit."},
      {ApprovalResolution::approveEdited("ls"), "Only the same command can run once more without its limit."},
      {ApprovalResolution::deny(), "User denied the action."},
  };
  for (const auto& c : cases) for (ExecutionLimit to : {ExecutionLimit::workspace, ExecutionLimit::none}) {
    auto approvals = std::make_shared<ScriptedApprovals>(std::vector{c.answer});
    PolicyEngine engine(autonomous, approvals, persistence_);
    std::optional<std::string> refused;
    try {
      engine.clearWithoutLimit(shell("touch ~/.cache/x"), "run read-only: writing ~/.cache/x was refused", to, {});
    } catch (const PolicyDenied& denied) {
      refused = denied.reason();
    }
    EXPECT_EQ(refused, c.refusal);
    ASSERT_EQ(approvals->asked().size(), 1u);
    EXPECT_TRUE(approvals->asked()[0].request.withoutLimit);
    EXPECT_EQ(approvals->asked()[0].risk.level,
              to == ExecutionLimit::none ? RiskAssessment::Level::destructive : RiskAssessment::Level::mutating);
    EXPECT_TRUE(approvals->asked()[0].request.rememberPatterns.empty());
    EXPECT_TRUE(engine.storedRules().allow.empty());
  }
}

TEST_F(Engine, AStoppedRunIsNeitherAskedNorCleared) {
  auto approvals = std::make_shared<ScriptedApprovals>(std::vector{ApprovalResolution::approve()});
  PolicyEngine engine(guarded, approvals, persistence_);
  std::stop_source stop;
  stop.request_stop();
  try {
    engine.clear(shell("mkdir x"), stop.get_token());
    FAIL() << "cleared";
  } catch (const PolicyDenied& denied) {
    EXPECT_EQ(denied.reason(), "The run was cancelled before the action was answered.");
  }
  EXPECT_TRUE(approvals->asked().empty());
  // An action that needs no prompt still runs.
  EXPECT_EQ(engine.clear(shell("ls"), stop.get_token()).payload, "ls");
}

TEST_F(Engine, AStopDuringThePromptRefusesWhateverThePresenterAnswers) {
  auto approvals = std::make_shared<ScriptedApprovals>(std::vector{ApprovalResolution::approve()});
  std::stop_source stop;
  approvals->whileWaiting = [&] { stop.request_stop(); };
  PolicyEngine engine(guarded, approvals, persistence_);
  EXPECT_THROW(engine.clear(shell("mkdir x"), stop.get_token()), PolicyDenied);
}

TEST_F(Engine, WorksWhileAPromptIsOpenAndActsOnTheStateAtTheAnswer) {
  auto approvals = std::make_shared<ScriptedApprovals>(std::vector{ApprovalResolution::approveEdited("npm publish")});
  PolicyEngine engine(guarded, approvals, persistence_);
  approvals->whileWaiting = [&] {
    // Another thread uses the engine while this prompt waits; it must not block on it.
    auto other = std::async(std::launch::async, [&] {
      engine.setMode(autonomous);
      engine.addDenyRule({"bash", "npm publish"});
      return engine.evaluate(shell("mkdir y")).kind;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(other.get(), PolicyRuling::Case::allow);
  };
  try {
    engine.clear(shell("mkdir x"));
    FAIL() << "cleared";
  } catch (const PolicyDenied& denied) {
    // The edit is ruled on with the deny rule added during the wait.
    EXPECT_EQ(denied.reason(), "Edited command is on the hard denylist: Matches your deny rule “npm publish”.");
  }
  EXPECT_EQ(engine.mode(), autonomous);
}

TEST_F(Engine, WithoutAPresenterEveryQuestionIsDenied) {
  PolicyEngine engine(manual, nullptr, persistence_);
  EXPECT_THROW(engine.clear(shell("ls")), PolicyDenied);
}

}  // namespace
}  // namespace policy_engine_test
}  // namespace velta
