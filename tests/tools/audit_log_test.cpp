// The workspace's audit log: appended lines, the excerpt cut, reading back, failures.
#include "safety/policy/audit_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/text.h"
#include "support/error_lines.h"
#include "support/test_support.h"

namespace velta {
namespace audit_log_test {
namespace {

using ::testing::StartsWith;
using velta::testing::errorLinesOf;
using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

AuditEntry entry(std::string payload) {
  AuditEntry e;
  e.timestamp = std::chrono::floor<std::chrono::seconds>(now());
  e.actionKind = "bash";
  e.payload = std::move(payload);
  e.cwd = "/work/space";
  e.ruling = PolicyDecisionRecord::Ruling::autoAllowed;
  return e;
}

TEST(AuditLog, AppendsCompactLinesAndReadsThemBack) {
  auto workspace = makeTempFolder("audit");
  AuditLog log(AuditLog::fileIn(workspace));
  EXPECT_TRUE(log.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(workspace / ".velta"));

  AuditEntry plain = entry("ls -la");
  AuditEntry full = entry("make");
  full.taskID = Uuid();
  full.exitCode = 2;
  full.ruling = PolicyDecisionRecord::Ruling::editedAndApproved;
  full.outputExcerpt = repeated("e\xCC\x81", 2001);  // 2,001 characters of two code points each
  AuditEntry exact = entry("cat notes");
  exact.outputExcerpt = repeated("x", 2000);

  log.append(plain);
  std::string firstLine = readFile(log.fileURL());
  EXPECT_EQ(firstLine, encodeJSONCompact(plain.toJSON()) + "\n");
  EXPECT_EQ(firstLine.find("exitCode"), std::string::npos);
  EXPECT_EQ(firstLine.find("outputExcerpt"), std::string::npos);
  EXPECT_EQ(firstLine.find("taskID"), std::string::npos);

  log.append(full);
  log.append(exact);
  std::vector<AuditEntry> back = log.entries();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], plain);
  AuditEntry cut = full;
  cut.outputExcerpt = repeated("e\xCC\x81", 2000) + "\u2026 [truncated]";
  EXPECT_EQ(back[1], cut);
  EXPECT_EQ(back[2], exact);
  EXPECT_THAT(readFile(log.fileURL()), ::testing::HasSubstr("\"ruling\":\"editedAndApproved\""));
}

TEST(AuditLog, SkipsLinesThatDoNotRead) {
  auto workspace = makeTempFolder("audit-damaged");
  AuditLog log(AuditLog::fileIn(workspace));
  AuditEntry first = entry("first");
  AuditEntry second = entry("second");
  Json unknownRuling = entry("odd").toJSON();
  unknownRuling["ruling"] = "maybe";
  Json noPayload = entry("gone").toJSON();
  noPayload.erase("payload");
  std::filesystem::create_directories(workspace / ".velta");
  writeFile(log.fileURL(), encodeJSONCompact(first.toJSON()) + "\n\nplain words, no JSON\n{\"id\":\"torn\n" +
                               encodeJSONCompact(unknownRuling) + "\n" + encodeJSONCompact(noPayload) + "\n" +
                               encodeJSONCompact(second.toJSON()));
  EXPECT_EQ(log.entries(), (std::vector<AuditEntry>{first, second}));
}

// A crash or a full disk can leave the last line cut off: the next entry starts a line of its own,
// so only the torn line is lost.
TEST(AuditLog, AnEntryAfterATornLineStaysReadable) {
  auto workspace = makeTempFolder("audit-torn");
  AuditLog log(AuditLog::fileIn(workspace));
  AuditEntry before = entry("before");
  AuditEntry after = entry("after");
  std::filesystem::create_directories(workspace / ".velta");
  std::string whole = encodeJSONCompact(before.toJSON()) + "\n";
  std::string torn = encodeJSONCompact(entry("torn").toJSON()).substr(0, 40);
  writeFile(log.fileURL(), whole + torn);
  log.append(after);
  EXPECT_EQ(readFile(log.fileURL()), whole + torn + "\n" + encodeJSONCompact(after.toJSON()) + "\n");
  EXPECT_EQ(log.entries(), (std::vector<AuditEntry>{before, after}));
}

TEST(AuditLog, FailedAppendPrintsOneLineAndChangesNothingOutside) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& workspace, const std::filesystem::path& outside)> plant;
  } cases[] = {
      {"log file is a folder",
       [](const auto& ws, const auto&) { std::filesystem::create_directories(ws / ".velta" / "audit.jsonl"); }},
      {"internal folder is a file", [](const auto& ws, const auto&) { writeFile(ws / ".velta", "x"); }},
      {"internal folder is a link out of the workspace",
       [](const auto& ws, const auto& outside) { std::filesystem::create_directory_symlink(outside, ws / ".velta"); }},
      {"log file is a link out of the workspace",
       [](const auto& ws, const auto& outside) {
         std::filesystem::create_directories(ws / ".velta");
         std::filesystem::create_symlink(outside / "audit.jsonl", ws / ".velta" / "audit.jsonl");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto workspace = makeTempFolder("audit-fail");
    auto outside = makeTempFolder("outside");
    writeFile(outside / "audit.jsonl", "precious\n");
    c.plant(workspace, outside);
    AuditLog log(AuditLog::fileIn(workspace));
    auto lines = errorLinesOf([&] { log.append(entry("rm -rf build")); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("AuditLog append failed: "));
    EXPECT_EQ(readFile(outside / "audit.jsonl"), "precious\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
  }
}

TEST(AuditLog, ParallelAppendsKeepWholeLines) {
  auto workspace = makeTempFolder("audit-parallel");
  AuditLog log(AuditLog::fileIn(workspace));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) log.append(entry(repeated(std::to_string(t), 500)));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(log.entries().size(), 100u);
}

}  // namespace
}  // namespace audit_log_test
}  // namespace velta
