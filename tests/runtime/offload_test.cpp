// Output offloading (thresholds, stubs, file names) and the workspace's MEMORY.md.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "runtime/memory_manager.h"
#include "support/test_support.h"

namespace velta {
namespace offload_test {
namespace {

using testing::makeTempFolder;
using testing::readFile;
using testing::writeFile;

// Joins the lines with line feeds and puts none after the last, so `repeatLines(40, x)` is exactly
// the first 40 lines of `repeatLines(100, x)`. The tests lean on that to build the expected head.
std::string repeatLines(size_t count, const std::string& line) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i ? "\n" : "") + line + std::to_string(i);
  return text;
}

// Spells out the whole stub, leading line feed included, so a change to its wording must be made
// here too. `kb` is text in units of 1,000 bytes with one decimal: 8,193 bytes read "8.2".
std::string stubLine(const std::string& kb, size_t lines, const std::string& name) {
  return "\n… [output truncated: " + kb + " KB, " + std::to_string(lines) +
         " lines total — full output: .velta/outputs/" + name + " — use read_file or search_files on that path]";
}

class Offload : public ::testing::Test {
 protected:
  // The order of these fields matters: `outputs` is built from `workspace`, and `memory` from
  // both.
  std::filesystem::path workspace = makeTempFolder("offload");
  std::filesystem::path outputs = workspace / ".velta" / "outputs";
  MemoryManager memory{workspace, outputs, MemoryConfiguration{}};
};

TEST_F(Offload, Thresholds) {
  const std::string hundredLines = repeatLines(100, "line ");
  struct Row {
    const char* name;
    std::string content;
    bool offloaded;
    std::string head;
    std::string kb;
    size_t lines;
  };
  std::string script;  // 3,000 characters, 9,000 bytes: under 4,000 characters, over 8,192 bytes
  for (int i = 0; i < 3'000; ++i) script += "語";
  // Ten lines of 900 and nine line feeds make 9,009 bytes. There are fewer than 40 lines, so the
  // limit of 4,000 characters cuts the head: four whole lines (3,604 with their line feeds) and
  // 396 characters of the fifth.
  const std::string wide(900, 'w');
  std::string tenWide;
  for (int i = 0; i < 10; ++i) tenWide += (i ? "\n" : "") + wide;
  for (const Row& row : {
           // The threshold itself still passes whole; one byte more is offloaded. The head keeps
           // at most 40 lines and at most 4,000 characters, whichever ends first. The spaces in
           // `hundred_short_lines` extend the last line, so the count stays 100.
           Row{"exactly_the_threshold", std::string(8'192, 'a'), false, "", "", 0},
           Row{"one_byte_over", std::string(8'193, 'a'), true, std::string(4'000, 'a'), "8.2", 1},
           Row{"three_byte_script_counts_bytes", script, true, script, "9.0", 1},
           Row{"hundred_short_lines", hundredLines + std::string(8'192, ' '), true,
               repeatLines(40, "line "), "", 100},
           Row{"ten_wide_lines_cap_the_head", tenWide, true, tenWide.substr(0, 4'000), "9.0", 10},
           Row{"one_long_line", std::string(10'000, 'z'), true, std::string(4'000, 'z'), "10.0", 1},
           Row{"trailing_line_feed_counts_a_line", std::string(8'300, 'y') + "\n", true, std::string(4'000, 'y'), "8.3",
               2},
       }) {
    ToolResult input{"call_0001", row.content, false};
    ToolResult output = memory.offloadIfNeeded(input, 3, "bash");
    EXPECT_EQ(output.toolCallID, input.toolCallID) << row.name;
    if (!row.offloaded) {
      EXPECT_EQ(output, input) << row.name;
      continue;
    }
    // The line feed before the ellipsis belongs to the stub, so what stands before this position
    // is the head alone.
    size_t stub = output.content.find("\n… [output truncated: ");
    ASSERT_NE(stub, std::string::npos) << row.name;
    EXPECT_EQ(output.content.substr(0, stub), row.head) << row.name;
    const std::string tail = output.content.substr(stub);
    // The match stops at "step3-bash-" because the rows share one step, tool and call id in the
    // same folder, so the later files get a number added to their names.
    EXPECT_NE(tail.find(" KB, " + std::to_string(row.lines) + " lines total — full output: .velta/outputs/step3-bash-"),
              std::string::npos)
        << row.name << tail;
    // An empty `kb` means that the row does not check the size.
    if (!row.kb.empty()) {
      EXPECT_NE(tail.find("truncated: " + row.kb + " KB, "), std::string::npos) << row.name << tail;
    }
  }
}

TEST_F(Offload, FileHoldsTheWholeOutputAndTheStubNamesIt) {
  // The entries take 439 bytes and the dots 9,000, which gives 9,439 bytes and "9.4". The dots
  // lengthen the last entry, so there are still 50 lines.
  std::string content = repeatLines(50, "entry ") + std::string(9'000, '.');
  ToolResult output = memory.offloadIfNeeded({"toolu_01ABCDEFGH", content, true}, 12, "read_file");
  // The error flag must survive the offload, or a failed call would look like a success to the
  // model.
  EXPECT_TRUE(output.isError);
  EXPECT_EQ(readFile(outputs / "step12-read-file-ABCDEFGH.txt"), content);
  EXPECT_EQ(output.content, repeatLines(40, "entry ") + stubLine("9.4", 50, "step12-read-file-ABCDEFGH.txt"));
}

TEST_F(Offload, FileNames) {
  struct Row {
    const char* name;
    int64_t step;
    std::string tool;
    std::string callID;
    std::string file;
  };
  // A name is made of the step, the tool and the last eight characters of the call id, with
  // everything but letters and digits turned into dashes. "../../et" is eight characters long and
  // becomes six dashes and "et"; the seventh dash in the expected name is the separator.
  for (const Row& row : {
           Row{"short_id_whole", 1, "read_file", "ab", "step1-read-file-ab.txt"},
           Row{"last_eight_characters", 2, "bash", "call_0123456789", "step2-bash-23456789.txt"},
           Row{"punctuation_becomes_dashes", 3, "my.tool/x", "../../et", "step3-my-tool-x-------et.txt"},
           Row{"letters_of_any_script", 4, "werkzeug_ä", "ид_1", "step4-werkzeug-ä-ид-1.txt"},
           Row{"same_name_twice", 5, "bash", "x:1", "step5-bash-x-1-2.txt"},
       }) {
    // Takes "step5-bash-x-1.txt" first, since "x/1" and "x:1" come out the same. The second call
    // gets "-2" although both outputs are equal: the name decides, not the content.
    if (std::string(row.name) == "same_name_twice") memory.offloadIfNeeded({"x/1", std::string(9'000, 'a'), false}, 5, "bash");
    ToolResult output = memory.offloadIfNeeded({row.callID, std::string(9'000, 'a'), false}, row.step, row.tool);
    EXPECT_TRUE(output.content.ends_with(".velta/outputs/" + row.file + " — use read_file or search_files on that path]"))
        << row.name << ": " << output.content.substr(output.content.find("full output"));
    EXPECT_TRUE(std::filesystem::is_regular_file(outputs / row.file)) << row.name;
  }
}

TEST_F(Offload, CollidingNamesNeverShareAFile) {
  std::vector<std::string> contents{std::string(9'000, 'a'), std::string(9'000, 'b'), std::string(9'000, 'c')};
  std::vector<std::string> names{"step1-bash-id-1.txt", "step1-bash-id-1-2.txt", "step1-bash-id-1-3.txt"};
  // Three different ids that all become "id-1".
  std::vector<std::string> ids{"id_1", "id.1", "id/1"};
  for (size_t i = 0; i < 3; ++i) {
    ToolResult output = memory.offloadIfNeeded({ids[i], contents[i], false}, 1, "bash");
    EXPECT_NE(output.content.find(names[i]), std::string::npos) << output.content.substr(4'000);
  }
  // Read back only after all three calls, so that a later call overwriting an earlier file would
  // show.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(readFile(outputs / names[i]), contents[i]);
}

// When the file cannot be stored in the workspace, the result must come back unchanged: a stub
// would cut the output and name a file that is not there.
TEST_F(Offload, BlockedFoldersLeaveTheOutputWhole) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> block;
  };
  // Shared by both link rows; the check after the loop shows that neither wrote through its link.
  auto elsewhere = makeTempFolder("outside");
  for (const Row& row : {
           Row{"outputs_is_a_file",
               [](const auto& ws) {
                 std::filesystem::create_directories(ws / ".velta");
                 writeFile(ws / ".velta" / "outputs", "x");
               }},
           Row{"velta_is_a_file", [](const auto& ws) { writeFile(ws / ".velta", "x"); }},
           Row{"velta_links_outside",
               [&](const auto& ws) { std::filesystem::create_directory_symlink(elsewhere, ws / ".velta"); }},
           Row{"outputs_links_outside",
               [&](const auto& ws) {
                 std::filesystem::create_directories(ws / ".velta");
                 std::filesystem::create_directory_symlink(elsewhere, ws / ".velta" / "outputs");
               }},
       }) {
    auto ws = makeTempFolder(row.name);
    row.block(ws);
    MemoryManager blocked(ws, ws / ".velta" / "outputs", MemoryConfiguration{});
    ToolResult input{"c1", std::string(9'000, 'q'), false};
    EXPECT_EQ(blocked.offloadIfNeeded(input, 1, "bash"), input) << row.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// ---- MEMORY.md

TEST(MemoryFile, TemplateIsCreatedOnlyWhenNothingIsThere) {
  // Counted in bytes: the dash in the heading takes three.
  EXPECT_EQ(MemoryManager::memoryFileTemplate().size(), 253u);
  auto workspace = makeTempFolder("memory");
  MemoryManager memory(workspace, workspace / ".velta" / "outputs", MemoryConfiguration{});
  EXPECT_FALSE(memory.readMemoryFile());
  memory.ensureMemoryFile();
  EXPECT_EQ(readFile(workspace / "MEMORY.md"),
            "# MEMORY.md — Velta Agent task memory\n\nDurable facts, decisions, and open questions for this task.\n"
            "Maintained by the agent (see system prompt): read at task start,\nappend important knowledge as it is "
            "learned. Content here survives\ncontext compaction.\n");

  // An empty file counts as being there, so the template must not replace it.
  writeFile(workspace / "MEMORY.md", "");
  memory.ensureMemoryFile();
  EXPECT_EQ(readFile(workspace / "MEMORY.md"), "");
  EXPECT_EQ(memory.readMemoryFile(), "");  // empty, not absent
}

TEST(MemoryFile, NamesTakenByOtherThingsAreLeftAlone) {
  auto folderCase = makeTempFolder("memory_folder");
  std::filesystem::create_directories(folderCase / "MEMORY.md");
  MemoryManager withFolder(folderCase, folderCase / ".velta" / "outputs", MemoryConfiguration{});
  withFolder.ensureMemoryFile();
  EXPECT_TRUE(std::filesystem::is_directory(folderCase / "MEMORY.md"));
  // A folder under that name reads as no memory file at all.
  EXPECT_FALSE(withFolder.readMemoryFile());

  auto linkCase = makeTempFolder("memory_link");
  // The parent folder exists and only the file is missing, so a write through the link would
  // succeed and be seen. A check that follows the link would find nothing there and go on to
  // create the target.
  auto target = makeTempFolder("memory_link_target") / "elsewhere.md";
  std::filesystem::create_symlink(target, linkCase / "MEMORY.md");
  MemoryManager withLink(linkCase, linkCase / ".velta" / "outputs", MemoryConfiguration{});
  withLink.ensureMemoryFile();
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(MemoryFile, Reading) {
  struct Row {
    const char* name;
    std::string contents;
    std::optional<std::string> expected;
  };
  // One character over the limit, yet 32,002 code points and 48,003 bytes. Counting either of
  // those would cut the text far too early.
  std::string accents;
  for (int i = 0; i < 16'001; ++i) accents += "e\u0301";  // two code points, one character
  // The limit is 16,000 characters, and the marker is added after them, not counted within them.
  // Text that is not valid UTF-8 gives nullopt, the same as a missing file, rather than a repaired
  // text.
  for (const Row& row : {
           Row{"exactly_the_limit", std::string(16'000, 'm'), std::string(16'000, 'm')},
           Row{"one_over", std::string(16'001, 'm'), std::string(16'000, 'm') + "\n… [MEMORY.md truncated]"},
           Row{"characters_not_code_points", accents, graphemePrefix(accents, 16'000) + "\n… [MEMORY.md truncated]"},
           Row{"not_utf8", "abc\xff\xfe", std::nullopt},
       }) {
    auto workspace = makeTempFolder(row.name);
    writeFile(workspace / "MEMORY.md", row.contents);
    MemoryManager memory(workspace, workspace / ".velta" / "outputs", MemoryConfiguration{});
    EXPECT_EQ(memory.readMemoryFile(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace offload_test
}  // namespace velta
