/*
 * Tells a command's options and their values apart from the words it acts on, without running it.
 * A table describes, command by command, which letters and long names take a value and how.
 * optionSpec picks the row, falling back to the read-only table and then to an empty spec.
 * OptionReader walks the words under that spec, one Argument per call of next(), handing clusters
 * such as «-rf» to letterOfCluster letter by letter. readArguments collects a whole walk, while
 * gitSubcommandIndex stops at the first operand. A reader keeps its place between calls, so it
 * serves a single pass.
 */
#include "safety/command_options.h"

#include <algorithm>
#include <array>
#include <utility>
#include <unordered_map>

#include "safety/read_only_options.h"
#include "safety/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// One row of the table below. optionSpec and listedOptionSpecs hand out the address of spec, not a
// copy, so rows must stay in storage that lives as long as the program and must not be moved.
struct CommandOptions {
  // The lookup compares this text exactly: «/usr/bin/env» does not find the «env» row, so a path
  // has to be cut down to its last part first. A subcommand with options of its own has a row
  // under the joined text, as in «git push», separate from the «git» row that covers the options
  // before the subcommand.
  std::string_view name;
  // When longPrefixes is set, the names without a value matter as much as those with one, because
  // a prefix counts as unique by what is listed. Were «version» missing from timeout's row,
  // «--ver» would resolve to «verbose» instead of being ambiguous. A row without prefixes can
  // leave such names out, since an unlisted long option is read as taking no value anyway.
  OptionSpec spec;
};

// Every command whose options the gate reads. A value letter or long option listed here that the
// real command lacks can only hide a word the gate would otherwise read; one missing can make a
// value look like the command or the path, so each row lists all value-taking options of its
// command that the gate has met.
const std::array kCommandOptions{
    // Commands that only run another command.
    CommandOptions{"env",
                   {.lettersWithValue = "uCS",
                    .longWithValue = " unset chdir split-string ",
                    .longWithoutValue = " ignore-environment null block-signal default-signal ignore-signal "
                                        "list-signal-handling debug help version ",
                    .longPrefixes = true}},
    CommandOptions{"nohup", {.longWithoutValue = " help version ", .longPrefixes = true}},
    CommandOptions{"time",
                   {.lettersWithValue = "fo",
                    .longWithValue = " format output ",
                    .longWithoutValue = " portability append verbose quiet help version ",
                    .longPrefixes = true}},
    CommandOptions{"nice",
                   {.lettersWithValue = "n",
                    .longWithValue = " adjustment ",
                    .longWithoutValue = " help version ",
                    .longPrefixes = true}},
    CommandOptions{"command", {}},
    CommandOptions{"builtin", {}},
    CommandOptions{"xargs",
                   {.lettersWithValue = "adEILnPs",
                    .lettersAttachedOnly = "eil",
                    .longWithValue = " arg-file delimiter max-args max-procs max-chars process-slot-var ",
                    .longWithoutValue = " eof replace max-lines interactive no-run-if-empty null open-tty "
                                        "show-limits exit verbose help version ",
                    .longPrefixes = true}},
    CommandOptions{"caffeinate", {.lettersWithValue = "tw"}},
    CommandOptions{"stdbuf",
                   {.lettersWithValue = "ioe",
                    .longWithValue = " input output error ",
                    .longWithoutValue = " help version ",
                    .longPrefixes = true}},
    CommandOptions{"exec", {.lettersWithValue = "a"}},
    CommandOptions{"timeout",
                   {.lettersWithValue = "sk",
                    .longWithValue = " signal kill-after ",
                    .longWithoutValue = " foreground preserve-status verbose help version ",
                    .longPrefixes = true,
                    .operandsBeforeCommand = 1}},
    CommandOptions{"setsid", {.longWithoutValue = " ctty fork wait help version ", .longPrefixes = true}},
    CommandOptions{"ionice", {.lettersWithValue = "cnpPu", .longWithValue = " class classdata pid pgid uid "}},
    CommandOptions{"taskset", {.operandsBeforeCommand = 1}},
    CommandOptions{"chrt",
                   {.lettersWithValue = "TPD",
                    .longWithValue = " sched-runtime sched-period sched-deadline ",
                    .operandsBeforeCommand = 1}},
    CommandOptions{"busybox", {}},
    CommandOptions{"nocache", {}},
    // Commands that run another command as another user.
    CommandOptions{"sudo",
                   {.lettersWithValue = "CDghpRrtTUu",
                    .longWithValue =
                        " chdir chroot close-from group host prompt role type command-timeout other-user user ",
                    .longWithoutValue = " askpass background bell preserve-env edit set-home help login "
                                        "remove-timestamp reset-timestamp list non-interactive preserve-groups "
                                        "stdin shell version validate ",
                    .longPrefixes = true}},
    CommandOptions{"doas", {.lettersWithValue = "uC"}},
    CommandOptions{"pkexec", {.longWithValue = " user "}},
    CommandOptions{"su",
                   {.lettersWithValue = "cgGsw",
                    .longWithValue = " command session-command group supp-group shell whitelist-environment "}},
    CommandOptions{"runuser",
                   {.lettersWithValue = "cgGsuw",
                    .longWithValue = " command session-command group supp-group shell user whitelist-environment "}},
    // Shells: «-o name» and «-O name» take the next word wherever they stand in a cluster.
    CommandOptions{"sh", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"bash", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"zsh", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"ksh", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"dash", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"ash", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"mksh", {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"fish", {.lettersWithValue = "Cdo", .longWithValue = " init-command debug debug-output profile "}},
    CommandOptions{"tcsh", {}},
    CommandOptions{"csh", {}},
    CommandOptions{"yash", {.lettersTakingNextWord = "o", .plusOptions = true}},
    CommandOptions{"posh", {.lettersTakingNextWord = "o", .plusOptions = true}},
    CommandOptions{"rbash",
                   {.lettersTakingNextWord = "oO", .longWithValue = " rcfile init-file ", .plusOptions = true}},
    CommandOptions{"lksh", {.lettersTakingNextWord = "oT", .plusOptions = true}},
    CommandOptions{"oksh", {.lettersTakingNextWord = "o", .plusOptions = true}},
    CommandOptions{"ksh93", {.lettersTakingNextWord = "oO", .plusOptions = true}},
    CommandOptions{"pdksh", {.lettersTakingNextWord = "o", .plusOptions = true}},
    // Programs that run the command after their options (shell_runners.cpp).
    CommandOptions{"strace",
                   {.lettersWithValue = "abeEIoOpPsSuUX",
                    .longWithValue = " output columns detach-on env expr trace trace-fds trace-path signal status "
                                     "user attach path string-limit summary-sort-by argv0 "}},
    CommandOptions{"ltrace", {.lettersWithValue = "aADeFlnopsuwx", .longWithValue = " output "}},
    CommandOptions{"valgrind", {}},
    CommandOptions{"catchsegv", {}},
    CommandOptions{"unshare",
                   {.lettersWithValue = "SGRw",
                    .longWithValue = " setuid setgid root wd map-user map-group map-users map-groups propagation "
                                     "setgroups "}},
    CommandOptions{"nsenter", {.lettersWithValue = "tSG", .lettersAttachedOnly = "mutinpUCTrw",
                               .longWithValue = " target setuid setgid "}},
    CommandOptions{"firejail", {}},
    CommandOptions{"systemd-nspawn",
                   {.lettersWithValue = "DiMuEpSZL",
                    .longWithValue = " directory image machine user setenv port slice chdir bind bind-ro tmpfs "
                                     "overlay overlay-ro capability drop-capability uuid property hostname "}},
    CommandOptions{"chroot", {.longWithValue = " userspec groups "}},
    CommandOptions{"proot",
                   {.lettersWithValue = "rbmwvkq",
                    .longWithValue = " rootfs bind mount cwd verbose kernel-release qemu "}},
    CommandOptions{"flock", {.lettersWithValue = "wE", .longWithValue = " timeout wait conflict-exit-code "}},
    CommandOptions{"prlimit", {.lettersWithValue = "op", .lettersAttachedOnly = "cdefilmnqrstuvxy",
                               .longWithValue = " output pid "}},
    CommandOptions{"numactl", {.lettersWithValue = "imNCpPw",
                               .longWithValue = " interleave preferred membind cpunodebind physcpubind "
                                                "preferred-many weighted-interleave "}},
    CommandOptions{"cgexec", {.lettersWithValue = "g"}},
    CommandOptions{"trickle", {.lettersWithValue = "duwtln"}},
    CommandOptions{"setarch", {}},
    CommandOptions{"setpriv",
                   {.longWithValue = " reuid regid ruid rgid euid egid groups inh-caps ambient-caps bounding-set "
                                     "securebits pdeathsig selinux-label apparmor-profile landlock-access "
                                     "landlock-rule seccomp-filter "}},
    CommandOptions{"runcon", {.lettersWithValue = "urtl", .longWithValue = " user role type range "}},
    CommandOptions{"fakeroot", {.lettersWithValue = "lsi", .longWithValue = " lib faked "}},
    CommandOptions{"dbus-run-session", {.longWithValue = " config-file dbus-daemon "}},
    CommandOptions{"ssh-agent", {.lettersWithValue = "aEPtO"}},
    CommandOptions{"xvfb-run", {.lettersWithValue = "npslef",
                                .longWithValue = " server-num xauth-protocol server-args error-file auth-file "}},
    CommandOptions{"systemd-run",
                   {.lettersWithValue = "upEHM",
                    .longWithValue = " unit property setenv host machine description slice uid gid "
                                     "working-directory nice on-active on-boot on-startup on-unit-active "
                                     "on-unit-inactive on-calendar timer-property path-property socket-property "
                                     "service-type "}},
    CommandOptions{"faketime", {}},
    CommandOptions{"torsocks", {.lettersWithValue = "aPup", .longWithValue = " address port user pass "}},
    CommandOptions{"proxychains", {.lettersWithValue = "f"}},
    CommandOptions{"proxychains4", {.lettersWithValue = "f"}},
    CommandOptions{"script",
                   {.lettersWithValue = "cEIOBTm",
                    .lettersAttachedOnly = "t",
                    .longWithValue = " command echo log-in log-out log-io log-timing logging-format output-limit "}},
    CommandOptions{"perf", {.longWithValue = " exec-path "}},
    // gdb reads «-ex» and «--ex» alike, and any unique prefix of a long option.
    CommandOptions{"gdb",
                   {.lettersWithValue = "xcdDeipsbl",
                    .longWithValue = " cd command x core c data-directory D directory d eval-command ex exec e "
                                     "init-command ix init-eval-command iex interpreter i p pid s se symbols tty l b ",
                    .longWithoutValue = " args batch batch-silent fullname f help nh nx n nw quiet q readnow "
                                        "readnever return-child-result silent statistics tui version write windows "
                                        "w configuration early-init-command eiex ",
                    .longPrefixes = true,
                    .longWithOneDash = true}},
    CommandOptions{"perf-command",
                   {.lettersWithValue = "eoptCGrxIMcFmuj",
                    .longWithValue = " event output pid tid cpu cgroup repeat field-separator interval-print "
                                     "metrics count freq mmap-pages uid filter call-graph "}},
    CommandOptions{"parallel",
                   {.lettersWithValue = "aCdEIjJLnNPsS",
                    .longWithValue = " jobs sshlogin arg-file delimiter eof replace colsep max-args max-lines "
                                     "max-procs max-chars profile joblog results tmpdir workdir delay timeout "
                                     "retries halt memfree load tagstring basefile return transfer-file env "}},
    // Interpreters whose options carry code: python -c, perl -e and -E, ruby -e, node -e and
    // -p, php -r, -B, -R and -E. perl's -l, -0 and -C take only the digits after them.
    CommandOptions{"python", {.lettersWithValue = "cWXQm", .longWithValue = " check-hash-based-pycs "}},
    // awk's program is its first operand unless -f or -E names a file; -e and --source give text.
    CommandOptions{"awk",
                   {.lettersWithValue = "FvfeEilW",
                    .longWithValue = " assign field-separator file source include load exec ",
                    .longWithoutValue = " characters-as-bytes traditional copyright dump-variables debug gen-pot "
                                        "help lint bignum use-lc-numeric non-decimal-data profile posix "
                                        "re-interval optimize no-optimize sandbox lint-old version pretty-print "
                                        "csv ",
                    .longPrefixes = true}},
    CommandOptions{"perl", {.lettersWithValue = "eE", .lettersAttachedOnly = "IMmixdDV",
                            .lettersTakingDigits = "l0C"}},
    CommandOptions{"ruby", {.lettersWithValue = "erICFE", .lettersAttachedOnly = "KTWx",
                            .lettersTakingDigits = "0l"}},
    CommandOptions{"node",
                   {.lettersTakingNextWord = "eprC",
                    .longWithValue = " eval print require import loader experimental-loader input-type conditions "
                                     "env-file title "}},
    CommandOptions{"php",
                   {.lettersWithValue = "cdfrBREFtz",
                    .longWithValue = " php-ini define file run process-begin process-code process-file process-end "
                                     "zend-extension "}},
    // Commands that run or steer other commands.
    CommandOptions{"watch", {.lettersWithValue = "n", .longWithValue = " interval "}},
    // find's options before its start points are whole words: «-D debugopts», «-O3».
    CommandOptions{"find", {.lettersWithValue = "D", .lettersAttachedOnly = "O", .clusters = false}},
    // git's options before its subcommand are whole words: «-C dir», «-c name=value».
    CommandOptions{"git",
                   {.lettersWithValue = "cC",
                    .longWithValue = " git-dir work-tree namespace config-env super-prefix attr-source ",
                    .clusters = false}},
    // git push's options after the subcommand: -f and --force by any prefix force it.
    CommandOptions{"git push",
                   {.lettersWithValue = "o",
                    .longWithValue = " push-option receive-pack exec repo recurse-submodules ",
                    .longWithoutValue = " all branches mirror dry-run porcelain delete tags follow-tags signed "
                                        "no-signed atomic no-atomic force-with-lease no-force-with-lease "
                                        "force-if-includes no-force-if-includes force set-upstream thin no-thin "
                                        "quiet verbose progress no-progress verify no-verify ipv4 ipv6 prune "
                                        "no-recurse-submodules",
                    .longPrefixes = true}},
    CommandOptions{"make",
                   {.lettersWithValue = "CfIoWE",
                    .longWithValue = " directory eval file makefile include-dir old-file assume-old what-if new-file "
                                     "assume-new jobserver-style ",
                    .longWithoutValue = " always-make debug environment-overrides help ignore-errors jobs keep-going "
                                        "load-average max-load check-symlink-times just-print dry-run recon "
                                        "no-print-directory print-directory output-sync print-data-base question "
                                        "no-builtin-rules no-builtin-variables silent quiet no-silent stop trace "
                                        "touch version warn-undefined-variables no-keep-going shuffle "
                                        "jobserver-auth ",
                    .longPrefixes = true}},
    // Commands that write paths among their arguments.
    CommandOptions{"tee",
                   {.longWithoutValue = " append ignore-interrupts output-error help version ", .longPrefixes = true}},
    CommandOptions{"touch",
                   {.lettersWithValue = "dtr",
                    .longWithValue = " date reference time ",
                    .longWithoutValue = " no-create no-dereference help version ",
                    .longPrefixes = true}},
    CommandOptions{"truncate",
                   {.lettersWithValue = "sr",
                    .longWithValue = " size reference ",
                    .longWithoutValue = " no-create io-blocks help version ",
                    .longPrefixes = true}},
    CommandOptions{"mkdir",
                   {.lettersWithValue = "m",
                    .longWithValue = " mode ",
                    .longWithoutValue = " parents verbose context help version ",
                    .longPrefixes = true}},
    CommandOptions{"rmdir",
                   {.longWithoutValue = " ignore-fail-on-non-empty parents verbose help version ", .longPrefixes = true}},
    CommandOptions{"rm",
                   {.longWithoutValue = " force interactive one-file-system no-preserve-root preserve-root recursive "
                                        "dir verbose help version ",
                    .longPrefixes = true}},
    CommandOptions{"unlink", {.longWithoutValue = " help version ", .longPrefixes = true}},
    CommandOptions{"shred",
                   {.lettersWithValue = "ns",
                    .longWithValue = " iterations size random-source ",
                    .longWithoutValue = " force remove verbose exact zero help version ",
                    .longPrefixes = true}},
    CommandOptions{"mkfifo",
                   {.lettersWithValue = "m",
                    .longWithValue = " mode ",
                    .longWithoutValue = " context help version ",
                    .longPrefixes = true}},
    CommandOptions{"mknod",
                   {.lettersWithValue = "m",
                    .longWithValue = " mode ",
                    .longWithoutValue = " context help version ",
                    .longPrefixes = true}},
    CommandOptions{"mv",
                   {.lettersWithValue = "St",
                    .longWithValue = " suffix target-directory ",
                    .longWithoutValue = " backup debug exchange force interactive no-clobber no-copy "
                                        "strip-trailing-slashes no-target-directory update verbose context help "
                                        "version ",
                    .longPrefixes = true}},
    CommandOptions{"chmod",
                   {.longWithValue = " reference ",
                    .longWithoutValue = " changes quiet silent verbose no-preserve-root preserve-root recursive "
                                        "help version ",
                    .longPrefixes = true}},
    CommandOptions{"chown",
                   {.longWithValue = " from reference ",
                    .longWithoutValue = " changes dereference no-dereference no-preserve-root preserve-root quiet "
                                        "silent recursive verbose help version ",
                    .longPrefixes = true}},
    CommandOptions{"chgrp",
                   {.longWithValue = " reference ",
                    .longWithoutValue = " changes dereference no-dereference no-preserve-root preserve-root quiet "
                                        "silent recursive verbose help version ",
                    .longPrefixes = true}},
    CommandOptions{"chflags", {}},
    CommandOptions{"cp",
                   {.lettersWithValue = "St",
                    .longWithValue = " suffix target-directory no-preserve sparse ",
                    .longWithoutValue = " archive attributes-only backup copy-contents debug force interactive link "
                                        "dereference no-clobber no-dereference preserve parents recursive reflink "
                                        "remove-destination strip-trailing-slashes symbolic-link "
                                        "no-target-directory update verbose keep-directory-symlink one-file-system "
                                        "context help version ",
                    .longPrefixes = true}},
    CommandOptions{"ln",
                   {.lettersWithValue = "St",
                    .longWithValue = " suffix target-directory ",
                    .longWithoutValue = " backup directory force interactive logical no-dereference physical "
                                        "relative symbolic no-target-directory verbose help version ",
                    .longPrefixes = true}},
    CommandOptions{"install",
                   {.lettersWithValue = "gmoSt",
                    .longWithValue = " group mode owner suffix target-directory strip-program ",
                    .longWithoutValue = " backup compare debug directory preserve-timestamps strip "
                                        "no-target-directory verbose preserve-context context help version ",
                    .longPrefixes = true}},
    CommandOptions{"rsync",
                   {.lettersWithValue = "efTBM", .longWithValue = " rsh filter temp-dir block-size remote-option "}},
    CommandOptions{"scp", {.lettersWithValue = "cFiJlmoPSDX"}},
    CommandOptions{"ssh", {.lettersWithValue = "BbcDEeFIiJLlmOoPpQRSWw"}},
    // «sed -i.bak»: the suffix of -i is attached or absent.
    CommandOptions{"sed",
                   {.lettersWithValue = "efl",
                    .lettersAttachedOnly = "i",
                    .longWithValue = " expression file line-length ",
                    .longWithoutValue = " in-place null-data zero-terminated quiet silent posix regexp-extended "
                                        "separate sandbox unbuffered debug follow-symlinks binary help version ",
                    .longPrefixes = true}},
    CommandOptions{"curl",
                   {.lettersWithValue = "dDeEFHKmorTuUwxXyYzAbcCPQt",
                    .longWithValue = " output dump-header cookie-jar output-dir trace trace-ascii stderr libcurl "
                                     "data data-ascii data-binary data-raw data-urlencode form form-string json "
                                     "upload-file "}},
    CommandOptions{"wget",
                   {.lettersWithValue = "OoaPeTtwQUiBlADRIX",
                    .longWithValue = " output-document output-file append-output directory-prefix post-file "
                                     "body-file post-data body-data "}},
    // Commands that send files to another host or change the machine's own setup.
    CommandOptions{"sftp", {.lettersWithValue = "bBcDFiJloPRSsX"}},
    CommandOptions{"ssh", {.lettersWithValue = "BbcDEeFIiJLlmOoPpQRSWw"}},
    CommandOptions{"git grep",
                   {.lettersWithValue = "efABCm",
                    .lettersAttachedOnly = "O",
                    .longWithValue = " max-depth threads context after-context before-context max-count ",
                    .longWithoutValue = " open-files-in-pager ",
                    .longPrefixes = true}},
    // The git subcommands that delete what their pathspecs name.
    CommandOptions{"git rm",
                   {.longWithValue = " pathspec-from-file ",
                    .longWithoutValue = " force dry-run cached ignore-unmatch sparse quiet pathspec-file-nul ",
                    .longPrefixes = true}},
    CommandOptions{"git clean",
                   {.lettersWithValue = "e",
                    .longWithValue = " exclude ",
                    .longWithoutValue = " force interactive dry-run quiet ",
                    .longPrefixes = true}},
    CommandOptions{"git stash",
                   {.lettersWithValue = "m",
                    .longWithValue = " message pathspec-from-file ",
                    .longWithoutValue = " patch staged keep-index no-keep-index include-untracked "
                                        "no-include-untracked all quiet pathspec-file-nul index ",
                    .longPrefixes = true}},
    CommandOptions{"crontab", {.lettersWithValue = "u"}},
    // systemctl's verb comes after options that take values: «systemctl -H host reboot».
    CommandOptions{"systemctl",
                   {.lettersWithValue = "HMtpsno",
                    .longWithValue = " host machine type property signal lines output kill-whom kill-value what "
                                     "job-mode root image preset-mode boot-loader-menu boot-loader-entry "
                                     "reboot-argument timestamp message when drop-in state "}},
    CommandOptions{"at", {.lettersWithValue = "qft"}},
    CommandOptions{"batch", {.lettersWithValue = "qf"}},
    CommandOptions{"iptables",
                   {.lettersWithValue = "tjgiopsdmcW",
                    .longWithValue = " table jump goto in-interface out-interface protocol source destination match "
                                     "set-counters wait-interval modprobe ",
                    .longWithoutValue = " append delete insert replace list list-rules flush zero new-chain "
                                        "delete-chain policy rename-chain check numeric verbose exact line-numbers "
                                        "fragment wait ipv4 ipv6 help version ",
                    .longPrefixes = true}},
    CommandOptions{"nft", {.lettersWithValue = "fID", .longWithValue = " file includepath define "}},
    CommandOptions{"unzip", {.lettersWithValue = "dP"}},
    // «tar czf out.tgz src»: a first word without its dash is a cluster too.
    CommandOptions{"tar",
                   {.lettersWithValue = "fCbTXgKNVLFHI",
                    .longWithValue = " file directory use-compress-program to-command rsh-command info-script "
                                     "new-volume-script ",
                    .oldStyleFirstWord = true}},
    CommandOptions{"dd", {}},
};

// An empty list holds no letter, so a spec field left empty turns its rule off without a separate
// check.
bool holds(std::string_view letters, char letter) { return letters.find(letter) != std::string_view::npos; }

// The listed long option `written` stands for: itself when listed, else the one listed name it
// is a prefix of where the command takes prefixes. `ambiguous` is set when several are.
struct LongMatch {
  // Views the written word when the name is exact, unlisted or ambiguous, and the spec's own list
  // when a prefix was completed. A caller can therefore tell a completed prefix by name differing
  // from what was written.
  std::string_view name;
  // Stays false for an unlisted or ambiguous name, so the word after such an option is not
  // swallowed as its value but read in its own right.
  bool takesValue = false;
  bool ambiguous = false;
};

// Tries an exact name first and a prefix second. Under timeout's row «--signal» is exact, «--k»
// completes to «kill-after» with a value, and «--ver» fits both «verbose» and «version» and comes
// back ambiguous. A name that fits nothing comes back as written, without a value and not
// ambiguous.
LongMatch matchLong(const OptionSpec& spec, std::string_view written) {
  // Exact names must be settled before prefixes are counted. In git push's row «force» is also a
  // prefix of «force-with-lease» and «force-if-includes», so without this step a plain «--force»
  // would be reported as ambiguous. If a name stood in both lists, the one with a value would win.
  if (listsWord(spec.longWithValue, written)) return {written, true};
  if (listsWord(spec.longWithoutValue, written)) return {written, false};
  LongMatch match{written};
  // An empty name, as in «--=x», is a prefix of every listed name and would look ambiguous for no
  // reason, so it is left as it is.
  if (!spec.longPrefixes || written.empty()) return match;
  int found = 0;
  // Both lists are searched before deciding, since a prefix may fit one name in each: for touch,
  // «--re» fits just «reference», but «--n» would have to be weighed against the names of either
  // list.
  for (const auto& [list, value] : {std::pair{spec.longWithValue, true}, std::pair{spec.longWithoutValue, false}}) {
    const bool takesValue = value;  // a lambda may not capture a structured binding in clang yet
    forEachListedWord(list, [&](std::string_view name) {
      // match.name starts out as the written text and then holds the last name found, so the
      // second test keeps a name repeated directly after itself from counting twice and making a
      // unique prefix look ambiguous.
      if (name.starts_with(written) && name != match.name) {
        ++found;
        match.name = name;
        match.takesValue = takesValue;
      }
    });
  }
  // The last name found is dropped here along with its value flag: which of several names was
  // meant is unknown, so the caller gets the written text. «git push --forc» fits three names and
  // yields «forc», not «force».
  if (found > 1) return {written, false, true};
  return match;
}

}  // namespace

// Looks in this table first, then in the read-only one, so a command listed in both gets the row
// from this file. The result is a reference even for an unknown command, and callers need no check
// for a missing row.
const OptionSpec& optionSpec(std::string_view name) {
  // Built on the first call and kept for later ones. The map holds addresses into the table, and
  // its keys view the rows' own names, so neither the table nor its names are copied.
  static const std::unordered_map<std::string_view, const OptionSpec*> byName = [] {
    std::unordered_map<std::string_view, const OptionSpec*> map;
    // emplace leaves an existing entry alone, so when a name has more than one row the first one
    // in the table decides. A change made to a later row of the same name has no effect on
    // lookups.
    for (const auto& row : kCommandOptions) map.emplace(row.name, &row.spec);
    return map;
  }();
  // With this spec no option claims a value, so for an unknown command «-o out.txt» gives the
  // option o and the separate operand «out.txt». The word stays visible to the caller rather than
  // vanishing into a value.
  static constexpr OptionSpec kNoValues;
  auto found = byName.find(name);
  if (found != byName.end()) return *found->second;
  if (const ReadOnlyOptions* row = readOnlyOptions(name)) return row->spec;
  return kNoValues;
}

// Lists the rows of both tables as they stand, without the merging that optionSpec does. A name
// with several rows appears several times, and the first of them is the one a lookup returns. The
// pointers lead to the table rows themselves.
std::vector<std::pair<std::string_view, const OptionSpec*>> listedOptionSpecs() {
  std::vector<std::pair<std::string_view, const OptionSpec*>> out;
  for (const auto& row : kCommandOptions) out.emplace_back(row.name, &row.spec);
  for (const auto& row : readOnlyOptionTable()) out.emplace_back(row.name, &row.spec);
  return out;
}

// Here «--output file» takes the next word as its value, so «file» is not mistaken for an operand.
// The spec is static because the caller receives a reference to it.
const OptionSpec& gitSubcommandOptionSpec() {
  static constexpr OptionSpec spec{.longWithValue = " output "};
  return spec;
}

// Expects the words after «git» itself; with «git» in front, that word would be the first operand
// and the answer 0. For «-C dir --no-pager push -f», -C takes «dir», «--no-pager» takes nothing,
// and the result is 3, the index of «push».
size_t gitSubcommandIndex(std::span<const std::string> args) {
  OptionReader reader(optionSpec("git"), args);
  while (auto argument = reader.next()) {
    // Stopping at the first operand matters: what follows belongs to the subcommand and would be
    // misread under git's own spec. A «--» before it has another kind and is passed over.
    if (argument->kind == Argument::Kind::operand) return argument->at;
  }
  // No subcommand was found, as with an empty list or options alone. The result is one past the
  // last index, so compare it with args.size() before using it to index.
  return args.size();
}

// True when some option was given either as one of these letters or under one of these long names,
// so both spellings are asked for in one call. longNames is a list of words separated by spaces,
// like those in the table. Operands and option values are not looked at.
bool ReadArguments::has(std::string_view letters, std::string_view longNames) const {
  return std::any_of(options.begin(), options.end(), [&](const Argument& option) {
    // A letter of 0 marks a long option. Completed prefixes match by their full name: «rm --r» is
    // stored as «recursive». An ambiguous one is stored as written, so «forc» does not match «
    // force »; a caller to whom that matters must check the option's ambiguous flag as well.
    return option.letter != 0 ? holds(letters, option.letter) : listsWord(longNames, option.longName);
  });
}

// Reads all words, including options that come after operands. For truncate, «-s 0 a.txt -c b.txt»
// gives the options s with value «0» and c, and the operands «a.txt» and «b.txt». The results are
// views into words and spec, so both must outlive them. For a command that runs another one, the
// inner command's options would be read under the outer spec too.
ReadArguments readArguments(const OptionSpec& spec, std::span<const std::string> words) {
  ReadArguments out;
  OptionReader reader(spec, words);
  while (auto argument = reader.next()) {
    if (argument->isOption()) {
      out.options.push_back(*argument);
    } else if (argument->kind == Argument::Kind::operand) {
      // Operands keep their order among themselves but not their index, so where they stood
      // relative to the options is lost here. The «--» marker goes into neither list.
      out.operands.push_back(argument->word);
    }
  }
  return out;
}

// Keeps the address of spec and a view of words, not copies, so both must outlive the reader.
// Indexes reported in an Argument count from the start of words, not from the starting position.
OptionReader::OptionReader(const OptionSpec& spec, std::span<const std::string> words, size_t from)
    : spec_(&spec), words_(words), at_(from) {}

// Returns the next letter, long option, operand or «--» marker, and nullopt once the words are
// used up. A value taken from the following word is stepped over, so it does not come back as an
// operand. The reader does not stop at the first operand; a caller that cares where an inner
// command begins has to stop there itself.
std::optional<Argument> OptionReader::next() {
  // Must come before the end check. With «-rf» as the last word, the first call returns r and
  // already leaves at_ past the end; testing the end first would lose f.
  if (inCluster_) return letterOfCluster();
  if (at_ >= words_.size()) return std::nullopt;
  const size_t index = at_++;
  const std::string_view word = words_[index];
  Argument argument{.at = index, .word = word};
  // After «--» a word such as «-rf» is a plain word, and a second «--» is one too.
  if (ended_) return argument;
  // Reached just for a «--» in a position of its own. One that follows an option wanting a value
  // has already been taken as that value and does not end the options.
  if (word == "--") {
    ended_ = true;
    argument.kind = Argument::Kind::endOfOptions;
    return argument;
  }
  // The length test leaves a lone «-» as an ordinary word, and it also makes the look at word[1]
  // below valid.
  const bool dashed = word.size() > 1 && word[0] == '-';
  // For shells, «+o posix» is read like «-o posix», value included. The letter does not show which
  // sign was used; the first character of the argument's word does. Without plusOptions a word
  // like chmod's «+x» stays an operand.
  const bool plussed = spec_->plusOptions && word.size() > 1 && word[0] == '+';
  // The position is counted in words itself, so the list has to begin after the command name. With
  // «tar» still in front, that word would be read as the letters t, a and r, and a start position
  // above 0 would not bring «czf» into first place.
  const bool oldStyle = spec_->oldStyleFirstWord && index == 0 && !word.empty() && word[0] != '-';
  if (!dashed && !plussed && !oldStyle) return argument;
  const size_t dashes = dashed && word[1] == '-' ? 2 : 1;
  const size_t equals = word.find('=');
  // For «--signal=KILL» the equals sign is at 8, so the name is the 6 characters from 2, «signal».
  // Without one, the count is npos and the name runs to the end of the word. The first equals sign
  // decides, so «--env=A=B» has the value «A=B».
  const std::string_view written = word.substr(dashes, equals == std::string_view::npos ? equals : equals - dashes);
  // Under gdb's row «-ex» is listed and «-quie» completes to «quiet», so both are long options. An
  // ambiguous prefix comes back from matchLong unchanged, fails this test and is read as a cluster
  // of letters. Since listed names come first, gdb's «-x» is reported with the long name «x» and
  // not as the letter x.
  const bool longByOneDash = dashed && dashes == 1 && spec_->longWithOneDash &&
                             (listsWord(spec_->longWithValue, written) || listsWord(spec_->longWithoutValue, written) ||
                              (spec_->longPrefixes && matchLong(*spec_, written).name != written));
  if (dashes == 2 || longByOneDash) {
    argument.kind = Argument::Kind::option;
    const LongMatch match = matchLong(*spec_, written);
    argument.longName = match.name;
    argument.ambiguous = match.ambiguous;
    // An attached value is recorded even for a name that is not listed as taking one, and the next
    // word is then left alone.
    if (equals != std::string_view::npos) {
      argument.value = word.substr(equals + 1);
    } else if (match.takesValue && at_ < words_.size()) {
      argument.value = words_[at_++];
    }
    return argument;
  }
  // The cluster's index is kept apart from at_, because letters may take following words as values
  // while the rest of the cluster is still unread.
  cluster_ = index;
  // An old-style word has no sign to skip, so its first character is already a letter.
  letter_ = oldStyle ? 0 : 1;
  // Set anew for each cluster, so a dashed word later in the same tar command goes back to the
  // usual rule for attached values.
  oldStyle_ = oldStyle;
  return letterOfCluster();
}

// Reads one letter and decides where its value comes from and whether the cluster goes on. It
// relies on letter_ being inside the word: next() starts it on a word long enough, and inCluster_
// stays set just while letters remain. All letters of a cluster report the same word and index,
// even when their values come from later words.
Argument OptionReader::letterOfCluster() {
  const std::string_view word = words_[cluster_];
  const char letter = word[letter_];
  Argument argument{.kind = Argument::Kind::option, .at = cluster_, .word = word, .letter = letter};
  const std::string_view rest = word.substr(letter_ + 1);
  ++letter_;
  // Where clusters is off, the first letter ends the word: find's «-name» gives n and nothing
  // more, and the full text remains in the argument's word for the caller to compare.
  inCluster_ = spec_->clusters && letter_ < word.size();
  const bool withValue = holds(spec_->lettersWithValue, letter);
  // Takes the digits directly behind the letter and lets the cluster go on. In perl's «-0777ne
  // code» the 0 gets «777», then n follows, then e takes «code». Treating the rest of the word as
  // the value would hide the e and the program text it carries.
  if (holds(spec_->lettersTakingDigits, letter)) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 0) argument.value = rest.substr(0, digits);
    letter_ += digits;
    // Worked out again because the digits may have used up the word. After «-l0» nothing is left,
    // and the next call would otherwise read past the end.
    inCluster_ = spec_->clusters && letter_ < word.size();
  } else if (holds(spec_->lettersTakingNextWord, letter) || (oldStyle_ && withValue)) {
    // The cluster stays open here. In bash's «-oe pipefail script» o takes «pipefail», e is read
    // next, and «script» remains an operand. Old-style tar words hand out values in the same
    // order: in «cfb out.tgz 20 src» f gets «out.tgz» and b gets «20», whereas in «-cfb» f would
    // get the attached «b».
    if (at_ < words_.size()) argument.value = words_[at_++];
  } else if (withValue || holds(spec_->lettersAttachedOnly, letter)) {
    inCluster_ = false;  // the rest of the word is the value
    if (!rest.empty()) {
      // For sed, «-i.bak» gives the value «.bak», and «-in» gives i the value «n» rather than a
      // second letter n.
      argument.value = rest;
    } else if (withValue && at_ < words_.size()) {
      // Just letters in lettersWithValue reach for the next word. One that takes attached text
      // alone, such as sed's bare «-i», leaves the following word to be read by itself, and so
      // does a letter that finds no word left.
      argument.value = words_[at_++];
    }
  }
  return argument;
}

}  // namespace velta::ShellCommandAnalyzer
