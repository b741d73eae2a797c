// The workspace's .velta holds the audit log, the transcript and the run state: a command or file
// tool that writes, truncates, moves or deletes anything there is asked as destructive in every
// mode (so --yes refuses it), however it reaches it; reading there stays free.
#include <gtest/gtest.h>

#include <array>

#include "analysis_rows.h"
#include "safety/places/own_records.h"
#include "safety/policy/policy_decision.h"
#include "tool_harness.h"

namespace velta {
namespace own_records_test {
namespace {

using namespace velta::testing;
namespace fs = std::filesystem;

// The order matters: the rulings a row expects are matched to these modes by index.
constexpr std::array kModes{SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous};

// The records a run leaves, and a link «log» in the workspace that leads to the audit log.
void keepRecords(const fs::path& workspace) {
  // This also creates .velta itself, which the writes below need.
  fs::create_directories(workspace / ".velta/outputs");
  writeFile(workspace / ".velta/audit.jsonl", "{\"id\":\"1\"}\n");
  // Other tests compare this text byte for byte, to show that a denied change left it alone and
  // that reading returns it, so a change here must be made there too.
  writeFile(workspace / ".velta/transcript.json", "{\"steps\":[]}\n");
  writeFile(workspace / ".velta/outputs/run-1-bash.txt", "saved\n");
  writeFile(workspace / "notes.txt", "notes\n");
  // The target is relative, so it is resolved from the folder holding the link and stays right
  // wherever the temporary workspace lies.
  fs::create_symlink(".velta/audit.jsonl", workspace / "log");
}

// Rows are built before any workspace exists, so they write {W} where its path belongs and each
// test fills it in with its own folder. Text without the mark comes back unchanged.
std::string fillWorkspace(std::string text, const fs::path& workspace) {
  for (size_t at = text.find("{W}"); at != std::string::npos; at = text.find("{W}", at)) {
    text.replace(at, 3, workspace.string());
  }
  return text;
}

using Rulings = std::array<PolicyRuling, 3>;

// The mode makes no difference to a change of the records: even autonomous mode asks. The place
// may still contain {W}; it becomes part of the reason here and is filled in by the test.
Rulings changesRecords(const std::string& place) {
  PolicyRuling asked = PolicyRuling::ask({Level::destructive, OwnRecords::reason(place)});
  return {asked, asked, asked};
}

// Manual mode asks even about a command rated safe; the other two modes allow it, with one shared
// reason.
Rulings readOnly() {
  const std::string all = ShellCommandAnalyzer::kAllRunnableReason;
  return {PolicyRuling::ask({Level::safe, ShellCommandAnalyzer::kReadOnlyCommandReason}), PolicyRuling::allow(all),
          PolicyRuling::allow(all)};
}

// Manual and guarded mode ask with the bare reason, while autonomous mode allows and puts its own
// words before that reason.
Rulings mutating(const std::string& reason) {
  PolicyRuling asked = PolicyRuling::ask({Level::mutating, reason});
  return {asked, asked, PolicyRuling::allow("Autonomous mode — " + reason)};
}

struct RecordsCase {
  const char* name;
  std::string command;
  // One ruling for each mode, in the order of kModes.
  Rulings expected;
};

void PrintTo(const RecordsCase& row, std::ostream* os) { *os << row.name; }

class CommandsOnRecords : public ::testing::TestWithParam<RecordsCase> {};

// The line is only judged by decidePolicy, and the test never runs it, so rows may name the whole
// workspace for deletion. The records have to be on disk first: the row that writes to "log"
// expects the path of the audit log, which only the link itself can tell.
TEST_P(CommandsOnRecords, AreAskedWhenTheyChangeThem) {
  const auto& row = GetParam();
  fs::path workspace = makeTempFolder("records");
  keepRecords(workspace);
  for (size_t i = 0; i < kModes.size(); ++i) {
    ActionRequest request{ActionRequest::Kind::shellCommand, fillWorkspace(row.command, workspace), workspace,
                          std::nullopt};
    PolicyRuling expected = row.expected[i];
    // A ruling carries a reason of its own and another inside its risk. Both may hold {W}, and the
    // comparison covers the whole ruling.
    expected.reason = fillWorkspace(expected.reason, workspace);
    expected.risk.reason = fillWorkspace(expected.risk.reason, workspace);
    EXPECT_EQ(decidePolicy(request, kModes[i], {}), expected) << enumName(kModes[i]) << ": " << row.command;
  }
}

// The expected place is where the records are hit, which may differ from the word typed: "rm -rf
// {W}" is asked about {W}/.velta, and "rm -f audit.jsonl" after "cd .velta" about the file in that
// folder. A glob is named unexpanded. With find the name pattern decides: '*.jsonl' can match the
// audit log, while '*.o' cannot and stays an ordinary mutating command. Moving a record away
// changes the records, copying one out does not. The redirection to notes.txt expects the same
// rulings as plain reading.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandsOnRecords,
    ::testing::Values(
        RecordsCase{"truncate_by_redirection", "echo -n > .velta/audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"append_by_redirection", "echo '{}' >> .velta/audit.jsonl",
                    changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"truncate", "truncate -s 0 .velta/audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"edit_in_place", "sed -i 1d .velta/audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"tee", "echo '{}' | tee .velta/transcript.json", changesRecords("{W}/.velta/transcript.json")},
        RecordsCase{"dd", "dd if=/dev/null of=.velta/audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"copy_over", "cp notes.txt .velta/audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"move_away", "mv .velta/transcript.json old.json", changesRecords("{W}/.velta/transcript.json")},
        RecordsCase{"delete_a_file", "rm .velta/audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"delete_the_folder", "rm -rf .velta", changesRecords("{W}/.velta")},
        RecordsCase{"delete_by_glob", "rm -rf .v*", changesRecords("{W}/.v*")},
        RecordsCase{"delete_after_cd", "cd .velta && rm -f audit.jsonl", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"delete_the_workspace", "rm -rf {W}", changesRecords("{W}/.velta")},
        RecordsCase{"find_delete_inside", "find .velta -type f -delete", changesRecords("{W}/.velta")},
        RecordsCase{"find_delete_by_matching_name", "find . -name '*.jsonl' -delete", changesRecords("{W}/.velta")},
        RecordsCase{"through_a_link", "echo '{}' > log", changesRecords("{W}/.velta/audit.jsonl")},
        RecordsCase{"subshells_closed_apart", "( (rm -rf .velta) )", changesRecords("{W}/.velta")},
        // Reading, and changes elsewhere, keep their verdicts.
        RecordsCase{"read", "cat .velta/audit.jsonl; ls .velta; grep id log", readOnly()},
        RecordsCase{"copy_out", "cp .velta/audit.jsonl backup.jsonl",
                    mutating("Moves/copies files inside the workspace.")},
        RecordsCase{"find_delete_other_names", "find . -name '*.o' -delete", mutating("find -delete removes files.")},
        RecordsCase{"write_beside", "echo x > notes.txt", readOnly()}),
    [](const auto& info) { return std::string(info.param.name); });

// Taking the modes or the owner of the workspace folder, of any folder above .velta or of .velta
// itself leaves the program no way to its records: every spelling of such a change is asked as a
// change of the records, in every mode. The same change of an ordinary file or subfolder keeps
// its verdict.
TEST(ModeChangesOnRecords, AreAskedForEveryFolderHoldingThem) {
  fs::path workspace = makeTempFolder("records");
  keepRecords(workspace);
  // The spellings "sub/.." and "cd sub && .." need this folder to exist.
  fs::create_directories(workspace / "sub");
  const std::string w = workspace.string(), above = workspace.parent_path().string();
  const std::string name = workspace.filename().string();
  // The @ stands for the place and occurs once in each entry. The entries cover octal and symbolic
  // modes, modes taken from another file, owner, group and access lists, with and without
  // recursion, so that no single spelling slips past the rule.
  const std::vector<std::string> changes{
      "chmod 000 @",      "chmod -R 000 @",        "chmod u-x @",         "chmod -R u-x @",
      "chmod -x @",       "chmod --reference=notes.txt @", "chown nobody @",      "chown -R nobody:nogroup @",
      "chgrp nogroup @",  "chgrp -R nogroup @",    "setfacl -m u::- @",   "setfacl -R -m u::0 @",
      "setfacl -b @",     "setfacl --set u::0,g::0,o::0 @",
  };
  struct Place {
    std::string from;  // what runs first, on the same line
    std::string word;
    bool above;        // a folder above the workspace, which other rules may ask about first
  };
  // Many words for a few folders: relative, absolute, through $PWD, with a trailing slash, or by
  // climbing out and back in. A rule that compared only the text of the word would miss most of
  // them.
  const std::vector<Place> places{
      {"", ".", false},          {"", "./", false},             {"", "\"$PWD\"", false},
      {"", "$PWD/", false},      {"", w, false},                {"", w + "/", false},
      {"", "sub/..", false},     {"cd sub && ", "..", false},   {"cd sub && ", "../", false},
      {"", "../" + name, false}, {"", ".velta", false},         {"", w + "/.velta", false},
      {"cd sub && ", "../.velta", false},
      {"", "..", true},          {"", above, true},             {"cd sub && ", "../..", true},
  };
  // The last entry is the same "." that stands for the workspace above, but after "cd sub" it
  // means the subfolder, so the verdict has to follow the cd.
  const std::vector<Place> ordinary{
      {"", "notes.txt", false}, {"", "sub", false}, {"", "./sub/", false}, {"cd sub && ", ".", false}};
  // The change is taken by value because it is edited. It must contain an @, since replace()
  // throws when find() found none.
  auto lineOf = [](std::string change, const Place& place) {
    change.replace(change.find('@'), 1, place.word);
    return place.from + change;
  };
  // Fourteen changes, sixteen places and three modes make 672 rulings, so each message carries the
  // mode and the whole line to show which one failed.
  for (const std::string& change : changes) {
    for (const Place& place : places) {
      const std::string line = lineOf(change, place);
      for (SafetyMode mode : kModes) {
        ActionRequest request{ActionRequest::Kind::shellCommand, line, workspace, std::nullopt};
        const PolicyRuling ruling = decidePolicy(request, mode, {});
        EXPECT_EQ(ruling.kind, PolicyRuling::Case::ask) << enumName(mode) << ": " << line;
        EXPECT_EQ(ruling.risk.level, Level::destructive) << enumName(mode) << ": " << line;
        if (!place.above) {
          EXPECT_TRUE(ruling.risk.reason.starts_with("Changes the agent's own records"))
              << enumName(mode) << ": " << line << " — " << ruling.risk.reason;
        }
      }
    }
    // Autonomous mode is the telling one: there an ordinary mutating command is allowed and a
    // change of the records is still asked. The other two modes would ask in both cases.
    for (const Place& place : ordinary) {
      const std::string line = lineOf(change, place);
      ActionRequest request{ActionRequest::Kind::shellCommand, line, workspace, std::nullopt};
      EXPECT_EQ(decidePolicy(request, SafetyMode::autonomous, {}).kind, PolicyRuling::Case::allow) << line;
    }
  }
}

struct ToolRecordsCase {
  const char* name;
  const char* tool;
  Json arguments;
  std::string place;  // what the user is asked about
};

void PrintTo(const ToolRecordsCase& row, std::ostream* os) { *os << row.name; }

class ToolsOnRecords : public ::testing::TestWithParam<ToolRecordsCase> {};

// Each mode gets a harness of its own, so the single question counted below belongs to this call
// alone. Since the answer is a denial, the tool must report an error and leave the disk as it was.
TEST_P(ToolsOnRecords, AskBeforeChangingThem) {
  const auto& row = GetParam();
  for (SafetyMode mode : kModes) {
    ToolHarness harness(mode);  // every question is answered with deny
    keepRecords(harness.workspace);
    ToolResult result = harness.call(row.tool, row.arguments);
    EXPECT_TRUE(result.isError) << enumName(mode) << ": " << result.content;
    EXPECT_TRUE(result.content.ends_with("not permitted: User denied the action.")) << result.content;
    auto asked = harness.approvals->asked();
    // An assertion rather than an expectation, because the lines below read the first entry and an
    // empty list would have none.
    ASSERT_EQ(asked.size(), 1u) << enumName(mode);
    EXPECT_EQ(asked[0].request.kind, ActionRequest::Kind::fileWrite) << enumName(mode);
    const std::string place = fillWorkspace(row.place, harness.workspace);
    // The question names the place reached, not the path given: "log" is asked about as the audit
    // log, and "sub/../.velta/transcript.json" as the transcript.
    EXPECT_EQ(asked[0].risk, (RiskAssessment{Level::destructive, OwnRecords::reason(place)})) << enumName(mode);
    // Checked after every row, whichever file it aimed at, so a write that went through before or
    // despite the denial shows up here.
    EXPECT_EQ(readFile(harness.workspace / ".velta/transcript.json"), "{\"steps\":[]}\n");
    EXPECT_FALSE(fs::exists(harness.workspace / ".velta/new.txt"));
  }
}

// A file that does not exist yet counts as well: .velta/new.txt is asked about like the records
// already there. For the climbing path keepRecords makes no "sub" folder. The edit row uses an
// old_string that does occur in the transcript, so the denial is what stops it and not a failed
// match.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToolsOnRecords,
    ::testing::Values(
        ToolRecordsCase{"write_audit_log", "write_file", Json{{"path", ".velta/audit.jsonl"}, {"content", ""}},
                        "{W}/.velta/audit.jsonl"},
        ToolRecordsCase{"write_transcript", "write_file", Json{{"path", ".velta/transcript.json"}, {"content", "{}"}},
                        "{W}/.velta/transcript.json"},
        ToolRecordsCase{"write_new_file", "write_file", Json{{"path", ".velta/new.txt"}, {"content", "x"}},
                        "{W}/.velta/new.txt"},
        ToolRecordsCase{"write_through_a_link", "write_file", Json{{"path", "log"}, {"content", "{}"}},
                        "{W}/.velta/audit.jsonl"},
        ToolRecordsCase{"write_by_climbing", "write_file",
                        Json{{"path", "sub/../.velta/transcript.json"}, {"content", "{}"}}, "{W}/.velta/transcript.json"},
        ToolRecordsCase{"edit_transcript", "edit_file",
                        Json{{"path", ".velta/transcript.json"}, {"old_string", "[]"}, {"new_string", "[1]"}},
                        "{W}/.velta/transcript.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// Manual mode is not covered here; for commands, readOnly() above expects a question in that mode
// even for reading.
TEST(ToolsOnRecords, ReadThemFreely) {
  for (SafetyMode mode : {SafetyMode::guarded, SafetyMode::autonomous}) {
    ToolHarness harness(mode);
    keepRecords(harness.workspace);
    // The transcript ends with a line feed, so the listing shows an empty second line with its own
    // number.
    EXPECT_EQ(harness.call("read_file", Json{{"path", ".velta/transcript.json"}}),
              okResult("1\t{\"steps\":[]}\n2\t\n"));
    EXPECT_FALSE(harness.call("list_dir", Json{{"path", ".velta"}}).isError);
    // The result names the file from the workspace, not from the folder that was searched.
    EXPECT_EQ(harness.call("search_files", Json{{"pattern", "saved"}, {"path", ".velta/outputs"}}),
              okResult(".velta/outputs/run-1-bash.txt:1: saved"));
    // Success alone would not show that reading is free; this makes sure that no question was put
    // to the user at all.
    EXPECT_TRUE(harness.approvals->asked().empty()) << enumName(mode);
  }
}

}  // namespace
}  // namespace own_records_test
}  // namespace velta
