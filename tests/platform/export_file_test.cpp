#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/export_file.h"
#include "platform/file_error.h"
#include "support/test_support.h"

namespace velta::testing {
namespace export_file_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// Records kept while each case runs, dropped after.
struct RecordFolder {
  explicit RecordFolder(fs::path folder) { ExportFile::setRecordFolder(std::move(folder)); }
  ~RecordFolder() { ExportFile::setRecordFolder({}); }
};

// Wherever the person points an export, the file that ends up replaced is the one they meant: a
// link is written through (in its target's folder, atomically), never replaced; a loop of links
// or a folder refuses; nothing is left beside either file.
TEST(ExportFile, WritesThroughLinksAndNeverReplacesThem) {
  const fs::path folder = makeTempFolder("export-links");
  const fs::path here = folder / "here";
  const fs::path there = folder / "there";
  fs::create_directories(here);
  fs::create_directories(there);
  writeFile(there / "backup.json", "old backup");
  fs::create_symlink("../there/backup.json", here / "relative.json");
  fs::create_symlink(there / "backup.json", here / "absolute.json");
  fs::create_symlink(here / "absolute.json", here / "chain.json");
  fs::create_symlink(there / "new.json", here / "dangling.json");
  fs::create_symlink(here / "loop-b", here / "loop-a");
  fs::create_symlink(here / "loop-a", here / "loop-b");
  const struct {
    const char* link;
    fs::path lands;  // empty: refused
  } cases[] = {
      {"relative.json", there / "backup.json"},
      {"absolute.json", there / "backup.json"},
      {"chain.json", there / "backup.json"},
      {"dangling.json", there / "new.json"},
      {"loop-a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::set<std::string> hereBefore = namesIn(here);
    const fs::path destination = here / c.link;
    const std::string text = std::string("written through ") + c.link;
    if (c.lands.empty()) {
      EXPECT_THROW(ExportFile{destination}, FileError);
    } else {
      ExportFile file(destination);
      // As the kernel reaches it: a relative link's target is named from the link's folder.
      EXPECT_EQ(fs::weakly_canonical(file.target()), fs::weakly_canonical(c.lands));
      file.write(text);
      file.commit();
      EXPECT_EQ(readFile(c.lands), text);
    }
    EXPECT_TRUE(fs::is_symlink(destination)) << "the link stays a link";
    EXPECT_EQ(namesIn(here), hereBefore) << "nothing left beside the link";
  }
  EXPECT_EQ(namesIn(there), (std::set<std::string>{"backup.json", "new.json"}));
}

// An export not committed (failed, cancelled, its thread ended) leaves the old file and nothing
// beside it; its record goes with it.
TEST(ExportFile, UncommittedLeavesTheOldFileAndNoRecord) {
  const fs::path folder = makeTempFolder("export-uncommitted");
  const fs::path records = folder / "records";
  RecordFolder kept(records);
  writeFile(folder / "out.md", "old");
  {
    ExportFile file(folder / "out.md", ".tmp-", 0644, true);
    file.write(std::string(3 << 20, 'x'));  // past what is gathered: on disk already
    // Recorded while written: the record names the hidden file beside the target.
    ASSERT_EQ(namesIn(records).size(), 1u);
    const fs::path named = readFile(records / *namesIn(records).begin());
    EXPECT_EQ(named.parent_path(), folder);
    EXPECT_TRUE(named.filename().string().starts_with(".out.md.tmp-")) << named;
    EXPECT_EQ(fs::file_size(named), size_t(3) << 20);
  }
  EXPECT_EQ(readFile(folder / "out.md"), "old");
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.md"}) << "nothing beside it, no record left";
}

// What a killed export left is found at the next start through its record and removed; nothing
// else is, whatever a record names: a user's file, a link, a folder, a file of another shape.
TEST(ExportFile, TheNextStartRemovesOnlyWhatAKilledExportLeft) {
  const fs::path folder = makeTempFolder("export-sweep");
  const fs::path records = folder / "records";
  fs::create_directories(records);
  // As a kill leaves it: the record, and the hidden file it names.
  const fs::path leftBehind = folder / ".tasks.json.part-Ab12Cd";
  writeFile(leftBehind, "part of an export");
  writeFile(folder / "notes.txt", "the user's");
  writeFile(folder / ".notes.txt.part-ABCDEF", "the user's too: no record names it");
  fs::create_directories(folder / ".dir.part-ABCDEF");
  fs::create_symlink(folder / "notes.txt", folder / ".link.part-ABCDEF");
  const auto record = [&](const std::string& name, const fs::path& names) { writeFile(records / name, names.string()); };
  record("export-1", leftBehind);
  record("export-2", folder / "notes.txt");
  record("export-3", folder / ".dir.part-ABCDEF");
  record("export-4", folder / ".link.part-ABCDEF");
  record("export-5", folder / "missing.part-ABCDEF");
  record("export-6", "relative/.x.part-ABCDEF");
  writeFile(records / "unrelated", "kept");

  const std::vector<fs::path> removed = ExportFile::sweepUnfinished(records);
  EXPECT_EQ(removed, std::vector<fs::path>{leftBehind});
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{".dir.part-ABCDEF", ".link.part-ABCDEF", ".notes.txt.part-ABCDEF",
                                                    "notes.txt", "records"}));
  EXPECT_EQ(readFile(folder / "notes.txt"), "the user's");
  EXPECT_EQ(namesIn(records), std::set<std::string>{"unrelated"});
}

}  // namespace
}  // namespace export_file_test
}  // namespace velta::testing
