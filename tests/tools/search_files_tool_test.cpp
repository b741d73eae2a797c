// search_files through the registry on a real workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <future>
#include <thread>

#include "tool_harness.h"
#include "tools/search_files_tool.h"

namespace velta {
namespace search_files_tool_test {
namespace {

using ::testing::HasSubstr;
using namespace velta::testing;
using Ruling = PolicyDecisionRecord::Ruling;

// A small tree with one file of each kind the search passes over.
void makeTree(ToolHarness& harness) {
  harness.file("src/main.py", "import os\nfoo = 1\n  foo(bar)\n");
  // The upper-case extension lets a `*.md` glob show that case is ignored.
  harness.file("src/notes.MD", "todo: foo\n");
  // Two hits on one line must give a single answer line; `abc` is there for the anchored and the
  // dot patterns.
  harness.file("README", "a foo and a foo\nabc\n");
  harness.file(".git/config", "foo\n");
  harness.file(".velta/outputs/o.txt", "foo\n");
  harness.file("deep/.git/x", "foo\n");
  // The explicit length of 7 keeps the zero byte and what follows it. Built from the literal
  // alone, the string would end at `foo` and the file would be a plain match.
  harness.file("bin.dat", std::string("foo\0bar", 7));
  // A lone E9 byte before a line feed is not valid UTF-8, so this file must stay out of the
  // results although it holds foo.
  harness.file("latin1.txt", "foo \xE9\n");
  // Four bytes above the size limit, with the hit at the very start, so only the size can keep it
  // out.
  harness.file("big.txt", "foo\n" + std::string(SearchFilesTool::kLargestFile, 'x'));
}

struct SearchCase {
  const char* name;
  Json arguments;
  std::vector<std::string> lines;  // the answer's lines, in any order
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const SearchCase& row, std::ostream* os) { *os << row.name; }

// Splits at line feeds and sorts, so that a comparison does not depend on the order in which the
// search visits files. `b\na` gives `a`, `b`.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // The piece after the last line feed is kept even when empty, so a stray line feed at the end of
  // an answer would show up as an extra line.
  lines.push_back(text.substr(start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

class SearchFiles : public ::testing::TestWithParam<SearchCase> {};

// The three files that count as scanned are src/main.py, src/notes.MD and README; a wrong skip of
// another file would change that number or add a line.
TEST_P(SearchFiles, FindsTheMatchingLines) {
  const auto& row = GetParam();
  ToolHarness harness;
  makeTree(harness);
  auto result = harness.call("search_files", row.arguments);
  EXPECT_FALSE(result.isError);
  auto expected = row.lines;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedLines(result.content), expected) << result.content;
  // The searched paths lie inside the workspace, so no row may lead to a question.
  EXPECT_TRUE(harness.approvals->asked().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFiles,
    ::testing::Values(
        SearchCase{"LiteralOncePerLine",
                   {{"pattern", "foo"}},
                   {"src/main.py:2: foo = 1", "src/main.py:3:   foo(bar)", "src/notes.MD:1: todo: foo",
                    "README:1: a foo and a foo"}},
        SearchCase{"RegexPerLine", {{"pattern", "^foo|^abc$"}}, {"src/main.py:2: foo = 1", "README:2: abc"}},
        SearchCase{"PointMatchesAnyCharacter", {{"pattern", "a.c"}}, {"README:2: abc"}},
        SearchCase{"CaseSensitive", {{"pattern", "FOO"}}, {"No matches for regex \u201cFOO\u201d (3 files scanned)."}},
        SearchCase{"InvalidRegexIsASubstring", {{"pattern", "foo("}}, {"src/main.py:3:   foo(bar)"}},
        SearchCase{"InvalidRegexWithoutHit",
                   {{"pattern", "[x"}},
                   {"No matches for substring \u201c[x\u201d (3 files scanned)."}},
        SearchCase{"GlobIgnoresCase", {{"pattern", "foo"}, {"glob", "*.md"}}, {"src/notes.MD:1: todo: foo"}},
        SearchCase{"GlobWithASlashMatchesNoName",
                   {{"pattern", "foo"}, {"glob", "src/*.py"}},
                   {"No matches for regex \u201c" "foo\u201d (0 files scanned)."}},
        SearchCase{"Subfolder", {{"pattern", "foo"}, {"path", "src"}, {"glob", "*.py"}},
                   {"src/main.py:2: foo = 1", "src/main.py:3:   foo(bar)"}},
        SearchCase{"LineFeedInAPatternMatchesNothing",
                   {{"pattern", "foo\nabc"}},
                   {"No matches for regex \u201c" "foo", "abc\u201d (3 files scanned)."}},
        SearchCase{"NothingAtThePath",
                   {{"pattern", "foo"}, {"path", "nope"}},
                   {"No matches for regex \u201c" "foo\u201d (0 files scanned)."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchFilesTool, AuditsThePatternAndCounts) {
  ToolHarness harness;
  makeTree(harness);
  harness.call("search_files", Json{{"pattern", "foo"}});
  auto entries = harness.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actionKind, "search_files");
  // Without a path argument the search starts at the workspace root, and that folder is the
  // audited payload; the pattern goes into the excerpt.
  EXPECT_EQ(entries[0].payload, harness.workspace.string());
  EXPECT_EQ(entries[0].ruling, Ruling::autoAllowed);
  // Two lines in src/main.py, one in src/notes.MD and one in README make the 4 matches.
  EXPECT_EQ(entries[0].outputExcerpt, "pattern foo: 4 matches in 3 files");
  EXPECT_TRUE(harness.chunks().empty());
}

TEST(SearchFilesTool, EmptyPatternIsMissing) {
  ToolHarness harness;
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", ""}}),
            errorResult("search_files: missing required parameter `pattern`."));
  // The call is turned down before the point where an audit entry is written.
  EXPECT_TRUE(harness.entries().empty());
}

TEST(SearchFilesTool, CutsLongLines) {
  ToolHarness harness;
  // The first line has 300 characters and is cut to 250, é plus 249 x. The second has exactly 250
  // and stays whole. As é takes two bytes in UTF-8, counting bytes would cut the second line too.
  harness.file("long.txt", "é" + std::string(299, 'x') + "\n" + "é" + std::string(249, 'y'));
  auto result = harness.call("search_files", Json{{"pattern", "é"}});
  EXPECT_EQ(result.content, "long.txt:1: é" + std::string(249, 'x') + "…\nlong.txt:2: é" + std::string(249, 'y'));
}

TEST(SearchFilesTool, StopsAtTwoHundredMatches) {
  ToolHarness harness;
  std::string text;
  for (int i = 0; i < 150; ++i) text += "hit\n";
  harness.file("a.txt", text);
  harness.file("b.txt", text);
  auto result = harness.call("search_files", Json{{"pattern", "hit"}});
  // The 200 matches, 150 from one file and 50 from the other, are joined by 199 line feeds; one
  // more stands before the closing note.
  EXPECT_EQ(std::count(result.content.begin(), result.content.end(), '\n'), 200);
  EXPECT_TRUE(result.content.ends_with("\n… [capped at 200 matches — refine the pattern, path, or glob]"));
  EXPECT_EQ(harness.entries()[0].outputExcerpt, "pattern hit: 200 matches in 2 files");
}

TEST(SearchFilesTool, StopsAtFiftyThousandBytesOfMatches) {
  ToolHarness harness;
  std::string text;
  // Each line has 404 characters and is cut to 250 in the answer. With 300 hits the match limit
  // alone would stop at 200, so a stop at 190 can come only from the byte limit.
  for (int i = 0; i < 300; ++i) text += "hit " + std::string(400, 'z') + "\n";
  harness.file("a.txt", text);
  auto result = harness.call("search_files", Json{{"pattern", "hit"}});
  // Entries of lines 1-9 take 262 bytes ("a.txt:1: ", 250 characters, "…"), of 10-99 263 and
  // then 264: the total reaches 50,000 with the 190th.
  EXPECT_TRUE(result.content.ends_with("\n… [capped at 190 matches — refine the pattern, path, or glob]"))
      << result.content.substr(result.content.size() - 100);
}

TEST(SearchFilesTool, CancelledBeforeTheFirstEntryThrowsWithoutAudit) {
  ToolHarness harness;
  harness.file("a.txt", "hit");
  // The stop must be requested before the call, so that the search meets it before it has looked
  // at a file.
  harness.stop.request_stop();
  EXPECT_THROW(harness.call("search_files", Json{{"pattern", "hit"}}), ToolCancelled);
  EXPECT_TRUE(harness.entries().empty());
}

// Processor time that the given clock has counted, not time on the wall: a thread that waits for
// its turn on a busy machine does not advance it.
std::chrono::nanoseconds cpuTime(clockid_t clock) {
  timespec spent{};
  clock_gettime(clock, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

TEST(SearchFilesTool, CancellationEndsALongExpressionMatch) {
  ToolHarness harness;
  // The closing `!` makes `$` fail after the run of a, and each a can be taken by either branch of
  // `(a|a)`, which leaves about 2^40 ways to try.
  harness.file("a.txt", std::string(40, 'a') + "!");
  // Exponential backtracking: without the stop this would run for years.
  std::promise<clockid_t> searchClock;
  // The async policy matters: a deferred task would not start before get(), and the wait for its
  // clock below would not end. The thread has to publish the clock itself, because pthread_self()
  // names the caller.
  auto search = std::async(std::launch::async, [&] {
    clockid_t clock;
    pthread_getcpuclockid(pthread_self(), &clock);
    searchClock.set_value(clock);
    return harness.call("search_files", Json{{"pattern", "^(a|a)+$"}});
  });
  // Stopped only once the search has spent far more processor time than reaching the match takes.
  const clockid_t clock = searchClock.get_future().get();
  while (cpuTime(clock) < std::chrono::milliseconds(200)) std::this_thread::yield();
  harness.stop.request_stop();
  // get() rethrows here what the search threw on its own thread.
  EXPECT_THROW(search.get(), ToolCancelled);
}

TEST(SearchFilesTool, OutsideTheWorkspaceAsks) {
  // The scripted answers are used in order: the first search is approved, the second denied.
  ToolHarness harness(SafetyMode::guarded, {ApprovalResolution::approve(), ApprovalResolution::deny()});
  auto outside = makeTempFolder("outside");
  writeFile(outside / "o.txt", "needle");
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}, {"path", outside.string()}}),
            okResult((outside / "o.txt").string() + ":1: needle"));
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}, {"path", outside.string()}}),
            errorResult("Search not permitted: User denied the action."));
  EXPECT_EQ(harness.approvals->asked()[0].request.explanation, "Search " + outside.string() + " for needle");
  // Two questions for two identical searches: the first approval does not carry over to the
  // second.
  EXPECT_EQ(harness.askedKinds(), std::vector<ActionRequest::Kind>(2, ActionRequest::Kind::fileReadOutsideWorkspace));
  // A denied search is audited as well, with the reason in place of the counts.
  EXPECT_EQ(harness.entries()[1].outputExcerpt, "denied: User denied the action.");
}

TEST(SearchFilesTool, FileNamesThatAreNotUtf8StayReadable) {
  ToolHarness harness;
  // FF cannot occur in UTF-8. The answer shows the replacement character U+FFFD, the bytes EF BF
  // BD, in its place, while the file is still opened by its real name.
  harness.file("bad\xFFname.txt", "needle");
  EXPECT_EQ(harness.call("search_files", Json{{"pattern", "needle"}}).content,
            "bad\xEF\xBF\xBDname.txt:1: needle");
}

// Only `*` and `?` are special, case is ignored and the whole name has to fit. Brackets are plain
// characters, so `[ch]` matches itself and not a single c; `+` has no regex meaning either.
TEST(SearchFilesTool, GlobTest) {
  EXPECT_TRUE(SearchFilesTool::matchGlob("*.MD", "notes.md"));
  EXPECT_TRUE(SearchFilesTool::matchGlob("file?.[ch]", "file1.[ch]"));
  EXPECT_FALSE(SearchFilesTool::matchGlob("file?.[ch]", "file1.c"));
  EXPECT_FALSE(SearchFilesTool::matchGlob("*.py", "main.pyc"));
  EXPECT_TRUE(SearchFilesTool::matchGlob("a b+c", "A B+C"));
  // A slash in the glob needs a slash in the name.
  EXPECT_FALSE(SearchFilesTool::matchGlob("*/*", "a"));
}

}  // namespace
}  // namespace search_files_tool_test
}  // namespace velta
