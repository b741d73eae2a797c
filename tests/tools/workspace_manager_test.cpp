// Workspace folders and the tracking of files the agent creates or modifies.
#include "workspace/workspace_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "platform/file_error.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "support/error_lines.h"
#include "support/test_support.h"
#include "workspace/workspace_run_lock.h"

namespace velta {
namespace workspace_manager_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using velta::testing::errorLinesOf;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

using Status = WorkspaceFileStatus;

// Sets a file's modification time to `seconds` after the epoch plus `nanos`.
void setModified(const fs::path& path, time_t seconds, long nanos = 0) {
  // Both times get the same value; only the second, the modification time, matters to the scan.
  // The assertion leaves this helper alone when it fails: the calling test is marked failed but
  // runs on.
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Whole seconds since the epoch, so at(1000) is 1970-01-01T00:16:40Z. Expected dates built here
// carry no fraction.
Date at(time_t seconds) { return Date(std::chrono::seconds(seconds)); }

// Drops the times, which depend on the clock for files just written, and keeps the order of
// files(), so tests compare order and status in one go.
std::vector<std::pair<std::string, Status>> summary(const WorkspaceManager& manager) {
  std::vector<std::pair<std::string, Status>> out;
  for (const auto& entry : manager.files()) out.emplace_back(entry.path, entry.status);
  return out;
}

// The baseline as stored: in the state file, or in the file it names.
std::map<std::string, Date> storedBaseline(const WorkspaceManager& manager) {
  // Goes to the disk, not to the manager's memory, so it shows what the next run would find. The
  // manager must have saved at least once, or there is no file to read.
  const Json state = decodeJSONText(readFile(manager.stateFile()));
  if (!state.contains("baselineFile")) return WorkspacePersistedState::fromJSON(state).baseline;
  // The stored name is relative to the internal folder. The file apart is decoded by the same
  // fromJSON as the state file, and only its baseline is used.
  const auto apart = manager.internalDirectory() / state.at("baselineFile").get<std::string>();
  return WorkspacePersistedState::fromJSON(decodeJSONText(readFile(apart))).baseline;
}

// A source that hands out the given identifiers, then random ones.
WorkspaceManager::UuidSource sequence(std::vector<std::string> ids) {
  // The position is shared through a pointer because a std::function may be copied: with a plain
  // counter each copy would start again at the first identifier.
  auto next = std::make_shared<size_t>(0);
  // Each given identifier must be well formed, as the parse result is dereferenced unchecked. Once
  // the list is used up random ones follow, so a caller that keeps drawing after clashes still
  // comes to an end.
  return [ids, next] { return *next < ids.size() ? *Uuid::parse(ids[(*next)++]) : Uuid::random(); };
}

// One title and the slug expected for it. `name` becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct SlugCase {
  const char* name;
  std::string title;
  std::string slug;
};

// Found by googletest through the type's namespace; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const SlugCase& c, std::ostream* os) { *os << c.name; }

class Slug : public ::testing::TestWithParam<SlugCase> {};

TEST_P(Slug, MakesFolderNames) { EXPECT_EQ(WorkspaceManager::slug(GetParam().title), GetParam().slug); }

// The accent cases differ by encoding: the single scalar é counts as a separator, giving
// caf-au-lait, while e followed by a combining mark keeps its e, giving cafe-noir. The Kelvin sign
// shows that lowering comes before the choice of ASCII letters. In the last case the cut at 40
// characters would leave 39 letters and a trailing separator, which must go too. A title that
// leaves nothing becomes "task".
INSTANTIATE_TEST_SUITE_P(
    Titles, Slug,
    ::testing::Values(SlugCase{"Empty", "", "task"}, SlugCase{"OnlyPunctuationAndSpaces", " !?  -- ", "task"},
                      SlugCase{"OnlyNonAsciiLetters", "\xE6\x97\xA5\xE6\x9C\xAC", "task"},
                      SlugCase{"UpperCaseIsLowered", "Fix The README", "fix-the-readme"},
                      SlugCase{"AccentedScalarIsASeparator", "caf\xC3\xA9 au lait", "caf-au-lait"},
                      SlugCase{"CombiningMarkKeepsItsBaseLetter", "cafe\xCC\x81 noir", "cafe-noir"},
                      SlugCase{"SeparatorRunsAndEndsCollapse", "  --Hello,   World!!  ", "hello-world"},
                      SlugCase{"KelvinSignLowersToAsciiK", "\xE2\x84\xAA", "k"},
                      SlugCase{"SixtyLettersKeepForty", std::string(60, 'a'), std::string(40, 'a')},
                      SlugCase{"FortiethCharacterASeparator", std::string(39, 'a') + " b", std::string(39, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// Creating writes the state at once, unlike adopting, and the same title twice gives two folders
// that differ in their six hex digits.
TEST(WorkspaceCreation, NewWorkspaceHasItsFolderAndAnEmptyState) {
  PersistenceService persistence(makeTempFolder("root"));
  auto first = WorkspaceManager::create("Sort my photos!", persistence);
  auto second = WorkspaceManager::create("Sort my photos!", persistence);
  EXPECT_EQ(first->root().parent_path(), persistence.workspacesDirectory());
  EXPECT_TRUE(std::regex_match(first->root().filename().string(), std::regex("sort-my-photos-[0-9a-f]{6}")));
  EXPECT_NE(first->root(), second->root());
  // Compared as decoded JSON, so layout and key order do not matter, but an additional key such as
  // baselineFile would fail here.
  EXPECT_EQ(decodeJSONText(readFile(first->stateFile())), Json::parse(R"({"baseline":{},"tracked":[]})"));
  EXPECT_TRUE(first->files().empty());
}

// The suffix is the start of the identifier: ABCDEF12 gives "abcdef" for a created workspace. The
// source hands out the clash twice, so drawing just one more time is not enough; the third draw
// gives "123456".
TEST(WorkspaceCreation, AClashDrawsAnotherSuffixAndLeavesTheOtherFolderAlone) {
  PersistenceService persistence(makeTempFolder("root"));
  std::string clash = "ABCDEF12-0000-4000-8000-000000000000";
  std::string fresh = "12345678-0000-4000-8000-000000000000";
  fs::create_directories(persistence.workspacesDirectory() / "report-abcdef");
  writeFile(persistence.workspacesDirectory() / "report-abcdef" / "theirs.txt", "keep");
  auto manager = WorkspaceManager::create("Report", persistence, sequence({clash, clash, fresh}));
  EXPECT_EQ(manager->root(), persistence.workspacesDirectory() / "report-123456");
  EXPECT_EQ(readFile(persistence.workspacesDirectory() / "report-abcdef" / "theirs.txt"), "keep");
  // The folder that was in the way is not only kept, it gets no records either: nothing may be
  // written before a free name is found.
  EXPECT_FALSE(fs::exists(persistence.workspacesDirectory() / "report-abcdef" / ".velta"));

  // Scratch folders use the first eight digits in upper case, and lie directly in the temporary
  // folder, so the clash is planted there.
  fs::create_directories(temporaryDirectory() / "VeltaAgent-mockrun-ABCDEF12");
  auto scratch = WorkspaceManager::scratch("mockrun", sequence({clash, fresh}));
  EXPECT_EQ(scratch->root(), temporaryDirectory() / "VeltaAgent-mockrun-12345678");
}

// A scratch folder starts with its internal folder but no state file: the ignore file is all that
// is in it.
TEST(WorkspaceCreation, ScratchFolderIsEmptyAndUntracked) {
  auto manager = WorkspaceManager::scratch("mockrun");
  EXPECT_EQ(manager->root().parent_path(), temporaryDirectory());
  EXPECT_TRUE(std::regex_match(manager->root().filename().string(), std::regex("VeltaAgent-mockrun-[0-9A-F]{8}")));
  EXPECT_TRUE(fs::is_directory(manager->internalDirectory()));
  std::vector<std::string> internal;
  for (const auto& entry : fs::directory_iterator(manager->internalDirectory())) {
    internal.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(internal, ElementsAre(".gitignore"));
  EXPECT_TRUE(manager->files().empty());
}

// The records hold the task, every command and its output: «git add -A» in a workspace stages
// none of them, in a new workspace and in one an older run left without the ignore file, and the
// user's own ignore file stays as it was.
TEST(WorkspaceCreation, GitLeavesTheRecordsAlone) {
  // `made` comes from create; `older` is built by hand with an internal folder that has no ignore
  // file.
  PersistenceService persistence(makeTempFolder("git-root"));
  const fs::path made = WorkspaceManager::create("Report", persistence)->root();
  const fs::path older = makeTempFolder("git-older");
  fs::create_directories(older / ".velta");
  writeFile(older / ".gitignore", "build/\n");
  // Taking and releasing the run lock is the only call into the workspace code that `older` gets,
  // so the ignore file it lacks has to be put there by the lock.
  for (const fs::path& workspace : {made, older}) {
    { WorkspaceRunLock lock = WorkspaceRunLock::take(workspace); }
    fs::create_directories(workspace / ".velta" / "outputs");
    writeFile(workspace / ".velta" / "transcript.json", "{}");
    writeFile(workspace / ".velta" / "audit.jsonl", "{}\n");
    writeFile(workspace / ".velta" / "outputs" / "run-1-bash.txt", "output\n");
    writeFile(workspace / "notes.txt", "notes\n");
    const std::string git = "git -C '" + workspace.string() + "' ";
    // The shell gets one line; && keeps a failed init from going on to add, and the test stops
    // here if either fails.
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A").c_str()), 0);
    std::string staged;
    // ls-files prints the index, which in a repository without commits is exactly what add staged.
    // If the pipe cannot be opened the text stays empty and the comparison below fails.
    if (FILE* list = ::popen((git + "ls-files").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, list) != nullptr) staged += buffer;
      ::pclose(list);
    }
    // The user's own .gitignore is an ordinary file and is staged. The ignore file inside .velta
    // is missing from the list as well, so it has to cover itself along with the records.
    EXPECT_EQ(staged, workspace == older ? ".gitignore\nnotes.txt\n" : "notes.txt\n") << workspace;
  }
  EXPECT_EQ(readFile(older / ".gitignore"), "build/\n");
}

TEST(WorkspaceAdoption, MissingPathIsAnError) {
  auto missing = makeTempFolder("adopt") / "nothing";
  // Caught by hand because the wording is checked too; an exception of another type escapes and
  // fails the test.
  try {
    WorkspaceManager::adopt(missing);
    ADD_FAILURE() << "no error";
  } catch (const WorkspaceError& error) {
    EXPECT_EQ(error.description(), "No workspace at " + missing.string() + ".");
  }
}

TEST(WorkspaceAdoption, PresentFilesAreTheBaselineAndNothingIsWritten) {
  auto root = makeTempFolder("adopt");
  writeFile(root / "changed.txt", "v1");
  writeFile(root / "same.txt", "v1");
  writeFile(root / "older.txt", "v1");
  setModified(root / "changed.txt", 1000);
  setModified(root / "same.txt", 1000);
  setModified(root / "older.txt", 1000);
  auto manager = WorkspaceManager::adopt(root);
  // Adopting keeps the baseline in memory: the internal folder appears only with the first save.
  EXPECT_FALSE(fs::exists(root / ".velta"));

  // Only a later time counts as a change: 1000 to 2000 is modified, while 1000 to 500 differs but
  // is not listed.
  setModified(root / "changed.txt", 2000);
  setModified(root / "older.txt", 500);
  writeFile(root / "new.txt", "n");
  manager->refreshScan();
  EXPECT_THAT(summary(*manager), ElementsAre(std::pair("changed.txt", Status::modified),
                                             std::pair("new.txt", Status::created)));
  // The time comes from the file itself, not from the moment of the rescan.
  EXPECT_EQ(manager->files()[0].lastTouched, at(2000));
}

// The flag tells whether the file was there before the touch, and counts only for a path neither
// tracked nor in the baseline: false gives created, true modified. A baseline file is modified
// either way. Most of these paths never exist on disk, as a touch does not look.
TEST(WorkspaceTracking, TouchesDecideTheStatusOnceAndMoveLastTouched) {
  auto root = makeTempFolder("touch");
  writeFile(root / "base.txt", "b");
  auto manager = WorkspaceManager::adopt(root);
  manager->noteFileTouched(root / "base.txt", false);       // in the baseline
  manager->noteFileTouched(root / "made.txt", false);
  manager->noteFileTouched(root / "sub" / "edited.txt", true);
  // A copy taken before the second touch, so the times can be compared with those after it.
  auto before = manager->files();
  manager->noteFileTouched(root / "made.txt", true);
  auto after = manager->files();
  EXPECT_THAT(summary(*manager), ElementsAre(std::pair("base.txt", Status::modified),
                                             std::pair("made.txt", Status::created),
                                             std::pair("sub/edited.txt", Status::modified)));
  // Index 1 is made.txt in the listed order. Its second touch says the file existed, yet the
  // status stays created and only lastTouched moves.
  EXPECT_EQ(after[1].firstTouched, before[1].firstTouched);
  EXPECT_GT(after[1].lastTouched, before[1].lastTouched);
}

TEST(WorkspaceTracking, PathsOutsideOrInternalAreIgnoredWithoutASave) {
  auto root = makeTempFolder("ignored");
  auto manager = WorkspaceManager::adopt(root);
  // The folder itself is ignored with and without a trailing slash, and so is a neighbour whose
  // name merely begins with .velta. The last path starts below the root but leads out once its
  // dots are resolved: sub/../.. is the parent.
  for (const fs::path& file : {root.parent_path() / "elsewhere.txt", root, fs::path(root.string() + "/"),
                               root / ".velta" / "audit.jsonl", root / ".velta-notes" / "x",
                               root / "sub" / ".." / ".." / "escape.txt"}) {
    manager->noteFileTouched(file, false);
  }
  EXPECT_TRUE(manager->files().empty());
  // A missing state file proves that none of the touches led to a save.
  EXPECT_FALSE(fs::exists(manager->stateFile()));
  EXPECT_EQ(manager->relativePath(root / "." / "a" / "b.txt"), "a/b.txt");
}

// Scans and touches feed one list. A scan skips .git and .velta folders at every depth, but a
// tool's touch of a file in a nested .git is recorded all the same.
TEST(WorkspaceTracking, RescanFollowsCommandsAndTools) {
  PersistenceService persistence(makeTempFolder("root"));
  auto manager = WorkspaceManager::create("scan", persistence);
  const fs::path& root = manager->root();
  writeFile(root / "by-shell.txt", "x");
  fs::create_directories(root / "deep" / ".git");
  fs::create_directories(root / "deep" / ".velta");
  writeFile(root / "deep" / ".git" / "HEAD", "ref");
  writeFile(root / "deep" / ".velta" / "state.json", "{}");
  manager->refreshScan();
  manager->noteFileTouched(root / "by-shell.txt", true);   // first found by the scan: stays created
  // Written after the scan and touched before the next one, so the touch is the first to record it
  // and its flag decides: modified, not created.
  writeFile(root / "shell-then-edit.txt", "y");
  manager->noteFileTouched(root / "shell-then-edit.txt", true);
  manager->noteFileTouched(root / "deep" / ".git" / "HEAD", false);
  EXPECT_THAT(summary(*manager), ElementsAre(std::pair("by-shell.txt", Status::created),
                                             std::pair("deep/.git/HEAD", Status::created),
                                             std::pair("shell-then-edit.txt", Status::modified)));

  // A rescan drops whatever the scan does not see. That takes the deleted file, and also
  // deep/.git/HEAD, which is still on disk but in a skipped folder.
  fs::remove(root / "by-shell.txt");
  manager->refreshScan();
  EXPECT_THAT(summary(*manager), ElementsAre(std::pair("shell-then-edit.txt", Status::modified)));
}

TEST(WorkspaceTracking, CreatedAndModifiedFilesSurviveARestart) {
  auto root = makeTempFolder("restart");
  writeFile(root / "old.txt", "v1");
  writeFile(root / "untouched.txt", "v1");
  // Fractions of a second, which the state file does not keep.
  setModified(root / "old.txt", 1000, 700000000);
  // With the fraction lost, this baseline reads back as 1000 and the file's 1000.9 would look
  // newer. The rescan after the restart must not list it for that alone.
  setModified(root / "untouched.txt", 1000, 900000000);
  {
    // The end of this block destroys the manager, which stands for the end of a run.
    auto first = WorkspaceManager::adopt(root);
    writeFile(root / "old.txt", "v2");
    setModified(root / "old.txt", 3000, 250000000);
    writeFile(root / "report.md", "new");
    first->noteFileTouched(root / "report.md", false);
    first->refreshScan();
    EXPECT_THAT(summary(*first), ElementsAre(std::pair("old.txt", Status::modified),
                                             std::pair("report.md", Status::created)));
  }
  auto second = WorkspaceManager::adopt(root);
  // Checked before any rescan, so the list must come from adopting alone, with both statuses kept
  // apart.
  EXPECT_THAT(summary(*second), ElementsAre(std::pair("old.txt", Status::modified),
                                            std::pair("report.md", Status::created)));
  second->refreshScan();
  EXPECT_THAT(summary(*second), ElementsAre(std::pair("old.txt", Status::modified),
                                            std::pair("report.md", Status::created)));
  // The file's time is 3000.25, yet lastTouched stays at the stored 3000: a fraction alone does
  // not move it.
  EXPECT_EQ(second->files()[0].lastTouched, at(3000));

  // One whole second past the stored 1000 is the smallest step that has to count after a restart.
  writeFile(root / "untouched.txt", "v2");
  setModified(root / "untouched.txt", 1001);
  second->refreshScan();
  EXPECT_EQ(summary(*second).back(), std::pair(std::string("untouched.txt"), Status::modified));
}

// A file name is bytes, not always UTF-8: it must come back from the state file as the same
// file, not as a look-alike that counts as created on every run.
TEST(WorkspaceTracking, NamesThatAreNotUtf8SurviveARestart) {
  // The first name belongs to the baseline and must not turn up as created later. The second is
  // tracked, and has a real percent sign before its invalid byte, so an escape built on percent
  // signs must keep the two apart.
  auto root = makeTempFolder("bytes");
  const std::string latin1 = "caf\xE9.txt";  // é in Latin-1
  const std::string made = "100%\xFF.log";
  writeFile(root / latin1, "old");
  {
    auto first = WorkspaceManager::adopt(root);
    writeFile(root / made, "new");
    first->refreshScan();
    EXPECT_THAT(summary(*first), ElementsAre(std::pair(made, Status::created)));
  }
  // The second round starts from what the first left behind, so a name altered by loading and
  // saving again would show here.
  for (int restart = 0; restart < 2; ++restart) {
    auto again = WorkspaceManager::adopt(root);
    again->refreshScan();
    EXPECT_THAT(summary(*again), ElementsAre(std::pair(made, Status::created))) << "restart " << restart;
  }
  EXPECT_TRUE(isValidUtf8(readFile(root / ".velta" / "state.json")));
}

TEST(WorkspaceState, PathsRoundTripThroughJSON) {
  WorkspacePersistedState state;
  // The hard ones mix both kinds: in "\xFF%41\x80" the %41 is part of the name and must not come
  // back as the letter A, and "a/\xC3" ends in the middle of a UTF-8 sequence.
  for (std::string path : {"plain.txt", "caf\xC3\xA9.txt", "caf\xE9.txt", "50%.txt", "\xFF%41\x80", "a/\xC3"}) {
    state.baseline.emplace(path, at(1000));
    state.tracked.emplace(path, WorkspaceFileEntry{path, Status::created, at(1000), at(2000)});
  }
  std::string text = encodeJSONFile(state.toJSON());
  EXPECT_TRUE(isValidUtf8(text));
  // The quotes in the searched text make it the whole string as stored, so an escape or marker
  // added to a valid name would be noticed.
  EXPECT_NE(text.find("\"caf\xC3\xA9.txt\""), std::string::npos);  // valid names stay as they are
  EXPECT_NE(text.find("\"50%.txt\""), std::string::npos);
  EXPECT_EQ(WorkspacePersistedState::fromJSON(decodeJSONText(text)), state);

  Json bad = state.toJSON();
  // The key starts with a NUL, which no file name can hold, followed by a percent sign without hex
  // digits. It is built from a std::string because a literal would end at the NUL. The date is
  // valid, so the error can only come from the key.
  bad["baseline"] = Json::object({{std::string(1, '\0') + "%Z", "1970-01-01T00:16:40Z"}});
  EXPECT_THROW(WorkspacePersistedState::fromJSON(bad), DecodingError);
}

TEST(WorkspaceTracking, DamagedStateIsRebuiltByAFreshScan) {
  // The first text is cut off and does not parse; the others are valid JSON whose content is
  // refused. Each must end in the same way, without an error from adopt.
  struct Case {
    const char* name;
    std::string state;
  } cases[] = {
      {"not JSON", "{\"baseline\": {"},
      {"tracked missing", R"({"baseline": {}})"},
      {"unknown status",
       R"({"baseline": {}, "tracked": [{"path": "a", "status": "gone", "firstTouched": "2026-01-01T00:00:00Z", "lastTouched": "2026-01-01T00:00:00Z"}]})"},
      {"one path twice",
       R"({"baseline": {}, "tracked": [{"path": "a", "status": "created", "firstTouched": "2026-01-01T00:00:00Z", "lastTouched": "2026-01-01T00:00:00Z"}, {"path": "a", "status": "modified", "firstTouched": "2026-01-01T00:00:00Z", "lastTouched": "2026-01-01T00:00:00Z"}]})"},
      {"baseline date unreadable", R"({"baseline": {"a": "yesterday"}, "tracked": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeTempFolder("damaged");
    writeFile(root / "a", "present");
    fs::create_directories(root / ".velta");
    writeFile(root / ".velta" / "state.json", c.state);
    // What is on disk now becomes the baseline, so "a" is not listed, whatever the damaged state
    // said about it.
    auto manager = WorkspaceManager::adopt(root);
    EXPECT_TRUE(manager->files().empty());
    writeFile(root / "b", "new");
    manager->refreshScan();
    EXPECT_THAT(summary(*manager), ElementsAre(std::pair("b", Status::created)));
    // The baseline saved after the rescan holds "a" alone: "b" came after adopting and must not
    // slip into it.
    const auto baseline = storedBaseline(*manager);
    EXPECT_EQ(baseline.size(), 1u);
    EXPECT_TRUE(baseline.contains("a"));
  }
}

TEST(WorkspaceTracking, TheBaselineIsWrittenOnceApartAndOldStateFilesStillRead) {
  auto root = makeTempFolder("apart");
  writeFile(root / "a", "present");
  setModified(root / "a", 1'000'000'000);
  fs::create_directories(root / ".velta");
  // As written before the baseline had a file of its own.
  writeFile(root / ".velta" / "state.json", R"({"baseline": {"a": "2001-09-09T01:46:40Z"}, "tracked": []})");
  // The old layout's date equals the time set on "a", 1,000,000,000 seconds, so only the rewrite
  // that follows makes it newer than its baseline.
  auto manager = WorkspaceManager::adopt(root);
  writeFile(root / "a", "changed");
  writeFile(root / "b", "new");
  manager->refreshScan();
  EXPECT_THAT(summary(*manager), ElementsAre(std::pair("a", Status::modified), std::pair("b", Status::created)));
  // The first save moves the baseline over: the key stays in the state file but is empty, and
  // baselineFile says where the entries went.
  const Json state = decodeJSONText(readFile(manager->stateFile()));
  EXPECT_TRUE(state.at("baseline").empty());
  EXPECT_EQ(state.at("baselineFile"), "baseline.json");
  EXPECT_EQ(storedBaseline(*manager), (std::map<std::string, Date>{{"a", at(1'000'000'000)}}));

  // A later change of the tracked files leaves the baseline's file as it was.
  const auto baselineFile = manager->internalDirectory() / "baseline.json";
  struct stat before {};
  // The inode stands for the file's identity: a save that replaced the file would change it even
  // if the content came out the same.
  ASSERT_EQ(::stat(baselineFile.c_str(), &before), 0);
  writeFile(root / "c", "new");
  manager->refreshScan();
  struct stat after {};
  ASSERT_EQ(::stat(baselineFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A restart reads it back; without it the state is damaged and the folder scanned afresh.
  manager.reset();
  // The manager made here lasts only for this expression, so it is gone before the baseline is
  // removed.
  EXPECT_EQ(WorkspaceManager::adopt(root)->files().size(), 3u);
  fs::remove(baselineFile);
  // The same bytes written again make it a file the last manager did not write, so adopting has to
  // read it and runs into the missing baseline instead of going on from what that manager left.
  writeFile(root / ".velta" / "state.json", readFile(root / ".velta" / "state.json"));  // not the one left
  // Empty because the fresh scan takes a, b and c as present from the start; their former statuses
  // are lost with the baseline.
  EXPECT_TRUE(WorkspaceManager::adopt(root)->files().empty());
}

// The list in memory must not depend on the save, and the trouble is reported once per attempt,
// not thrown at the caller.
TEST(WorkspaceTracking, FailedSaveKeepsTheChangeAndPrintsOneLine) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> plant;
  } cases[] = {
      {"internal folder is a file", [](const auto& root, const auto&) { writeFile(root / ".velta", "x"); }},
      {"internal folder is a link out of the workspace",
       [](const auto& root, const auto& outside) { fs::create_directory_symlink(outside, root / ".velta"); }},
      {"state file is a folder", [](const auto& root, const auto&) { fs::create_directories(root / ".velta" / "state.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeTempFolder("unsaved");
    auto outside = makeTempFolder("outside");
    // Adopted before the obstacle is planted. Adopting writes nothing, so the touch below makes
    // the first save, and the one that fails.
    auto manager = WorkspaceManager::adopt(root);
    c.plant(root, outside);
    auto lines = errorLinesOf([&] { manager->noteFileTouched(root / "notes.txt", false); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("WorkspaceManager state save failed: "));
    EXPECT_THAT(summary(*manager), ElementsAre(std::pair("notes.txt", Status::created)));
    // Matters for the link: the save must refuse it and not write the state through it into the
    // other folder.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// The state file's inode: an atomic rewrite gives it a new one.
ino_t stateInode(const WorkspaceManager& manager) {
  // An EXPECT, since ASSERT cannot be used in a function that returns a value; if stat fails, the
  // zeroed struct gives inode 0.
  struct stat info {};
  EXPECT_EQ(::stat(manager.stateFile().c_str(), &info), 0);
  return info.st_ino;
}

TEST(WorkspaceTracking, ARescanThatFindsNothingNewLeavesTheStateFileAlone) {
  auto root = makeTempFolder("quiet");
  auto manager = WorkspaceManager::adopt(root);
  manager->refreshScan();  // the first scan writes the state of an adopted folder
  ino_t written = stateInode(*manager);
  manager->refreshScan();
  EXPECT_EQ(stateInode(*manager), written);

  writeFile(root / "new.txt", "x");
  manager->refreshScan();
  // The new file must reach the disk during the rescan itself; the state is then read back to see
  // that it is the reason for the rewrite.
  EXPECT_NE(stateInode(*manager), written);
  auto state = WorkspacePersistedState::fromJSON(decodeJSONText(readFile(manager->stateFile())));
  EXPECT_TRUE(state.tracked.contains("new.txt"));
}

TEST(WorkspaceTracking, AFailedSaveIsTriedAgainAtTheNextRescan) {
  auto root = makeTempFolder("retry");
  auto manager = WorkspaceManager::adopt(root);
  // A folder in the state file's place makes the save fail, while the scan itself goes on and
  // finds a.txt.
  fs::create_directories(root / ".velta" / "state.json");
  writeFile(root / "a.txt", "x");
  EXPECT_EQ(errorLinesOf([&] { manager->refreshScan(); }).size(), 1u);
  // This removes a folder only if it is empty, so it also relies on the failed save having left
  // nothing inside.
  fs::remove(root / ".velta" / "state.json");
  // Nothing has changed in the workspace since the last rescan, which would normally mean no
  // write. The save happens because the earlier one is still owed.
  manager->refreshScan();
  auto state = WorkspacePersistedState::fromJSON(decodeJSONText(readFile(manager->stateFile())));
  EXPECT_TRUE(state.tracked.contains("a.txt"));
}

// Case is ignored and runs of digits compare as numbers: a before B, and 2 before 10. Plain byte
// order would give B.txt, a.txt, file10.txt, file2.txt.
TEST(WorkspaceTracking, FilesAreInFileBrowserOrder) {
  auto root = makeTempFolder("order");
  auto manager = WorkspaceManager::adopt(root);
  for (const char* name : {"file10.txt", "B.txt", "file2.txt", "a.txt"}) manager->noteFileTouched(root / name, false);
  std::vector<std::string> paths;
  for (const auto& entry : manager->files()) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "B.txt", "file2.txt", "file10.txt"}));
}

}  // namespace
}  // namespace workspace_manager_test
}  // namespace velta
