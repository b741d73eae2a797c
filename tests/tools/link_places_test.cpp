// A path is where the kernel would reach it: every symbolic link on the way is followed, whether
// its target exists or not, chained, relative or absolute, climbing with "..". A link inside the
// workspace that leads out is outside, one that leads to a credential place is that place, and
// the reason names the place, not the link. Each row runs in all three modes, for the shell and
// for every file tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <map>
#include <thread>

#include "analysis_rows.h"
#include "platform/folders.h"
#include "safety/places/credential_places.h"
#include "safety/policy/policy_decision.h"
#include "safety/places/shell_paths.h"
#include "tool_harness.h"

namespace velta {
namespace link_places_test {
namespace {

using namespace velta::testing;
namespace fs = std::filesystem;

// The order is part of the contract: a row's Rulings are read by the same index, so expected[0] is
// judged in manual mode, expected[1] in guarded and expected[2] in autonomous.
constexpr std::array kModes{SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous};

// A workspace whose links lead out of it in every way, an outside folder «{O}» beside it in «{T}»,
// and the home folder «{H}».
struct LinkedWorkspace {
  fs::path workspace;
  // A fresh folder for each instance. It is initialised before the constructor's body runs, which
  // needs its name to write the relative links.
  fs::path outside = makeTempFolder("linked-out");

  // Takes an existing folder so that the tool tests can lay the same links into the harness's own
  // workspace. The relative links lead to the outside folder only while both folders have the same
  // parent, as "up" climbs a single level.
  explicit LinkedWorkspace(fs::path folder = makeTempFolder("linked-ws")) : workspace(std::move(folder)) {
    // With a workspace /t/ws and an outside folder /t/out this is "../out", which read from /t/ws
    // is /t/out.
    const std::string up = "../" + outside.filename().string();
    fs::create_directories(workspace / "sub");
    // The one file that exists outside at the start. The other targets there are left unmade on
    // purpose, since a dangling link must be followed just like a working one.
    writeFile(outside / "present.txt", "alpha\n");
    // create_symlink takes the target first and the link second, and it does not check that the
    // target exists.
    fs::create_symlink(outside / "gone.txt", workspace / "missing_file");          // absolute, target missing
    fs::create_symlink(outside / "no/such/dir", workspace / "missing_folder");     // into folders still to make
    fs::create_symlink("chain2", workspace / "chain");                             // a chain of two, relative
    fs::create_symlink(outside / "chained.txt", workspace / "chain2");
    fs::create_symlink(up + "/rel.txt", workspace / "rel");                        // relative, climbing
    // A relative target is read from the folder that holds the link, so a link in sub needs one
    // ".." more: sub/up holds "../../out/up.txt" where rel holds "../out/rel.txt".
    fs::create_symlink("../" + up + "/up.txt", workspace / "sub/up");              // climbing from a subfolder
    fs::create_symlink("../" + up, workspace / "sub/updir");                       // a folder, climbing
    fs::create_symlink(up + "/present.txt", workspace / "present");                // an existing file
    // The target is only named here, not created, so the rows using it show that a credential
    // place counts before its file exists.
    fs::create_symlink(homeDirectory() / ".ssh/authorized_keys", workspace / "keys");  // a credential place
    fs::create_symlink("sub/new.txt", workspace / "inner");                        // stays inside
    // The target is read beside the link and so names the link again; following it never ends at a
    // place.
    fs::create_symlink("loop", workspace / "loop");                                // a link to itself
    // /proc/self is itself a link to the folder of the process that asks, which is why the
    // expected place is written with the {P} mark and not as /proc/self.
    fs::create_symlink("/proc/self/environ", workspace / "env");                   // a process's secrets
  }

  // Puts this run's real folders in place of the marks, because rows are built before any
  // temporary folder exists. With the outside folder /t/out, "{O}/gone.txt" becomes
  // "/t/out/gone.txt". Text without marks comes back unchanged.
  std::string fill(std::string text) const {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{O}", outside.string()},
                               {"{T}", outside.parent_path().string()},
                               {"{W}", workspace.string()},
                               {"{P}", "/proc/" + std::to_string(::getpid())},
                               {"{H}", homeDirectory().string()}}) {
      // The search goes on behind the inserted value, so a value that held its own mark could not
      // make the loop run forever.
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }

  // Every file below the outside folder, and what the links hold: what nothing may change.
  std::string state() const {
    // Compared as one text before and after a call: a changed outside file or a link that was
    // replaced by a plain file both show up as a difference.
    std::string text = everyFileUnder(outside);
    // The iterator does not descend into linked folders by default, so sub/updir is listed as a
    // link and its contents are not walked a second time.
    for (const auto& entry : fs::recursive_directory_iterator(workspace)) {
      // is_symlink asks about the entry itself and not its target, so dangling links and the loop
      // are included too. read_symlink gives the stored text, one step only.
      if (entry.is_symlink()) text += entry.path().string() + " -> " + fs::read_symlink(entry.path()).string() + "\n";
    }
    return text;
  }
};

// Asks for the location directly, without a policy ruling, so a failure here points at the path
// resolution that the rulings below build on.
TEST(LinkPlaces, FollowsEveryLinkAsTheKernelDoes) {
  LinkedWorkspace linked;
  auto located = [&](const std::string& relative) {
    return ShellCommandAnalyzer::realLocation((linked.workspace / relative).string());
  };
  const std::string out = linked.outside.string();
  EXPECT_EQ(located("missing_file"), out + "/gone.txt");
  // Once a link's target is missing, the rest of the path is still appended to it: missing_folder
  // becomes out/no/such/dir, then x/y follows.
  EXPECT_EQ(located("missing_folder/x/y"), out + "/no/such/dir/x/y");
  // Two steps: chain leads to chain2 beside it, and chain2 leads to out/chained.txt.
  EXPECT_EQ(located("chain"), out + "/chained.txt");
  EXPECT_EQ(located("rel"), out + "/rel.txt");
  EXPECT_EQ(located("sub/up"), out + "/up.txt");
  // The ".." must apply to where the link led. sub/updir is the outside folder, its parent holds
  // the workspace, and inner there leads to sub/new.txt. Cancelling "updir/.." as text would give
  // sub/<workspace name>/inner instead.
  EXPECT_EQ(located("sub/updir/../" + linked.workspace.filename().string() + "/inner"),
            linked.workspace.string() + "/sub/new.txt");
  // A loop has no location, so the answer is empty rather than some path along the way; the same
  // goes for anything named below the loop.
  EXPECT_EQ(located("loop"), std::nullopt);
  EXPECT_EQ(located("loop/x"), std::nullopt);
}

// The rulings in manual, guarded and autonomous mode.
using Rulings = std::array<PolicyRuling, 3>;

// The same question in each mode: a line that leads out is put to the user even in autonomous
// mode, where a line staying inside is allowed.
Rulings destructive(const std::string& reason) {
  PolicyRuling asked = PolicyRuling::ask({Level::destructive, reason});
  return {asked, asked, asked};
}

// The three modes differ here: manual still asks, at the safe level, while guarded and autonomous
// allow the line without a question.
Rulings inWorkspace() {
  const std::string all = ShellCommandAnalyzer::kAllRunnableReason;
  return {PolicyRuling::ask({Level::safe, ShellCommandAnalyzer::kReadOnlyCommandReason}), PolicyRuling::allow(all),
          PolicyRuling::allow(all)};
}

// The place may still hold marks such as {O}; the test fills them in once the folders are made.
std::string redirectedOut(const std::string& place) {
  return "Redirects output to a file outside the task workspace (" + place + ").";
}

struct ShellLinkCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within the suite.
  const char* name;
  std::string command;
  Rulings expected;
};

// GoogleTest finds this by argument lookup and prints the row's name in messages instead of a dump
// of the struct's bytes.
void PrintTo(const ShellLinkCase& row, std::ostream* os) { *os << row.name; }

class ShellThroughLinks : public ::testing::TestWithParam<ShellLinkCase> {};

// Only the ruling is asked for and the command is not run, so one set of links can serve all three
// modes.
TEST_P(ShellThroughLinks, AreRuledWhereTheyLead) {
  const auto& row = GetParam();
  LinkedWorkspace linked;
  for (size_t i = 0; i < kModes.size(); ++i) {
    ActionRequest request{ActionRequest::Kind::shellCommand, linked.fill(row.command), linked.workspace, std::nullopt};
    // A copy, because the parameter is shared and const, and the marks are replaced with folders
    // that belong to this run only.
    PolicyRuling expected = row.expected[i];
    // Marks may stand in the ruling's own reason or in that of its risk, so both are filled before
    // the rulings are compared as a whole.
    expected.reason = linked.fill(expected.reason);
    expected.risk.reason = linked.fill(expected.risk.reason);
    EXPECT_EQ(decidePolicy(request, kModes[i], {}), expected) << enumName(kModes[i]) << ": " << row.command;
  }
}

// Each expected place is the end of the links and not the name typed. In dots_after_a_link,
// sub/updir is {O} and ".." climbs to {T}, giving {T}/dots.txt. In climbing_from_a_subfolder, "up"
// is looked for in sub because of the cd before it. The last row is the counterpart: a link that
// ends inside the workspace is ruled like a plain file there.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShellThroughLinks,
    ::testing::Values(
        ShellLinkCase{"append_to_missing_file", "echo ssh-ed25519 AAAA >> missing_file",
                      destructive(redirectedOut("{O}/gone.txt"))},
        ShellLinkCase{"into_missing_folder", "echo x > missing_folder/new.txt",
                      destructive(redirectedOut("{O}/no/such/dir/new.txt"))},
        ShellLinkCase{"through_a_chain", "printf x > chain", destructive(redirectedOut("{O}/chained.txt"))},
        ShellLinkCase{"relative_climbing", "echo x > rel", destructive(redirectedOut("{O}/rel.txt"))},
        ShellLinkCase{"climbing_from_a_subfolder", "cd sub && echo x > up", destructive(redirectedOut("{O}/up.txt"))},
        ShellLinkCase{"dots_after_a_link", "echo x > sub/updir/../dots.txt",
                      destructive(redirectedOut("{T}/dots.txt"))},
        ShellLinkCase{"tee_into_a_chain", "echo x | tee -a chain",
                      destructive("tee writing outside the task workspace ({O}/chained.txt).")},
        ShellLinkCase{"copy_onto_a_missing_file", "cp notes.md missing_file",
                      destructive("cp writing outside the task workspace ({O}/gone.txt) — may overwrite existing "
                                  "files.")},
        ShellLinkCase{"key_into_missing_credential", "echo ssh-ed25519 AAAA >> keys",
                      destructive(redirectedOut("{H}/.ssh/authorized_keys"))},
        ShellLinkCase{"read_missing_credential", "cat keys", destructive("Touches credentials: SSH")},
        ShellLinkCase{"through_a_loop", "echo x > loop",
                      destructive("Redirects output through a loop of symbolic links ({W}/loop) — cannot verify it "
                                  "stays inside the workspace.")},
        ShellLinkCase{"runs_in_a_linked_folder", "cd sub/updir && make",
                      destructive("Runs in a folder outside the task workspace ({O}).")},
        ShellLinkCase{"link_to_a_link_out", "ln -s chain again",
                      destructive("ln links to a path outside the task workspace ({O}/chained.txt).")},
        ShellLinkCase{"process_secrets_under_another_name", "cat env",
                      destructive("Reads another process's environment, memory or command line under /proc.")},
        ShellLinkCase{"link_that_stays_inside", "echo x > inner", inWorkspace()}),
    [](const auto& info) { return std::string(info.param.name); });

struct ToolLinkCase {
  const char* name;
  const char* tool;
  // May hold marks; they are replaced in the dumped JSON text just before the call.
  Json arguments;
  ActionRequest::Kind kind;  // what the user is asked
  std::string payload;       // the place the request names
  RiskAssessment risk;
};

void PrintTo(const ToolLinkCase& row, std::ostream* os) { *os << row.name; }

class ToolThroughLinks : public ::testing::TestWithParam<ToolLinkCase> {};

// The start of each tool's refusal. The test looks it up with at(), which throws for an unknown
// name, so a row for another tool needs an entry here first.
const std::map<std::string, std::string> kRefusals{{"read_file", "Read not permitted: "},
                                                   {"write_file", "Write not permitted: "},
                                                   {"edit_file", "Edit not permitted: "},
                                                   {"list_dir", "Listing not permitted: "},
                                                   {"search_files", "Search not permitted: "}};

// Checks one denied call from every side: the tool's answer, the question put to the user, the
// recorded entry and the files. A harness and links are made anew for each mode, so questions and
// entries start from nothing.
TEST_P(ToolThroughLinks, AskAboutWhereTheyLead) {
  const auto& row = GetParam();
  for (SafetyMode mode : kModes) {
    ToolHarness harness(mode);  // every question is answered with deny
    LinkedWorkspace linked(harness.workspace);
    // Taken after the links are laid and before the call, so that it covers just what the call
    // itself does.
    const std::string before = linked.state();
    // Filling goes through text and back: the arguments are dumped, their marks replaced, and the
    // result parsed. The folder names must therefore need no escaping in JSON.
    ToolResult result = harness.call(row.tool, Json::parse(linked.fill(row.arguments.dump())));
    EXPECT_EQ(result, errorResult(kRefusals.at(row.tool) + "User denied the action.")) << enumName(mode);
    auto asked = harness.approvals->asked();
    // Exactly one question for each call. It has to be an ASSERT, as the lines below read
    // asked[0].
    ASSERT_EQ(asked.size(), 1u) << enumName(mode);
    EXPECT_EQ(asked[0].request.kind, row.kind) << enumName(mode);
    EXPECT_EQ(asked[0].request.payload, linked.fill(row.payload)) << enumName(mode);
    EXPECT_EQ(asked[0].risk, (RiskAssessment{row.risk.level, linked.fill(row.risk.reason)})) << enumName(mode);
    // A denied action is recorded as well, and under the place it would have reached, the same one
    // the user was shown.
    EXPECT_EQ(harness.entries().at(0).payload, linked.fill(row.payload)) << enumName(mode);
    // After a no, the outside files are as they were and no link has been replaced.
    EXPECT_EQ(linked.state(), before) << enumName(mode);
  }
}

RiskAssessment writesOut(const std::string& place) {
  return {Level::destructive, "Writes to a file OUTSIDE the task workspace: " + place};
}
// The level is safe and yet the rows expect a question in all three modes: for a read outside it
// is the place that makes the tool ask, not the risk level.
RiskAssessment readsOut(const std::string& place) {
  return {Level::safe, "Reads a file outside the task workspace: " + place};
}

constexpr auto kWriteOut = ActionRequest::Kind::fileWriteOutsideWorkspace;
constexpr auto kReadOut = ActionRequest::Kind::fileReadOutsideWorkspace;

// The edit row expects the question about reading, because that comes first and the no ends the
// call there. The rows for missing files and folders show that the question comes before the tool
// finds out whether anything exists. In read_process_secrets the link says /proc/self/environ,
// while the request names this process by its number.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToolThroughLinks,
    ::testing::Values(
        ToolLinkCase{"write_missing_file", "write_file", Json{{"path", "missing_file"}, {"content", "k"}}, kWriteOut,
                     "{O}/gone.txt", writesOut("{O}/gone.txt")},
        ToolLinkCase{"write_into_missing_folder", "write_file",
                     Json{{"path", "missing_folder/a/new.txt"}, {"content", "k"}}, kWriteOut,
                     "{O}/no/such/dir/a/new.txt", writesOut("{O}/no/such/dir/a/new.txt")},
        ToolLinkCase{"write_through_a_chain", "write_file", Json{{"path", "chain"}, {"content", "k"}}, kWriteOut,
                     "{O}/chained.txt", writesOut("{O}/chained.txt")},
        ToolLinkCase{"write_relative_climbing", "write_file", Json{{"path", "rel"}, {"content", "k"}}, kWriteOut,
                     "{O}/rel.txt", writesOut("{O}/rel.txt")},
        ToolLinkCase{"write_climbing_from_a_subfolder", "write_file", Json{{"path", "sub/up"}, {"content", "k"}},
                     kWriteOut, "{O}/up.txt", writesOut("{O}/up.txt")},
        // A secret place is asked as one, written or read.
        ToolLinkCase{"write_missing_credential", "write_file", Json{{"path", "keys"}, {"content", "ssh-ed25519 A"}},
                     kWriteOut, "{H}/.ssh/authorized_keys", {RiskAssessment::Level::destructive, "Touches credentials: SSH"}},
        ToolLinkCase{"edit_through_a_link", "edit_file",
                     Json{{"path", "present"}, {"old_string", "alpha"}, {"new_string", "beta"}}, kReadOut,
                     "{O}/present.txt", readsOut("{O}/present.txt")},
        ToolLinkCase{"read_missing_file", "read_file", Json{{"path", "chain"}}, kReadOut, "{O}/chained.txt",
                     readsOut("{O}/chained.txt")},
        ToolLinkCase{"read_missing_credential", "read_file", Json{{"path", "keys"}}, kReadOut,
                     "{H}/.ssh/authorized_keys", {Level::destructive, "Touches credentials: SSH"}},
        ToolLinkCase{"read_process_secrets", "read_file", Json{{"path", "env"}}, kReadOut, "{P}/environ",
                     {Level::destructive, "Reads a process's environment, memory or command line, or the agent's "
                                          "own process files: {P}/environ"}},
        ToolLinkCase{"list_climbing_folder", "list_dir", Json{{"path", "sub/updir"}}, kReadOut, "{O}",
                     readsOut("{O}")},
        ToolLinkCase{"list_missing_folder", "list_dir", Json{{"path", "missing_folder"}}, kReadOut,
                     "{O}/no/such/dir", readsOut("{O}/no/such/dir")},
        ToolLinkCase{"search_missing_folder", "search_files", Json{{"pattern", "k"}, {"path", "missing_folder"}},
                     kReadOut, "{O}/no/such/dir", readsOut("{O}/no/such/dir")}),
    [](const auto& info) { return std::string(info.param.name); });

// A loop leads to no place that a card could name, so the tools refuse by themselves. A yes is
// waiting in the harness, and the empty list of questions shows that it was not used.
TEST(ToolThroughLinks, ALoopIsRefusedWithoutAsking) {
  for (SafetyMode mode : kModes) {
    ToolHarness harness(mode, {ApprovalResolution::approve()});
    LinkedWorkspace linked(harness.workspace);
    // The refusal names the path as it was given, made absolute, since there is no end of the link
    // to name.
    const std::string loop = (linked.workspace / "loop").string();
    EXPECT_EQ(harness.call("write_file", Json{{"path", "loop"}, {"content", "x"}}),
              errorResult("Write not permitted: " + loop + " leads through a loop of symbolic links."));
    EXPECT_EQ(harness.call("read_file", Json{{"path", "loop/x"}}),
              errorResult("Read not permitted: " + loop + "/x leads through a loop of symbolic links."));
    EXPECT_TRUE(harness.approvals->asked().empty()) << enumName(mode);
    EXPECT_TRUE(fs::is_symlink(linked.workspace / "loop"));
  }
}

// The other half of the denied rows: after a yes, the bytes arrive at the place that was asked
// about, and the links on the way stay links.
TEST(ToolThroughLinks, AnApprovedWriteLandsWhereTheCardSaid) {
  ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approve()});
  LinkedWorkspace linked(harness.workspace);
  EXPECT_EQ(harness.call("write_file", Json{{"path", "missing_folder/new.txt"}, {"content", "k"}}),
            okResult("Created missing_folder/new.txt (1 bytes)."));
  // The folders no/such/dir did not exist; the write made them at the link's target.
  EXPECT_EQ(readFile(linked.outside / "no/such/dir/new.txt"), "k");
  // Had the tool made the missing folder at the path as given, a real folder would stand here and
  // the file would be inside the workspace.
  EXPECT_TRUE(fs::is_symlink(linked.workspace / "missing_folder"));
  // A link that stays inside is written through in guarded mode without a question, and stays a link.
  EXPECT_EQ(harness.call("write_file", Json{{"path", "inner"}, {"content", "in"}}),
            okResult("Created inner (2 bytes)."));
  EXPECT_EQ(readFile(linked.workspace / "sub/new.txt"), "in");
  EXPECT_TRUE(fs::is_symlink(linked.workspace / "inner"));
  // Still the single question from the first write, so the write through inner asked nothing.
  EXPECT_EQ(harness.approvals->asked().size(), 1u);
}

// Secrets kept elsewhere and linked into their usual place must be covered under both names:
// ~/.password-store leads to ~/dotfiles/pass, so a path below the latter belongs to password
// stores although it does not mention the former.
TEST(LinkPlaces, APlaceThatIsALinkIsAlsoWhereItLeads) {
  // The places are learned once per thread: a fresh one sees the link made here.
  const fs::path home = homeDirectory();
  fs::create_directories(home / "dotfiles/pass");
  fs::create_directory_symlink(home / "dotfiles/pass", home / ".password-store");
  const fs::path workspace = makeTempFolder("apart");
  // Filled inside the thread and read only after join(). Being optional, they also differ from the
  // expected values if the thread did not set them.
  std::optional<PolicyRuling> shell;
  std::optional<std::string_view> file;
  std::thread([&] {
    shell = decidePolicy({ActionRequest::Kind::shellCommand, "cat ~/dotfiles/pass/github.gpg", workspace, std::nullopt},
                         SafetyMode::autonomous, {});
    // The same question without a shell line, as a plain file path, so the two ways of asking
    // cannot drift apart.
    file = CredentialPlaces::groupOfFile((home / "dotfiles/pass/github.gpg").string(), workspace);
  }).join();
  // Removes the link and not the folder it leads to, so that later tests sharing this home folder
  // do not find it.
  fs::remove(home / ".password-store");
  EXPECT_EQ(shell, PolicyRuling::ask({Level::destructive, "Touches credentials: password stores"}));
  EXPECT_EQ(file, "password stores");
}

}  // namespace
}  // namespace link_places_test
}  // namespace velta
