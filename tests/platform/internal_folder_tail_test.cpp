#include <gtest/gtest.h>

#include <string>

#include "platform/internal_folder.h"
#include "support/test_support.h"

namespace velta {
namespace internal_folder_tail_test {
namespace {

using velta::testing::makeTempFolder;
using velta::testing::writeFile;

// The end of a log larger than what is read: whole lines only, the last ones, and the bytes left
// out counted exactly; one within the limit is read whole. Judged against the lines of the file
// itself for every limit around each line's bounds.
TEST(InternalFolderTail, ReadsTheLastWholeLinesWithinTheLimit) {
  const auto folder = makeTempFolder("tail") / ".velta";
  std::string text;
  for (int i = 0; i < 12; ++i) text += "{\"entry\":" + std::to_string(i * 137) + "}\n";
  std::filesystem::create_directories(folder);
  for (const std::string& file : {text, text + "{\"torn\":"}) {
    writeFile(folder / "audit.jsonl", file);
    const InternalFolder records = InternalFolder::open(folder, false);
    for (size_t limit = 1; limit <= file.size() + 2; ++limit) {
      SCOPED_TRACE(limit);
      uint64_t leftOut = 99;
      const std::string tail = records.readFileTail("audit.jsonl", limit, &leftOut);
      if (limit >= file.size()) {
        EXPECT_EQ(tail, file);
        EXPECT_EQ(leftOut, 0u);
        continue;
      }
      // The oracle: the first line start at or after the window's start.
      const size_t windowStart = file.size() - limit;
      size_t lineStart = windowStart;
      while (lineStart < file.size() && lineStart > 0 && file[lineStart - 1] != '\n') ++lineStart;
      EXPECT_EQ(leftOut, lineStart);
      EXPECT_EQ(tail, file.substr(lineStart));
    }
  }
}

}  // namespace
}  // namespace internal_folder_tail_test
}  // namespace velta
