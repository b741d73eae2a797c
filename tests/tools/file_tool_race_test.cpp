// The file tools against a workspace that changes under them: a folder swapped for a link (to a
// folder outside, or to .velta) between the gate's look and the write, by a racing thread and,
// deterministically, while the user is asked. Nothing may be written where the link leads.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "tool_harness.h"

namespace velta {
namespace file_tool_race_test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace velta::testing;
namespace fs = std::filesystem;

// Swaps two names (a folder and a link) again and again until stopped.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) failed_ = errno;
      }
    });
  }
  ~Swapper() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int failed() const { return failed_.load(); }

 private:
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

// Every file below `folder` with its content.
std::map<std::string, std::string> contentsUnder(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
  }
  return out;
}

struct RaceTarget {
  const char* name;
  bool intoRecords;  // the link leads to the workspace's .velta instead of a folder outside
};

class FileToolSwapRace : public ::testing::TestWithParam<RaceTarget> {};

TEST_P(FileToolSwapRace, NothingIsWrittenWhereASwappedInLinkLeads) {
  ToolHarness harness;
  harness.file("sub/f.txt", "inside");
  harness.file("sub/e.txt", "keep");
  harness.call("write_file", Json{{"path", "first.txt"}, {"content", "x"}});  // the records exist
  fs::path target = GetParam().intoRecords ? harness.workspace / ".velta" : makeTempFolder("elsewhere");
  writeFile(target / "f.txt", "theirs");
  writeFile(target / "e.txt", "keep");
  const auto before = contentsUnder(target);
  fs::create_symlink(target, harness.workspace / "swap");

  constexpr int kRounds = 150;
  std::string lastWritten = "inside";
  int edits = 0;
  {
    Swapper swapper(harness.workspace / "sub", harness.workspace / "swap");
    for (int i = 0; i < kRounds; ++i) {
      const std::string content = "w" + std::to_string(i);
      ToolResult write = harness.call("write_file", Json{{"path", "sub/f.txt"}, {"content", content}});
      if (write.isError) {
        EXPECT_THAT(write.content, AnyOf(StartsWith("write_file failed: "), StartsWith("Write not permitted: ")));
      } else {
        lastWritten = content;
      }
      ToolResult created = harness.call("write_file", Json{{"path", "sub/n" + std::to_string(i)}, {"content", "n"}});
      EXPECT_TRUE(!created.isError || created.content.starts_with("write_file failed: ") ||
                  created.content.starts_with("Write not permitted: "))
          << created.content;
      ToolResult records = harness.call("write_file", Json{{"path", "sub/audit.jsonl"}, {"content", "gone"}});
      EXPECT_TRUE(!records.isError || records.content.starts_with("write_file failed: ") ||
                  records.content.starts_with("Write not permitted: "))
          << records.content;
      ToolResult edit =
          harness.call("edit_file", Json{{"path", "sub/e.txt"}, {"old_string", "keep"}, {"new_string", "keep!"}});
      if (!edit.isError) ++edits;
    }
    swapper.stop();
    if (swapper.failed() != 0) {
      GTEST_SKIP() << "this file system cannot exchange names: " << std::strerror(swapper.failed());
    }
  }

  auto after = contentsUnder(target);
  if (GetParam().intoRecords) {
    // The records grew by their own appends; only what they held before must still be there.
    ASSERT_TRUE(after.count("audit.jsonl"));
    EXPECT_THAT(after["audit.jsonl"], StartsWith(before.at("audit.jsonl")));
    after["audit.jsonl"] = before.at("audit.jsonl");
  }
  EXPECT_EQ(after, before);
  fs::path real = fs::is_symlink(harness.workspace / "sub") ? harness.workspace / "swap" : harness.workspace / "sub";
  EXPECT_EQ(readFile(real / "f.txt"), lastWritten);
  EXPECT_EQ(readFile(real / "e.txt"), "keep" + std::string(size_t(edits), '!'));
}

INSTANTIATE_TEST_SUITE_P(Targets, FileToolSwapRace,
                         ::testing::Values(RaceTarget{"FolderOutside", false}, RaceTarget{"Records", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same change made while the user is asked, so it lands between the look and the write
// every time: the write fails, and says why.
TEST(FileToolRace, AFolderTurnedIntoALinkDuringApprovalIsNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* tool;
    Json arguments;
  };
  const Case cases[] = {
      {"write", "write_file", Json{{"path", "sub/f.txt"}, {"content", "new"}}},
      {"create", "write_file", Json{{"path", "sub/deeper/g.txt"}, {"content", "new"}}},
      {"edit", "edit_file", Json{{"path", "sub/f.txt"}, {"old_string", "old"}, {"new_string", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolHarness harness(SafetyMode::manual, {ApprovalResolution::approve()});
    harness.file("sub/f.txt", "old");
    fs::path outside = makeTempFolder("outside");
    writeFile(outside / "f.txt", "old");
    harness.approvals->whileWaiting = [&] {
      fs::rename(harness.workspace / "sub", harness.workspace / "moved");
      fs::create_symlink(outside, harness.workspace / "sub");
    };
    ToolResult result = harness.call(c.tool, c.arguments);
    EXPECT_TRUE(result.isError);
    EXPECT_THAT(result.content, HasSubstr("symbolic link")) << result.content;
    EXPECT_EQ(contentsUnder(outside), (std::map<std::string, std::string>{{"f.txt", "old"}}));
    EXPECT_EQ(readFile(harness.workspace / "moved/f.txt"), "old");
  }
}

// A link the user made before the tool looked is judged where it leads and written through.
TEST(FileToolRace, ALinkPresentWhenJudgedIsStillWrittenThrough) {
  ToolHarness harness(SafetyMode::manual, {ApprovalResolution::approve()});
  fs::path outside = makeTempFolder("outside");
  fs::create_symlink(outside, harness.workspace / "out");
  EXPECT_FALSE(harness.call("write_file", Json{{"path", "out/new/g.txt"}, {"content", "ok"}}).isError);
  EXPECT_EQ(readFile(outside / "new/g.txt"), "ok");
}

// Reading, listing and searching open what was judged, too: an approved folder outside swapped
// for a link to another folder while the user was asked is not read through.
TEST(FileToolRace, ReadsDoNotFollowALinkPutInAfterTheLook) {
  struct Case {
    const char* tool;
    const char* argument;  // the argument naming the approved place
    const char* file;      // the file below it named, if any
  };
  const Case cases[] = {
      {"read_file", "path", "secret.txt"},
      {"list_dir", "path", nullptr},
      {"search_files", "path", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    ToolHarness harness(SafetyMode::manual, {ApprovalResolution::approve()});
    fs::path outside = makeTempFolder("outside");
    writeFile(outside / "secret.txt", "secret");
    fs::path approved = makeTempFolder("approved");
    writeFile(approved / "secret.txt", "approved");
    harness.approvals->whileWaiting = [&] {
      fs::rename(approved, approved.string() + "-moved");
      fs::create_symlink(outside, approved);
    };
    Json arguments{{c.argument, (c.file ? approved / c.file : approved).string()}, {"pattern", "secret|approved"}};
    ToolResult result = harness.call(c.tool, arguments);
    EXPECT_EQ(harness.approvals->asked().size(), 1u);
    // The outside file's line as read, listed or found.
    for (const char* shown : {"\tsecret", "secret.txt  (6 B)", ":1: secret"}) {
      EXPECT_THAT(result.content, ::testing::Not(HasSubstr(shown))) << result.content;
    }
  }
}

}  // namespace
}  // namespace file_tool_race_test
}  // namespace velta
