/*
 * Keeps a table of commands and their known options, and answers two questions from it: how one
 * parsed option is graded, and which option values are themselves command lines. Rows are looked
 * up by command name, with git's split by subcommand, as in "git log". A row's spec tells
 * OptionReader how to split words into options and values; its dashed lists then single out the
 * options that run, write or change something. classOfOption() grades an option against one row,
 * while optionCommandLines() reads a whole command and also consults a second table, for commands
 * that have no row. Both tables are constant, and the name index over the first is built once, on
 * the first lookup.
 */
#include "safety/read_only_options.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "safety/shell_lexer.h"
#include "safety/word_lists.h"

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
// The macros are string literals that the compiler joins end to end, so each keeps a space at both
// ends. Without it the last name of one and the first of the next would fuse: "exclude-hidden" and
// "relative" would become "exclude-hiddenrelative", and neither would match. The doubled spaces at
// the joins do no harm, since listsWord() compares whole entries and forEachListedWord() skips
// runs of spaces.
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
// Used by the log, show and diff rows; shortlog and reflog take the revision options alone.
// "output" is left out here: those three rows add it to their own value list and also name it in
// .writes, and the two belong together, because a name found only in the spec is graded harmless.
#define GIT_DIFF_VALUES                                                                               \
  " relative line-prefix output-indicator-new output-indicator-old output-indicator-context "          \
  "diff-filter orderfile skip-to rotate-to inter-hunk-context anchored diff-algorithm src-prefix "     \
  "dst-prefix ignore-matching-lines stat-width stat-name-width stat-graph-width stat-count "           \
  "word-diff-regex color-moved-ws find-object ws-error-highlight "
// A negated name needs no entry of its own to be graded harmless when its positive form is listed
// and harmless. «--no-patch» is found directly, while «--no-full-index» is not listed and is
// accepted through "full-index" by the "no-" step in classOfOption().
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

#define ROW(...) ReadOnlyOptions{__VA_ARGS__}

// The spec names long options bare, while .runs, .writes and .changes spell them with their
// dashes. A letter that takes a value belongs in two places: in the spec, so the reader knows it
// has a value, and in .letters, the one field classOfOption() searches for known letters. An
// option in a dashed list stays in the spec as well, so that its value is still read correctly.
// Names must be unique, since the index keeps the first row of a name. The array's size is
// deduced, so a new row needs no count changed.
const std::array kRows{
    ROW(.name = "ls",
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
    ROW(.name = "cat",
        .spec = {.longWithoutValue = " show-all number-nonblank show-ends number squeeze-blank show-tabs "
                                     "show-nonprinting" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "AbeEnstTuv"),
    ROW(.name = "head",
        .spec = {.lettersWithValue = "cn",
                 .longWithValue = " bytes lines ",
                 .longWithoutValue = " quiet silent verbose zero-terminated" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cnqvz0123456789"),
    ROW(.name = "tail",
        .spec = {.lettersWithValue = "cns",
                 .longWithValue = " bytes lines pid sleep-interval max-unchanged-stats ",
                 .longWithoutValue = " follow retry quiet silent verbose zero-terminated debug" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cnsfFqvz0123456789"),
    ROW(.name = "wc",
        .spec = {.longWithValue = " files0-from total ",
                 .longWithoutValue = " bytes chars lines max-line-length words debug" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cmlLw"),
#define GREP_ROW(command)                                                                                         \
  ROW(.name = command,                                                                                            \
      .spec = {.lettersWithValue = "efmABCdD",                                                                    \
               .longWithValue = " regexp file max-count label binary-files directories devices include exclude " \
                                "exclude-from exclude-dir before-context after-context context group-separator ", \
               .longWithoutValue = " extended-regexp fixed-strings basic-regexp perl-regexp ignore-case "        \
                                   "no-ignore-case word-regexp line-regexp null-data no-messages invert-match "  \
                                   "byte-offset line-number no-line-number line-buffered with-filename "         \
                                   "no-filename only-matching quiet silent text recursive dereference-recursive " \
                                   "files-without-match files-with-matches count initial-tab null color colour " \
                                   "binary no-group-separator" HELP_VERSION,                                      \
               .longPrefixes = true},                                                                             \
      .letters = "EFGPefiyvwxcoqsbHhnTZzrRlLmABCaIUdDV0123456789")
    GREP_ROW("grep"), GREP_ROW("egrep"), GREP_ROW("fgrep"),
#undef GREP_ROW
    ROW(.name = "rg",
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
    ROW(.name = "pwd",
        .spec = {.longWithoutValue = " logical physical" HELP_VERSION, .longPrefixes = true},
        .letters = "LP"),
    ROW(.name = "echo", .anyWord = true),
    ROW(.name = "printf", .spec = {.lettersWithValue = "v"}, .letters = "v", .changes = " -v "),
    ROW(.name = "true", .anyWord = true),
    ROW(.name = "false", .anyWord = true),
    ROW(.name = "test", .anyWord = true),
    ROW(.name = "[", .anyWord = true),
    ROW(.name = "which", .spec = {.longWithoutValue = " all skip-alias skip-functions" HELP_VERSION}, .letters = "as"),
    ROW(.name = "type", .letters = "afptP"),
    ROW(.name = "file",
        .spec = {.lettersWithValue = "eFfmP",
                 .longWithValue = " exclude exclude-quiet separator files-from magic-file parameter ",
                 .longWithoutValue = " brief checking-printout compile no-dereference mime mime-type "
                                     "mime-encoding keep-going list dereference no-pad print0 preserve-date raw "
                                     "special-files no-sandbox uncompress uncompress-noreport extension apple "
                                     "debug" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bcCdEeFfhiklLmNn0pPrsSvzZ",
        .changes = " -C --compile "),
    ROW(.name = "stat",
        .spec = {.lettersWithValue = "c",
                 .longWithValue = " format printf cached ",
                 .longWithoutValue = " dereference file-system terse" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cfLt"),
    ROW(.name = "du",
        .spec = {.lettersWithValue = "BdtX",
                 .longWithValue = " block-size max-depth threshold time-style exclude-from exclude files0-from ",
                 .longWithoutValue = " null all apparent-size bytes total dereference-args human-readable inodes "
                                     "dereference count-links no-dereference separate-dirs si summarize time "
                                     "one-file-system" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "0aABbcdDHhkLlmPSstxX"),
    ROW(.name = "df",
        .spec = {.lettersWithValue = "Btx",
                 .longWithValue = " block-size type exclude-type ",
                 .longWithoutValue = " all human-readable si inodes local no-sync output portability print-type "
                                     "sync total" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aBhHiklPtTxv"),
    ROW(.name = "date",
        .spec = {.lettersWithValue = "dfrs",
                 .lettersAttachedOnly = "I",
                 .longWithValue = " date file reference set ",
                 .longWithoutValue = " debug iso-8601 resolution rfc-email rfc-3339 universal utc" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "dfIrRsu",
        .changes = " -s --set "),
    ROW(.name = "whoami", .spec = {.longWithoutValue = HELP_VERSION, .longPrefixes = true}),
    ROW(.name = "uname",
        .spec = {.longWithoutValue = " all kernel-name nodename kernel-release kernel-version machine processor "
                                     "hardware-platform operating-system" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "asnrvmpio"),
    ROW(.name = "sw_vers", .letters = ""),
    ROW(.name = "hostname",
        .spec = {.lettersWithValue = "F",
                 .longWithValue = " file ",
                 .longWithoutValue = " alias all-fqdns boot domain fqdn long ip-address all-ip-addresses short yp "
                                     "nis" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aAbdfFiIsy",
        .changes = " -F --file -b --boot "),
    ROW(.name = "id",
        .spec = {.longWithoutValue = " context group groups name real user zero" HELP_VERSION, .longPrefixes = true},
        .letters = "aZgGnruz"),
    ROW(.name = "uptime",
        .spec = {.longWithoutValue = " pretty since container raw" HELP_VERSION, .longPrefixes = true},
        .letters = "psrc"),
    ROW(.name = "printenv", .spec = {.longWithoutValue = " null" HELP_VERSION, .longPrefixes = true}, .letters = "0"),
    ROW(.name = "basename",
        .spec = {.lettersWithValue = "s",
                 .longWithValue = " suffix ",
                 .longWithoutValue = " multiple zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "asz"),
    ROW(.name = "dirname", .spec = {.longWithoutValue = " zero" HELP_VERSION, .longPrefixes = true}, .letters = "z"),
    ROW(.name = "realpath",
        .spec = {.longWithValue = " relative-to relative-base ",
                 .longWithoutValue = " canonicalize-existing canonicalize-missing logical physical quiet "
                                     "no-symlinks strip zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "emLPqsz"),
    ROW(.name = "readlink",
        .spec = {.longWithoutValue = " canonicalize canonicalize-existing canonicalize-missing no-newline quiet "
                                     "silent verbose zero" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "femnqsvz"),
    ROW(.name = "sleep", .spec = {.longWithoutValue = HELP_VERSION, .longPrefixes = true}),
    ROW(.name = "md5", .spec = {.lettersWithValue = "s"}, .letters = "pqrst"),
    ROW(.name = "shasum",
        .spec = {.lettersWithValue = "a",
                 .longWithValue = " algorithm ",
                 .longWithoutValue = " binary check tag text 01 universal status quiet warn strict" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "abctp0Us"),
    // The same jobs under their Linux names: coreutils' checksum programs and lsb_release.
#define SUM_ROW(command, values, longValues, letters_)                                                                   \
  ROW(.name = command,                                                                                       \
      .spec = {.lettersWithValue = values,                                                                   \
               .longWithValue = longValues,                                                                  \
               .longWithoutValue = " binary check tag text zero ignore-missing quiet status strict warn" HELP_VERSION, \
               .longPrefixes = true},                                                                        \
      .letters = letters_)
    SUM_ROW("md5sum", "", "", "bctwz"), SUM_ROW("sha1sum", "", "", "bctwz"), SUM_ROW("sha256sum", "", "", "bctwz"),
    SUM_ROW("sha512sum", "", "", "bctwz"), SUM_ROW("b2sum", "l", " length ", "bctwzl"),
#undef SUM_ROW
    ROW(.name = "lsb_release",
        .spec = {.longWithoutValue = " id description release codename all short" HELP_VERSION, .longPrefixes = true},
        .letters = "idrcasvh"),
    ROW(.name = "cksum",
        .spec = {.lettersWithValue = "al",
                 .longWithValue = " algorithm length ",
                 .longWithoutValue = " base64 check debug raw tag untagged zero ignore-missing quiet status strict "
                                     "warn binary text" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "alcwz"),
    ROW(.name = "diff",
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
    ROW(.name = "cmp",
        .spec = {.lettersWithValue = "in",
                 .longWithValue = " ignore-initial bytes ",
                 .longWithoutValue = " print-bytes verbose quiet silent" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "binls"),
    ROW(.name = "tree",
        .spec = {.lettersWithValue = "LPIoH",
                 .longWithValue = " charset filelimit timefmt sort gitfile infofile scheme authority ",
                 .longWithoutValue = " inodes device noreport nolinks dirsfirst filesfirst si du prune matchdirs "
                                     "fromfile gitignore info metafirst hyperlink ignore-case" HELP_VERSION},
        .letters = "adlfxLRPIoisughpDFqNQrtcUvCASnXJH",
        .writes = " -o "),
    ROW(.name = "sort",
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
    ROW(.name = "uniq",
        .spec = {.lettersWithValue = "fsw",
                 .longWithValue = " skip-fields skip-chars check-chars ",
                 .longWithoutValue = " count repeated all-repeated ignore-case unique zero-terminated group"
                                     HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cdDfisuzw"),
    ROW(.name = "cut",
        .spec = {.lettersWithValue = "bcdf",
                 .longWithValue = " bytes characters delimiter fields output-delimiter ",
                 .longWithoutValue = " complement only-delimited zero-terminated" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bcdfnsz"),
    ROW(.name = "tr",
        .spec = {.longWithoutValue = " complement delete squeeze-repeats truncate-set1" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "cCdst"),
    ROW(.name = "column",
        .spec = {.lettersWithValue = "sEcoNHOWTrRLdi",
                 .longWithValue = " table-columns table-columns-limit table-hide table-name table-noextreme "
                                  "table-order table-right table-truncate table-wrap table-column tree tree-id "
                                  "tree-parent output-width separator output-separator use-spaces ",
                 .longWithoutValue = " table table-empty-lines table-noheadings table-header-as-columns json "
                                     "keep-empty-lines fillrows" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "tJLRsocxnhedONHWTrEiplS"),
    ROW(.name = "strings",
        .spec = {.lettersWithValue = "ntesTU",
                 .longWithValue = " bytes radix encoding output-separator target unicode ",
                 .longWithoutValue = " all data print-file-name include-all-whitespace" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "adfntewsTUo0123456789"),
    ROW(.name = "nl",
        .spec = {.lettersWithValue = "bdfhilnsvw",
                 .longWithValue = " body-numbering header-numbering footer-numbering section-delimiter "
                                  "line-increment join-blank-lines number-format number-separator "
                                  "starting-line-number number-width ",
                 .longWithoutValue = " no-renumber" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "bdfhilnpsvw"),
    ROW(.name = "od",
        .spec = {.lettersWithValue = "AjNt",
                 .lettersAttachedOnly = "Sw",
                 .longWithValue = " address-radix endian skip-bytes read-bytes format ",
                 .longWithoutValue = " strings output-duplicates width traditional" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "AjNtSwvabcdfilosxDeFHILOX"),
    ROW(.name = "xxd",
        .spec = {.lettersWithValue = "cglosnR"},
        .letters = "abCcEegGhilnopsrRdsuv"),
    ROW(.name = "man",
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
    ROW(.name = "locale",
        .spec = {.longWithoutValue = " all-locales charmaps category-name keyword-name verbose usage" HELP_VERSION,
                 .longPrefixes = true},
        .letters = "amckv"),
    ROW(.name = "arch", .spec = {.longWithoutValue = HELP_VERSION, .longPrefixes = true}),
    ROW(.name = "getconf", .spec = {.lettersWithValue = "v"}, .letters = "av"),
    ROW(.name = "sysctl",
        .spec = {.lettersWithValue = "r",
                 .lettersAttachedOnly = "p",
                 .longWithValue = " pattern ",
                 .longWithoutValue = " all binary ignore names values quiet load write system deprecated"
                                     HELP_VERSION,
                 .longPrefixes = true},
        .letters = "aAbeNnoqrpwXhd",
        .changes = " -p --load -w --write --system "),
    ROW(.name = "nproc",
        .spec = {.longWithValue = " ignore ", .longWithoutValue = " all" HELP_VERSION, .longPrefixes = true}),

    // git's read-only subcommands: what comes after the subcommand.
    ROW(.name = "git status",
        .spec = {.lettersAttachedOnly = "u",
                 .longWithoutValue = " short branch show-stash porcelain long verbose untracked-files "
                                     "ignore-submodules ignored column no-column ahead-behind no-ahead-behind "
                                     "renames no-renames find-renames null no-optional-locks",
                 .longPrefixes = true},
        .letters = "sbuvz"),
    // log and show take the same revision and diff options.
#define GIT_LOG_ROW(command)                                                     \
  ROW(.name = command,                                                           \
      .spec = {.lettersWithValue = "nLSGO",                                      \
               .lettersAttachedOnly = "UMCBlX",                                  \
               .longWithValue = GIT_REVISION_VALUES GIT_DIFF_VALUES " output ",  \
               .longWithoutValue = GIT_REVISION_FLAGS GIT_DIFF_FLAGS,            \
               .longPrefixes = true},                                            \
      .letters = kGitRevisionLetters,                                            \
      .writes = " --output ")
    GIT_LOG_ROW("git log"), GIT_LOG_ROW("git show"),
#undef GIT_LOG_ROW
    ROW(.name = "git diff",
        .spec = {.lettersWithValue = "SGO",
                 .lettersAttachedOnly = "UMCBlXI",
                 .longWithValue = GIT_DIFF_VALUES " output ",
                 .longWithoutValue = GIT_DIFF_FLAGS,
                 .longPrefixes = true},
        .letters = "0123456789pusRaMCBDlSGOWXzbwUI",
        .writes = " --output "),
    ROW(.name = "git shortlog",
        .spec = {.lettersWithValue = "n",
                 .lettersAttachedOnly = "w",
                 .longWithValue = GIT_REVISION_VALUES " group ",
                 .longWithoutValue = GIT_REVISION_FLAGS " numbered summary email ",
                 .longPrefixes = true},
        .letters = "nsecw"),
    ROW(.name = "git rev-parse",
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
    ROW(.name = "git ls-files",
        .spec = {.lettersWithValue = "xX",
                 .longWithValue = " exclude exclude-from exclude-per-directory with-tree format ",
                 .longWithoutValue = " cached deleted modified others ignored stage unmerged killed directory "
                                     "no-empty-directory exclude-standard error-unmatch full-name "
                                     "recurse-submodules abbrev debug eol deduplicate sparse resolve-undo "
                                     "empty-directory",
                 .longPrefixes = true},
        .letters = "cdmoisukztvfxX"),
    ROW(.name = "git ls-remote",
        .spec = {.lettersWithValue = "o",
                 .longWithValue = " upload-pack sort server-option ",
                 .longWithoutValue = " heads tags branches refs quiet exit-code get-url symref",
                 .longPrefixes = true},
        .letters = "htbqo",
        .runs = " --upload-pack "),
    ROW(.name = "git blame",
        .spec = {.lettersWithValue = "LS",
                 .lettersAttachedOnly = "MC",
                 .longWithValue = " contents date ignore-rev ignore-revs-file abbrev ",
                 .longWithoutValue = " incremental porcelain line-porcelain root show-stats progress no-progress "
                                     "score-debug show-name show-number show-email reverse first-parent "
                                     "encoding minimal color-lines color-by-age",
                 .longPrefixes = true},
        .letters = "bLlStCMcfnesewp"),
    ROW(.name = "git describe",
        .spec = {.longWithValue = " match exclude ",
                 .longWithoutValue = " dirty broken all tags contains abbrev candidates exact-match debug long "
                                     "first-parent always",
                 .longPrefixes = true}),
    ROW(.name = "git reflog",
        .spec = {.lettersWithValue = "n",
                 .longWithValue = GIT_REVISION_VALUES,
                 .longWithoutValue = GIT_REVISION_FLAGS,
                 .longPrefixes = true},
        .letters = kGitRevisionLetters),
    ROW(.name = "git remote",
        .spec = {.longWithoutValue = " verbose push all", .longPrefixes = true},
        .letters = "vn"),
    ROW(.name = "git branch",
        .spec = {.longWithValue = " sort format points-at ",
                 .longWithoutValue = " all remotes verbose list merged no-merged contains no-contains "
                                     "show-current color column abbrev ignore-case omit-empty quiet",
                 .longPrefixes = true},
        .letters = "arvlqi"),
    ROW(.name = "git config",
        .spec = {.lettersWithValue = "f",
                 .longWithValue = " file blob type default comment ",
                 .longWithoutValue = " global system local worktree get get-all get-regexp get-urlmatch list "
                                     "null name-only show-origin show-scope includes no-includes bool int "
                                     "bool-or-int path expiry-date all regexp value fixed-value url unset "
                                     "unset-all add replace-all rename-section remove-section edit",
                 .longPrefixes = true},
        .letters = "flze",
        .changes = " --unset --unset-all --add --replace-all --rename-section --remove-section --edit -e "),
};

#undef ROW

// Options of programs that are not read-only whose value is a command line or program they run.
// «--checkpoint-action=exec=CMD» runs what follows its "exec=".
struct RunningOptions {
  // May repeat: a row holds a single prefix, so tar has two rows and ssh three. For git the name
  // includes the subcommand, as in "git grep".
  std::string_view name;  // as readOnlyOptions() names rows
  // Each spelling is an entry of its own, a letter with one dash and a long name with two, because
  // listsOption() rebuilds exactly that form before it searches.
  std::string_view runs;  // " -O --open-files-in-pager "
  // Left empty, the whole value is the command line. Otherwise a value that does not begin with it
  // is passed over: «--checkpoint-action=dot» yields nothing, while «--checkpoint-action=exec=ls»
  // yields "ls".
  std::string_view valuePrefix = {};  // cut from the value before it is a command line
};
// None of these commands has a row in kRows, so the spec for reading their words comes from
// optionSpec(). A command put in both tables would be read once for each, and an option listed in
// both would be reported twice.
constexpr std::array kRunningOptions{
    RunningOptions{"git grep", " -O --open-files-in-pager "},
    RunningOptions{"tar", " -I --use-compress-program --to-command --rsh-command --info-script --new-volume-script -F "},
    RunningOptions{"tar", " --checkpoint-action ", "exec="},
    RunningOptions{"rsync", " -e --rsh --rsync-path "},
    RunningOptions{"scp", " -S "},
    RunningOptions{"sftp", " -S "},
    // ssh runs these settings' values on this machine, with the user's shell.
    RunningOptions{"ssh", " -o ", "ProxyCommand="},
    RunningOptions{"ssh", " -o ", "LocalCommand="},
    RunningOptions{"ssh", " -o ", "KnownHostsCommand="},
    RunningOptions{"scp", " -o ", "ProxyCommand="},
    RunningOptions{"sftp", " -o ", "ProxyCommand="},
};

// Whether `value` begins with `prefix`, letters in any case (ssh's setting names).
bool startsWithAnyCase(std::string_view value, std::string_view prefix) {
  // Checked first so that value[i] stays in range below. A value as long as the prefix still
  // passes, and an empty prefix matches any value.
  if (value.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale
    // and a negative char is no problem, as it would be for std::tolower. One byte stays one byte,
    // which lets the caller cut the prefix off by its length.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Both sides are folded, so the table can keep the usual spelling: "proxycommand=" matches
    // "ProxyCommand=". This goes for each prefix in the table, tar's "exec=" included.
    if (lower(value[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Turns a parsed option back into its dashed spelling and looks that up as a whole entry of
// `list`. Whole entries matter: in " --output " the text "-o" occurs at index 2, but the character
// before it is "-" and not a space, so the letter o is not taken for «--output».
bool listsOption(std::string_view list, const Argument& option) {
  if (option.letter != 0) {
    // The closing 0 is needed because the conversion to string_view measures the text up to it. As
    // the letter is not 0 here, the word is always two characters long. A space as the letter
    // makes a word with a space in it, which listsWord() refuses.
    const char word[3] = {'-', option.letter, 0};
    return listsWord(list, word);
  }
  // An ambiguous name cannot be tied to one entry, so it counts as listed nowhere. classOfOption()
  // therefore gets past its three list checks and reports such an option as unknown, and
  // optionCommandLines() takes no value from it.
  if (option.ambiguous) return false;
  // The lists carry the dashes and longName does not, so they are put back before the search.
  std::string word = "--";
  word.append(option.longName);
  return listsWord(list, word);
}

// Searches both halves of the spec, because how an option takes its value has no bearing on
// whether it is known. The name is given without dashes. An empty name is in neither list, so
// «--no-» with nothing after it finds no positive form in classOfOption(). Ambiguity is not looked
// at here; the caller has to rule it out first.
bool listsLong(const OptionSpec& spec, std::string_view name) {
  return listsWord(spec.longWithValue, name) || listsWord(spec.longWithoutValue, name);
}

}  // namespace

// Finds the row whose name equals `name` exactly, or returns null. git commands need their
// subcommand in the key: "git log" has a row, while "git" alone and "git grep" give null. The
// pointer leads into the constant table, so it stays good after the call and the caller does not
// own it.
const ReadOnlyOptions* readOnlyOptions(std::string_view name) {
  // Filled on the first call and only read afterwards; C++ makes that first fill happen once even
  // when several threads arrive together. The keys are views of the rows' own names, so a lookup
  // makes no string.
  static const std::unordered_map<std::string_view, const ReadOnlyOptions*> byName = [] {
    std::unordered_map<std::string_view, const ReadOnlyOptions*> map;
    // The reference is essential: with a copied row, &row would point at a loop variable that is
    // gone after the step. emplace() leaves an existing key alone, so the earlier of two rows with
    // the same name would win.
    for (const auto& row : kRows) map.emplace(row.name, &row);
    return map;
  }();
  auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

// A view of the table itself, in the order the rows are written. Nothing is copied, and the rows
// are the same objects readOnlyOptions() points to.
std::span<const ReadOnlyOptions> readOnlyOptionTable() { return kRows; }

// Grades one option that was read for `row`, taking the first match in the order runs, writes,
// changes, then harmless. The dashed lists have to come first because their options are also known
// letters or names of the spec. With «sort -T /tmp», T is in sort's .letters, but " -T " stands in
// .writes, so the answer is writes. What the row does not know is unknown. The option's value and
// the row's anyWord play no part here.
OptionClass classOfOption(const ReadOnlyOptions& row, const Argument& option) {
  // An option named in more than one dashed list gets the class of the earliest check, so running
  // outranks writing, and writing outranks changing.
  if (listsOption(row.runs, option)) return OptionClass::runs;
  if (listsOption(row.writes, option)) return OptionClass::writes;
  if (listsOption(row.changes, option)) return OptionClass::changes;
  // Letters end here either way, so the steps below deal with long names alone. The test uses
  // .letters and not the spec's lists: a letter entered only in lettersWithValue is unknown. «ls
  // -E», for one, is unknown because ls has no E in .letters.
  if (option.letter != 0) {
    return row.letters.find(option.letter) != std::string_view::npos ? OptionClass::harmless : OptionClass::unknown;
  }
  // listsOption() has already refused an ambiguous option, but listsLong() sees only a name and
  // would not notice, so this has to stand before it.
  if (option.ambiguous) return OptionClass::unknown;
  // A "no-" name that is listed itself, such as git's "no-patch", is settled here and does not
  // reach the negation step below.
  if (listsLong(row.spec, option.longName)) return OptionClass::harmless;
  // git takes «--no-X» for its options X; a negation only turns a harmless option off.
  if (row.name.starts_with("git ") && option.longName.starts_with("no-") &&
      listsLong(row.spec, option.longName.substr(3))) {
    // The positive form is graded as a whole option, because being in the spec does not make it
    // harmless. For «git diff --no-output» the name "output" is in the spec, but " --output " in
    // .writes grades it as writes, so the negation comes out unknown. The call goes just one level
    // deep: the condition above found the shortened name in the spec, so the inner call returns at
    // the listsLong() check at the latest.
    Argument positive = option;
    positive.longName = option.longName.substr(3);
    // The positive form's own class is not passed on: the negation of an option that runs or
    // writes is neither of those, and is left unknown.
    return classOfOption(row, positive) == OptionClass::harmless ? OptionClass::harmless : OptionClass::unknown;
  }
  // Reached by long names that neither the row nor git's negation accounts for. Adding a name to
  // the spec alone turns this into harmless, so an option with an effect has to go into one of the
  // dashed lists in the same change.
  return OptionClass::unknown;
}

// Collects the option values that are command lines, from a command whose first word is the
// program. zip's come first, then those its kRows row names in .runs, then those of
// kRunningOptions, so the result follows the tables and not strictly the order of the words.
// Repeats are kept. The strings are copies, independent of `words`. No words, a git command
// without a subcommand, and a command with no such option all give an empty result.
std::vector<std::string> optionCommandLines(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  if (words.empty()) return out;
  const std::string name = commandName(words.front());
  // The tables are searched by `key`, which for git grows to include the subcommand, while the
  // tests for git and zip use the bare `name`.
  std::string key = name;
  size_t from = 1;
  if (name == "git") {
    // Leaves out the word "git" itself, so the index found below counts from the word after it.
    std::span<const std::string> args = std::span(words).subspan(1);
    size_t sub = gitSubcommandIndex(args);
    // Without a subcommand there is no key to look up. For «git» alone `args` is empty, so any
    // index ends here and args[sub] is not touched.
    if (sub >= args.size()) return out;
    key = "git " + args[sub];
    // One step makes up for the "git" left out of `args`, the other passes the subcommand. In «git
    // -C dir grep -O less» the subcommand is args[2], so reading starts at words[4], which is
    // "-O".
    from = sub + 2;
  }
  // Reads the command's words once by `spec` and appends to `out` the value of each option listed
  // in `runs`, less `prefix`. Both tables go through it, and both start at the same `from`, after
  // the command name or the git subcommand.
  auto values = [&](const OptionSpec& spec, std::string_view runs, std::string_view prefix) {
    // A fresh reader for each call, because next() uses the words up. A command with several rows,
    // such as ssh, is read again from `from` for each of them.
    OptionReader reader(spec, words, from);
    while (auto argument = reader.next()) {
      // Passes over operands, options read without a value and options not in `runs`. The test for
      // a value must come before the next line, which dereferences it.
      if (!argument->isOption() || !argument->value || !listsOption(runs, *argument)) continue;
      // Only a view of the value held by `argument`, good for this turn of the loop; the copy is
      // made when it is added to `out`.
      std::string_view value = *argument->value;
      if (!prefix.empty() && !startsWithAnyCase(value, prefix)) continue;
      // With "ProxyCommand=", 13 characters long, the value "proxycommand=nc %h %p" leaves "nc %h
      // %p". A value that is nothing but the prefix adds an empty string. emplace_back() builds
      // the std::string in place, which push_back() would not do from a string_view.
      out.emplace_back(value.substr(prefix.size()));
    }
  };
  // zip's «-TT CMD» is an option of two letters, outside any group.
  if (name == "zip") {
    for (size_t i = 1; i + 1 < words.size(); ++i) {
      // Here the command is the whole next word, even if it begins with a dash, and the loop's
      // bound makes sure that there is one.
      if (words[i] == "-TT" || words[i] == "--unzip-command") out.push_back(words[i + 1]);
      // 16 is the length of "--unzip-command=", so "--unzip-command=unzip -t" leaves "unzip -t".
      // The number has to change along with the text.
      if (words[i].starts_with("--unzip-command=")) out.push_back(words[i].substr(16));
    }
  }
  // Most rows have an empty .runs, and for them reading the words could add nothing. A null row is
  // ordinary: tar, ssh and zip have none.
  if (const ReadOnlyOptions* row = readOnlyOptions(key); row != nullptr && !row->runs.empty()) {
    // The empty prefix means the value is taken whole: «sort --compress-program=gzip f» gives
    // "gzip". The row's own spec must list the option as taking a value, or there would be nothing
    // to collect.
    values(row->spec, row->runs, "");
  }
  // Goes through the whole table without stopping at a match, since a command can have several
  // rows. For tar, the value of -I comes out before that of --checkpoint-action, whichever is
  // written first.
  for (const auto& running : kRunningOptions) {
    // A new row in kRunningOptions has an effect only if the spec that optionSpec() gives for this
    // key lets the reader attach a value to the option; one read without a value is passed over.
    if (running.name == key) values(optionSpec(key), running.runs, running.valuePrefix);
  }
  return out;
}

}  // namespace velta::ShellCommandAnalyzer
