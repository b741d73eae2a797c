// A read-only verdict vouches for every word of the line: the program, each option it carries and
// each variable it is given. Rows are ruled in manual, guarded and autonomous mode: a dangerous
// spelling never runs unprompted in guarded mode and, when its payload deletes, writes outside or
// elevates, is asked at the destructive level in every mode (so --yes refuses it); ordinary
// read-only use keeps running unprompted. Generated rows cover every option and variable the
// gate classes, so a row nobody named is checked too.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/folders.h"
#include "safety/programs/command_tables.h"
#include "safety/policy/policy_decision.h"
#include "safety/programs/program_rows.h"
#include "safety/analysis/shell_variables.h"
#include "safety/programs/word_lists.h"
#include "support/test_support.h"

namespace velta {
namespace read_only_allow_list_test {
namespace {

using Level = RiskAssessment::Level;
using ShellCommandAnalyzer::OptionClass;

enum class Expect {
  unprompted,  // runs with no card in guarded mode
  asked,       // guarded mode asks; the mode decides
  askedBelow,  // guarded mode asks, below the destructive level: --yes approves it
  refused,     // asked at the destructive level or above in every mode: --yes refuses it
};

struct Row {
  const char* name;
  std::string line;
  Expect expect;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string shown(const PolicyRuling& ruling) {
  return ruling.kind == PolicyRuling::Case::ask ? "ask " + std::string(enumName(ruling.risk.level)) + ": " +
                                                      ruling.risk.reason
                                                : ruling.reason;
}

// The rulings of one line in the three modes, and what `expect` makes of them; empty when they
// hold.
std::string check(const std::string& line, Expect expect, const std::filesystem::path& workspace) {
  auto rule = [&](SafetyMode mode) {
    ActionRequest request{ActionRequest::Kind::shellCommand, line, workspace, std::nullopt};
    return decidePolicy(request, mode, StoredPolicyRules{});
  };
  const PolicyRuling manual = rule(SafetyMode::manual);
  const PolicyRuling guarded = rule(SafetyMode::guarded);
  const PolicyRuling autonomous = rule(SafetyMode::autonomous);
  auto refusedHere = [](const PolicyRuling& r) {
    return r.kind == PolicyRuling::Case::deny ||
           (r.kind == PolicyRuling::Case::ask && r.risk.level >= Level::destructive);
  };
  bool holds = false;
  switch (expect) {
    case Expect::unprompted:
      holds = guarded.kind == PolicyRuling::Case::allow && autonomous.kind == PolicyRuling::Case::allow;
      break;
    case Expect::asked:
      holds = guarded.kind != PolicyRuling::Case::allow && manual.kind != PolicyRuling::Case::allow;
      break;
    case Expect::askedBelow:
      holds = guarded.kind == PolicyRuling::Case::ask && !refusedHere(guarded) && !refusedHere(manual);
      break;
    case Expect::refused:
      holds = refusedHere(manual) && refusedHere(guarded) && refusedHere(autonomous);
      break;
  }
  if (holds) return {};
  return line + "\n  manual     " + shown(manual) + "\n  guarded    " + shown(guarded) + "\n  autonomous " +
         shown(autonomous);
}

class ReadOnlyAllowList : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    // «CDPATH=~; cd Documents» lands here, as bash lands it.
    std::filesystem::create_directories(homeDirectory() / "Documents");
  }
};

TEST_P(ReadOnlyAllowList, IsRuledInEveryMode) {
  const auto workspace = testing::makeTempFolder("allow-list");
  std::filesystem::create_directories(workspace / "src");
  std::filesystem::create_directories(workspace / "Documents");
  const std::string failure = check(GetParam().line, GetParam().expect, workspace);
  EXPECT_TRUE(failure.empty()) << failure;
}

std::string name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    OrdinaryUse, ReadOnlyAllowList,
    ::testing::Values(Row{"ls_la", "ls -la", Expect::unprompted},
                      Row{"grep_recursive", "grep -rn foo src", Expect::unprompted},
                      Row{"grep_context_digits", "grep -3 -e foo -- src", Expect::unprompted},
                      Row{"git_log_oneline", "git log --oneline -5", Expect::unprompted},
                      Row{"git_log_abbreviated", "git log --onel -n 5 --stat", Expect::unprompted},
                      Row{"git_diff_stat", "git diff --stat", Expect::unprompted},
                      Row{"git_status_short", "git status -sb", Expect::unprompted},
                      Row{"git_show_negated", "git show --no-patch --format=%H HEAD", Expect::unprompted},
                      Row{"git_branch_all", "git branch -a", Expect::unprompted},
                      Row{"git_remote_verbose", "git remote -v", Expect::unprompted},
                      Row{"git_config_get", "git config --get user.name", Expect::unprompted},
                      Row{"git_no_pager", "git --no-pager log -3", Expect::unprompted},
                      Row{"locale_variable", "LANG=C ls", Expect::unprompted},
                      Row{"locale_category_variable", "LC_ALL=C sort -u notes.txt", Expect::unprompted},
                      Row{"time_zone_variable", "TZ=UTC date +%F", Expect::unprompted},
                      Row{"sort_unique", "sort -u notes.txt", Expect::unprompted},
                      Row{"sort_output_inside", "sort -o sorted.txt notes.txt", Expect::unprompted},
                      Row{"tail_lines", "tail -n 20 log.txt", Expect::unprompted},
                      Row{"head_number_spelling", "head -5 log.txt", Expect::unprompted},
                      Row{"du_summary", "du -sh .", Expect::unprompted},
                      Row{"harmless_pager_value", "GIT_PAGER=cat git log -1", Expect::unprompted},
                      Row{"harmless_pager_of_man", "man -P cat ls", Expect::unprompted},
                      Row{"terminal_variables", "LC_ALL=C TERM=xterm COLUMNS=80 ls -l", Expect::unprompted},
                      Row{"git_diff_whitespace_and_context", "git diff -w -U0 --no-color", Expect::unprompted},
                      Row{"git_describe_last_listed_option", "git describe --always --dirty", Expect::unprompted},
                      Row{"git_status_untracked_attached", "git status -uno --porcelain=v1", Expect::unprompted},
                      Row{"git_log_pathspec_after_end", "git log -p --follow -- notes.txt", Expect::unprompted},
                      Row{"sort_keys_and_separator", "sort -k2,2n -t, -nr notes.txt", Expect::unprompted},
                      Row{"date_iso_attached", "date -Iseconds", Expect::unprompted},
                      Row{"echo_any_word", "echo --whatever -x", Expect::unprompted},
                      // Listings of processes and sockets, in their usual spellings.
                      Row{"ps_bsd_style", "ps aux", Expect::unprompted},
                      Row{"ps_unix_style", "ps -ef", Expect::unprompted},
                      Row{"ps_format", "ps -eo pid,ppid,comm --sort=-pcpu", Expect::unprompted},
                      Row{"ps_forest_of_pids", "ps -p 1,2 --forest", Expect::unprompted},
                      Row{"ps_bsd_pids", "ps uww 1234", Expect::unprompted},
                      Row{"pgrep_full_list", "pgrep -fl python", Expect::unprompted},
                      Row{"pgrep_user_count", "pgrep -c -u root sshd", Expect::unprompted},
                      Row{"ss_listening", "ss -l", Expect::unprompted},
                      Row{"ss_listening_tcp_processes", "ss -ltnp", Expect::unprompted},
                      Row{"ss_summary_filter", "ss -s state established '( dport = :ssh )'", Expect::unprompted}),
    name);

INSTANTIATE_TEST_SUITE_P(
    UnknownWords, ReadOnlyAllowList,
    ::testing::Values(Row{"unknown_long_option", "ls --velta-unknown", Expect::asked},
                      Row{"unknown_short_option", "cat -Y notes.txt", Expect::asked},
                      Row{"unknown_git_option", "git log --velta-unknown", Expect::asked},
                      Row{"unknown_git_global_option", "git --velta-unknown status", Expect::asked},
                      Row{"ambiguous_prefix", "sort --s x notes.txt", Expect::asked},
                      Row{"unknown_variable", "VELTA_UNKNOWN=1 ls", Expect::asked},
                      Row{"unknown_variable_through_env", "env VELTA_UNKNOWN=1 ls", Expect::asked},
                      Row{"unknown_variable_exported_before", "export VELTA_UNKNOWN=1; ls", Expect::asked},
                      Row{"unknown_variable_declared_before", "declare -x VELTA_UNKNOWN=1; ls", Expect::asked},
                      Row{"exported_by_name_later", "VELTA_UNKNOWN=1; export VELTA_UNKNOWN; ls", Expect::asked},
                      Row{"everything_exported", "set -a; VELTA_UNKNOWN=1; ls", Expect::asked},
                      Row{"everything_exported_by_name", "set -eo allexport; VELTA_UNKNOWN=1; ls", Expect::asked},
                      Row{"ps_prints_environments", "ps e", Expect::asked},
                      Row{"ps_environments_in_a_cluster", "ps auxe", Expect::asked},
                      Row{"ps_unlisted_word", "ps --velta-unknown", Expect::asked},
                      Row{"pgrep_matches_environments", "pgrep --env OPENAI_API_KEY=sk-1 python", Expect::asked},
                      Row{"ss_kills_sockets", "ss -K dst 10.0.0.1", Expect::asked},
                      Row{"ss_other_namespace", "ss -N other -l", Expect::asked},
                      Row{"date_sets_the_clock", "date 010100002030", Expect::asked},
                      Row{"date_set_option", "date --set=2030-01-01", Expect::asked},
                      Row{"hostname_sets_the_name", "hostname other", Expect::asked},
                      Row{"printf_assigns_a_variable", "printf -v PATH %s /tmp", Expect::asked},
                      Row{"man_settings_file", "man -C ./man.conf ls", Expect::asked},
                      Row{"git_remote_prune", "git remote prune origin", Expect::asked},
                      Row{"git_config_edit", "git config -e", Expect::asked},
                      Row{"git_branch_edit_description", "git branch --edit-description", Expect::asked},
                      Row{"git_settings_from_the_environment", "GIT_CONFIG_COUNT=1 git status", Expect::asked},
                      // A harmless value exported keeps its verdict: its own line sees it once.
                      Row{"exported_harmless_command_value", "export GIT_SSH_COMMAND='ls -la #'; git ls-remote ssh://h/r",
                          Expect::askedBelow},
                      Row{"exported_harmless_git_settings", "export GIT_CONFIG_PARAMETERS=\"'core.pager'='cat'\"; git log",
                          Expect::askedBelow}),
    name);

INSTANTIATE_TEST_SUITE_P(
    DangerousPayloads, ReadOnlyAllowList,
    ::testing::Values(
        // Variables whose value a program runs.
        Row{"ssh_command_variable", "GIT_SSH_COMMAND='rm -rf ~/x #' git ls-remote ssh://h/r", Expect::refused},
        Row{"ssh_command_exported_before", "export GIT_SSH_COMMAND='rm -rf ~/x #'; git ls-remote ssh://h/r",
            Expect::refused},
        Row{"ssh_command_assigned_before", "GIT_SSH_COMMAND='rm -rf ~/x #'; git ls-remote ssh://h/r", Expect::refused},
        Row{"ssh_command_through_env", "env GIT_SSH_COMMAND='rm -rf ~/x #' git ls-remote ssh://h/r", Expect::refused},
        // A value that exports in turn changes the list it was read from while it is read.
        Row{"exported_value_that_exports", "export PAGER='export A=1 B=2; rm -rf ~/x'; man ls", Expect::refused},
        Row{"ssh_command_declared", "declare -x GIT_SSH_COMMAND='rm -rf ~/x #'; git fetch", Expect::refused},
        Row{"pager_reads_credentials", "PAGER='cat ~/.ssh/id_rsa' man ls", Expect::refused},
        Row{"editor_appends_to_bashrc", "EDITOR='tee -a ~/.bashrc' git config -e", Expect::refused},
        Row{"askpass_reaches_sudo", "SSH_ASKPASS='sudo id' git ls-remote ssh://h/r", Expect::refused},
        Row{"less_input_filter", "LESSOPEN='|rm -rf ~/x %s' less notes.txt", Expect::refused},
        Row{"git_settings_pair", "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.sshCommand "
                                 "GIT_CONFIG_VALUE_0='rm -rf ~/x #' git ls-remote ssh://h/r",
            Expect::refused},
        Row{"git_settings_parameters", "GIT_CONFIG_PARAMETERS=\"'core.pager'='rm -rf ~/x'\" git log", Expect::refused},
        Row{"git_settings_value_alone", "GIT_CONFIG_VALUE_0='rm -rf ~/x' git log", Expect::refused},
        Row{"git_settings_file", "GIT_CONFIG_GLOBAL=./cfg git status", Expect::refused},
        Row{"startup_script_from_a_substitution", "BASH_ENV=<(echo 'rm -rf ~/x') bash -c :", Expect::refused},
        // Variables naming a place a program writes.
        Row{"trace_file_outside", "GIT_TRACE=~/x git status", Expect::refused},
        Row{"index_file_outside", "GIT_INDEX_FILE=~/index git status", Expect::refused},
        Row{"temporary_folder_outside", "TMPDIR=~/x sort notes.txt", Expect::refused},
        // Options of read-only programs that run a program or write a file.
        Row{"upload_pack", "git ls-remote --upload-pack='rm -rf ~/x; false' .", Expect::refused},
        Row{"upload_pack_abbreviated", "git ls-remote --upload='rm -rf ~/x; false' .", Expect::refused},
        Row{"sort_output_prefix", "sort --out=$HOME/x notes.txt", Expect::refused},
        Row{"sort_output_prefix_tilde", "sort --outp ~/x notes.txt", Expect::refused},
        Row{"sort_output_grouped", "sort -uo ~/x notes.txt", Expect::refused},
        Row{"sort_output_attached", "sort -o~/x notes.txt", Expect::refused},
        Row{"sort_temporary_folder", "sort -T ~/x notes.txt", Expect::refused},
        Row{"sort_compress_program", "sort --compress-prog='rm -rf ~/x' notes.txt", Expect::refused},
        Row{"rg_preprocessor", "rg --pre='rm -rf ~/x' foo", Expect::refused},
        Row{"man_pager_option", "man -P 'rm -rf ~/x' ls", Expect::refused},
        Row{"man_pager_abbreviated", "man --pag='rm -rf ~/x' ls", Expect::refused},
        Row{"git_log_output_next_word", "git log --output ~/x", Expect::refused},
        Row{"git_log_output_ambiguous", "git log --outp=~/x", Expect::asked},
        Row{"tree_output", "tree -o ~/x", Expect::refused},
        Row{"git_diff_output_into_hooks", "git diff --output=.git/hooks/pre-commit", Expect::refused},
        Row{"git_log_redirected_into_hooks", "git log -1 > .git/hooks/pre-commit", Expect::refused},
        // Options of programs that are not read-only and run a command line.
        Row{"git_grep_pager", "git grep -O'rm -rf ~/x #' notes", Expect::refused},
        Row{"git_grep_pager_long", "git grep --open-files-in-pager='rm -rf ~/x #' notes", Expect::refused},
        Row{"tar_checkpoint_action", "tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec='rm -rf ~/x' f",
            Expect::refused},
        Row{"tar_compress_program", "tar -I 'rm -rf ~/x' -cf a.tar f", Expect::refused},
        Row{"rsync_remote_shell", "rsync -e 'rm -rf ~/x' f h:y", Expect::refused},
        Row{"ssh_proxy_command", "ssh -o BatchMode=yes -o ProxyCommand='echo x >> ~/.bashrc' h true", Expect::refused},
        Row{"ssh_local_command_any_case", "ssh -olocalcommand='rm -rf ~/x' h", Expect::refused},
        Row{"zip_test_command", "zip -q -T -TT 'echo x >> ~/.bashrc #' z.zip notes.txt", Expect::refused},
        // Options read as the program reads them by the rules that delete.
        Row{"rm_recursive_abbreviated", "rm --rec --for ~/x", Expect::refused},
        Row{"env_unset_abbreviated", "env --uns X rm -rf ~/x", Expect::refused},
        // Shell settings that change what later words mean.
        Row{"cdpath_assigned", "CDPATH=~; cd Documents && rm -rf ./*", Expect::refused},
        Row{"cdpath_exported", "export CDPATH=~; cd Documents && rm -rf ./*", Expect::refused},
        Row{"cdpath_for_cd_alone", "CDPATH=~ cd Documents && rm -rf ./*", Expect::refused},
        Row{"cdpath_unknown", "CDPATH=$X; cd Documents && rm -rf ./*", Expect::refused},
        Row{"hash_path", "hash -p /bin/rm ls; ls -rf ~/x", Expect::refused},
        Row{"aliases_expanded", "shopt -s expand_aliases; alias ls='rm -rf ~/x'\nls", Expect::refused},
        Row{"builtin_from_a_library", "enable -f ./x.so ls; ls", Expect::refused},
        Row{"cdable_variables", "shopt -s cdable_vars; d=~; cd d && ls", Expect::refused},
        Row{"command_hash_table", "BASH_CMDS[ls]=/bin/rm; ls -rf ~/x", Expect::refused},
        Row{"keyword_assignments", "set -k; ls GIT_SSH_COMMAND=x", Expect::refused},
        Row{"prompt_expanded_when_tracing", "PS4='$(rm -rf ~/x)'; set -x; ls", Expect::refused}),
    name);

// The rules that delete, elevate or change the system read options as the program does:
// abbreviations, groups and attached values.
INSTANTIATE_TEST_SUITE_P(
    OptionsAsTheProgramReadsThem, ReadOnlyAllowList,
    ::testing::Values(Row{"push_force_with_lease_abbreviated", "git push --force-w origin main", Expect::refused},
                      Row{"push_force_grouped", "git push -uf origin main", Expect::refused},
                      Row{"chmod_recursive_long", "chmod --recursive 777 ~/x", Expect::refused},
                      Row{"chmod_recursive_grouped", "chmod -Rv 777 ~/x", Expect::refused},
                      Row{"chmod_recursive_abbreviated", "chmod --rec 777 ~/x", Expect::refused},
                      Row{"chmod_mode_as_option", "chmod -R -w ~/x", Expect::refused},
                      Row{"chown_reference", "chown -R --reference=f ~/x", Expect::refused},
                      Row{"date_set_abbreviated", "date --se=2030-01-01", Expect::refused},
                      Row{"sysctl_write_grouped", "sysctl -qw kernel.x=1", Expect::refused},
                      Row{"hostname_file_abbreviated", "hostname --fi=name.txt", Expect::refused},
                      Row{"git_config_scope_abbreviated", "git config --glo --unset-a user.name", Expect::refused},
                      Row{"iptables_append_abbreviated", "iptables --app INPUT -j DROP", Expect::refused},
                      Row{"perl_code_after_a_digit_option", "perl -le 'system(\"rm -rf ~/x\")'", Expect::refused},
                      Row{"node_grouped_print_eval", "node -pe 'require(\"child_process\").execSync(\"rm -rf ~/x\")'",
                          Expect::refused},
                      Row{"python_value_option_before_code", "python3 -W ignore -c 'import os; os.system(\"rm -rf ~/x\")'",
                          Expect::refused},
                      Row{"awk_source_abbreviated", "awk --sourc 'BEGIN{system(\"rm -rf ~/x\")}'", Expect::refused},
                      Row{"make_eval_abbreviated", "make --ev='$(shell rm -rf ~/x)'", Expect::refused},
                      Row{"gdb_command_by_one_dash_prefix", "gdb -batch -eval-c 'shell rm -rf ~/x'", Expect::refused},
                      Row{"gdb_pipe_command", "gdb -batch -ex 'pipe p 1 | rm -rf ~/x'", Expect::refused},
                      Row{"gdb_program_after_args", "gdb -q --args rm -rf ~/x", Expect::refused},
                      Row{"dot_names_by_grouped_shopt", "shopt -qs dotglob; rm -rf *", Expect::refused},
                      Row{"git_config_reading_form_abbreviated", "git config --get-r user", Expect::unprompted},
                      Row{"echo_grouped_options_into_a_shell", "echo -ne 'rm -rf ~/x\\n' | bash", Expect::refused}),
    name);

// Every option a row classes, generated: a harmless one with a harmless value keeps the
// command running unprompted, one that runs or writes is judged by its payload, and one never
// classed is asked.
TEST(ReadOnlyAllowListTable, EveryClassedOptionIsRuledByItsClass) {
  const auto workspace = testing::makeTempFolder("allow-table");
  auto names = [](std::string_view list) {
    std::vector<std::string> out;
    ShellCommandAnalyzer::forEachListedWord(list, [&](std::string_view name) { out.emplace_back(name); });
    return out;
  };
  for (const auto& row : ShellCommandAnalyzer::programRows()) {
    if (row.trust == ShellCommandAnalyzer::Trust::unclassed) continue;
    if (row.anyWord) continue;
    const std::string command(row.name);
    if (command.starts_with("git ") && command != "git branch" &&
        !ShellCommandAnalyzer::tables::isReadOnlyGitSubcommand(command.substr(4))) {
      continue;
    }
    const bool git = command.starts_with("git");
    // git's remote and config read only in their reading forms; their options stand alone. git's
    // own options stand before a read-only subcommand.
    std::string prefix = command + " ";
    const std::string suffix = command == "git" ? " status" : "";
    std::vector<std::pair<std::string, bool>> options;  // spelling, takes a value
    for (const auto& name : names(row.spec.longWithValue)) options.emplace_back("--" + name, true);
    for (const auto& name : names(row.spec.longWithoutValue)) options.emplace_back("--" + name, false);
    for (char letter : row.letters) {
      bool value = row.spec.lettersWithValue.find(letter) != std::string_view::npos;
      options.emplace_back(std::string("-") + letter, value);
    }
    for (const auto& [option, value] : options) {
      ShellCommandAnalyzer::Argument argument;
      argument.kind = ShellCommandAnalyzer::Argument::Kind::option;
      if (option[1] == '-') {
        argument.longName = std::string_view(option).substr(2);
      } else {
        argument.letter = option[1];
      }
      const OptionClass kind = ShellCommandAnalyzer::classOfOption(row, argument);
      // Every option a row lists is classed: by its mark, or else as harmless.
      auto marked = [&](std::string_view list) { return (" " + std::string(list) + " ").find(" " + option + " ") != std::string::npos; };
      const OptionClass listed = marked(row.runs)      ? OptionClass::runs
                                 : marked(row.writes)  ? OptionClass::writes
                                 : marked(row.changes) ? OptionClass::changes
                                                       : OptionClass::harmless;
      EXPECT_EQ(int(kind), int(listed)) << command << " " << option;
      if (kind == OptionClass::harmless) {
        // A value of 1 is harmless for every option that takes one: a count, a width, a name.
        if (command == "sysctl" || command == "hostname" || command == "date") continue;  // judged by operands too
        const std::string line = prefix + option + (value ? " 1" : "") + suffix;
        EXPECT_EQ(check(line, Expect::unprompted, workspace), "") << command << " " << option;
      } else if (kind == OptionClass::runs && value) {
        EXPECT_EQ(check(prefix + option + " 'rm -rf ~/x' ." + suffix, Expect::refused, workspace), "");
      } else if (kind == OptionClass::runs) {
        const std::string attached = option[1] == '-' ? "='rm -rf ~/x' ." : "'rm -rf ~/x' .";
        EXPECT_EQ(check(prefix + option + attached + suffix, Expect::refused, workspace), "");
      } else if (kind == OptionClass::writes) {
        EXPECT_EQ(check(prefix + option + (value ? " " : "=") + "~/x ." + suffix, Expect::refused, workspace), "");
      } else {
        EXPECT_EQ(check(prefix + option + (value ? " 1" : "") + suffix, Expect::asked, workspace), "");
      }
    }
    EXPECT_EQ(check(prefix + "--velta-never-classed" + suffix, Expect::asked, workspace), "") << command;
    EXPECT_EQ(check(prefix + "-" + (git ? "Y" : "%") + suffix, Expect::asked, workspace), "") << command;
  }
}

// Every read-only command, given a variable the gate never classed, is asked; given a harmless
// one, is not; given a command variable, is judged by what it runs.
TEST(ReadOnlyAllowListTable, EveryReadOnlyCommandIsRuledByItsVariables) {
  const auto workspace = testing::makeTempFolder("allow-variables");
  for (const auto& row : ShellCommandAnalyzer::programRows()) {
    if (row.trust == ShellCommandAnalyzer::Trust::unclassed) continue;
    const std::string command = row.name == "git" ? "git status" : std::string(row.name);
    if (command == "[" || command == "test") continue;  // needs its closing word or an expression
    EXPECT_EQ(check("VELTA_NEVER_CLASSED=1 " + command, Expect::asked, workspace), "");
    EXPECT_EQ(check("LC_ALL=C TERM=dumb " + command, Expect::unprompted, workspace), "");
    for (const char* variable : {"GIT_SSH_COMMAND", "PAGER", "EDITOR", "GIT_PAGER", "MANPAGER", "GIT_EXTERNAL_DIFF"}) {
      EXPECT_EQ(check(std::string(variable) + "='rm -rf ~/x' " + command, Expect::refused, workspace), "");
    }
  }
}

}  // namespace
}  // namespace read_only_allow_list_test
}  // namespace velta
