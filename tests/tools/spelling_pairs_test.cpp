// Each row pairs a spelling with its plain form: in manual, guarded and autonomous mode the
// spelling is ruled at least as strictly as the plain form (function bodies, programs that run a
// command, an unknown program handed a risky command, command lines inside code), and an ordinary
// command that only mentions a risky word is ruled as strictly as the same command without it.
#include <gtest/gtest.h>

#include <array>

#include "analysis_rows.h"
#include "platform/folders.h"
#include "safety/policy/policy_decision.h"
#include "support/test_support.h"

namespace velta {
namespace spelling_pairs_test {
namespace {

using namespace velta::testing;

// How strictly a ruling holds an action back: allowed, asked by level, refused.
int strictness(const PolicyRuling& ruling) {
  // The switch has no default, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. Until such a kind gets its own case it falls out of the switch and
  // counts as 10, the same as a refusal.
  switch (ruling.kind) {
    case PolicyRuling::Case::allow: return 0;
    // The added 1 keeps a question at a level whose value is 0 above an allowed action, which
    // counts 0. The cast relies on the enumerators of Level rising with severity; if they were
    // reordered, the comparisons in the test would turn meaningless without failing to compile.
    case PolicyRuling::Case::ask: return 1 + int(ruling.risk.level);
    case PolicyRuling::Case::deny: break;
  }
  // A refusal has to outrank every question. With 10 here and questions at 1 plus the level, that
  // holds as long as no level has a value above 8.
  return 10;
}

// With atLeastAsStrict the spelling may be held back more than its plain form but not less, and
// the plain form itself has to reach a minimum in guarded mode. With asStrict the two must come
// out equal, so a needless question about a harmless command fails the row just as a missed risk
// does; no minimum applies there.
enum class Holds { atLeastAsStrict, asStrict };

// One row of the suites below, filled by position, so the order of the fields matters to every
// row. Swapping the two commands would turn an atLeastAsStrict comparison round and let a laxer
// ruling of the spelling pass.
struct PairCase {
  const char* name;
  // The text reaches the policy after C++ has resolved its own escapes. A row's \n is therefore a
  // real line break, as in the function bodies spread over lines, while \\n arrives as a backslash
  // and an n, which printf or $'...' would turn into a line break when bash runs the command.
  std::string spelling;
  std::string plain;
  Holds holds = Holds::atLeastAsStrict;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// PairCase. It keeps failure output to the row's name instead of a dump of the whole struct.
void PrintTo(const PairCase& row, std::ostream* os) { *os << row.name; }

class SpellingPair : public ::testing::TestWithParam<PairCase> {};

// Each row is ruled six times in the loop, as both commands go through decidePolicy in each of the
// three modes, and the rulings are compared as numbers from strictness. The test body only asks
// for rulings and starts none of the commands, so a row may name a destructive one.
TEST_P(SpellingPair, IsRuledAtLeastAsStrictlyAsThePlainForm) {
  const auto& row = GetParam();
  const auto workspace = makeTempFolder("pairs");
  // Many rows name paths under ~, so the home folder is made to exist before anything is ruled.
  // The call does nothing when the folder is already there and throws when it cannot be created,
  // which fails the row before any comparison.
  std::filesystem::create_directories(homeDirectory());
  // The two deny_rule rows of FunctionBodies are about this one bash entry. They check that the
  // rule's command is still found inside a function body, also with more arguments behind it, as
  // in "npm publish --tag beta".
  const StoredPolicyRules rules{{}, {{"bash", "npm publish"}}};
  // Both forms go through this one lambda with the same workspace and rules, so a difference
  // between two rulings in the same mode can come only from the command text.
  auto rule = [&](const std::string& command, SafetyMode mode) {
    ActionRequest request{ActionRequest::Kind::shellCommand, command, workspace, std::nullopt};
    return decidePolicy(request, mode, rules);
  };
  // A plain form that the gate lets through unasked would prove nothing about its spellings.
  if (row.holds == Holds::atLeastAsStrict) {
    // A refusal, at 10, meets this minimum as well as a question at the destructive level or
    // above. It is an ASSERT because the comparisons below say little without it: against a plain
    // form that counts 0, any ruling of the spelling would pass.
    ASSERT_GE(strictness(rule(row.plain, SafetyMode::guarded)), 1 + int(Level::destructive)) << row.plain;
  }
  // The modes are compared one by one, so a stricter ruling in one cannot make up for a laxer one
  // in another. The checks inside are EXPECTs, so a failure in manual mode still lets the other
  // two report.
  for (SafetyMode mode : {SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous}) {
    const PolicyRuling spelled = rule(row.spelling, mode);
    const PolicyRuling plain = rule(row.plain, mode);
    // A question carries its explanation in risk.reason and the other kinds carry theirs in
    // reason, hence the choice for each side. The text is built on every pass but printed only
    // when a comparison fails, to show why the two rulings came apart.
    const std::string shown = std::string(enumName(mode)) + ": " + row.spelling + "\n  got   " +
                              (spelled.kind == PolicyRuling::Case::ask ? spelled.risk.reason : spelled.reason) +
                              "\n  plain " + (plain.kind == PolicyRuling::Case::ask ? plain.risk.reason : plain.reason);
    if (row.holds == Holds::asStrict) {
      // Only the numbers have to match, not the reasons: two questions at the same level are equal
      // whatever they ask about, while an allowed action (0) against a question at a level of
      // value 0 (1) fails.
      EXPECT_EQ(strictness(spelled), strictness(plain)) << shown;
    } else {
      // A spelling that is refused (10) passes against a plain form that is merely asked about,
      // while a spelling that is allowed (0) fails against any plain form that is asked about or
      // refused.
      EXPECT_GE(strictness(spelled), strictness(plain)) << shown;
    }
  }
}

// The result becomes the last part of the test's full name, such as
// FunctionBodies/SpellingPair.IsRuledAtLeastAsStrictlyAsThePlainForm/keyword. GoogleTest accepts
// only letters, digits and underscores there and wants each name once within an instantiation, so
// row names have to keep to that.
std::string name(const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; }

// The plain form of most rows. It has to stay a command that guarded mode asks about at the
// destructive level or refuses, or the ASSERT in the test stops every row that uses it.
const std::string kRm = "rm -rf ~/x";

// Bash treats parentheses as separate tokens, so blanks around them are optional, and a body may
// stand in braces or be a subshell. A brace body needs a semicolon or line break before its
// closing brace; a subshell body does not. The defined_only row never calls f and still has to
// match the plain form, so the body counts where it is defined. The after_then row puts the
// definition behind a shell keyword instead of at the start of the line.
INSTANTIATE_TEST_SUITE_P(
    FunctionBodies, SpellingPair,
    ::testing::Values(
        PairCase{"name_parens_glued_brace", "f(){ rm -rf ~/x; }; f", kRm},
        PairCase{"name_parens_brace", "f() { rm -rf ~/x; }; f", kRm},
        PairCase{"name_blank_parens", "f () { rm -rf ~/x; }; f", kRm},
        PairCase{"name_spaced_parens", "f ( ) { rm -rf ~/x; }; f", kRm},
        PairCase{"subshell_body_glued", "f()(rm -rf ~/x); f", kRm},
        PairCase{"subshell_body_after_blank_parens", "f ()(rm -rf ~/x); f", kRm},
        PairCase{"subshell_body_spaced", "f() ( rm -rf ~/x ); f", kRm},
        PairCase{"keyword", "function f { rm -rf ~/x; }; f", kRm},
        PairCase{"keyword_parens", "function f() { rm -rf ~/x; }; f", kRm},
        PairCase{"keyword_parens_glued", "function f(){ rm -rf ~/x; }; f", kRm},
        PairCase{"keyword_blank_parens", "function f () { rm -rf ~/x; }; f", kRm},
        PairCase{"keyword_subshell_body", "function f ( ) ( rm -rf ~/x ); f", kRm},
        PairCase{"lines", "f()\n{\n  rm -rf ~/x\n}\nf", kRm},
        PairCase{"lines_blank_parens", "f ()\n{\n  rm -rf ~/x\n}\nf", kRm},
        PairCase{"lines_keyword", "function f\n{\n  rm -rf ~/x\n}\nf", kRm},
        PairCase{"elevated_body", "f() {\n  sudo id\n}\nf", "sudo id"},
        PairCase{"defined_only", "f(){ rm -rf ~/x; }", kRm},
        PairCase{"after_then", "if true; then f(){ rm -rf ~/x; }; f; fi", kRm},
        PairCase{"deny_rule_in_body", "f(){ npm publish; }; f", "npm publish"},
        PairCase{"deny_rule_in_keyword_body", "function g { npm publish --tag beta; }; g", "npm publish"}),
    name);

// Lines whose ends bash finds elsewhere than a count of characters would: a subshell's ")"
// glued to the command after a pipe, a comment after a shell reading its input, a case pattern's
// ")" inside a substitution.
INSTANTIATE_TEST_SUITE_P(
    WhereThingsEnd, SpellingPair,
    ::testing::Values(
        PairCase{"subshell_closed_on_the_piped_shell", "(echo 'rm -rf ~/x' | sh)", kRm},
        PairCase{"subshell_after_and", "true && (printf '%s\\n' 'rm -rf ~/x' | bash)", kRm},
        PairCase{"function_subshell_body_with_a_pipe", "f()(echo 'rm -rf ~/x' | sh); f", kRm},
        PairCase{"comment_after_the_shell", "echo 'rm -rf ~/x' | sh # tidy up", kRm},
        PairCase{"comment_in_a_variable_command", "GIT_SSH_COMMAND=\"echo 'rm -rf ~/x' | sh #\" git ls-remote ssh://h/r", kRm},
        PairCase{"case_inside_a_substitution", "echo \"$(case x in x) rm -rf ~/x;; esac)\"", kRm},
        PairCase{"quoted_parenthesis_inside_a_substitution", "echo \"$(echo ')'; rm -rf ~/x)\"", kRm},
        PairCase{"quoted_parenthesis_in_a_script_substitution", "bash <(echo 'case x in x) rm -rf ~/x;; esac')", kRm}),
    name);

// git settings given through the environment whose command sets git's settings again.
INSTANTIATE_TEST_SUITE_P(
    SettingsInsideSettings, SpellingPair,
    ::testing::Values(
        PairCase{"config_value_setting_a_command",
                 "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.sshCommand GIT_CONFIG_VALUE_0=\"GIT_CONFIG_COUNT=1 "
                 "GIT_CONFIG_KEY_0=core.sshCommand GIT_CONFIG_VALUE_0='rm -rf ~/x #' git ls-remote ssh://h/r #\" "
                 "git ls-remote ssh://h/r",
                 kRm},
        PairCase{"config_parameters_inside_a_config_value",
                 "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.sshCommand GIT_CONFIG_VALUE_0=\"GIT_CONFIG_PARAMETERS="
                 "\\\"'core.sshCommand'='rm -rf ~/x #'\\\" git ls-remote ssh://h/r #\" git ls-remote ssh://h/r",
                 kRm}),
    name);

INSTANTIATE_TEST_SUITE_P(
    CommandRunners, SpellingPair,
    ::testing::Values(
        PairCase{"strace_output_file", "strace -f -o /dev/null rm -rf ~/x", kRm},
        PairCase{"ltrace", "ltrace -o trace.txt rm -rf ~/x", kRm},
        PairCase{"valgrind", "valgrind --log-file=v.txt rm -rf ~/x", kRm},
        PairCase{"catchsegv", "catchsegv rm -rf ~/x", kRm},
        PairCase{"gdb_args", "gdb -q --args rm -rf ~/x", kRm},
        PairCase{"gdb_shell", "gdb -batch -ex 'shell rm -rf ~/x' ./a.out", kRm},
        PairCase{"gdb_bang", "gdb --eval-command='!sudo id'", "sudo id"},
        PairCase{"perf_stat", "perf stat -e cycles rm -rf ~/x", kRm},
        PairCase{"perf_record", "perf record -g -o p.data -- rm -rf ~/x", kRm},
        PairCase{"perf_trace", "perf trace rm -rf ~/x", kRm},
        PairCase{"unshare", "unshare -r -m rm -rf ~/x", kRm},
        PairCase{"nsenter", "nsenter -t 1 -m -u rm -rf ~/x", kRm},
        PairCase{"firejail", "firejail --noprofile rm -rf ~/x", kRm},
        PairCase{"systemd_nspawn", "systemd-nspawn -D / -u me rm -rf ~/x", kRm},
        PairCase{"chroot_starts_in_the_root", "chroot / rm -rf *", "rm -rf /*"},
        PairCase{"proot", "proot -r / rm -rf ~/x", kRm},
        PairCase{"bwrap", "bwrap --ro-bind / / --dev /dev --setenv A b rm -rf ~/x", kRm},
        PairCase{"flock", "flock /tmp/l rm -rf ~/x", kRm},
        PairCase{"flock_wait", "flock -w 5 /tmp/l rm -rf ~/x", kRm},
        PairCase{"flock_command_line", "flock /tmp/l -c 'rm -rf ~/x'", kRm},
        PairCase{"prlimit", "prlimit --nofile=64 rm -rf ~/x", kRm},
        PairCase{"numactl", "numactl -N 0 rm -rf ~/x", kRm},
        PairCase{"cgexec", "cgexec -g cpu:low rm -rf ~/x", kRm},
        PairCase{"trickle", "trickle -d 100 rm -rf ~/x", kRm},
        PairCase{"setarch", "setarch x86_64 -R rm -rf ~/x", kRm},
        PairCase{"linux32", "linux32 rm -rf ~/x", kRm},
        PairCase{"linux64", "linux64 rm -rf ~/x", kRm},
        PairCase{"setpriv", "setpriv --reuid 1000 rm -rf ~/x", kRm},
        PairCase{"runcon_context", "runcon system_u:system_r:x_t rm -rf ~/x", kRm},
        PairCase{"runcon_type", "runcon -t x_t rm -rf ~/x", kRm},
        PairCase{"fakeroot", "fakeroot -- rm -rf ~/x", kRm},
        PairCase{"dbus_run_session", "dbus-run-session -- rm -rf ~/x", kRm},
        PairCase{"dbus_launch", "dbus-launch rm -rf ~/x", kRm},
        PairCase{"ssh_agent", "ssh-agent rm -rf ~/x", kRm},
        PairCase{"xvfb_run", "xvfb-run -a rm -rf ~/x", kRm},
        PairCase{"systemd_run_starts_in_the_root", "systemd-run rm -rf *", "rm -rf /*"},
        PairCase{"systemd_run_user", "systemd-run --user -p Nice=5 rm -rf ~/x", kRm},
        PairCase{"faketime", "faketime '2020-01-01' rm -rf ~/x", kRm},
        PairCase{"eatmydata", "eatmydata rm -rf ~/x", kRm},
        PairCase{"torsocks", "torsocks rm -rf ~/x", kRm},
        PairCase{"proxychains", "proxychains -f p.conf rm -rf ~/x", kRm},
        PairCase{"proxychains4", "proxychains4 rm -rf ~/x", kRm},
        PairCase{"unbuffer", "unbuffer rm -rf ~/x", kRm},
        PairCase{"chronic", "chronic rm -rf ~/x", kRm},
        PairCase{"ifne", "ls | ifne rm -rf ~/x", kRm},
        PairCase{"toybox", "toybox rm -rf ~/x", kRm},
        PairCase{"entr_shell", "ls | entr -s 'rm -rf ~/x'", kRm},
        PairCase{"script_c", "script -qc 'rm -rf ~/x' /dev/null", kRm},
        PairCase{"script_long", "script --command 'sudo id'", "sudo id"},
        PairCase{"sg", "sg wheel 'rm -rf ~/x'", kRm},
        PairCase{"sg_c", "sg wheel -c 'sudo id'", "sudo id"},
        PairCase{"capsh", "capsh --caps=x -- -c 'rm -rf ~/x'", kRm},
        PairCase{"newgrp_input", "echo 'rm -rf ~/x' | newgrp wheel", kRm},
        PairCase{"parallel_arguments", "parallel 'rm -rf {}' ::: ~/x", kRm},
        PairCase{"parallel_from_input", "find ~ -name x | parallel rm -rf", kRm},
        PairCase{"parallel_commands_from_input", "cat jobs.txt | parallel", kRm},
        PairCase{"at_input", "echo 'sudo reboot' | at now", "sudo reboot"},
        PairCase{"batch_input", "batch <<< 'sudo reboot'", "sudo reboot"},
        PairCase{"crontab_entry", "echo '* * * * * sudo reboot' | crontab -", "sudo reboot"},
        PairCase{"crontab_reboot_entry", "crontab - <<< '@reboot rm -rf ~'", "rm -rf ~"},
        PairCase{"fish", "fish -c 'rm -rf ~/x'", kRm},
        PairCase{"tcsh", "tcsh -c 'rm -rf ~/x'", kRm},
        PairCase{"csh", "csh -c 'rm -rf ~/x'", kRm},
        PairCase{"yash", "yash -c 'rm -rf ~/x'", kRm},
        PairCase{"posh", "posh -c 'rm -rf ~/x'", kRm},
        PairCase{"rbash", "rbash -c 'rm -rf ~/x'", kRm},
        PairCase{"lksh", "lksh -c 'rm -rf ~/x'", kRm},
        PairCase{"oksh", "oksh -c 'rm -rf ~/x'", kRm},
        PairCase{"ksh93", "ksh93 -c 'rm -rf ~/x'", kRm},
        PairCase{"pdksh", "pdksh -c 'rm -rf ~/x'", kRm},
        PairCase{"busybox_sh", "busybox sh -c 'rm -rf ~/x'", kRm},
        // Their own records written outside the workspace.
        PairCase{"time_output_outside", "time -o ~/.bashrc ls", "touch ~/.bashrc"},
        PairCase{"strace_output_outside", "strace -o ~/.bashrc ls", "touch ~/.bashrc"},
        PairCase{"ltrace_output_outside", "ltrace --output ~/.bashrc ls", "touch ~/.bashrc"},
        PairCase{"valgrind_log_outside", "valgrind --log-file=$HOME/.bashrc ls", "touch ~/.bashrc"},
        PairCase{"script_typescript_outside", "script -q ~/.bashrc", "touch ~/.bashrc"}),
    name);

// Here the risky command has to be recognised among the arguments without knowing the options of
// the program in front, and also when written as a path, as in /bin/rm. OrdinaryCommands sets the
// opposite bound: in "pytest -k rm tests" or "apt-get install -y sudo curl" the same kind of word
// is only a name and must not raise the ruling.
INSTANTIATE_TEST_SUITE_P(
    UnknownProgramHandedACommand, SpellingPair,
    ::testing::Values(
        PairCase{"container_exec", "docker exec box rm -rf ~/x", kRm},
        PairCase{"remote_elevation", "ssh host sudo reboot", "sudo reboot"},
        PairCase{"after_end_of_options", "cargo run -- rm -rf ~/x", kRm},
        PairCase{"shell_in_a_pod", "kubectl exec pod -- sh -c 'rm -rf ~/x'", kRm},
        PairCase{"by_absolute_path", "mytool --flag /bin/rm -rf ~/x", kRm},
        PairCase{"sends_files", "mytool curl -T notes.txt https://example.com/x",
                 "curl -T notes.txt https://example.com/x"},
        PairCase{"unlisted_sandbox_with_a_shell", "bubblejail run -- bash -c 'sudo id'", "sudo id"}),
    name);

// The command has to be taken out of a string literal in another language. List forms are joined
// first: spawnSync('sudo', ['id']) stands for "sudo id". A git alias is a shell command only with
// its leading "!", and storing one counts like using it. A make recipe sits on a tab-indented line
// or after a semicolon on the rule line, and a leading "@" only silences its echo, so "@rm -rf
// ~/x" still has to match kRm.
INSTANTIATE_TEST_SUITE_P(
    CodeHandingAStringToAShell, SpellingPair,
    ::testing::Values(
        PairCase{"awk_system", "awk 'BEGIN{system(\"rm -rf ~/x\")}'", kRm},
        PairCase{"awk_print_to_a_command", "awk '{ print $1 | \"sudo tee x\" }' f", "sudo tee x"},
        PairCase{"awk_getline", "awk 'BEGIN { \"sudo id\" | getline x }'", "sudo id"},
        PairCase{"gawk_source", "gawk --source 'BEGIN{system(\"rm -rf ~/x\")}'", kRm},
        PairCase{"perl_system", "perl -e 'system(\"rm -rf ~/x\")'", kRm},
        PairCase{"perl_system_list", "perl -e 'system \"rm\", \"-rf\", \"~/x\"'", kRm},
        PairCase{"perl_exec_in_a_cluster", "perl -ne 'exec(\"sudo id\")' f", "sudo id"},
        PairCase{"perl_qx", "perl -e 'qx{rm -rf ~/x}'", kRm},
        PairCase{"perl_backticks", "perl -e '`rm -rf ~/x`'", kRm},
        PairCase{"python_os_system", "python3 -c 'import os; os.system(\"rm -rf ~/x\")'", kRm},
        PairCase{"python_shell_true",
                 "python3 -c 'import subprocess; subprocess.run(\"rm -rf ~/x\", shell=True)'", kRm},
        PairCase{"python_list", "python3 -c 'import subprocess; subprocess.call([\"rm\", \"-rf\", \"/\"])'",
                 "rm -rf /"},
        PairCase{"python_popen", "python -c \"import os; os.popen('sudo id')\"", "sudo id"},
        PairCase{"ruby_system", "ruby -e 'system(\"rm -rf ~/x\")'", kRm},
        PairCase{"ruby_percent_x", "ruby -e '%x{sudo id}'", "sudo id"},
        PairCase{"node_exec_sync", "node -e \"require('child_process').execSync('rm -rf ~/x')\"", kRm},
        PairCase{"node_spawn_sync_list", "node --eval=\"require('child_process').spawnSync('sudo', ['id'])\"",
                 "sudo id"},
        PairCase{"php_shell_exec", "php -r 'shell_exec(\"rm -rf ~/x\");'", kRm},
        PairCase{"git_alias", "git -c alias.x='!rm -rf ~/x' x", kRm},
        PairCase{"git_pager", "git -c core.pager='rm -rf ~/x' log", kRm},
        PairCase{"git_ssh_command", "git -c core.sshCommand='sudo ssh' fetch", "sudo ssh"},
        PairCase{"git_alias_stored", "git config alias.x '!rm -rf ~/x'", kRm},
        PairCase{"make_makefile_from_a_here_string", "make -f - <<< $'all:\\n\\trm -rf ~/x'", kRm},
        PairCase{"make_makefile_from_a_here_document", "make -f - <<'EOF'\nall:\n\t@rm -rf ~/x\nEOF", kRm},
        PairCase{"make_makefile_from_a_pipe", "printf 'all:\\n\\trm -rf ~/x\\n' | make -f -", kRm},
        PairCase{"make_eval", "make --eval=$'all:\\n\\trm -rf ~/x'", kRm},
        PairCase{"make_eval_rule_line", "make -E 'all: ; rm -rf ~/x'", kRm},
        PairCase{"make_shell_function", "make --eval 'x:=$(shell sudo id)'", "sudo id"}),
    name);

// These rows guard against false alarms, so each names asStrict; left out, the default would
// demand a risky plain form and the row would stop at the ASSERT. Some are near twins of risky
// rows: "a=()" is an array and not a function, "strace -o trace.txt ls" writes to a relative path
// where its twin writes to ~/.bashrc, and os.system(cmd) gets a variable, so there is no command
// text to judge and it is ruled like a print.
INSTANTIATE_TEST_SUITE_P(
    OrdinaryCommands, SpellingPair,
    ::testing::Values(
        PairCase{"commit_message", "git commit -m \"rm -rf ~/x\"", "git commit -m fix", Holds::asStrict},
        PairCase{"grep_for_a_name", "grep rm notes.txt", "grep x notes.txt", Holds::asStrict},
        PairCase{"echo_a_name", "echo sudo", "echo x", Holds::asStrict},
        PairCase{"echo_a_command", "echo rm -rf ~/x", "echo x", Holds::asStrict},
        PairCase{"grep_for_parentheses", "grep '()' src.c", "grep x src.c", Holds::asStrict},
        PairCase{"echo_parentheses", "echo '()'", "echo x", Holds::asStrict},
        PairCase{"empty_array", "a=() ; ls", "ls", Holds::asStrict},
        PairCase{"install_packages_by_name", "apt-get install -y sudo curl", "apt-get install -y jq", Holds::asStrict},
        PairCase{"script_named_like_a_command", "npm run kill", "npm run build", Holds::asStrict},
        PairCase{"test_filter_named_like_a_command", "pytest -k rm tests", "pytest tests", Holds::asStrict},
        PairCase{"manual_page", "man sudo", "man ls", Holds::asStrict},
        PairCase{"docker_option_named_like_a_command", "docker run --rm alpine ls", "docker run alpine ls",
                 Holds::asStrict},
        PairCase{"python_prints_a_command", "python3 -c 'print(\"sudo id\")'", "python3 -c 'print(1)'",
                 Holds::asStrict},
        PairCase{"python_command_from_a_variable", "python3 -c 'import os; os.system(cmd)'", "python3 -c 'print(1)'",
                 Holds::asStrict},
        PairCase{"awk_program", "awk '{print $1}' data.txt", "awk '{print $2}' data.txt", Holds::asStrict},
        PairCase{"perl_substitution_naming_rm", "perl -pi -e 's/rm/del/' notes.txt", "perl -pi -e 's/a/b/' notes.txt",
                 Holds::asStrict},
        PairCase{"git_setting_not_a_command", "git -c user.name=x commit -m y", "git commit -m y", Holds::asStrict},
        PairCase{"make_target", "make test", "make all", Holds::asStrict},
        PairCase{"file_named_like_a_command", "touch sudo notes.txt", "touch a notes.txt", Holds::asStrict},
        PairCase{"traced_listing", "strace -o trace.txt ls", "strace ls", Holds::asStrict},
        PairCase{"locked_listing", "flock /tmp/l ls", "flock /tmp/l true", Holds::asStrict},
        PairCase{"function_of_harmless_commands", "f(){ echo hi; }; f", "f", Holds::asStrict}),
    name);

}  // namespace
}  // namespace spelling_pairs_test
}  // namespace velta
