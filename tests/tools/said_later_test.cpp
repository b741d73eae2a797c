// What checks after commands say where no command's output carries it: to whoever shows the
// program's words, else kept unread for the next start; and what could not be undone, kept on
// disk per workspace and said before every command there until a check has nothing left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/execution_service.h"
#include "exec/said_later.h"
#include "platform/folders.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta {
namespace said_later_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velta::testing::makeTempFolder;

std::string real(const std::filesystem::path& folder) { return std::filesystem::canonical(folder).native(); }

TEST(SaidLater, ALineNobodyShowedIsReadOnceAtTheNextChance) {
  const std::string workspace = real(makeTempFolder("said-ws"));
  const std::string other = real(makeTempFolder("said-other"));
  std::vector<std::string> shown;
  const int listening = saidLater::listen([&](const std::string& place, const std::string& line) {
    if (place != other) return false;
    shown.push_back(line);
    return true;
  });
  saidLater::say(workspace, "one");
  saidLater::say(other, "shown");
  saidLater::say(workspace, "two");
  saidLater::stopListening(listening);
  EXPECT_THAT(shown, ElementsAre("shown"));
  // On disk: another start of the program reads them; once.
  EXPECT_THAT(saidLater::beforeNextCommand(workspace, {"two"}), ElementsAre("one"));
  EXPECT_TRUE(saidLater::takeUnread(workspace).empty());
  EXPECT_TRUE(saidLater::takeUnread(other).empty());
}

TEST(SaidLater, WhatCouldNotBeUndoneStaysUntilDropped) {
  const std::string workspace = real(makeTempFolder("said-stuck"));
  saidLater::keepUnrestored(workspace, {"a", "b"});
  saidLater::keepUnrestored(workspace, {"b"});
  EXPECT_THAT(saidLater::unrestored(workspace), ElementsAre("a", "b"));
  // Said before each command, not taken by saying.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_THAT(saidLater::beforeNextCommand(workspace),
                ElementsAre(std::string(saidLater::kStillNotUndone) + "a", std::string(saidLater::kStillNotUndone) + "b"));
  }
  saidLater::dropUnrestored(workspace);
  EXPECT_TRUE(saidLater::unrestored(workspace).empty());
}

TEST(SaidLater, ADamagedRecordIsReplacedAndLosesNothingNew) {
  const std::string workspace = real(makeTempFolder("said-damaged"));
  std::filesystem::create_directories(applicationDataDirectory());
  velta::testing::writeFile(applicationDataDirectory() / "checks.json", "{not json");
  saidLater::keepUnrestored(workspace, {"kept"});
  EXPECT_THAT(saidLater::unrestored(workspace), ElementsAre("kept"));
  saidLater::dropUnrestored(workspace);
}

// The execution service says a stored line before the next command there (the model and the
// screen hear it), refuses a launch with no limit while it stands, and drops it once a check there
// has nothing left it could not undo.
TEST(SaidLater, TheNextCommandThereHearsItFirst) {
  if (auto gap = containmentGap(ExecutionLimit::workspace)) SKIP_WHERE_LACKING(*gap);
  const std::filesystem::path folder = makeTempFolder("said-service");
  const std::string line = "The command changed x and it could not be undone (Permission denied).";
  saidLater::keepUnrestored(real(folder), {line});
  ExecutionService service;
  EXPECT_THROW(service.runProcess("/bin/sh", {"-c", "true"}, folder, 20, nullptr, {}, {ExecutionLimit::none, folder}),
               ExecutionLaunchError);
  std::vector<std::string> notes;
  ExecutionResult result = service.runProcess(
      "/bin/sh", {"-c", "echo hi"}, folder, 20,
      [&](const ToolOutputChunk& chunk) {
        if (chunk.kind == ToolOutputChunk::Kind::note) notes.push_back(chunk.text);
      },
      {}, {ExecutionLimit::workspace, folder});
  const std::string said = std::string(saidLater::kStillNotUndone) + line;
  EXPECT_THAT(result.notes, ElementsAre(said));
  EXPECT_THAT(notes, ElementsAre(said));
  EXPECT_THAT(result.combinedOutput, HasSubstr(said));
  service.awaitLastProcesses();
  EXPECT_TRUE(saidLater::unrestored(real(folder)).empty());
}

}  // namespace
}  // namespace said_later_test
}  // namespace velta
