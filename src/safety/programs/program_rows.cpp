/*
 * Keeps what the command gate knows of each program in one constant table, and answers questions
 * about a program's name, roles and options from it. A name enters through programRow, which finds
 * the row; programName, hasRole, optionSpec and optionCommandLines all start there. The row's spec
 * tells an OptionReader how to split the words, and the options it yields go to listsOption and
 * classOfOption, or, for settings given as option values, through readSetting and runsSetting.
 * Git's subcommands have rows of their own, named like «git log». The only shared state is the
 * table and a name index built at the first lookup, both read-only afterwards.
 */
#include "safety/programs/program_rows.h"

#include <cassert>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "safety/shell/shell_lexer.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// GNU's common pair.
#define HELP_VERSION " help version "

// git's revision and diff options, shared by log, show, diff and shortlog. Those taking a value
// in the next word are listed apart; the rest take one only after "=".
#define GIT_REVISION_VALUES                                                                            \
  " max-count skip since after until before author committer grep grep-reflog min-parents max-parents " \
  "date format pretty encoding expand-tabs notes show-notes decorate-refs decorate-refs-exclude "       \
  "exclude glob branches tags remotes since-as-filter exclude-hidden "
// Names stand without dashes, and the list opens and closes with a space, because rows build
// longer lists by putting such literals side by side: without a space at the seam with
// GIT_DIFF_FLAGS, «dd» and «patch» would become the one name «ddpatch». An option listed here may
// still carry a value after «=», as in «--decorate=short». One that takes its value from the next
// word belongs in the list above; put here, its value would be read as an operand, such as «fix»
// in «--grep fix».
#define GIT_REVISION_FLAGS                                                                              \
  " all-match invert-grep regexp-ignore-case basic-regexp extended-regexp fixed-strings perl-regexp "   \
  "remove-empty merges no-merges no-min-parents no-max-parents first-parent exclude-first-parent-only " \
  "not all reflog alternate-refs single-worktree ignore-missing bisect stdin cherry-mark cherry-pick "  \
  "left-only right-only cherry walk-reflogs merge boundary simplify-by-decoration full-history dense "  \
  "sparse simplify-merges ancestry-path show-pulls no-walk do-walk oneline abbrev-commit "               \
  "no-abbrev-commit relative-date parents children left-right graph show-linear-break reverse "         \
  "topo-order date-order author-date-order no-notes show-signature log-size follow no-decorate "        \
  "decorate source use-mailmap mailmap clear-decorations full-diff in-commit-order "                    \
  "standard-notes no-standard-notes no-expand-tabs no-use-mailmap no-mailmap no-graph "                 \
  "count combined-all-paths remerge-diff diff-merges no-diff-merges dd "
// The log, show and diff rows use this list. The shortlog and reflog rows take just the revision
// lists, so «--src-prefix» is unknown for them. «output» is not among these names: the rows that
// accept it add it themselves and also name «--output» in `writes`. Both entries are needed
// together, since a long option that is in the spec but in none of `runs`, `writes` and `changes`
// is classed as harmless.
#define GIT_DIFF_VALUES                                                                               \
  " relative line-prefix output-indicator-new output-indicator-old output-indicator-context "          \
  "diff-filter orderfile skip-to rotate-to inter-hunk-context anchored diff-algorithm src-prefix "     \
  "dst-prefix ignore-matching-lines stat-width stat-name-width stat-graph-width stat-count "           \
  "word-diff-regex color-moved-ws find-object ws-error-highlight "
// «stat» stands here and «stat-width» in the list above, because «--stat=80» holds its number in
// the same word while «--stat-width 80» has it in the next. Negations that are spelled out, such
// as «no-patch», are found by listsLong like other names. One that is not, such as «--no-minimal»,
// still comes out harmless through the rule for «--no-X» in classOfOption, since «minimal» is
// listed. A new name here therefore admits its negation for git's subcommand rows too.
#define GIT_DIFF_FLAGS                                                                                 \
  " patch no-patch unified raw patch-with-raw indent-heuristic no-indent-heuristic minimal patience "   \
  "histogram stat compact-summary numstat shortstat dirstat cumulative dirstat-by-file summary "        \
  "patch-with-stat null name-only name-status submodule color no-color color-moved no-color-moved "     \
  "no-color-moved-ws word-diff color-words no-renames rename-empty no-rename-empty check "              \
  "full-index binary abbrev break-rewrites find-renames find-copies find-copies-harder "                \
  "irreversible-delete pickaxe-all pickaxe-regex text ignore-cr-at-eol ignore-space-at-eol "            \
  "ignore-space-change ignore-all-space ignore-blank-lines function-context exit-code quiet ext-diff "   \
  "no-ext-diff textconv no-textconv ignore-submodules no-prefix default-prefix no-relative "            \
  "ita-invisible-in-index ita-visible-in-index cached staged merge-base no-index base ours theirs "     \
  "combined dense-combined renames no-stat "

// The short options of git's revision and diff options.
constexpr std::string_view kGitRevisionLetters = "0123456789nipusmcltzRCMBDWXSGObLUawI";

// Variadic because braces don't shield commas from the preprocessor: the commas inside `.spec =
// {...}` would split the row into several macro arguments, and __VA_ARGS__ puts them together
// again. C++20 wants the designators in the order in which the fields are declared, so a field
// added to a row has to go in its place. Fields a row leaves out keep their defaults, which for
// the word lists read here means that nothing is listed, and classOfOption answers `unknown` for
// what it does not find.
#define ROW(...) ProgramRow{__VA_ARGS__}

// Every program the gate knows, read-only ones first.
constexpr std::array kPrograms{
    ROW(.trust = Trust::readOnly, .name = "ls",
        .spec = {.lettersWithValue = "ITw",
                 .longWithValue = " block-size format hide indicator-style ignore quoting-style sort time "
                                  "time-style tabsize width ",
                 .longWithoutValue = " all almost-all author escape ignore-backups color directory dired "
                                     "classify file-type full-time group-directories-first no-group "
                                     "human-readable si dereference-command-line "
                                     "dereference-command-line-symlink-to-dir hyperlink inode kibibytes "
                                     "dereference numeric-uid-gid literal hide-control-chars show-control-chars "
                                     "quote-name reverse recursive size context zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aAbBcCdDfFgGhHiIklLmnNopqQrRsStTuUvwxXZ1"),
    ROW(.trust = Trust::readOnly, .name = "cat",
        .spec = {.longWithoutValue = " show-all number-nonblank show-ends number squeeze-blank show-tabs "
                                     "show-nonprinting" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "AbeEnstTuv"),
    ROW(.trust = Trust::readOnly, .name = "head",
        .spec = {.lettersWithValue = "cn",
                 .longWithValue = " bytes lines ",
                 .longWithoutValue = " quiet silent verbose zero-terminated" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cnqvz0123456789"),
    ROW(.trust = Trust::readOnly, .name = "tail",
        .spec = {.lettersWithValue = "cns",
                 .longWithValue = " bytes lines pid sleep-interval max-unchanged-stats ",
                 .longWithoutValue = " follow retry quiet silent verbose zero-terminated debug" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cnsfFqvz0123456789"),
    ROW(.trust = Trust::readOnly, .name = "wc",
        .spec = {.longWithValue = " files0-from total ",
                 .longWithoutValue = " bytes chars lines max-line-length words debug" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cmlLw"),
  ROW(.trust = Trust::readOnly, .name = "grep", .otherNames = " egrep fgrep ",
      .spec = {.lettersWithValue = "efmABCdD",
               .longWithValue = " regexp file max-count label binary-files directories devices include exclude "
                                "exclude-from exclude-dir before-context after-context context group-separator ",
               .longWithoutValue = " extended-regexp fixed-strings basic-regexp perl-regexp ignore-case "
                                   "no-ignore-case word-regexp line-regexp null-data no-messages invert-match "
                                   "byte-offset line-number no-line-number line-buffered with-filename "
                                   "no-filename only-matching quiet silent text recursive dereference-recursive "
                                   "files-without-match files-with-matches count initial-tab null color colour "
                                   "binary no-group-separator" HELP_VERSION,
               .longPrefixes = true},
      .letters = "EFGPefiyvwxcoqsbHhnTZzrRlLmABCaIUdDV0123456789"),
    ROW(.trust = Trust::readOnly, .name = "rg",
        .spec = {.lettersWithValue = "ABCEefgjMmrTtd",
                 .longWithValue = " after-context before-context context color colors context-separator "
                                  "dfa-size-limit encoding engine field-context-separator field-match-separator "
                                  "file glob iglob ignore-file hyperlink-format max-columns max-count max-depth "
                                  "maxdepth max-filesize path-separator pre pre-glob regex-size-limit regexp "
                                  "replace sort sortr threads type type-add type-clear type-not generate "
                                  "hostname-bin ",
                 .longWithoutValue = " binary no-binary block-buffered no-block-buffered byte-offset "
                                     "no-byte-offset case-sensitive column no-column count count-matches crlf "
                                     "no-crlf debug trace files files-with-matches files-without-match "
                                     "fixed-strings no-fixed-strings follow no-follow glob-case-insensitive "
                                     "no-glob-case-insensitive heading no-heading hidden no-hidden "
                                     "ignore-case ignore-file-case-insensitive no-ignore-file-case-insensitive "
                                     "include-zero no-include-zero invert-match no-invert-match json no-json "
                                     "line-buffered no-line-buffered line-number no-line-number line-regexp "
                                     "max-columns-preview no-max-columns-preview mmap no-mmap multiline "
                                     "no-multiline multiline-dotall no-multiline-dotall no-config no-filename "
                                     "with-filename no-ignore ignore no-ignore-dot ignore-dot no-ignore-exclude "
                                     "ignore-exclude no-ignore-files ignore-files no-ignore-global ignore-global "
                                     "no-ignore-messages ignore-messages no-ignore-parent ignore-parent "
                                     "no-ignore-vcs ignore-vcs no-messages messages no-pcre2-unicode "
                                     "pcre2-unicode no-require-git require-git no-unicode unicode null null-data "
                                     "one-file-system no-one-file-system only-matching passthru passthrough "
                                     "pcre2 no-pcre2 pcre2-version no-pre pretty quiet search-zip "
                                     "no-search-zip smart-case stats no-stats stop-on-nonmatch text no-text "
                                     "trim no-trim type-list unrestricted vimgrep word-regexp "
                                     "no-context-separator auto-hybrid-regex no-auto-hybrid-regex sort-files "
                                     "no-sort-files" HELP_VERSION},
        .letters = "ABCEefgjMmrTtdabcFHhiIlLnNopPqsSuUvVwxz0",
        .runs = " --pre --hostname-bin "),
    ROW(.trust = Trust::readOnly, .name = "pwd",
        .spec = {.longWithoutValue = " logical physical" HELP_VERSION, .longPrefixes = true},
        .letters = "LP"),
    ROW(.trust = Trust::readOnly, .name = "echo", .anyWord = true, .roles = Role::opensNothing),
    ROW(.trust = Trust::readOnly, .name = "printf", .spec = {.lettersWithValue = "v"}, .letters = "v",
        .changes = " -v ", .roles = Role::opensNothing),
    ROW(.trust = Trust::readOnly, .name = "true", .anyWord = true, .roles = Role::opensNothing),
    ROW(.trust = Trust::readOnly, .name = "false", .anyWord = true, .roles = Role::opensNothing),
    ROW(.trust = Trust::readOnly, .name = "test", .anyWord = true),
    ROW(.trust = Trust::readOnly, .name = "[", .anyWord = true),
    ROW(.trust = Trust::readOnly, .name = "which", .spec = {.longWithoutValue = " all skip-alias skip-functions"
         HELP_VERSION}, .letters = "as"),
    ROW(.trust = Trust::readOnly, .name = "type", .letters = "afptP"),
    ROW(.trust = Trust::readOnly, .name = "file",
        .spec = {.lettersWithValue = "eFfmP",
                 .longWithValue = " exclude exclude-quiet separator files-from magic-file parameter ",
                 .longWithoutValue = " brief checking-printout compile no-dereference mime mime-type "
                                     "mime-encoding keep-going list dereference no-pad print0 preserve-date raw "
                                     "special-files no-sandbox uncompress uncompress-noreport extension apple "
                                     "debug" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bcCdEeFfhiklLmNn0pPrsSvzZ",
        .changes = " -C --compile "),
    ROW(.trust = Trust::readOnly, .name = "stat",
        .spec = {.lettersWithValue = "c",
                 .longWithValue = " format printf cached ",
                 .longWithoutValue = " dereference file-system terse" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cfLt"),
    ROW(.trust = Trust::readOnly, .name = "du",
        .spec = {.lettersWithValue = "BdtX",
                 .longWithValue = " block-size max-depth threshold time-style exclude-from exclude files0-from ",
                 .longWithoutValue = " null all apparent-size bytes total dereference-args human-readable inodes "
                                     "dereference count-links no-dereference separate-dirs si summarize time "
                                     "one-file-system" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "0aABbcdDHhkLlmPSstxX"),
    ROW(.trust = Trust::readOnly, .name = "df",
        .spec = {.lettersWithValue = "Btx",
                 .longWithValue = " block-size type exclude-type ",
                 .longWithoutValue = " all human-readable si inodes local no-sync output portability print-type "
                                     "sync total" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aBhHiklPtTxv"),
    ROW(.trust = Trust::readOnly, .name = "date",
        .spec = {.lettersWithValue = "dfrs",
                 .lettersAttachedOnly = "I",
                 .longWithValue = " date file reference set ",
                 .longWithoutValue = " debug iso-8601 resolution rfc-email rfc-3339 universal utc" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "dfIrRsu",
        .changes = " -s --set "),
    ROW(.trust = Trust::readOnly, .name = "whoami", .spec = {.longWithoutValue = HELP_VERSION, .longPrefixes = true}),
    ROW(.trust = Trust::readOnly, .name = "uname",
        .spec = {.longWithoutValue = " all kernel-name nodename kernel-release kernel-version machine processor "
                                     "hardware-platform operating-system" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "asnrvmpio"),
    ROW(.trust = Trust::readOnly, .name = "sw_vers", .letters = ""),
    ROW(.trust = Trust::readOnly, .name = "hostname",
        .spec = {.lettersWithValue = "F",
                 .longWithValue = " file ",
                 .longWithoutValue = " alias all-fqdns boot domain fqdn long ip-address all-ip-addresses short yp "
                                     "nis" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aAbdfFiIsy",
        .changes = " -F --file -b --boot "),
    ROW(.trust = Trust::readOnly, .name = "id",
        .spec = {.longWithoutValue = " context group groups name real user zero" HELP_VERSION, .longPrefixes = true},
        .letters = "aZgGnruz"),
    ROW(.trust = Trust::readOnly, .name = "uptime",
        .spec = {.longWithoutValue = " pretty since container raw" HELP_VERSION, .longPrefixes = true},
        .letters = "psrc"),
    // Listings of processes and sockets (procps, iproute2), from their manuals. ps's words without
    // a dash are its BSD options, judged apart (shell_allow_sets.cpp): «ps e» prints environments.
    // pgrep's --env matches on other processes' environments and is left out; ss's -K closes
    // sockets and -D writes a dump; -N enters another network namespace. None takes abbreviations
    // the gate trusts.
    ROW(.trust = Trust::readOnly, .name = "ps",
        .spec = {.lettersWithValue = "CGgOopqstUu",
                 .longWithValue = " cols columns width format group Group lines pid ppid quick-pid rows sid sort "
                                  "tty user User ",
                 .longWithoutValue = " context cumulative deselect forest headers info no-headers" HELP_VERSION},
        .letters = "AaCcdeFfGgHhjLlMmNOopqsTtUuVvwXxyZ"),
    ROW(.trust = Trust::readOnly, .name = "pgrep",
        .spec = {.lettersWithValue = "dgGOPrstuUF",
                 .longWithValue = " delimiter pgroup group older parent runstates session terminal euid uid pidfile "
                                  "ns nslist cgroup ",
                 .longWithoutValue = " list-name list-full count full ignore-case newest oldest inverse lightweight "
                                     "exact logpidfile ignore-ancestors require-handler" HELP_VERSION},
        .letters = "dlacfgGinoOPrstuUvwxFLAhV"),
    ROW(.trust = Trust::readOnly, .name = "ss",
        .spec = {.lettersWithValue = "fAFDN",
                 .longWithValue = " family query socket filter diag net ",
                 .longWithoutValue = " numeric resolve all listening options extended memory processes threads info "
                                     "tos cgroup tipcinfo summary events context contexts ipv4 ipv6 packet tcp mptcp "
                                     "udp dccp raw unix sctp vsock xdp tipc inet-sockopt oneline no-header kill bpf"
                                     HELP_VERSION},
        .letters = "hVHnraloemipsZzb460tudwxSMOTEfAFDK",
        .writes = " -D --diag ", .changes = " -K --kill "),
    ROW(.trust = Trust::readOnly, .name = "printenv", .spec = {.longWithoutValue = " null" HELP_VERSION,
        .longPrefixes = true}, .letters = "0"),
    ROW(.trust = Trust::readOnly, .name = "basename",
        .spec = {.lettersWithValue = "s",
                 .longWithValue = " suffix ",
                 .longWithoutValue = " multiple zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "asz"),
    ROW(.trust = Trust::readOnly, .name = "dirname", .spec = {.longWithoutValue = " zero" HELP_VERSION,
        .longPrefixes = true}, .letters = "z"),
    ROW(.trust = Trust::readOnly, .name = "realpath",
        .spec = {.longWithValue = " relative-to relative-base ",
                 .longWithoutValue = " canonicalize-existing canonicalize-missing logical physical quiet "
                                     "no-symlinks strip zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "emLPqsz"),
    ROW(.trust = Trust::readOnly, .name = "readlink",
        .spec = {.longWithoutValue = " canonicalize canonicalize-existing canonicalize-missing no-newline quiet "
                                     "silent verbose zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "femnqsvz"),
    ROW(.trust = Trust::readOnly, .name = "sleep", .spec = {.longWithoutValue = HELP_VERSION, .longPrefixes = true}),
    ROW(.trust = Trust::readOnly, .name = "md5", .spec = {.lettersWithValue = "s"}, .letters = "pqrst"),
    ROW(.trust = Trust::readOnly, .name = "shasum",
        .spec = {.lettersWithValue = "a",
                 .longWithValue = " algorithm ",
                 .longWithoutValue = " binary check tag text 01 universal status quiet warn strict" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "abctp0Us"),
    // The same jobs under their Linux names: coreutils' checksum programs and lsb_release.
#define SUM_ROW(command, others, values, longValues, letters_)                                              \
  ROW(.trust = Trust::readOnly, .name = command, .otherNames = others,                                      \
      .spec = {.lettersWithValue = values,                                                                  \
               .longWithValue = longValues,                                                                 \
               .longWithoutValue = " binary check tag text zero ignore-missing quiet status strict warn"    \
                                   HELP_VERSION,                                                            \
               .longPrefixes = true},                                                                       \
      .letters = letters_)
    SUM_ROW("sha256sum", " md5sum sha1sum sha224sum sha384sum sha512sum ", "", "", "bctwz"),
    SUM_ROW("b2sum", "", "l", " length ", "bctwzl"),
#undef SUM_ROW
    ROW(.trust = Trust::readOnly, .name = "lsb_release",
        .spec = {.longWithoutValue = " id description release codename all short" HELP_VERSION, .longPrefixes = true},
        .letters = "idrcasvh"),
    ROW(.trust = Trust::readOnly, .name = "cksum",
        .spec = {.lettersWithValue = "al",
                 .longWithValue = " algorithm length ",
                 .longWithoutValue = " base64 check debug raw tag untagged zero ignore-missing quiet status strict "
                                     "warn binary text" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "alcwz"),
    ROW(.trust = Trust::readOnly, .name = "diff",
        .spec = {.lettersWithValue = "CDFISUWxX",
                 .longWithValue = " width show-function-line label tabsize exclude exclude-from starting-file "
                                  "from-file to-file ignore-matching-lines ifdef old-group-format "
                                  "new-group-format unchanged-group-format changed-group-format line-format "
                                  "old-line-format new-line-format unchanged-line-format horizon-lines palette ",
                 .longWithoutValue = " normal brief report-identical-files context unified ed rcs side-by-side "
                                     "left-column suppress-common-lines show-c-function expand-tabs initial-tab "
                                     "suppress-blank-empty paginate recursive no-dereference new-file "
                                     "unidirectional-new-file ignore-file-name-case no-ignore-file-name-case "
                                     "ignore-case ignore-tab-expansion ignore-trailing-space ignore-space-change "
                                     "ignore-all-space ignore-blank-lines text strip-trailing-cr minimal "
                                     "speed-large-files color" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "abBcCdDeEFiIlnNpqrsStTuUvwWxXyZ0123456789"),
    ROW(.trust = Trust::readOnly, .name = "cmp",
        .spec = {.lettersWithValue = "in",
                 .longWithValue = " ignore-initial bytes ",
                 .longWithoutValue = " print-bytes verbose quiet silent" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "binls"),
    ROW(.trust = Trust::readOnly, .name = "tree",
        .spec = {.lettersWithValue = "LPIoH",
                 .longWithValue = " charset filelimit timefmt sort gitfile infofile scheme authority ",
                 .longWithoutValue = " inodes device noreport nolinks dirsfirst filesfirst si du prune matchdirs "
                                     "fromfile gitignore info metafirst hyperlink ignore-case" HELP_VERSION},
        .letters = "adlfxLRPIoisughpDFqNQrtcUvCASnXJH",
        .writes = " -o "),
    ROW(.trust = Trust::readOnly, .name = "sort",
        .spec = {.lettersWithValue = "kotST",
                 .longWithValue = " key output field-separator buffer-size temporary-directory random-source "
                                  "sort batch-size compress-program files0-from parallel ",
                 .longWithoutValue = " ignore-leading-blanks dictionary-order ignore-case general-numeric-sort "
                                     "ignore-nonprinting month-sort human-numeric-sort numeric-sort random-sort "
                                     "reverse version-sort check debug merge stable unique zero-terminated"
                                     HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bdfgiMhnRrVcCkmostSTuz",
        .runs = " --compress-program ",
        .writes = " -o --output -T --temporary-directory "),
    ROW(.trust = Trust::readOnly, .name = "uniq",
        .spec = {.lettersWithValue = "fsw",
                 .longWithValue = " skip-fields skip-chars check-chars ",
                 .longWithoutValue = " count repeated all-repeated ignore-case unique zero-terminated group"
                                     HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cdDfisuzw",
        .operands = Written::second),
    ROW(.trust = Trust::readOnly, .name = "cut",
        .spec = {.lettersWithValue = "bcdf",
                 .longWithValue = " bytes characters delimiter fields output-delimiter ",
                 .longWithoutValue = " complement only-delimited zero-terminated" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bcdfnsz"),
    ROW(.trust = Trust::readOnly, .name = "tr",
        .spec = {.longWithoutValue = " complement delete squeeze-repeats truncate-set1" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cCdst"),
    ROW(.trust = Trust::readOnly, .name = "column",
        .spec = {.lettersWithValue = "sEcoNHOWTrRLdi",
                 .longWithValue = " table-columns table-columns-limit table-hide table-name table-noextreme "
                                  "table-order table-right table-truncate table-wrap table-column tree tree-id "
                                  "tree-parent output-width separator output-separator use-spaces ",
                 .longWithoutValue = " table table-empty-lines table-noheadings table-header-as-columns json "
                                     "keep-empty-lines fillrows" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "tJLRsocxnhedONHWTrEiplS"),
    ROW(.trust = Trust::readOnly, .name = "strings",
        .spec = {.lettersWithValue = "ntesTU",
                 .longWithValue = " bytes radix encoding output-separator target unicode ",
                 .longWithoutValue = " all data print-file-name include-all-whitespace" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "adfntewsTUo0123456789"),
    ROW(.trust = Trust::readOnly, .name = "nl",
        .spec = {.lettersWithValue = "bdfhilnsvw",
                 .longWithValue = " body-numbering header-numbering footer-numbering section-delimiter "
                                  "line-increment join-blank-lines number-format number-separator "
                                  "starting-line-number number-width ",
                 .longWithoutValue = " no-renumber" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bdfhilnpsvw"),
    ROW(.trust = Trust::readOnly, .name = "od",
        .spec = {.lettersWithValue = "AjNt",
                 .lettersAttachedOnly = "Sw",
                 .longWithValue = " address-radix endian skip-bytes read-bytes format ",
                 .longWithoutValue = " strings output-duplicates width traditional" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "AjNtSwvabcdfilosxDeFHILOX"),
    ROW(.trust = Trust::readOnly, .name = "xxd",
        .spec = {.lettersWithValue = "cglosnR"},
        .letters = "abCcEegGhilnopsrRdsuv",
        .operands = Written::second),
    ROW(.trust = Trust::readOnly, .name = "man",
        .spec = {.lettersWithValue = "CLmMSesPpr",
                 .lettersAttachedOnly = "THX",
                 .longWithValue = " config-file locale systems manpath sections extension pager prompt encoding "
                                  "preprocessor recode ",
                 .longWithoutValue = " debug default where path location catman where-cat local-file ignore-case "
                                     "match-case regex wildcard names-only all update no-subpages ascii "
                                     "no-hyphenation no-justification troff troff-device html gxditview ditroff "
                                     "apropos whatis usage" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "CdDLmMSesPrwWfkKlIaut7pHTXZhV",
        .runs = " -P --pager -H --html -X --gxditview ",
        .changes = " -C --config-file "),
    ROW(.trust = Trust::readOnly, .name = "locale",
        .spec = {.longWithoutValue = " all-locales charmaps category-name keyword-name verbose usage" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "amckv"),
    ROW(.trust = Trust::readOnly, .name = "arch", .spec = {.longWithoutValue = HELP_VERSION, .longPrefixes = true}),
    ROW(.trust = Trust::readOnly, .name = "getconf", .spec = {.lettersWithValue = "v"}, .letters = "av"),
    ROW(.trust = Trust::readOnly, .name = "sysctl",
        .spec = {.lettersWithValue = "r",
                 .lettersAttachedOnly = "p",
                 .longWithValue = " pattern ",
                 .longWithoutValue = " all binary ignore names values quiet load write system deprecated"
                                     HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aAbeNnoqrpwXhd",
        .changes = " -p --load -w --write --system "),
    ROW(.trust = Trust::readOnly, .name = "nproc",
        .spec = {.longWithValue = " ignore ", .longWithoutValue = " all" HELP_VERSION, .longPrefixes = true}),

    // git's read-only subcommands: what comes after the subcommand.
    ROW(.trust = Trust::readOnly, .name = "git status",
        .spec = {.lettersAttachedOnly = "u",
                 .longWithoutValue = " short branch show-stash porcelain long verbose untracked-files "
                                     "ignore-submodules ignored column no-column ahead-behind no-ahead-behind "
                                     "renames no-renames find-renames null no-optional-locks",
                 .longPrefixes = true},
        .letters = "sbuvz"),
    // log and show take the same revision and diff options.
#define GIT_LOG_ROW(command)                                                     \
  ROW(.trust = Trust::readOnly, .name = command,                                 \
      .spec = {.lettersWithValue = "nLSGO",                                      \
               .lettersAttachedOnly = "UMCBlX",                                  \
               .longWithValue = GIT_REVISION_VALUES GIT_DIFF_VALUES " output ",  \
               .longWithoutValue = GIT_REVISION_FLAGS GIT_DIFF_FLAGS,            \
               .longPrefixes = true},                                            \
      .letters = kGitRevisionLetters,                                            \
      .writes = " --output ")
    GIT_LOG_ROW("git log"), GIT_LOG_ROW("git show"),
#undef GIT_LOG_ROW
    ROW(.trust = Trust::readOnly, .name = "git diff",
        .spec = {.lettersWithValue = "SGO",
                 .lettersAttachedOnly = "UMCBlXI",
                 .longWithValue = GIT_DIFF_VALUES " output ",
                 .longWithoutValue = GIT_DIFF_FLAGS,
                 .longPrefixes = true},
        .letters = "0123456789pusRaMCBDlSGOWXzbwUI",
        .writes = " --output "),
    ROW(.trust = Trust::readOnly, .name = "git shortlog",
        .spec = {.lettersWithValue = "n",
                 .lettersAttachedOnly = "w",
                 .longWithValue = GIT_REVISION_VALUES " group ",
                 .longWithoutValue = GIT_REVISION_FLAGS " numbered summary email ",
                 .longPrefixes = true},
        .letters = "nsecw"),
    ROW(.trust = Trust::readOnly, .name = "git rev-parse",
        .spec = {.longWithValue = " default prefix git-path resolve-git-dir path-format abbrev-ref short ",
                 .longWithoutValue = " parseopt sqparseopt sq-quote keep-dashdash stop-at-non-option "
                                     "stuck-long revs-only no-revs flags no-flags verify quiet sq "
                                     "not symbolic symbolic-full-name all branches tags remotes glob exclude "
                                     "exclude-hidden disambiguate local-env-vars show-toplevel "
                                     "show-superproject-working-tree shared-index-path absolute-git-dir "
                                     "git-dir git-common-dir is-inside-git-dir is-inside-work-tree "
                                     "is-bare-repository is-shallow-repository show-cdup show-prefix "
                                     "show-object-format show-ref-format since after until before "
                                     "end-of-options",
                 .longPrefixes = false},
        .letters = "q"),
    ROW(.trust = Trust::readOnly, .name = "git ls-files",
        .spec = {.lettersWithValue = "xX",
                 .longWithValue = " exclude exclude-from exclude-per-directory with-tree format ",
                 .longWithoutValue = " cached deleted modified others ignored stage unmerged killed directory "
                                     "no-empty-directory exclude-standard error-unmatch full-name "
                                     "recurse-submodules abbrev debug eol deduplicate sparse resolve-undo "
                                     "empty-directory",
                 .longPrefixes = true},
        .letters = "cdmoisukztvfxX"),
    ROW(.trust = Trust::readOnly, .name = "git ls-remote",
        .spec = {.lettersWithValue = "o",
                 .longWithValue = " upload-pack sort server-option ",
                 .longWithoutValue = " heads tags branches refs quiet exit-code get-url symref",
                 .longPrefixes = true},
        .letters = "htbqo",
        .runs = " --upload-pack "),
    ROW(.trust = Trust::readOnly, .name = "git blame",
        .spec = {.lettersWithValue = "LS",
                 .lettersAttachedOnly = "MC",
                 .longWithValue = " contents date ignore-rev ignore-revs-file abbrev ",
                 .longWithoutValue = " incremental porcelain line-porcelain root show-stats progress no-progress "
                                     "score-debug show-name show-number show-email reverse first-parent "
                                     "encoding minimal color-lines color-by-age",
                 .longPrefixes = true},
        .letters = "bLlStCMcfnesewp"),
    ROW(.trust = Trust::readOnly, .name = "git describe",
        .spec = {.longWithValue = " match exclude ",
                 .longWithoutValue = " dirty broken all tags contains abbrev candidates exact-match debug long "
                                     "first-parent always",
                 .longPrefixes = true}),
    ROW(.trust = Trust::readOnly, .name = "git reflog",
        .spec = {.lettersWithValue = "n",
                 .longWithValue = GIT_REVISION_VALUES,
                 .longWithoutValue = GIT_REVISION_FLAGS,
                 .longPrefixes = true},
        .letters = kGitRevisionLetters),
    ROW(.trust = Trust::readOnly, .name = "git remote",
        .spec = {.longWithoutValue = " verbose push all", .longPrefixes = true},
        .letters = "vn"),
    ROW(.trust = Trust::classed, .name = "git branch",
        .spec = {.longWithValue = " sort format points-at ",
                 .longWithoutValue = " all remotes verbose list merged no-merged contains no-contains "
                                     "show-current color column abbrev ignore-case omit-empty quiet",
                 .longPrefixes = true},
        .letters = "arvlqi"),
    ROW(.trust = Trust::readOnly, .name = "git config",
        .spec = {.lettersWithValue = "f",
                 .longWithValue = " file blob type default comment ",
                 .longWithoutValue = " global system local worktree get get-all get-regexp get-urlmatch list "
                                     "null name-only show-origin show-scope includes no-includes bool int "
                                     "bool-or-int path expiry-date all regexp value fixed-value url unset "
                                     "unset-all add replace-all rename-section remove-section edit",
                 .longPrefixes = true},
        .letters = "flze",
        .changes = " --unset --unset-all --add --replace-all --rename-section --remove-section --edit -e "),
    // Commands that only run another command.
    ROW(.name = "env", .spec = {.lettersWithValue = "uCS", .longWithValue = " unset chdir split-string ",
        .longWithoutValue =
          " ignore-environment null block-signal default-signal ignore-signal list-signal-handling debug help version ",
        .longPrefixes = true}, .roles = Role::wrapper),
    ROW(.name = "nohup", .spec = {.longWithoutValue = " help version ", .longPrefixes = true}, .roles = Role::wrapper),
    ROW(.name = "time", .spec = {.lettersWithValue = "fo", .longWithValue = " format output ", .longWithoutValue =
        " portability append verbose quiet help version ", .longPrefixes = true}, .writes = " -o --output ",
        .roles = Role::wrapper | Role::runner),
    ROW(.name = "nice", .spec = {.lettersWithValue = "n", .longWithValue = " adjustment ", .longWithoutValue =
        " help version ", .longPrefixes = true}, .roles = Role::wrapper),
    ROW(.name = "command", .roles = Role::wrapper),
    ROW(.name = "builtin", .roles = Role::wrapper),
    ROW(.name = "xargs", .spec = {.lettersWithValue = "adEILnPs", .lettersAttachedOnly = "eil", .longWithValue =
          " arg-file delimiter max-args max-procs max-chars process-slot-var ", .longWithoutValue =
          " eof replace max-lines interactive no-run-if-empty null open-tty show-limits exit verbose help version ",
        .longPrefixes = true}, .roles = Role::wrapper),
    ROW(.name = "caffeinate", .spec = {.lettersWithValue = "tw"}, .roles = Role::wrapper),
    ROW(.name = "stdbuf", .spec = {.lettersWithValue = "ioe", .longWithValue = " input output error ",
        .longWithoutValue = " help version ", .longPrefixes = true}, .roles = Role::wrapper),
    ROW(.name = "exec", .spec = {.lettersWithValue = "a"}, .roles = Role::wrapper),
    ROW(.name = "timeout", .spec = {.lettersWithValue = "sk", .longWithValue = " signal kill-after ",
        .longWithoutValue = " foreground preserve-status verbose help version ", .longPrefixes = true,
        .operandsBeforeCommand = 1}, .roles = Role::wrapper),
    ROW(.name = "setsid", .spec = {.longWithoutValue = " ctty fork wait help version ", .longPrefixes = true},
        .roles = Role::wrapper),
    ROW(.name = "ionice", .spec = {.lettersWithValue = "cnpPu", .longWithValue = " class classdata pid pgid uid "},
        .roles = Role::wrapper),
    ROW(.name = "taskset", .spec = {.operandsBeforeCommand = 1}, .roles = Role::wrapper),
    ROW(.name = "chrt", .spec = {.lettersWithValue = "TPD", .longWithValue =
        " sched-runtime sched-period sched-deadline ", .operandsBeforeCommand = 1}, .roles = Role::wrapper),
    ROW(.name = "busybox", .roles = Role::wrapper),
    ROW(.name = "nocache", .roles = Role::wrapper),
    // Commands that run another command as another user.
    ROW(.name = "sudo", .otherNames = " sudo-rs ", .spec = {.lettersWithValue = "CDghpRrtTUu", .longWithValue =
          " chdir chroot close-from group host prompt role type command-timeout other-user user ", .longWithoutValue =
          " askpass background bell preserve-env edit set-home help login remove-timestamp reset-timestamp list "
          "non-interactive preserve-groups stdin shell version validate ", .longPrefixes = true},
        .roles = Role::elevation, .runsCommand = RunsCommand::follows),
    ROW(.name = "doas", .spec = {.lettersWithValue = "uC"}, .roles = Role::elevation,
        .runsCommand = RunsCommand::follows),
    ROW(.name = "pkexec", .spec = {.longWithValue = " user "}, .roles = Role::elevation,
        .runsCommand = RunsCommand::follows),
    ROW(.name = "su", .spec = {.lettersWithValue = "cgGsw", .longWithValue =
          " command session-command group supp-group shell whitelist-environment "}, .runs =
        " -c --command --session-command ", .roles = Role::elevation),
    ROW(.name = "runuser", .spec = {.lettersWithValue = "cgGsuw", .longWithValue =
          " command session-command group supp-group shell user whitelist-environment "}, .runs =
        " -c --command --session-command ", .roles = Role::elevation, .runsCommand = RunsCommand::withUser),
    ROW(.name = "bash", .otherNames = " sh zsh ksh dash ash mksh rbash ", .spec = {.lettersTakingNextWord = "oO",
        .longWithValue = " rcfile init-file ", .plusOptions = true}, .roles = Role::shell | Role::interpreter),
    ROW(.name = "fish", .spec = {.lettersWithValue = "Cdo", .longWithValue = " init-command debug debug-output profile "
        }, .roles = Role::shell | Role::interpreter),
    ROW(.name = "tcsh", .roles = Role::shell | Role::interpreter),
    ROW(.name = "csh", .roles = Role::shell | Role::interpreter),
    ROW(.name = "yash", .spec = {.lettersTakingNextWord = "o", .plusOptions = true},
        .roles = Role::shell | Role::interpreter),
    ROW(.name = "posh", .spec = {.lettersTakingNextWord = "o", .plusOptions = true},
        .roles = Role::shell | Role::interpreter),
    ROW(.name = "lksh", .spec = {.lettersTakingNextWord = "oT", .plusOptions = true},
        .roles = Role::shell | Role::interpreter),
    ROW(.name = "oksh", .spec = {.lettersTakingNextWord = "o", .plusOptions = true},
        .roles = Role::shell | Role::interpreter),
    ROW(.name = "ksh93", .spec = {.lettersTakingNextWord = "oO", .plusOptions = true},
        .roles = Role::shell | Role::interpreter),
    ROW(.name = "pdksh", .spec = {.lettersTakingNextWord = "o", .plusOptions = true},
        .roles = Role::shell | Role::interpreter),
    // Programs that run the command after their options (shell_runners.cpp).
    ROW(.name = "strace", .spec = {.lettersWithValue = "abeEIoOpPsSuUX", .longWithValue =
          " output columns detach-on env expr trace trace-fds trace-path signal status user attach path string-limit "
          "summary-sort-by argv0 "}, .writes = " -o --output ", .roles = Role::runner),
    ROW(.name = "ltrace", .spec = {.lettersWithValue = "aADeFlnopsuwx", .longWithValue = " output "}, .writes =
        " -o --output ", .roles = Role::runner),
    ROW(.name = "valgrind", .writes = " --log-file --xml-file ", .roles = Role::runner),
    ROW(.name = "catchsegv", .roles = Role::runner),
    ROW(.name = "unshare", .spec = {.lettersWithValue = "SGRw", .longWithValue =
          " setuid setgid root wd map-user map-group map-users map-groups propagation setgroups "},
        .roles = Role::runner),
    ROW(.name = "nsenter", .spec = {.lettersWithValue = "tSG", .lettersAttachedOnly = "mutinpUCTrw", .longWithValue =
        " target setuid setgid "}, .roles = Role::runner),
    ROW(.name = "firejail", .roles = Role::runner),
    ROW(.name = "systemd-nspawn", .spec = {.lettersWithValue = "DiMuEpSZL", .longWithValue =
          " directory image machine user setenv port slice chdir bind bind-ro tmpfs overlay overlay-ro capability "
          "drop-capability uuid property hostname "}, .roles = Role::runner),
    ROW(.name = "chroot", .spec = {.longWithValue = " userspec groups ", .operandsBeforeCommand = 1},
        .roles = Role::runner),
    ROW(.name = "proot", .spec = {.lettersWithValue = "rbmwvkq", .longWithValue =
        " rootfs bind mount cwd verbose kernel-release qemu "}, .roles = Role::runner),
    ROW(.name = "flock", .spec = {.lettersWithValue = "wE", .longWithValue = " timeout wait conflict-exit-code ",
        .operandsBeforeCommand = 1}, .roles = Role::runner),
    ROW(.name = "prlimit", .spec = {.lettersWithValue = "op", .lettersAttachedOnly = "cdefilmnqrstuvxy",
        .longWithValue = " output pid "}, .roles = Role::runner),
    ROW(.name = "numactl", .spec = {.lettersWithValue = "imNCpPw", .longWithValue =
          " interleave preferred membind cpunodebind physcpubind preferred-many weighted-interleave "},
        .roles = Role::runner),
    ROW(.name = "cgexec", .spec = {.lettersWithValue = "g"}, .roles = Role::runner),
    ROW(.name = "trickle", .spec = {.lettersWithValue = "duwtln"}, .roles = Role::runner),
    ROW(.name = "setarch", .spec = {.operandsBeforeCommand = 1}, .roles = Role::runner),
    ROW(.name = "setpriv", .spec = {.longWithValue =
          " reuid regid ruid rgid euid egid groups inh-caps ambient-caps bounding-set securebits pdeathsig "
          "selinux-label apparmor-profile landlock-access landlock-rule seccomp-filter "}, .roles = Role::runner),
    ROW(.name = "runcon", .spec = {.lettersWithValue = "urtl", .longWithValue = " user role type range "},
        .roles = Role::runner),
    ROW(.name = "fakeroot", .spec = {.lettersWithValue = "lsi", .longWithValue = " lib faked "}, .roles = Role::runner),
    ROW(.name = "dbus-run-session", .spec = {.longWithValue = " config-file dbus-daemon "}, .roles = Role::runner),
    ROW(.name = "ssh-agent", .spec = {.lettersWithValue = "aEPtO"}, .roles = Role::runner),
    ROW(.name = "xvfb-run", .spec = {.lettersWithValue = "npslef", .longWithValue =
          " server-num xauth-protocol server-args error-file auth-file "}, .roles = Role::runner),
    ROW(.name = "systemd-run", .spec = {.lettersWithValue = "upEHM", .longWithValue =
          " unit property setenv host machine description slice uid gid working-directory nice on-active on-boot "
          "on-startup on-unit-active on-unit-inactive on-calendar timer-property path-property socket-property "
          "service-type "}, .roles = Role::elevation | Role::runner),
    ROW(.name = "faketime", .spec = {.operandsBeforeCommand = 1}, .roles = Role::runner),
    ROW(.name = "torsocks", .spec = {.lettersWithValue = "aPup", .longWithValue = " address port user pass "},
        .roles = Role::runner),
    ROW(.name = "proxychains", .otherNames = " proxychains4 ", .spec = {.lettersWithValue = "f"},
        .roles = Role::runner),
    ROW(.name = "script", .spec = {.lettersWithValue = "cEIOBTm", .lettersAttachedOnly = "t", .longWithValue =
          " command echo log-in log-out log-io log-timing logging-format output-limit "}, .writes =
        " -O -I -B -T -t --log-in --log-out --log-io --log-timing ", .operands = Written::all, .roles = Role::runner),
    ROW(.name = "perf", .spec = {.longWithValue = " exec-path "}, .roles = Role::runner),
    // gdb reads «-ex» and «--ex» alike, and any unique prefix of a long option.
    ROW(.name = "gdb", .spec = {.lettersWithValue = "xcdDeipsbl", .longWithValue =
          " cd command x core c data-directory D directory d eval-command ex exec e init-command ix init-eval-command "
          "iex interpreter i p pid s se symbols tty l b ", .longWithoutValue =
          " args batch batch-silent fullname f help nh nx n nw quiet q readnow readnever return-child-result silent "
          "statistics tui version write windows w configuration early-init-command eiex ", .longPrefixes = true,
        .longWithOneDash = true}, .roles = Role::runner),
    ROW(.name = "perf-command", .spec = {.lettersWithValue = "eoptCGrxIMcFmuj", .longWithValue =
          " event output pid tid cpu cgroup repeat field-separator interval-print metrics count freq mmap-pages uid "
          "filter call-graph "}),
    ROW(.name = "parallel", .spec = {.lettersWithValue = "aCdEIjJLnNPsS", .longWithValue =
          " jobs sshlogin arg-file delimiter eof replace colsep max-args max-lines max-procs max-chars profile joblog "
          "results tmpdir workdir delay timeout retries halt memfree load tagstring basefile return transfer-file env "
        }, .roles = Role::runner),
    // Runners with no options the gate reads, and those whose commands shell_runners.cpp reads its own way.
    ROW(.name = "linux32", .otherNames = " linux64 ", .roles = Role::runner),
    ROW(.name = "dbus-launch", .roles = Role::runner),
    ROW(.name = "eatmydata", .roles = Role::runner),
    ROW(.name = "unbuffer", .roles = Role::runner),
    ROW(.name = "chronic", .roles = Role::runner),
    ROW(.name = "ifne", .roles = Role::runner),
    ROW(.name = "toybox", .roles = Role::runner),
    ROW(.name = "entr", .roles = Role::runner),
    ROW(.name = "sg", .roles = Role::runner),
    ROW(.name = "capsh", .roles = Role::runner),
    ROW(.name = "bwrap", .roles = Role::runner),
    // Interpreters whose options carry code: python -c, perl -e and -E, ruby -e, node -e and
    // -p, php -r, -B, -R and -E. perl's -l, -0 and -C take only the digits after them.
    ROW(.name = "python", .otherNames = " pypy ", .versioned = true, .spec = {.lettersWithValue = "cWXQm",
        .longWithValue = " check-hash-based-pycs "}, .roles = Role::interpreter),
    // awk's program is its first operand unless -f or -E names a file; -e and --source give text.
    ROW(.name = "awk", .otherNames = " gawk mawk nawk ", .spec = {.lettersWithValue = "FvfeEilW", .longWithValue =
        " assign field-separator file source include load exec ", .longWithoutValue =
          " characters-as-bytes traditional copyright dump-variables debug gen-pot help lint bignum use-lc-numeric "
          "non-decimal-data profile posix re-interval optimize no-optimize sandbox lint-old version pretty-print csv ",
        .longPrefixes = true}),
    ROW(.name = "perl", .versioned = true, .spec = {.lettersWithValue = "eE", .lettersAttachedOnly = "IMmixdDV",
        .lettersTakingDigits = "l0C"}, .roles = Role::interpreter),
    ROW(.name = "ruby", .versioned = true, .spec = {.lettersWithValue = "erICFE", .lettersAttachedOnly = "KTWx",
        .lettersTakingDigits = "0l"}, .roles = Role::interpreter),
    ROW(.name = "node", .otherNames = " nodejs ", .versioned = true, .spec = {.lettersTakingNextWord = "eprC",
        .longWithValue = " eval print require import loader experimental-loader input-type conditions env-file title "},
        .roles = Role::interpreter),
    ROW(.name = "php", .versioned = true, .spec = {.lettersWithValue = "cdfrBREFtz", .longWithValue =
          " php-ini define file run process-begin process-code process-file process-end zend-extension "},
        .roles = Role::interpreter),
    // Commands that run or steer other commands.
    ROW(.name = "watch", .spec = {.lettersWithValue = "n", .longWithValue = " interval "}),
    // find's options before its start points are whole words: «-D debugopts», «-O3».
    ROW(.name = "find", .spec = {.lettersWithValue = "D", .lettersAttachedOnly = "O", .clusters = false}),
    // git's options before its subcommand are whole words: «-C dir», «-c name=value».
    // git's own options before its subcommand, whole words: -C, the pathspec and pager options only
    // choose what it reads or how it prints; -c and the settings through the environment
    // (GIT_CONFIG_*) or «git config KEY VALUE» run the command lines of the settings listed.
    ROW(.trust = Trust::classed, .name = "git",
        .spec = {.lettersWithValue = "cC",
                 .longWithValue = " git-dir work-tree namespace config-env super-prefix attr-source ",
                 .longWithoutValue = " no-pager paginate bare no-replace-objects literal-pathspecs glob-pathspecs "
                                     "noglob-pathspecs icase-pathspecs no-optional-locks no-advice version help "
                                     "html-path man-path info-path list-cmds exec-path ",
                 .clusters = false},
        .letters = "CPpc",
        .writes = " --git-dir --work-tree ",
        .changes = " -c --config-env --exec-path --super-prefix ",
        .settingOptions = " -c ",
        .commandSettings = " core.pager core.editor core.sshCommand core.askPass core.fsmonitor core.hooksPath "
                           "core.gitProxy sequence.editor diff.external gpg.program gpg.*.program pager.* "
                           "filter.*.clean filter.*.smudge filter.*.process diff.*.textconv diff.*.command "
                           "merge.*.driver remote.*.uploadpack remote.*.receivepack include.path includeIf.*.path "
                           "uploadpack.packObjectsHook credential.helper "),
    // git push's options after the subcommand: -f and --force by any prefix force it.
    ROW(.name = "git push", .spec = {.lettersWithValue = "o", .longWithValue =
        " push-option receive-pack exec repo recurse-submodules ", .longWithoutValue =
          " all branches mirror dry-run porcelain delete tags follow-tags signed no-signed atomic no-atomic "
          "force-with-lease no-force-with-lease force-if-includes no-force-if-includes force set-upstream thin no-thin "
          "quiet verbose progress no-progress verify no-verify ipv4 ipv6 prune no-recurse-submodules",
        .longPrefixes = true}),
    ROW(.name = "make", .spec = {.lettersWithValue = "CfIoWE", .longWithValue =
          " directory eval file makefile include-dir old-file assume-old what-if new-file assume-new jobserver-style ",
        .longWithoutValue =
          " always-make debug environment-overrides help ignore-errors jobs keep-going load-average max-load "
          "check-symlink-times just-print dry-run recon no-print-directory print-directory output-sync print-data-base "
          "question no-builtin-rules no-builtin-variables silent quiet no-silent stop trace touch version "
          "warn-undefined-variables no-keep-going shuffle jobserver-auth ", .longPrefixes = true}),
    // Commands that write paths among their arguments.
    ROW(.name = "tee", .spec = {.longWithoutValue = " append ignore-interrupts output-error help version ",
        .longPrefixes = true}, .operands = Written::all, .roles = Role::pathWriting),
    ROW(.name = "touch", .spec = {.lettersWithValue = "dtr", .longWithValue = " date reference time ",
        .longWithoutValue = " no-create no-dereference help version ", .longPrefixes = true}, .operands = Written::all,
        .roles = Role::pathWriting),
    ROW(.name = "truncate", .spec = {.lettersWithValue = "sr", .longWithValue = " size reference ", .longWithoutValue =
        " no-create io-blocks help version ", .longPrefixes = true}, .operands = Written::all,
        .roles = Role::pathWriting),
    ROW(.name = "mkdir", .spec = {.lettersWithValue = "m", .longWithValue = " mode ", .longWithoutValue =
        " parents verbose context help version ", .longPrefixes = true}, .operands = Written::all,
        .roles = Role::pathWriting),
    ROW(.name = "rmdir", .spec = {.longWithoutValue = " ignore-fail-on-non-empty parents verbose help version ",
        .longPrefixes = true}, .operands = Written::all, .roles = Role::pathWriting),
    ROW(.name = "rm", .spec = {.longWithoutValue =
          " force interactive one-file-system no-preserve-root preserve-root recursive dir verbose help version ",
        .longPrefixes = true}, .roles = Role::pathWriting | Role::destroys),
    ROW(.name = "unlink", .spec = {.longWithoutValue = " help version ", .longPrefixes = true},
        .operands = Written::all),
    ROW(.name = "shred", .spec = {.lettersWithValue = "ns", .longWithValue = " iterations size random-source ",
        .longWithoutValue = " force remove verbose exact zero help version ", .longPrefixes = true},
        .operands = Written::all, .roles = Role::destroys),
    ROW(.name = "mkfifo", .spec = {.lettersWithValue = "m", .longWithValue = " mode ", .longWithoutValue =
        " context help version ", .longPrefixes = true}, .operands = Written::all),
    ROW(.name = "mknod", .spec = {.lettersWithValue = "m", .longWithValue = " mode ", .longWithoutValue =
        " context help version ", .longPrefixes = true}, .operands = Written::all),
    ROW(.name = "mv", .spec = {.lettersWithValue = "St", .longWithValue = " suffix target-directory ",
        .longWithoutValue =
          " backup debug exchange force interactive no-clobber no-copy strip-trailing-slashes no-target-directory "
          "update verbose context help version ", .longPrefixes = true}, .writes = " -t --target-directory ",
        .operands = Written::all, .roles = Role::pathWriting),
    ROW(.name = "chmod", .spec = {.longWithValue = " reference ", .longWithoutValue =
          " changes quiet silent verbose no-preserve-root preserve-root recursive help version ", .longPrefixes = true},
        .operands = Written::afterFirst, .roles = Role::pathWriting),
    ROW(.name = "chown", .spec = {.longWithValue = " from reference ", .longWithoutValue =
          " changes dereference no-dereference no-preserve-root preserve-root quiet silent recursive verbose help "
          "version ", .longPrefixes = true}, .operands = Written::afterFirst, .roles = Role::pathWriting),
    ROW(.name = "chgrp", .spec = {.longWithValue = " reference ", .longWithoutValue =
          " changes dereference no-dereference no-preserve-root preserve-root quiet silent recursive verbose help "
          "version ", .longPrefixes = true}, .operands = Written::afterFirst),
    ROW(.name = "chflags", .operands = Written::afterFirst, .roles = Role::pathWriting),
    // Its access lists are option values («-m u::0»), never files.
    ROW(.name = "setfacl", .spec = {.lettersWithValue = "mMxX", .longWithValue =
          " modify modify-file remove remove-file set set-file restore ", .longWithoutValue =
          " remove-all remove-default no-mask mask default recursive logical physical test version help ",
        .longPrefixes = true}),
    ROW(.name = "cp", .spec = {.lettersWithValue = "St", .longWithValue = " suffix target-directory no-preserve sparse "
        , .longWithoutValue =
          " archive attributes-only backup copy-contents debug force interactive link dereference no-clobber "
          "no-dereference preserve parents recursive reflink remove-destination strip-trailing-slashes symbolic-link "
          "no-target-directory update verbose keep-directory-symlink one-file-system context help version ",
        .longPrefixes = true}, .writes = " -t --target-directory ", .operands = Written::last,
        .roles = Role::pathWriting),
    ROW(.name = "ln", .spec = {.lettersWithValue = "St", .longWithValue = " suffix target-directory ",
        .longWithoutValue =
          " backup directory force interactive logical no-dereference physical relative symbolic no-target-directory "
          "verbose help version ", .longPrefixes = true}, .writes = " -t --target-directory ",
        .operands = Written::last, .roles = Role::pathWriting),
    ROW(.name = "install", .spec = {.lettersWithValue = "gmoSt", .longWithValue =
        " group mode owner suffix target-directory strip-program ", .longWithoutValue =
          " backup compare debug directory preserve-timestamps strip no-target-directory verbose preserve-context "
          "context help version ", .longPrefixes = true}, .writes = " -t --target-directory ",
        .operands = Written::last, .roles = Role::pathWriting),
    ROW(.name = "rsync", .spec = {.lettersWithValue = "efTBM", .longWithValue =
        " rsh filter temp-dir block-size remote-option rsync-path "}, .runs = " -e --rsh --rsync-path ",
        .operands = Written::last, .roles = Role::pathWriting | Role::sends),
    ROW(.name = "scp", .spec = {.lettersWithValue = "cFiJlmoPSDX"}, .runs = " -S ", .operands = Written::last,
        .settingOptions = " -o ", .commandSettings = " ProxyCommand LocalCommand KnownHostsCommand ",
        .roles = Role::sends),
    ROW(.name = "ssh", .spec = {.lettersWithValue = "BbcDEeFIiJLlmOoPpQRSWw"}, .settingOptions = " -o ",
        .commandSettings = " ProxyCommand LocalCommand KnownHostsCommand "),
    // «sed -i.bak»: the suffix of -i is attached or absent.
    ROW(.name = "sed", .spec = {.lettersWithValue = "efl", .lettersAttachedOnly = "i", .longWithValue =
        " expression file line-length ", .longWithoutValue =
          " in-place null-data zero-terminated quiet silent posix regexp-extended separate sandbox unbuffered debug "
          "follow-symlinks binary help version ", .longPrefixes = true}, .operands = Written::afterScript),
    ROW(.name = "curl", .spec = {.lettersWithValue = "dDeEFHKmorTuUwxXyYzAbcCPQt", .longWithValue =
          " output dump-header cookie-jar output-dir trace trace-ascii stderr libcurl data data-ascii data-binary "
          "data-raw data-urlencode form form-string json upload-file "}, .writes =
          " -o -D -c --output --dump-header --cookie-jar --output-dir --trace --trace-ascii --stderr --libcurl ",
        .roles = Role::download),
    ROW(.name = "wget", .spec = {.lettersWithValue = "OoaPeTtwQUiBlADRIX", .longWithValue =
          " accept accept-regex append-output backups base bind-address body-data body-file ca-certificate "
          "ca-directory certificate certificate-type ciphers compression config connect-timeout crl-file cut-dirs "
          "default-page directory-prefix dns-timeout domains exclude-directories exclude-domains execute follow-tags "
          "ftp-password ftp-user header http-password http-user ignore-tags include-directories input-file level "
          "limit-rate load-cookies local-encoding method output-document output-file password pinnedpubkey post-data "
          "post-file prefer-family private-key private-key-type progress proxy-password proxy-user quota read-timeout "
          "referer regex-type reject reject-regex rejected-log remote-encoding report-speed restrict-file-names "
          "retry-on-http-error save-cookies secure-protocol start-pos timeout tries use-askpass user user-agent wait "
          "waitretry warc-dedup warc-file warc-header warc-max-size warc-tempdir hsts-file max-redirect ",
        .longWithoutValue =
          " adjust-extension ask-password auth-no-challenge background backup-converted content-disposition "
          "content-on-error continue convert-file-only convert-links debug delete-after follow-ftp force-directories "
          "force-html ftps-clear-data-connection ftps-fallback-to-ftp ftps-implicit ftps-resume-ssl help https-only "
          "ignore-case ignore-length inet4-only inet6-only keep-session-cookies mirror no-cache no-check-certificate "
          "no-clobber no-config no-cookies no-directories no-dns-cache no-glob no-host-directories no-hsts "
          "no-http-keep-alive no-if-modified-since no-iri no-netrc no-parent no-passive-ftp no-proxy no-remove-listing "
          "no-use-server-timestamps no-verbose no-warc-compression no-warc-digests no-warc-keep-log page-requisites "
          "preserve-permissions protocol-directories quiet random-wait recursive relative retr-symlinks "
          "retry-connrefused save-headers server-response show-progress span-hosts spider strict-comments timestamping "
          "trust-server-names unlink verbose version warc-cdx xattr ", .longPrefixes = true}, .runs = " --use-askpass ",
        .writes =
          " -O -o -a -P --output-document --output-file --append-output --directory-prefix --save-cookies "
          "--rejected-log --warc-file ", .roles = Role::download),
    // Commands that send files to another host or change the machine's own setup.
    ROW(.name = "sftp", .spec = {.lettersWithValue = "bBcDFiJloPRSsX"}, .runs = " -S ", .settingOptions = " -o ",
        .commandSettings = " ProxyCommand LocalCommand KnownHostsCommand ", .roles = Role::sends),
    ROW(.name = "git grep", .spec = {.lettersWithValue = "efABCm", .lettersAttachedOnly = "O", .longWithValue =
          " max-depth threads context after-context before-context max-count ", .longWithoutValue =
        " open-files-in-pager ", .longPrefixes = true}, .runs = " -O --open-files-in-pager "),
    // The git subcommands that delete what their pathspecs name.
    ROW(.name = "git rm", .spec = {.longWithValue = " pathspec-from-file ", .longWithoutValue =
          " force dry-run cached ignore-unmatch sparse quiet pathspec-file-nul ", .longPrefixes = true}),
    ROW(.name = "git clean", .spec = {.lettersWithValue = "e", .longWithValue = " exclude ", .longWithoutValue =
        " force interactive dry-run quiet ", .longPrefixes = true}),
    ROW(.name = "git stash", .spec = {.lettersWithValue = "m", .longWithValue = " message pathspec-from-file ",
        .longWithoutValue =
          " patch staged keep-index no-keep-index include-untracked no-include-untracked all quiet pathspec-file-nul "
          "index ", .longPrefixes = true}),
    ROW(.name = "crontab", .spec = {.lettersWithValue = "u"}, .roles = Role::setup),
    // systemctl's verb comes after options that take values: «systemctl -H host reboot».
    ROW(.name = "systemctl", .spec = {.lettersWithValue = "HMtpsno", .longWithValue =
          " host machine type property signal lines output kill-whom kill-value what job-mode root image preset-mode "
          "boot-loader-menu boot-loader-entry reboot-argument timestamp message when drop-in state "},
        .roles = Role::services),
    ROW(.name = "service", .roles = Role::services),
    ROW(.name = "init", .otherNames = " telinit ", .roles = Role::services),
    ROW(.name = "launchctl", .roles = Role::services),
    ROW(.name = "kill", .roles = Role::signals),
    ROW(.name = "pkill", .roles = Role::signals),
    ROW(.name = "killall", .roles = Role::signals),
    ROW(.name = "at", .spec = {.lettersWithValue = "qft"}, .roles = Role::setup),
    ROW(.name = "batch", .spec = {.lettersWithValue = "qf"}, .roles = Role::setup),
    ROW(.name = "atrm", .roles = Role::setup),
    ROW(.name = "mkswap", .roles = Role::setup),
    ROW(.name = "ufw", .roles = Role::setup),
    ROW(.name = "firewall-cmd", .roles = Role::setup),
    ROW(.name = "iptables-restore", .otherNames = " ip6tables-restore ", .roles = Role::setup),
    ROW(.name = "iptables", .otherNames = " ip6tables iptables-legacy ip6tables-legacy iptables-nft ip6tables-nft ",
        .spec = {.lettersWithValue = "tjgiopsdmcW", .longWithValue =
          " table jump goto in-interface out-interface protocol source destination match set-counters wait-interval "
          "modprobe ", .longWithoutValue =
          " append delete insert replace list list-rules flush zero new-chain delete-chain policy rename-chain check "
          "numeric verbose exact line-numbers fragment wait ipv4 ipv6 help version ", .longPrefixes = true},
        .roles = Role::setup),
    ROW(.name = "nft", .spec = {.lettersWithValue = "fID", .longWithValue = " file includepath define "},
        .roles = Role::setup),
    ROW(.name = "nc", .otherNames = " ncat netcat ", .roles = Role::netcat),
    ROW(.name = "socat", .roles = Role::netcat),
    // systemd's shutdown, reboot, halt and poweroff are one program.
    ROW(.name = "shutdown", .otherNames = " reboot halt poweroff ", .roles = Role::power),
    ROW(.name = "fdisk", .roles = Role::disk),
    ROW(.name = "sfdisk", .roles = Role::disk),
    ROW(.name = "cfdisk", .roles = Role::disk),
    ROW(.name = "gdisk", .roles = Role::disk),
    ROW(.name = "sgdisk", .roles = Role::disk),
    ROW(.name = "parted", .roles = Role::disk),
    ROW(.name = "wipefs", .roles = Role::disk),
    ROW(.name = "blkdiscard", .roles = Role::disk),
    // The file system makers besides «mkfs.<type>», each the same program as one that is.
    ROW(.name = "mkfs", .otherNames = " mke2fs mkdosfs mkntfs mkexfatfs newfs_apfs newfs_hfs ",
        .roles = Role::fileSystem),
    ROW(.name = "unzip", .spec = {.lettersWithValue = "dP"}, .writes = " -d ", .roles = Role::pathWriting),
    // «tar czf out.tgz src»: a first word without its dash is a cluster too.
    ROW(.name = "tar", .spec = {.lettersWithValue = "fCbTXgKNVLFHI", .longWithValue =
          " add-file after-date blocking-factor checkpoint-action directory exclude exclude-from exclude-ignore "
          "exclude-ignore-recursive exclude-tag exclude-tag-all exclude-tag-under file files-from format group "
          "group-map hole-detection index-file info-script label level listed-incremental mode mtime new-volume-script "
          "newer newer-mtime no-quote-chars owner owner-map pax-option quote-chars quoting-style record-size "
          "rmt-command rsh-command sort sparse-version starting-file strip-components suffix tape-length to-command "
          "transform use-compress-program volno-file warning xattrs-exclude xattrs-include xform ", .longWithoutValue =
          " absolute-names acls anchored append atime-preserve auto-compress backup block-number bzip2 catenate "
          "check-device check-links checkpoint clamp-mtime compare compress concatenate confirmation create "
          "delay-directory-restore delete dereference diff exclude-backups exclude-caches exclude-caches-all "
          "exclude-caches-under exclude-vcs exclude-vcs-ignores extract force-local full-time get gunzip gzip "
          "hard-dereference help ignore-case ignore-command-error ignore-failed-read ignore-zeros incremental "
          "interactive keep-directory-symlink keep-newer-files keep-old-files list lzip lzma lzop multi-volume no-acls "
          "no-anchored no-auto-compress no-check-device no-delay-directory-restore no-ignore-case "
          "no-ignore-command-error no-null no-overwrite-dir no-recursion no-same-owner no-same-permissions no-seek "
          "no-selinux no-unquote no-verbatim-files-from no-wildcards no-wildcards-match-slash no-xattrs null "
          "numeric-owner occurrence old-archive one-file-system one-top-level overwrite overwrite-dir portability "
          "posix preserve-order preserve-permissions read-full-records recursion recursive-unlink remove-files "
          "restrict same-order same-owner same-permissions seek selinux show-defaults show-omitted-dirs "
          "show-snapshot-field-ranges show-stored-names show-transformed-names skip-old-files sparse test-label "
          "to-stdout totals touch uncompress ungzip unlink-first unquote update usage utc verbatim-files-from verbose "
          "verify version wildcards wildcards-match-slash xattrs xz zstd ", .longPrefixes = true,
        .oldStyleFirstWord = true}, .runs =
          " -I -F --use-compress-program --to-command --rsh-command --rmt-command --info-script --new-volume-script ",
        .writes = " -C --directory ", .settingOptions = " --checkpoint-action ", .commandSettings = " exec ",
        .roles = Role::pathWriting),
    ROW(.name = "dd", .roles = Role::pathWriting | Role::destroys),
    // Other names of running a command as root.
    ROW(.name = "run0",
        .spec = {.lettersWithValue = "ugD",
                 .longWithValue = " user group nice chdir setenv unit property description slice machine background "
                                  "shell-prompt-prefix ",
                 .longWithoutValue = " no-ask-password slice-inherit via-shell help version ",
                 .longPrefixes = true},
        .roles = Role::elevation,
        .runsCommand = RunsCommand::follows),
    ROW(.name = "fetch", .roles = Role::download),
    ROW(.name = "osascript", .roles = Role::interpreter),
};

#undef ROW

// Whether `a` and `b` are equal, letters in any case (ssh's and git's setting names).
bool equalsAnyCase(std::string_view a, std::string_view b) {
  // Folds ASCII letters by hand, without the locale, so the result is the same wherever the
  // program runs. Bytes outside A to Z, including those of UTF-8 letters, are compared as they
  // stand.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The sizes must be compared first. This form of std::equal walks the whole of `a` and trusts
  // `b` to be at least as long, so a shorter `b` would be read past its end. It also keeps
  // «core.pager» from equalling «core.pagerx», whose first ten characters are the same.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Says that the row knows the option, not how it takes its value: for tail, both «lines», which
// takes the next word, and «follow», which does not, give yes. `name` comes without dashes and is
// looked up in full, so an abbreviation has to be expanded before it gets here.
bool listsLong(const OptionSpec& spec, std::string_view name) {
  return listsWord(spec.longWithValue, name) || listsWord(spec.longWithoutValue, name);
}

// Calls `each` for the row's main name and its other names, so the index and the check for
// duplicates see the same set. `each` is passed on as an lvalue both times, although it arrives as
// a forwarding reference: forwarding it in the first call could leave a moved-from callable for
// the second.
template <class Each>
void forEachName(const ProgramRow& row, Each&& each) {
  // `otherNames` does not repeat the main name. Without this call «egrep» and «fgrep» would lead
  // to the grep row and «grep» itself would not.
  each(row.name);
  forEachListedWord(row.otherNames, each);
}

}  // namespace

// Looks the name up as written, then once more without a trailing version number, which counts
// only for rows marked `versioned`. «python3.11» is not listed; cutting digits and dots from its
// end leaves «python», whose row is versioned, so that row is returned. «ls2» is cut to «ls»,
// whose row is not versioned, and gives null, as do the empty name and other unlisted ones. The
// name must already be bare, since a folder in front of it is not removed here. The pointer leads
// into the constant table and stays valid.
const ProgramRow* programRow(std::string_view name) {
  // Built by the first call and then only read; C++ makes other threads wait while a local static
  // is being initialised. The keys are views of the table's string literals and the values are
  // addresses of its rows, so nothing the map refers to can go away before it. Code called from
  // this initialiser must not call programRow, because entering the initialisation of the same
  // static again is undefined.
  static const std::unordered_map<std::string_view, const ProgramRow*> byName = [] {
    // Two rows claiming one name would make the answer depend on their order. The check goes over
    // the rows directly and needs no index, so it can run before there is one. With NDEBUG defined
    // the assert disappears together with its call, and a duplicate then goes unnoticed here.
    assert(!claimedTwice(kPrograms));
    std::unordered_map<std::string_view, const ProgramRow*> map;
    // `row` has to be a reference, since its address is stored; the address of a copy would dangle
    // after each turn of the loop. emplace leaves an existing entry alone, so for a name claimed
    // twice the row that comes first in the table would win.
    for (const auto& row : kPrograms) forEachName(row, [&](std::string_view other) { map.emplace(other, &row); });
    return map;
  }();
  // The full name goes first because digits can belong to it: «ksh93», «linux32» and «run0» are
  // listed as they stand, and cutting them first would leave «ksh», «linux» and «run». It also
  // lets a row for one particular version take precedence over the general versioned row.
  if (auto found = byName.find(name); found != byName.end()) return found->second;
  // Finds the last character that is neither a digit nor a dot. In «python3.11» that is the «n» at
  // index 5, so the part to keep is 6 characters long. In «python3-config» it is the final «g»,
  // and nothing is cut, because a number in the middle is not a version ending.
  const size_t end = name.find_last_not_of("0123456789.");
  // npos means the name is empty or made of digits and dots alone, which leaves nothing to look
  // up. If the last character is the one found, there is no version to cut, and a second lookup
  // would repeat the one that has just failed.
  if (end == std::string_view::npos || end + 1 == name.size()) return nullptr;
  auto found = byName.find(name.substr(0, end + 1));
  // The mark on the row is needed because a number at the end often makes a different program.
  // Without it any listed name with digits behind it would take over that row's trust and options.
  // Other names share the mark of their row: «pypy3» is cut to «pypy» and leads to the python row.
  return found != byName.end() && found->second->versioned ? found->second : nullptr;
}

// Gives one spelling for all names of a program, so later code can compare against a single word:
// «gawk» becomes «awk» and «python3» becomes «python». An unlisted name comes back unchanged, so
// the result alone does not tell whether the program is known.
std::string_view programName(std::string_view name) {
  const ProgramRow* row = programRow(name);
  // The two outcomes have different lifetimes. A listed name is a view of the table's own text and
  // stays valid, while an unlisted one is still a view of the caller's text and ends with it.
  // Callers that keep the result have to allow for the shorter of the two.
  return row != nullptr ? row->name : name;
}

// Shows the rows in table order without copying them. Programs with several names appear once,
// under their main name, and versioned names such as «python3» do not appear at all, so a search
// by name should go through programRow.
std::span<const ProgramRow> programRows() { return kPrograms; }

// Returns a name that more than one entry claims, or nothing if all are distinct. It works on the
// rows it is given, not on kPrograms, so it can be tried on a small table. A name repeated within
// one row counts as well. Names are compared as spelled: a row «python3» next to the versioned
// «python» is no duplicate, as programRow prefers the exact one. The result is a view of the rows'
// text and must not outlive it.
std::optional<std::string_view> claimedTwice(std::span<const ProgramRow> rows) {
  std::vector<std::string_view> names;
  for (const auto& row : rows) forEachName(row, [&](std::string_view name) { names.push_back(name); });
  // adjacent_find compares neighbours only, so equal names have to be brought together first. For
  // «ls», «cat», «ls» the sorted order is «cat», «ls», «ls», and the pair is found at the second
  // place. With several duplicates the one that sorts first is reported, whichever rows it comes
  // from.
  std::sort(names.begin(), names.end());
  auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice == names.end()) return std::nullopt;
  return *twice;
}

// `role` may combine several roles, and one of them in common is enough: asked for wrapper or
// runner together, «strace» gives yes although it is just a runner. To require two roles at once,
// ask twice. A name without a row has no roles, so a no can also mean that the program is unknown.
// Versioned names share the roles of their row, which makes «python3» an interpreter.
bool hasRole(std::string_view name, unsigned role) {
  const ProgramRow* row = programRow(name);
  return row != nullptr && (row->roles & role) != 0;
}

// Gives the reading rules for a program's options and never fails: an unlisted program gets a
// default spec, which names no option that takes a value. The caller can't tell that from a listed
// program without such options, and should use programRow when the difference matters. Subcommands
// are asked for by their full row name, as in «git push»; «git» alone gives the rules for the
// options before the subcommand.
const OptionSpec& optionSpec(std::string_view name) {
  // Static because the function returns a reference, which would dangle if it led to an ordinary
  // local object. Being constant, the one object can serve all unlisted programs and all threads.
  static constexpr OptionSpec kNoValues;
  const ProgramRow* row = programRow(name);
  // Both branches are constant lvalues of the same type, so the conditional yields a reference to
  // one of them and no temporary copy. Making either side a value would turn the result into a
  // reference to an object that dies at the return.
  return row != nullptr ? row->spec : kNoValues;
}

// Looks an option up in one of the lists that are written with dashes: `runs`, `writes`, `changes`
// and `settingOptions`. The name lists in the spec have no dashes and go through listsLong
// instead. The dashes are put back here, which keeps a short and a long option apart within one
// list: in « -o --output » the letter «o» becomes «-o» and the long name «output» becomes
// «--output».
bool listsOption(std::string_view list, const Argument& option) {
  // A letter of 0 marks a long option, so this test decides which field of the argument holds the
  // name. Letters need no check for ambiguity, as a single letter can't be an abbreviation.
  if (option.letter != 0) {
    // The closing 0 is required, since the array is converted to a view by looking for its end.
    // For the letter «o» the two characters before it spell «-o».
    const char word[3] = {'-', option.letter, 0};
    return listsWord(list, word);
  }
  // An abbreviation that fits several options names none of them, so no list can claim it. This no
  // therefore doesn't mean that the option is outside the list, and a caller that judges by it has
  // to look at `ambiguous` itself, as classOfOption does before it calls anything harmless.
  if (option.ambiguous) return false;
  // Two dashes are used however the option was typed. Programs such as gdb, whose spec accepts
  // long names after one dash, are thus listed in the same form as the rest, and the table needs
  // one spelling per long option.
  std::string word = "--";
  word.append(option.longName);
  return listsWord(list, word);
}

// Sorts an option into running a program, writing a file, changing something, harmless or unknown.
// The lists that name an effect are asked before those that merely know the option, and what is
// left over is unknown. Harmless thus means that the row lists the option and gives it no effect.
// The answer concerns the option alone: neither its value nor the operands of the command are
// looked at here.
OptionClass classOfOption(const ProgramRow& row, const Argument& option) {
  // These three tests have to come before the look at `letters` and at the spec, because an option
  // with an effect is listed there too. man's «P» stands in its `letters` and as «-P» in `runs`;
  // with the order turned round, the pager it starts would pass as harmless. Should a row name one
  // option in two of the three lists, the earlier test decides.
  if (listsOption(row.runs, option)) return OptionClass::runs;
  // For sort, «-o out.txt» ends here: «o» is also in the row's `letters`, but «-o» is in its
  // `writes`. The long form «--output» is listed separately and gives the same class, so a new
  // writing option needs all its spellings in the list.
  if (listsOption(row.writes, option)) return OptionClass::writes;
  // Catches options that turn a reading command into one that alters something, such as «-s» of
  // date, which sets the clock, or «--unset» of git config. Their rows are otherwise read-only, so
  // the entry in `changes` is what sets these uses apart.
  if (listsOption(row.changes, option)) return OptionClass::changes;
  // Short options are settled by `letters` alone. The spec's lists of letters are not consulted,
  // as they tell how a value is read and not whether the letter is harmless.
  if (option.letter != 0) {
    // A letter has to be listed to count as harmless. tee's row has no `letters`, so even its «-a»
    // is unknown, while «-n» of head is listed and harmless. When a letter is added to a row, its
    // effect decides whether it also needs an entry in one of the three lists above.
    return row.letters.find(option.letter) != std::string_view::npos ? OptionClass::harmless : OptionClass::unknown;
  }
  // From here on the option is a long one. The three tests above say no to an ambiguous
  // abbreviation without having judged it, so it must not reach the harmless answer below. For
  // sort, «--c» could stand for «--check» or for «--compress-program», and the second runs a
  // program.
  if (option.ambiguous) return OptionClass::unknown;
  // An option in `runs`, `writes` or `changes` has already returned, so being listed in the spec
  // is enough at this point. «--lines» of head gets here and is harmless. This is why a long name
  // that has an effect must not be added to the spec without its entry in one of those lists.
  if (listsLong(row.spec, option.longName)) return OptionClass::harmless;
  // git takes «--no-X» for its options X; a negation only turns a harmless option off.
  if (row.name.starts_with("git ") && option.longName.starts_with("no-") &&
      listsLong(row.spec, option.longName.substr(3))) {
    // Judges the option without its «no-». The copy differs from the original in its name only, so
    // the same tests apply. The call goes one level deep: the condition above has made sure that
    // the shortened name is in the spec, and a listed name returns before it could come back to
    // this branch.
    Argument positive = option;
    positive.longName = option.longName.substr(3);
    // Traced for git diff: «--no-minimal» becomes «minimal», which is listed without an effect, so
    // the negation is harmless. «--no-output» becomes «output», which is in `writes`, so the
    // negation is unknown. It is not reported as writing, since the effect belongs to the positive
    // form and the table says nothing of its negation.
    return classOfOption(row, positive) == OptionClass::harmless ? OptionClass::harmless : OptionClass::unknown;
  }
  // The answer for long options the row does not list, including misspelled ones and those a
  // program may gain later. An incomplete row thus leads to unknown and not to harmless.
  return OptionClass::unknown;
}

// Splits a setting given as the value of an option into key and value. It takes the forms
// «key=value», «key value» and «key = value», as git's -c uses the first and ssh's -o accepts them
// all. Text without a separator is a key with an empty value, and so is empty text, whose key is
// empty too. Both parts are views of `text` and must not outlive it. Quotes are kept as ordinary
// characters.
std::optional<std::pair<std::string_view, std::string_view>> readSetting(std::string_view text) {
  // The first separator ends the key, so later ones belong to the value: in «ProxyCommand=nc -x
  // a=b h» the key ends at index 12, and the second «=» stays where it is.
  const size_t end = text.find_first_of("= \t");
  // A separator at the very start, as in «=x», leaves no key, and without a key there is no
  // setting to judge.
  if (end == 0) return std::nullopt;
  // Must come before the searches below, as there is no position to start them from. «core.pager»
  // alone gives that key and an empty value; runsSetting can still recognise it.
  if (end == std::string_view::npos) return std::pair{text, std::string_view()};
  // Starts at the separator itself, not behind it. If that is an «=», it is found at once; if it
  // is a blank, the search goes over the blanks to an «=» or to the first character of the value.
  size_t at = text.find_first_not_of(" \t", end);
  // Skips one «=» at most, with the blanks behind it. «ProxyCommand = nc» finds the «=» at 13 and
  // the value at 15. In «a==b» just the first is dropped and the value is «=b». The test for npos
  // has to come first, because text[at] would otherwise read outside the view.
  if (at != std::string_view::npos && text[at] == '=') at = text.find_first_not_of(" \t", at + 1);
  // If only blanks or nothing follow the separator, as in «key=», the position is npos, and substr
  // would throw for it; the value is empty instead. Otherwise it runs to the end of the text, with
  // inner and trailing blanks, since a command line is made of several words.
  return std::pair{text.substr(0, end), at == std::string_view::npos ? std::string_view() : text.substr(at)};
}

// Tells whether a key is one of the row's settings whose value is a command line or leads to one.
// An entry is either a full key or has one «*» for the part that users name themselves, as in
// «filter.*.clean». Case is ignored throughout, so «core.sshcommand» matches «core.sshCommand».
// The part under the star is not compared and may contain dots: «filter.a.b.clean» matches too.
// For a row without such settings the answer is no.
bool runsSetting(const ProgramRow& row, std::string_view key) {
  // Collects the result across the entries, since the callback's return can't end the walk from
  // here. Each assignment keeps an earlier yes by testing `found` first; a plain assignment would
  // let the last entry decide alone.
  bool found = false;
  forEachListedWord(row.commandSettings, [&](std::string_view entry) {
    // Only the first star is a wildcard. Another one in the same entry would end up in the tail
    // and be compared as a literal character, so an entry should have one at most.
    const size_t star = entry.find('*');
    if (star == std::string_view::npos) {
      found = found || equalsAnyCase(entry, key);
    } else {
      // For «gpg.*.program» the star is at 4, which gives the head «gpg.» and the tail «.program».
      // For «pager.*» the tail is empty and matches the end of any key, so the head and the length
      // decide: «pager.log» fits.
      const std::string_view head = entry.substr(0, star), tail = entry.substr(star + 1);
      // The length is tested first because the comparisons rely on it. Head and tail together are
      // one character shorter than the entry, so a key at least as long as the entry has room for
      // both without overlap and for one character under the star. It also keeps the subtraction
      // for the tail from wrapping below zero. «gpg..program» has 12 characters against the
      // entry's 13 and does not match.
      found = found || (key.size() >= entry.size() && equalsAnyCase(key.substr(0, head.size()), head) &&
                        equalsAnyCase(key.substr(key.size() - tail.size()), tail));
    }
  });
  return found;
}

// Collects the command lines that a command's own options hand to it, so that they can be judged
// like commands themselves. `words` is one command, split, with the program first. Two kinds of
// option give one: those in the row's `runs`, whose value is the command line, and those in
// `settingOptions`, whose value is a setting that may hold one. From «rsync -e "ssh -p 22" a h:b»
// comes «ssh -p 22». The lines are returned unsplit and in the order of the options. An empty
// result also covers programs without a row.
std::vector<std::string> optionCommandLines(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  // front() below is undefined on an empty vector, so this has to stay ahead of it.
  if (words.empty()) return out;
  const std::string name = commandName(words.front());
  // The row to use is named by `key`, which stays the program's name except for git, where the
  // subcommand is added. `name` itself is kept for the test for zip.
  std::string key = name;
  size_t from = 1;
  // Git's subcommands have rows of their own with different options, so the «git» row is replaced
  // by the one for the subcommand. The options before the subcommand belong to the «git» row and
  // are outside this walk.
  if (const ProgramRow* row = programRow(name); row != nullptr && row->name == "git") {
    std::span<const std::string> args = std::span(words).subspan(1);
    size_t sub = gitSubcommandIndex(args);
    // An index at or past the end means there is no subcommand, as in «git» alone. Indexing `args`
    // with it would read outside the span, and without a subcommand there is no row to choose.
    if (sub >= args.size()) return out;
    key = "git " + args[sub];
    // `sub` counts from the word after «git», so the subcommand is words[sub + 1] and its options
    // start one further on. In «git ls-remote --upload-pack prog origin» `sub` is 0 and reading
    // starts at words[2], «--upload-pack». Starting earlier would give the reader the subcommand
    // as an operand.
    from = sub + 2;
  }
  // zip's «-TT CMD» is an option of two letters, outside any group.
  if (name == "zip") {
    for (size_t i = 1; i + 1 < words.size(); ++i) {
      if (words[i] == "-TT" || words[i] == "--unzip-command") out.push_back(words[i + 1]);
      // 16 is the length of «--unzip-command=» with its two dashes and the equals sign, so the
      // rest of the word is the command line. The number has to change together with the text it
      // is tested against.
      if (words[i].starts_with("--unzip-command=")) out.push_back(words[i].substr(16));
    }
  }
  // zip has no row in the table and leaves at the test below, with what its own loop has
  // collected. That loop must therefore stay ahead of this lookup. For git the lookup uses the
  // combined name, such as «git grep».
  const ProgramRow* row = programRow(key);
  // Both lists have to be empty before the walk can be skipped: ssh has no `runs` but takes
  // settings through «-o», while rsync has `runs` and no settings. For the remaining rows no
  // option could add anything.
  if (row == nullptr || (row->runs.empty() && row->settingOptions.empty())) return out;
  // The row's spec decides which words are options and which are their values, so a wrong entry
  // there shifts the reading of what follows. If rsync's «e» were missing from `lettersWithValue`,
  // the word behind «-e» would be taken for an operand and its command line missed.
  OptionReader reader(row->spec, words, from);
  while (auto argument = reader.next()) {
    // Operands name no option, and an option without a value carries no command line. git grep's
    // «-O» may stand alone, for example, and then adds nothing here. The test also guards the
    // accesses to the value below.
    if (!argument->isOption() || !argument->value) continue;
    // The value is copied into a string of its own, so the result doesn't depend on the reader or
    // on `words` after the return. The walk goes on afterwards, because an option can be repeated
    // and other options may give further command lines.
    if (listsOption(row->runs, *argument)) out.emplace_back(*argument->value);
    // Separate from the test above, not its alternative: an option named in both lists would be
    // treated both ways. Options outside `settingOptions` end here, so that an ordinary value that
    // happens to look like «key=value» is not read as a setting.
    if (!listsOption(row->settingOptions, *argument)) continue;
    // Two conditions have to hold: the text has a key, and the row lists that key as one that runs
    // something. From «ssh -o "ProxyCommand=nc h 22" host» the key is ProxyCommand and «nc h 22»
    // is added; «-o Port=22» has a key too, but an unlisted one, and adds nothing. tar's
    // «--checkpoint-action=exec=ls» is cut the same way, into «exec» and «ls».
    if (auto setting = readSetting(*argument->value); setting && runsSetting(*row, setting->first)) {
      // Just the value is kept, since the key is no part of the command line. A listed key without
      // a value, as in «-o ProxyCommand», adds an empty string, so callers must be ready for an
      // empty line among the results.
      out.emplace_back(setting->second);
    }
  }
  return out;
}

}  // namespace velta::ShellCommandAnalyzer
