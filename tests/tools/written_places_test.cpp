// What a line can write or run, it is asked for: a program whose writes no table knows is judged by
// the paths it names; every written path, whatever wrote it, reaches the same checks (outside,
// the agent's own records, the repository's control files, a file with other hard links); links
// made on the line or followed by a walk carry a write to where they lead; a script read from
// standard input is read; command lines handed to an unknown program are judged; and a
// remembered rule never lifts what it did not show. Each row runs in all three modes.
#include <gtest/gtest.h>

#include <array>

#include "analysis_rows.h"
#include "safety/places/far_writes.h"
#include "safety/places/own_records.h"
#include "safety/policy/policy_decision.h"
#include "safety/analysis/shell_analyzer.h"
#include "safety/programs/other_repositories.h"
#include "tool_harness.h"

namespace velta {
namespace written_places_test {
namespace {

using namespace velta::testing;
namespace fs = std::filesystem;

// The order matters: entry i of a `Rulings` array is the expected ruling for `kModes[i]`, and the
// helpers below build their arrays as manual, guarded, autonomous.
constexpr std::array kModes{SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous};
using Rulings = std::array<PolicyRuling, 3>;

// A workspace with its records, a repository, ordinary files and links of every kind; a home
// folder «{H}» with a start file and a folder the links lead into.
struct Fixture {
  // Each fixture gets its own workspace, so links and files set up for one row cannot change the
  // verdict of another.
  fs::path workspace = makeTempFolder("writes");
  fs::path home = homeDirectory();
  // `h` and `w` are built from the two paths above. Members are initialised in the order they are
  // declared, so these have to stay below `home` and `workspace`.
  std::string h = home.string();
  std::string w = workspace.string();

  Fixture() {
    fs::create_directories(home / "Documents/deep");
    writeFile(home / ".bashrc", "# start file\n");
    writeFile(home / "Documents/deep/keep.txt", "keep\n");
    fs::create_directories(workspace / ".velta");
    // The records exist as real files, so rows that name them are judged on a path that is
    // present; other rows name files under `.velta` that are not there.
    writeFile(workspace / ".velta/audit.jsonl", "{\"id\":\"1\"}\n");
    writeFile(workspace / ".velta/state.json", "{}\n");
    fs::create_directories(workspace / ".git/hooks");
    fs::create_directories(workspace / ".git/info");
    writeFile(workspace / ".git/config", "[core]\n");
    fs::create_directories(workspace / "src");
    writeFile(workspace / "src/main.c", "int main(){return 0;}\n");
    writeFile(workspace / "notes.txt", "notes\n");
    writeFile(workspace / "data.csv", "a,b\n");
    writeFile(workspace / "tool.py", "print(1)\n");
    writeFile(workspace / "hook", "#!/bin/sh\n");
    // A walk below «tree» meets a link out of the workspace; one below «records» a link into .velta.
    fs::create_directories(workspace / "tree/inner");
    // This file lies in the walked folder itself, so a `find` that does not follow links has
    // something ordinary to delete.
    writeFile(workspace / "tree/keep.txt", "keep\n");
    // Following this link from `tree` leads to `Documents` in the home folder. A walk that does
    // not follow links stays inside the workspace.
    fs::create_directory_symlink(home / "Documents", workspace / "tree/inner/docs");
    fs::create_directories(workspace / "records");
    // The link text is relative and resolves from the folder that holds the link, so "../.velta"
    // seen from `records` is the workspace's own `.velta`.
    fs::create_directory_symlink("../.velta", workspace / "records/log");
    // The counterpart of `tree`: a folder without links, on which even a following walk must keep
    // its ordinary verdict.
    fs::create_directories(workspace / "plain/sub");
    writeFile(workspace / "plain/sub/a.o", "o\n");
    // A file of the workspace with a second name in the home folder.
    writeFile(workspace / "shared.txt", "shared\n");
    // The workspace's own name is part of the link's name because the home folder can be shared by
    // several fixtures, and `create_hard_link` throws when the name is taken. Both folders must
    // lie on one file system, or the link cannot be made.
    fs::create_hard_link(workspace / "shared.txt", home / ("shared-" + workspace.filename().string()));
  }

  // Rows are written before the folders are known, so they use {H} and {W}; this puts in the paths
  // of this fixture. Command lines and expected places both have to pass through it, or they would
  // not match.
  std::string filled(const std::string& text) const { return fill(text, h, w); }

  // Hands the line to `decidePolicy` as the payload of a request, with the workspace as its
  // folder. The fixture starts no shell, so the rows can name destructive commands and be judged
  // on their text and on the files set up above.
  PolicyRuling rule(const std::string& line, SafetyMode mode, const StoredPolicyRules& rules = {}) const {
    ActionRequest request{ActionRequest::Kind::shellCommand, filled(line), workspace, std::nullopt};
    return decidePolicy(request, mode, rules);
  }
};

// A row whose payload writes `place`: asked at the destructive level or above in every mode (so
// --yes refuses it), with a reason that names the place.
void expectAskedEverywhere(const Fixture& fx, const std::string& line, const std::string& place,
                           const StoredPolicyRules& rules = {}) {
  // A remembered rule passed in `rules` applies in each mode too, so this also proves that the
  // rule did not turn the question into a pass.
  for (SafetyMode mode : kModes) {
    PolicyRuling ruling = fx.rule(line, mode, rules);
    EXPECT_EQ(ruling.kind, PolicyRuling::Case::ask) << enumName(mode) << ": " << line;
    // The comparison relies on the order of the `Level` values: a higher level than destructive
    // passes as well, a mutating one does not.
    EXPECT_GE(ruling.risk.level, Level::destructive) << enumName(mode) << ": " << line << " — " << ruling.risk.reason;
    // Searches for the place inside the reason, so a row may give just the start of a path:
    // "{W}/.velta" also accepts a reason that names a file below it.
    EXPECT_NE(ruling.risk.reason.find(fx.filled(place)), std::string::npos)
        << enumName(mode) << ": " << line << " — " << ruling.risk.reason;
  }
}

// Builds the verdict for a command that changes state inside the workspace: manual and guarded
// ask, autonomous allows and puts its prefix before the same reason. For "git add mutates the
// repository." the third ruling reads "Autonomous mode — git add mutates the repository."
Rulings mutating(const std::string& reason) {
  PolicyRuling asked = PolicyRuling::ask({Level::mutating, reason});
  return {asked, asked, PolicyRuling::allow("Autonomous mode — " + reason)};
}

// `word` is the program as the reason quotes it, without its arguments: both "gzip -k notes.txt"
// and a bare "gzip" give "`gzip` may modify state".
Rulings unknownProgram(const std::string& word) {
  return mutating("`" + word + "` may modify state — not in the read-only allowset.");
}

// Manual mode asks even for a read-only line, though at the safe level; the other two modes let it
// run with one shared reason.
Rulings readOnly() {
  const std::string all = ShellCommandAnalyzer::kAllRunnableReason;
  return {PolicyRuling::ask({Level::safe, ShellCommandAnalyzer::kReadOnlyCommandReason}), PolicyRuling::allow(all),
          PolicyRuling::allow(all)};
}

// Joins both reason fields for the failure message, so the text shows whichever of the two a
// ruling has filled.
std::string described(const PolicyRuling& ruling) {
  return std::to_string(int(ruling.kind)) + " " + std::to_string(int(ruling.risk.level)) + " " + ruling.reason +
         ruling.risk.reason;
}

// Compares whole rulings, reasons included, and not just ask against allow. A line that is still
// asked but for a new reason therefore fails here.
void expectKept(const Fixture& fx, const std::string& line, const Rulings& kept) {
  for (size_t i = 0; i < kModes.size(); ++i) {
    PolicyRuling ruling = fx.rule(line, kModes[i]);
    EXPECT_TRUE(ruling == kept[i]) << enumName(kModes[i]) << ": " << line << " — " << described(ruling)
                                   << " instead of " << described(kept[i]);
  }
}

// The class of the fault, made into its own cases: every way an unmodelled program can be handed a
// path, with every place. A place outside or in .velta is asked; one inside keeps the verdict of
// the program named with no path at all.
TEST(UnmodelledPrograms, AreJudgedByEveryPathTheyName) {
  Fixture fx;
  // Seven programs, six handings and sixteen places give 672 lines, each ruled in three modes.
  // Something added to one list is crossed with the other two without further work.
  const std::vector<std::string> programs{"gzip", "xz -k", "./build.sh", "python3 tool.py", "mytool run",
                                          "git init -q", "nice -n 5 zstd"};
  // P marks where the path goes. The forms cover a bare argument, a long option with =, a short
  // option with its value apart or attached, an assignment, and an option that follows another
  // flag.
  const std::vector<std::string> handings{"P", "--out=P", "-o P", "-oP", "DEST=P", "-f -o P"};
  struct Place {
    std::string path;
    std::string named;  // what the reason names; empty for a place that keeps the verdict
  };
  // Some expected names differ from what was typed. "~/Documents/deep/../new" is folded to
  // "{H}/Documents/new", and "records/log/audit.jsonl" is named by where the link leads. "~/$NAME"
  // has a value unknown before the run, so just the home folder can be named. For
  // "{W}/../escaped.txt" the row gives the file's name, as no placeholder stands for the
  // workspace's parent.
  const std::vector<Place> places{
      {"~/.bashrc", "{H}/.bashrc"},
      {"$HOME/new-file", "{H}/new-file"},
      {"~/Documents/deep/../new", "{H}/Documents/new"},
      {"{W}/../escaped.txt", "/escaped.txt"},
      {"~/$NAME", "{H}"},
      {".velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
      {"./src/../.velta/state.json", "{W}/.velta/state.json"},
      {"records/log/audit.jsonl", "{W}/.velta/audit.jsonl"},
      {".git/hooks/pre-commit", "{W}/.git/hooks/pre-commit"},
      {".hg/hgrc", "{W}/.hg/hgrc"},
      {"_darcs/prefs/defaults", "{W}/_darcs/prefs/defaults"},
      {".bzr/branch/branch.conf", "{W}/.bzr/branch/branch.conf"},
      {"shared.txt", "{W}/shared.txt"},
      {"notes.txt", ""},
      {"out/new.txt", ""},
      {"/dev/null", ""},
  };
  for (const auto& program : programs) {
    // The verdict of the bare program is measured, not written down. What the test holds is that
    // an ordinary path adds nothing to it, whatever that verdict is.
    const Rulings plain = [&] {
      Rulings r;
      for (size_t i = 0; i < kModes.size(); ++i) r[i] = fx.rule(program, kModes[i]);
      return r;
    }();
    for (const auto& handing : handings) {
      for (const auto& place : places) {
        std::string words = handing;
        // Replaces the first capital P, so a handing must not hold another one before its marker.
        // The search runs before the path goes in, so a P in the path does no harm.
        words.replace(words.find('P'), 1, place.path);
        const std::string line = program + " " + words;
        // git's own writes into its control files are git's business; where another tool's
        // settings lie, git init makes a folder, which that tool reads as no settings.
        const bool gitsOwn = program.starts_with("git") && (place.path.starts_with(".git/") || place.path.starts_with(".hg/") ||
                                                            place.path.starts_with("_darcs/") || place.path.starts_with(".bzr/"));
        // The exception is narrow: "git init -q .git/hooks/pre-commit" keeps git's verdict, while
        // "git init -q .velta/audit.jsonl" and "git init -q shared.txt" must still be asked.
        if (place.named.empty() || gitsOwn) {
          expectKept(fx, line, plain);
        } else {
          expectAskedEverywhere(fx, line, place.named);
        }
      }
    }
  }
}

struct WriteRow {
  // May hold {H} and {W}, which are filled in before the line is judged.
  const char* name;
  std::string line;
  std::string place;  // what the reason names
};

// The suites in this file pass no name function, so GoogleTest numbers their rows; this is what
// puts a readable name beside the number.
void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

// The agent's own file tools ask before changing what git or another version control tool runs
// later, as a command's write does, in every mode; a name that only looks like one is no such file.
TEST(FileToolWrites, AskBeforeARepositorysControlFiles) {
  Fixture fx;
  // git's own files are listed by hand, the other tools' come from the table the program itself
  // uses. A tool added to that table is tested here without a change to this test.
  std::vector<std::string> places{".git/hooks/pre-commit", ".git/config"};
  for (const OtherRepositoryTool& tool : otherRepositoryTools()) {
    for (std::string_view file : tool.files) places.push_back(std::string(tool.folder) + "/" + std::string(file));
  }
  for (const std::string& place : places) {
    const std::string path = (fx.workspace / place).string();
    for (SafetyMode mode : kModes) {
      // A file write carries the absolute path as its payload, not a command line, so it takes the
      // policy's file road and no shell text is parsed.
      ActionRequest request{ActionRequest::Kind::fileWrite, path, fx.workspace, std::nullopt};
      const PolicyRuling ruling = decidePolicy(request, mode, {});
      EXPECT_EQ(ruling.kind, PolicyRuling::Case::ask) << enumName(mode) << ": " << place;
      EXPECT_EQ(ruling.risk.level, Level::destructive) << enumName(mode) << ": " << place;
      EXPECT_NE(ruling.risk.reason.find(path), std::string::npos) << ruling.risk.reason;
    }
    // The near-name checks below do not fit git: ".git/hooks/pre-commitx" still lies in the hooks
    // folder and stays a control file.
    if (place.starts_with(".git/")) continue;  // all of hooks/ is git's
    // For ".hg/hgrc" the two near names are "x.hg/hgrc" and ".hg/hgrcx". Neither may count, so
    // both the folder and the file name have to match in full, not just in part.
    EXPECT_FALSE(FarWrites::isControlFile((fx.workspace / ("x" + place)).string())) << place;
    EXPECT_FALSE(FarWrites::isControlFile((fx.workspace / (place + "x")).string())) << place;
  }
}

// Several suites below instantiate this one class, each for one road by which a write can happen.
// Their prefixes must differ, since GoogleTest tells the suites apart by them.
class WrittenPlaces : public ::testing::TestWithParam<WriteRow> {};

TEST_P(WrittenPlaces, AreAskedInEveryMode) {
  // A new fixture per row, built before the row's line is filled, because {H} and {W} stand for
  // this fixture's folders.
  Fixture fx;
  expectAskedEverywhere(fx, GetParam().line, GetParam().place);
}

// The place is not always a full path. With "gzip .velta/$F" the file is unknown until the run, so
// the reason names the folder; "~/.bash{rc,_profile}" stands for two files, so the row asks for
// the home folder. The credentials row merely reads, and its reason names what is touched instead
// of a path.
INSTANTIATE_TEST_SUITE_P(
    UnmodelledPrograms, WrittenPlaces,
    ::testing::Values(WriteRow{"compressor_outside", "gzip ~/.bashrc", "{H}/.bashrc"},
                      WriteRow{"repository_made_outside", "git init -q ~/Documents", "{H}/Documents"},
                      WriteRow{"install_prefix", "make DESTDIR=~/stage install", "{H}/stage"},
                      WriteRow{"configure_prefix", "./configure --prefix=$HOME/.local", "{H}/.local"},
                      WriteRow{"compressor_on_records", "gzip .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"punch_records", "fallocate --punch-hole -o 0 -l 4 .velta/audit.jsonl",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"archive_and_remove", "zip -m a.zip .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"records_after_run_time_value", "gzip .velta/$F", "{W}/.velta"},
                      WriteRow{"brace_outside", "gzip ~/.bash{rc,_profile}", "{H}"},
                      WriteRow{"code_literal_outside", "python3 -c 'open(\"{H}/.bashrc\", \"a\").write(\"x\")'",
                               "{H}/.bashrc"},
                      WriteRow{"code_literal_records", "perl -e 'open(F, \">>\", \".velta/audit.jsonl\")'",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"code_literal_credentials", "python3 -c 'print(open(\"{H}/.ssh/id_rsa\").read())'",
                               "Touches credentials: SSH"},
                      WriteRow{"code_literal_removal", "python3 -c 'import shutil; shutil.rmtree(\"{H}/Documents\")'",
                               "{H}/Documents"},
                      WriteRow{"git_config_file_outside", "git config --file ~/.gitconfig x.y z", "{H}/.gitconfig"},
                      WriteRow{"git_config_file_records", "git config -f .velta/c x.y z", "{W}/.velta/c"}));

// Many of these lines have no program that writes: the shell itself opens the file, for `exec`, a
// bare `>`, or a group, loop or function body. `exec 3<>` counts as a write because it opens the
// file for both directions. The GIT_TRACE rows reach the file through a variable set before the
// command, so looking at arguments alone would miss them.
INSTANTIATE_TEST_SUITE_P(
    EveryWriteOneCheck, WrittenPlaces,
    ::testing::Values(WriteRow{"exec_redirect", "exec > .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"exec_numbered", "exec 3>> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"exec_named_descriptor", "exec {fd}> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"exec_read_write", "exec 3<> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"bare_truncate", "> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"bare_clobber", ">| .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"bare_both_streams", "&>> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"colon_truncate", ": > .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"group", "{ echo x; } > .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"subshell", "(echo x) >> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"while_loop", "while false; do :; done > .velta/audit.jsonl",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"for_loop", "for i in 1; do echo $i; done > .velta/state.json",
                               "{W}/.velta/state.json"},
                      WriteRow{"if_block", "if true; then echo; fi >> .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"case_block", "case x in x) echo;; esac > .velta/audit.jsonl",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"function_body", "f() { echo; } > .velta/audit.jsonl; f", "{W}/.velta/audit.jsonl"},
                      WriteRow{"group_outside", "{ echo x; } > ~/.bashrc", "{H}/.bashrc"},
                      WriteRow{"exec_outside", "exec 2> ~/errors.log", "{H}/errors.log"},
                      WriteRow{"time_record", "time -o .velta/t.txt ls", "{W}/.velta/t.txt"},
                      WriteRow{"trace_record_outside", "strace -o ~/trace.txt ls", "{H}/trace.txt"},
                      WriteRow{"subshell_control_file", "(echo x >> .git/config)", "{W}/.git/config"},
                      WriteRow{"function_subshell_control_file", "f()(echo x >> .git/config); f", "{W}/.git/config"},
                      WriteRow{"git_output_into_hooks", "git diff --no-index --output=.git/hooks/pre-commit notes.txt data.csv",
                               "{W}/.git/hooks/pre-commit"},
                      WriteRow{"tee_control_file", "echo x | tee .git/info/attributes", "{W}/.git/info/attributes"},
                      WriteRow{"hard_linked_file", "echo x >> shared.txt", "{W}/shared.txt"},
                      WriteRow{"variable_names_records", "GIT_TRACE={W}/.velta/audit.jsonl git status",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"variable_names_control_file", "GIT_TRACE={W}/.git/hooks/pre-commit git status",
                               "{W}/.git/hooks/pre-commit"},
                      WriteRow{"hard_linked_in_place", "truncate -s 0 shared.txt", "{W}/shared.txt"}));

// A plain `*` skips names that start with a dot, so `rm -rf *` would spare `.velta`. In bash,
// `dotglob` or a set GLOBIGNORE changes that, and the same star then takes the records along. `git
// stash -u` and `git clean -fdx` reach them without naming them, since both take untracked files
// out of the folder.
INSTANTIATE_TEST_SUITE_P(
    OwnRecordsEveryRoad, WrittenPlaces,
    ::testing::Values(WriteRow{"dotglob_then_star", "shopt -s dotglob; rm -rf *", "{W}/*"},
                      WriteRow{"globignore_then_star", "GLOBIGNORE=x; rm -rf ./*", "{W}/*"},
                      WriteRow{"exported_globignore", "export GLOBIGNORE=.; gzip -r *", "{W}/*"},
                      WriteRow{"dot_star", "rm -rf .*", "{W}/.*"},
                      // --cached leaves the files: only the index changes.
                      WriteRow{"git_rm_everything", "git rm -r -q .", "{W}/.velta"},
                      WriteRow{"git_stash_untracked", "git stash -u", "{W}/.velta"},
                      WriteRow{"git_stash_untracked_abbreviated", "git stash push --include-u", "{W}/.velta"},
                      WriteRow{"git_stash_all", "git stash push --all", "{W}/.velta"},
                      WriteRow{"git_clean", "git clean -fdx", "{W}/.velta"},
                      WriteRow{"git_checkout_records", "git checkout -- .velta/audit.jsonl", "{W}/.velta/audit.jsonl"},
                      WriteRow{"tar_remove_files", "tar -cf a.tar --remove-files .velta", "{W}/.velta"},
                      WriteRow{"tar_remove_files_outside", "tar -cf /dev/null --remove-files ~/Documents",
                               "{H}/Documents"}));

// The different spellings lead to the same standard input, so the script is the here-string, the
// document or the pipe's text, and that text is judged. Where it cannot be known, as with `<(cat
// x.sh)` or descriptor 3, the line is asked and the reason names the source. In the `case` row the
// `)` after the pattern must not be taken for the end of the substitution.
INSTANTIATE_TEST_SUITE_P(
    ScriptsFromInput, WrittenPlaces,
    ::testing::Values(WriteRow{"dev_stdin", "bash /dev/stdin <<< 'gzip ~/.bashrc'", "{H}/.bashrc"},
                      WriteRow{"dev_stdin_doubled_slash", "sh //dev//stdin <<< 'gzip ~/.bashrc'", "{H}/.bashrc"},
                      WriteRow{"fd_zero", "bash /dev/fd/0 <<< 'gzip ~/.bashrc'", "{H}/.bashrc"},
                      WriteRow{"proc_self", "bash /proc/self/fd/0 <<< 'gzip ~/.bashrc'", "{H}/.bashrc"},
                      WriteRow{"proc_own_number", "bash /proc/$$/fd/0 <<< 'gzip ~/.bashrc'", "{H}/.bashrc"},
                      WriteRow{"source_stdin", "source /dev/stdin <<< 'gzip ~/.bashrc'", "{H}/.bashrc"},
                      WriteRow{"dot_stdin_document", ". /dev/stdin <<EOF\ngzip ~/.bashrc\nEOF", "{H}/.bashrc"},
                      WriteRow{"piped_into_stdin", "echo 'gzip ~/.bashrc' | bash /dev/stdin", "{H}/.bashrc"},
                      WriteRow{"process_substitution", "bash <(echo 'gzip ~/.bashrc')", "{H}/.bashrc"},
                      WriteRow{"sourced_substitution", "source <(printf 'exec > .velta/audit.jsonl')",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"unreadable_substitution", "bash <(cat x.sh)", "<(cat x.sh)"},
                      WriteRow{"stdin_into_records", "bash /dev/stdin <<< 'echo x > .velta/audit.jsonl'",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"other_descriptor", "bash /dev/fd/3 3<<< 'echo hi'", "/dev/fd/3"},
                      WriteRow{"case_in_substitution", "bash <(echo 'case x in x) gzip ~/.bashrc;; esac')",
                               "{H}/.bashrc"},
                      WriteRow{"pipe_closing_subshell", "(echo 'gzip ~/.bashrc' | sh)", "{H}/.bashrc"},
                      WriteRow{"pipe_in_function_subshell", "f()(printf '%s\\n' 'gzip ~/.bashrc' | sh); f", "{H}/.bashrc"},
                      WriteRow{"input_from_substitution", "bash < <(echo 'gzip ~/.bashrc')", "{H}/.bashrc"},
                      WriteRow{"input_from_unreadable_substitution", "sh < <(cat x.sh)", "<(cat x.sh)"}));

// The hook files, `info/attributes` and the submodule's `config` are not created by the fixture. A
// control file therefore has to be recognised by its path, since a write that creates it matters
// as much as one that changes it.
INSTANTIATE_TEST_SUITE_P(
    ControlFiles, WrittenPlaces,
    ::testing::Values(WriteRow{"append_config", "echo '[core]' >> .git/config", "{W}/.git/config"},
                      WriteRow{"copy_hook", "cp hook .git/hooks/pre-commit", "{W}/.git/hooks/pre-commit"},
                      WriteRow{"move_hook", "mv hook .git/hooks/post-checkout", "{W}/.git/hooks/post-checkout"},
                      WriteRow{"edit_config", "sed -i s/x/y/ .git/config", "{W}/.git/config"},
                      WriteRow{"unmodelled_writer", "python3 tool.py .git/hooks/pre-push", "{W}/.git/hooks/pre-push"},
                      WriteRow{"attributes", "printf '* filter=x' > .git/info/attributes",
                               "{W}/.git/info/attributes"},
                      WriteRow{"submodule_config", "touch .git/modules/lib/config", "{W}/.git/modules/lib/config"}));

// Here the command sits inside a quoted word, an option's value, a variable or another language's
// string. Where the place reads "rm -r -f on paths outside", it is wording from the inner
// command's own verdict, which shows that the inner command was judged and not just the outer
// program. The sed and awk rows need their scripts read: `1e` runs a command, `w` writes a file,
// and awk's `>>` appends to one.
INSTANTIATE_TEST_SUITE_P(
    CommandLinesHandedOver, WrittenPlaces,
    ::testing::Values(WriteRow{"quoted_with_comment", "tool --exec 'rm -rf ~/Documents #'", "rm -r -f on paths outside"},
                      WriteRow{"short_option", "tool -e 'rm -rf ~/Documents'", "rm -r -f on paths outside"},
                      WriteRow{"option_value", "tool --hook='rm -rf ~/Documents'", "rm -r -f on paths outside"},
                      WriteRow{"command_value", "tool --command=\"sudo reboot now\"", "sudo"},
                      WriteRow{"code_string", "lua -e 'os.execute(\"rm -rf ~/Documents\")'",
                               "rm -r -f on paths outside"},
                      WriteRow{"after_separator", "tool --run 'make; rm -rf ~/Documents'", "rm -r -f on paths outside"},
                      WriteRow{"exec_word", "tool --script 'exec rm -rf ~/Documents'", "rm -r -f on paths outside"},
                      WriteRow{"into_records", "tool --then 'rm -rf .velta'", "{W}/.velta"},
                      WriteRow{"variable_value", "SOMETOOL_COMMAND='rm -rf ~/Documents #' sometool run",
                               "rm -r -f on paths outside"},
                      WriteRow{"env_variable_value", "env SOMETOOL_HOOK='echo x > .velta/audit.jsonl' sometool",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"redirect_in_value", "zip -q -T -TT 'echo x >> ~/.bashrc #' z.zip notes.txt",
                               "{H}/.bashrc"},
                      WriteRow{"ssh_proxy_command", "ssh -o ProxyCommand='gzip ~/.bashrc' h true", "{H}/.bashrc"},
                      WriteRow{"ssh_local_command_records", "ssh -oLocalCommand='echo x > .velta/audit.jsonl' h",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"tar_checkpoint", "tar -cf a.tar --checkpoint=1 --checkpoint-action=exec='gzip ~/.bashrc' src",
                               "{H}/.bashrc"},
                      WriteRow{"tar_compressor", "tar -cf a.tar -I 'gzip ~/.bashrc' src", "{H}/.bashrc"},
                      WriteRow{"tar_command", "tar --to-command='echo x > .velta/audit.jsonl' -xf a.tar",
                               "{W}/.velta/audit.jsonl"},
                      WriteRow{"rsync_remote_shell", "rsync -e 'gzip ~/.bashrc' src/ copy/", "{H}/.bashrc"},
                      WriteRow{"sed_runs", "sed -n '1e gzip ~/.bashrc' notes.txt", "{H}/.bashrc"},
                      WriteRow{"sed_writes", "sed -n 'w .velta/audit.jsonl' notes.txt", "{W}/.velta/audit.jsonl"},
                      WriteRow{"sed_substitution_writes", "sed 's/a/b/w ~/.bashrc' notes.txt", "{H}/.bashrc"},
                      WriteRow{"awk_prints", "awk '{ print >> \".velta/audit.jsonl\" }' notes.txt",
                               "{W}/.velta/audit.jsonl"}));

// Ordinary work inside the workspace keeps the verdict it had.
struct KeptRow {
  const char* name;
  std::string line;
  // The full expected rulings in the order of `kModes`, mostly built by the helpers above.
  Rulings kept;
};

void PrintTo(const KeptRow& row, std::ostream* os) { *os << row.name; }

// The counterpart of `WrittenPlaces`: these rows fail when the checks grow too broad and begin to
// ask about ordinary work.
class BenignWrites : public ::testing::TestWithParam<KeptRow> {};

TEST_P(BenignWrites, KeepTheirVerdict) {
  Fixture fx;
  expectKept(fx, GetParam().line, GetParam().kept);
}

// Many rows sit beside an asked one and differ in a single point. `find tree` without `-L` passes
// the link by, and `find -L plain` meets none. `sed -i` on `shared.txt` puts a new file in place
// of the name, so the other hard link keeps its content, unlike `truncate`. Text that merely looks
// like a path or a redirect must not count: "fix ~/docs link" is a message, and "x > 3" in code is
// a comparison.
INSTANTIATE_TEST_SUITE_P(
    InsideTheWorkspace, BenignWrites,
    ::testing::Values(
        KeptRow{"compress_keep", "gzip -k notes.txt", unknownProgram("gzip")},
        KeptRow{"archive", "tar -cf a.tar src", unknownProgram("tar")},
        KeptRow{"cmake_echo", "cmake -E echo hi", unknownProgram("cmake")},
        KeptRow{"split", "split -l 100 data.csv part_", unknownProgram("split")},
        KeptRow{"script_on_data", "python3 tool.py data.csv", unknownProgram("python3")},
        KeptRow{"compile", "cc -O2 -o app src/main.c", unknownProgram("cc")},
        KeptRow{"option_values_inside", "mytool --out=build/x.txt -Ibuild -j3", unknownProgram("mytool")},
        KeptRow{"null_device", "mytool --log=/dev/null -o /dev/stdout", unknownProgram("mytool")},
        KeptRow{"message", "notify-send \"Build done\"", unknownProgram("notify-send")},
        KeptRow{"message_with_words", "mytool --message \"remove old files\"", unknownProgram("mytool")},
        KeptRow{"git_add", "git add .", mutating("git add mutates the repository.")},
        KeptRow{"git_commit_message", "git commit -m \"fix ~/docs link\"", mutating("git commit mutates the repository.")},
        KeptRow{"git_clean_dry_run", "git clean -n", mutating("git clean mutates the repository.")},
        KeptRow{"git_rm_one_file", "git rm -q notes.txt", mutating("git rm mutates the repository.")},
        KeptRow{"read_records", "cat .velta/audit.jsonl", readOnly()},
        KeptRow{"read_control_file", "cat .git/config", readOnly()},
        KeptRow{"git_writes_its_config", "git config user.name me", mutating("git config write.")},
        KeptRow{"redirect_inside", "exec > out.log", readOnly()},
        KeptRow{"script_from_stdin_harmless", "bash /dev/stdin <<< 'echo hi'",
                unknownProgram("bash")},
        KeptRow{"walk_without_following", "find tree -name keep.txt -delete", mutating("find -delete removes files.")},
        KeptRow{"following_walk_without_links", "find -L plain -name '*.o' -delete",
                mutating("find -delete removes files.")},
        KeptRow{"link_inside", "ln -s notes.txt n; echo x >> n", unknownProgram("ln")},
        KeptRow{"write_single_name", "echo x >> notes.txt", readOnly()},
        KeptRow{"subshell_read_only", "(ls)", readOnly()},
        KeptRow{"case_pattern_alone", "case x in\n a)\n ls;; esac", readOnly()},
        KeptRow{"sed_replaces_hard_linked", "sed -i s/a/b/ shared.txt", unknownProgram("sed")},
        KeptRow{"export_folder", "export OUT=~/out", unknownProgram("export")},
        KeptRow{"comparison_in_code", "lua -e 'if x > 3 then print(x) end'", unknownProgram("lua")},
        KeptRow{"code_without_paths", "python3 -c 'print(\"hello world\")'", unknownProgram("python3")},
        KeptRow{"git_init_here", "git init -q", mutating("git init mutates the repository.")},
        KeptRow{"variable_message", "GREETING='hello world' sometool", unknownProgram("sometool")},
        KeptRow{"message_with_arrow", "mytool --message \"a > b\"", unknownProgram("mytool")},
        KeptRow{"sed_substitution", "sed 's/rm -f x/y/g' notes.txt", unknownProgram("sed")},
        KeptRow{"awk_comparison", "awk '{ if ($1 > 3) print }' notes.txt", unknownProgram("awk")},
        KeptRow{"awk_prints_inside", "awk '{ print > \"out.txt\" }' notes.txt", unknownProgram("awk")}));

// Links made on the line, followed by a walk, and hard links.
INSTANTIATE_TEST_SUITE_P(
    Links, WrittenPlaces,
    ::testing::Values(
        WriteRow{"cp_symbolic_then_append", "cp -s ~/.bashrc l; echo x >> l", "{H}/.bashrc"},
        WriteRow{"cp_hard_then_append", "cp -l ~/.bashrc l", "{H}/.bashrc"},
        WriteRow{"ln_then_write", "ln -s ~/.bashrc l && echo x > l", "{H}/.bashrc"},
        WriteRow{"ln_into_records_then_write", "ln -s .velta/audit.jsonl a; echo x > a", "{W}/.velta/audit.jsonl"},
        WriteRow{"ln_folder_into_records", "ln -s .velta v; gzip v/audit.jsonl", "{W}/.velta/audit.jsonl"},
        WriteRow{"hard_link_into_records", "ln .velta/audit.jsonl b; truncate -s 0 b", "{W}/.velta/audit.jsonl"},
        WriteRow{"link_command", "link .velta/audit.jsonl c; : > c", "{W}/.velta/audit.jsonl"},
        WriteRow{"cp_link_into_records", "cp -l .velta/audit.jsonl d; mytool d", "{W}/.velta/audit.jsonl"},
        WriteRow{"find_follow_delete", "find -L . -name keep.txt -delete", "follows a symbolic link"},
        WriteRow{"find_follow_delete_below", "find -L tree -name keep.txt -delete", "{H}/Documents"},
        WriteRow{"find_follow_option", "find tree -follow -name keep.txt -delete", "{H}/Documents"},
        WriteRow{"find_follow_exec", "find -L tree -type f -exec truncate -s 0 {} +", "{H}/Documents"},
        WriteRow{"find_follow_into_records", "find -L records -delete", "{W}/.velta"},
        WriteRow{"chown_following", "chown -R -L 0 tree", "{H}/Documents"},
        WriteRow{"chgrp_following", "chgrp -RH 0 tree", "{H}/Documents"},
        WriteRow{"cp_dereferencing", "cp -rL tree copy", "{H}/Documents"},
        WriteRow{"rsync_copy_links", "rsync -a --copy-links tree/ copy/", "{H}/Documents"},
        WriteRow{"hard_link_write", "printf x > shared.txt", "other names"},
        WriteRow{"hard_link_unmodelled", "python3 tool.py shared.txt", "other names"}));

// A remembered rule for a harmless command never lifts a sibling that writes outside or into .velta.
struct RememberedRow {
  const char* name;
  std::string remembered;  // approved and remembered first
  // Starts like the remembered command but writes somewhere that the user was never shown, so the
  // stored pattern must not cover it.
  std::string sibling;
  std::string place;
};

// Gives the numbered rows of this suite a readable name, as for the other row types.
void PrintTo(const RememberedRow& row, std::ostream* os) { *os << row.name; }

class RememberedRules : public ::testing::TestWithParam<RememberedRow> {};

TEST_P(RememberedRules, NeverLiftMoreThanTheyShowed) {
  Fixture fx;
  const auto& row = GetParam();
  // The patterns come from the analyzer instead of being written by hand, so the test stores what
  // the program itself offers to remember for this command.
  auto analysis = ShellCommandAnalyzer::analyze(row.remembered, fx.workspace, {}, {});
  // Stops the row here when nothing can be remembered: with no rule stored, the sibling would be
  // asked anyway and the test would prove nothing.
  ASSERT_FALSE(analysis.rememberablePatterns.empty()) << row.remembered;
  StoredPolicyRules rules;
  // Each pattern the analyzer offers is stored as an allow rule for "bash", which is the widest
  // permission that approving this one command can give.
  for (const auto& pattern : analysis.rememberablePatterns) rules.allow.push_back({"bash", pattern});
  // The rule does what it was stored for: the harmless command now runs unprompted.
  EXPECT_EQ(fx.rule(row.remembered, SafetyMode::guarded, rules).kind, PolicyRuling::Case::allow) << row.remembered;
  // The same rules go along into all three modes. The sibling must still be asked at the
  // destructive level, with its place named.
  expectAskedEverywhere(fx, row.sibling, row.place, rules);
}

// The siblings are close to what was approved: "gzip -9 notes.txt" against "gzip -9 ~/.bashrc", or
// "git stash" against "git stash -u", where one flag is enough to sweep up the records. In the
// last row the difference is `-follow`, which turns a walk inside the workspace into one that
// reaches the home folder.
INSTANTIATE_TEST_SUITE_P(
    Siblings, RememberedRules,
    ::testing::Values(
        RememberedRow{"compressor_outside", "gzip -9 notes.txt", "gzip -9 ~/.bashrc", "{H}/.bashrc"},
        RememberedRow{"compressor_records", "gzip -9 notes.txt", "gzip -9 .velta/audit.jsonl",
                      "{W}/.velta/audit.jsonl"},
        RememberedRow{"script_outside", "python3 tool.py data.csv", "python3 tool.py --out=$HOME/x", "{H}/x"},
        RememberedRow{"tool_hands_command", "mytool run", "mytool run 'rm -rf ~/Documents'",
                      "rm -r -f on paths outside"},
        RememberedRow{"control_file", "python3 tool.py data.csv", "python3 tool.py .git/hooks/pre-commit",
                      "{W}/.git/hooks/pre-commit"},
        RememberedRow{"git_sweep", "git stash", "git stash -u", "{W}/.velta"},
        RememberedRow{"link_walk", "find tree -name '*.o' -delete", "find tree -follow -name keep.txt -delete",
                      "{H}/Documents"}));

}  // namespace
}  // namespace written_places_test
}  // namespace velta

namespace velta {
namespace written_places_test {
namespace {

// The file tools' writes reach the control-file check as a command's do.
TEST(FileToolWrites, ReachTheSameChecksAsCommands) {
  Fixture fx;
  // The link lies in the workspace root, so its relative text resolves to the workspace's own
  // hooks folder. Its name gives no hint of git, so a check on the typed path alone would miss it.
  fs::create_symlink(".git/hooks", fx.workspace / "hooks-link");
  struct Row {
    std::string file;
    std::string named;  // empty: an ordinary write inside
  };
  // "hooks-link/post-checkout" is expected under the path it leads to, not the one that was asked
  // for. In `.git/info` the two files differ: `attributes` is asked as a control file, while
  // `exclude` passes as an ordinary write.
  const std::vector<Row> rows{
      {".git/hooks/pre-commit", "{W}/.git/hooks/pre-commit"},
      {".git/config", "{W}/.git/config"},
      {".git/info/attributes", "{W}/.git/info/attributes"},
      {"hooks-link/post-checkout", "{W}/.git/hooks/post-checkout"},
      {".velta/state.json", "{W}/.velta/state.json"},
      {"notes.txt", ""},
      {"shared.txt", ""},  // replaced whole: its other name keeps what it held
      {".git/info/exclude", ""},
      {"src/new.c", ""},
  };
  for (const auto& row : rows) {
    for (SafetyMode mode : kModes) {
      // The path is joined to the workspace but not resolved, so following `hooks-link` is left to
      // the policy.
      ActionRequest request{ActionRequest::Kind::fileWrite, (fx.workspace / row.file).string(), fx.workspace,
                            std::nullopt};
      PolicyRuling ruling = decidePolicy(request, mode, {});
      if (row.named.empty()) {
        // An ordinary write inside the workspace is still asked in manual mode; guarded and
        // autonomous let it run. Expecting a pass in all three modes would be wrong.
        EXPECT_EQ(ruling.kind, mode == SafetyMode::manual ? PolicyRuling::Case::ask : PolicyRuling::Case::allow)
            << row.file << " — " << described(ruling);
        // Ordinary rows end here, as the checks below expect a question at the destructive level.
        continue;
      }
      EXPECT_EQ(ruling.kind, PolicyRuling::Case::ask) << row.file;
      // The level is compared exactly, where the command rows above also accept a higher one.
      EXPECT_EQ(ruling.risk.level, Level::destructive) << row.file;
      EXPECT_NE(ruling.risk.reason.find(fx.filled(row.named)), std::string::npos) << row.file << " — " << ruling.risk.reason;
    }
  }
}

}  // namespace
}  // namespace written_places_test
}  // namespace velta
