// A run's records outlive what its commands do to the workspace: once the run holds its .velta,
// the transcript, the audit log, the plan and the state are written whatever happened to the
// folders above it (their modes taken away, a rename); records deleted outright are made anew.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "runtime/internal_files.h"
#include "runtime/transcript.h"
#include "safety/policy/audit_log.h"
#include "support/test_support.h"
#include "workspace/workspace_manager.h"
#include "workspace/workspace_run_lock.h"

namespace velta {
namespace records_hold_test {
namespace {

namespace fs = std::filesystem;
using testing::makeTempFolder;
using testing::readFile;
using testing::writeFile;

// Runs `body` in a child process without root's power over modes (as the user's own program
// runs) and returns what it reports; empty when it reports nothing.
std::string inChildWithoutPrivileges(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string report;
    if (::geteuid() == 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct none[2]{};
      if (::syscall(SYS_capset, &header, none) != 0) report = "cannot drop capabilities";
    }
    if (report.empty()) report = body();
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (the child did not end well)";
  return report;
}

AIModel testModel() {
  AIModel model;
  model.id = "gpt-test";
  model.provider = ProviderID::openai;
  return model;
}

// What a run writes after its command: each record that could not be written is named.
std::string writeRecords(const fs::path& workspace) {
  std::string failed;
  if (!Transcript::begin(workspace, "tidy up", testModel()).isSaved()) failed += "transcript ";
  AuditLog log(AuditLog::fileIn(workspace));
  AuditEntry entry;
  entry.actionKind = "bash";
  entry.payload = "chmod 000 .";
  entry.ruling = PolicyDecisionRecord::Ruling::approvedByUser;
  log.append(entry);
  if (log.failedAppends() != 0) failed += "audit-log ";
  if (!WorkspaceManager::persist({}, workspace / ".velta" / "state.json")) failed += "state ";
  try {
    writeInternalFile(workspace, ".velta/plan.json", "{}");
  } catch (const std::exception&) {
    failed += "plan ";
  }
  return failed;
}

void setMode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

struct WorkspaceChange {
  const char* name;
  std::function<void(const fs::path&)> make;     // what the command did, in the run's process
  std::function<void(const fs::path&)> restore;  // the user's repair afterwards
};

void PrintTo(const WorkspaceChange& row, std::ostream* os) { *os << row.name; }

class RecordsOfARun : public ::testing::TestWithParam<WorkspaceChange> {};

TEST_P(RecordsOfARun, AreKeptWhateverTheCommandDidToTheWorkspace) {
  const WorkspaceChange& row = GetParam();
  const fs::path workspace = makeTempFolder("held") / "work";
  fs::create_directories(workspace);
  writeFile(workspace / "notes.txt", "notes\n");
  const std::string failed = inChildWithoutPrivileges([&] {
    WorkspaceRunLock lock = WorkspaceRunLock::take(workspace);
    row.make(workspace);
    return writeRecords(workspace);
  });
  row.restore(workspace);
  EXPECT_EQ(failed, "") << "records not written after " << row.name;
  auto transcript = Transcript::read(Transcript::fileFor(workspace));
  ASSERT_TRUE(transcript) << row.name;
  EXPECT_EQ(transcript->task, "tidy up");
  auto entries = AuditLog(AuditLog::fileIn(workspace)).entries();
  ASSERT_EQ(entries.size(), 1u) << row.name;
  EXPECT_EQ(entries[0].payload, "chmod 000 .");
  EXPECT_TRUE(fs::is_regular_file(workspace / ".velta" / "state.json")) << row.name;
  EXPECT_EQ(readFile(workspace / ".velta" / "plan.json"), "{}");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RecordsOfARun,
    ::testing::Values(
        WorkspaceChange{"modes_of_the_workspace_taken", [](const fs::path& w) { setMode(w, 0); },
                        [](const fs::path& w) { setMode(w, 0755); }},
        WorkspaceChange{"workspace_not_searchable", [](const fs::path& w) { setMode(w, 0655); },
                        [](const fs::path& w) { setMode(w, 0755); }},
        WorkspaceChange{"modes_of_the_folder_above_taken", [](const fs::path& w) { setMode(w.parent_path(), 0); },
                        [](const fs::path& w) { setMode(w.parent_path(), 0755); }},
        WorkspaceChange{"workspace_renamed", [](const fs::path& w) { fs::rename(w, w.string() + "-moved"); },
                        [](const fs::path& w) { fs::rename(w.string() + "-moved", w); }},
        WorkspaceChange{"records_deleted", [](const fs::path& w) { fs::remove_all(w / ".velta"); },
                        [](const fs::path&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A workspace an earlier run's command left closed refuses the next run, which names the folder
// that keeps this user out and how to open it again.
TEST(RecordsOfARun, ANextRunSaysWhichFolderToOpenAgain) {
  for (bool above : {false, true}) {
    const fs::path workspace = makeTempFolder("closed") / "work";
    WorkspaceManager::prepare(workspace);
    const fs::path closed = above ? workspace.parent_path() : workspace;
    setMode(closed, 0);
    const std::string said = inChildWithoutPrivileges([&] {
      try {
        WorkspaceRunLock::take(workspace);
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
      return std::string("the run was not refused");
    });
    setMode(closed, 0755);
    EXPECT_NE(said.find(closed.string() + " does not let this user in; give it its permissions back, e.g. chmod u+rwx " +
                        closed.string() + ")"),
              std::string::npos)
        << said;
  }
}

// Once the run has ended, nothing is held: a later write goes by the path again.
TEST(RecordsOfARun, AreHeldOnlyForTheRun) {
  const fs::path workspace = makeTempFolder("released") / "work";
  fs::create_directories(workspace);
  { WorkspaceRunLock lock = WorkspaceRunLock::take(workspace); }
  fs::rename(workspace, workspace.string() + "-moved");
  writeInternalFile(workspace, ".velta/plan.json", "{}");
  EXPECT_TRUE(fs::exists(workspace / ".velta" / "plan.json"));
  EXPECT_FALSE(fs::exists(workspace.string() + "-moved/.velta/plan.json"));
}

// Records deleted under a run (a clean that removes ignored files, a command run outside) are made
// again whole: git still leaves them alone, and the workspace is still the run's, so a second
// run is refused rather than writing over the first's transcript, whether its records folder was
// made again yet or not.
TEST(RecordsOfARun, RecordsDeletedUnderTheRunAreMadeWhole) {
  for (const bool writtenFirst : {true, false}) {
    SCOPED_TRACE(writtenFirst ? "records written again before the second run" : "second run first");
    const fs::path workspace = makeTempFolder("remade") / "work";
    fs::create_directories(workspace);
    writeFile(workspace / "notes.txt", "notes\n");
    WorkspaceRunLock lock = WorkspaceRunLock::take(workspace);
    fs::remove_all(workspace / ".velta");
    if (writtenFirst) {
      EXPECT_EQ(writeRecords(workspace), "");
      EXPECT_EQ(readFile(workspace / ".velta" / ".gitignore"), "*\n");
      EXPECT_TRUE(fs::is_regular_file(workspace / ".velta" / "run.lock"));
    }
    EXPECT_THROW(WorkspaceRunLock::take(workspace), WorkspaceBusyError);
    EXPECT_EQ(writeRecords(workspace), "");
    EXPECT_EQ(readFile(workspace / ".velta" / ".gitignore"), "*\n");
    const std::string git = "git -C '" + workspace.string() + "' ";
    if (std::system((git + "init -q 2>/dev/null && " + git + "add -A").c_str()) != 0) continue;
    std::string staged;
    if (FILE* list = ::popen((git + "ls-files").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, list) != nullptr) staged += buffer;
      ::pclose(list);
    }
    EXPECT_EQ(staged, "notes.txt\n");
  }
}

}  // namespace
}  // namespace records_hold_test
}  // namespace velta
