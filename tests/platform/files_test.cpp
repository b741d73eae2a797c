/*
 * Exercises the platform file layer: atomic writes, bounded reads, the file lock, the
 * single-instance claim, folder walks that refuse links, folder lookup from the environment and
 * error-line capture. The file tests build a fresh temporary folder, act on it, and then judge by
 * what is on disk: contents, mode bits and the number of entries, since a forgotten temporary file
 * would show up as one entry too many. Failures are provoked with real obstacles such as a folder,
 * FIFO, link or full disk at the place a file is wanted. The environment tests change state shared
 * by the whole process, so the folder test puts its variables back before it ends.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/error_line.h"
#include "platform/file_error.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/process_signal.h"
#include "platform/single_instance.h"
#include "platform/taken_environment.h"
#include "support/test_support.h"

namespace velta {
namespace files_test {
namespace {

using velta::testing::makeTempFolder;
using velta::testing::readFile;
using velta::testing::writeFile;

// Follows links, because it uses stat. If stat fails, the expectation is recorded and the zeroed
// `info` makes the result 0.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100600 becomes 0600.
  return info.st_mode & 07777;
}

TEST(AtomicWrite, CreatesWithNewFileModeAndKeepsExistingMode) {
  auto folder = makeTempFolder("atomic");
  auto path = folder / "a.json";
  writeFileAtomically(path, "one", 0600);
  EXPECT_EQ(readFile(path), "one");
  EXPECT_EQ(modeOf(path), 0600u);

  // 0640 differs from the 0600 passed to both writes, so the final mode shows which one won: the
  // mode argument counts only when the file is new.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  writeFileAtomically(path, "two", 0600);
  EXPECT_EQ(readFile(path), "two");
  EXPECT_EQ(modeOf(path), 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(AtomicWrite, WithModeAlwaysEndsWithThatMode) {
  auto folder = makeTempFolder("atomic-mode");
  auto path = folder / "secret";
  writeFile(path, "old");
  // The old file is deliberately more open than the requested mode. Keeping its mode, as
  // writeFileAtomically does, would leave 0644 here.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  writeFileAtomicallyWithMode(path, "new", 0600);
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AtomicWrite, FailedWriteLeavesOldContentsAndNoTemporaryFile) {
  auto folder = makeTempFolder("atomic-fail");
  // A folder where the file should be: the final rename fails.
  std::filesystem::create_directories(folder / "target" / "inner");
  EXPECT_THROW(writeFileAtomically(folder / "target", "new"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "target" / "inner"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A missing parent folder fails before anything is written.
  EXPECT_THROW(writeFileAtomically(folder / "missing" / "x.json", "new"), FileError);
}

// Pieces of every size around the gathering buffer land in order; a producer that throws, or a
// disk that fills midway, leaves the old file whole and nothing beside it.
TEST(AtomicWrite, InPiecesWritesEveryPieceInOrderOrLeavesTheOldFile) {
  auto folder = makeTempFolder("atomic-pieces");
  auto path = folder / "t.md";
  writeFile(path, "old");
  // The sizes sit one below, exactly at and seven above 1 MiB, with an empty piece, tiny ones and
  // one of 5 MiB around them, 8392714 bytes together. The 3-byte piece before the largest leaves
  // something small pending when a big piece arrives.
  const std::vector<size_t> sizes = {0, 1, 4096, (size_t(1) << 20) - 1, size_t(1) << 20, (size_t(1) << 20) + 7, 3, 5u << 20};
  std::string expected;
  writeFileAtomicallyInPieces(path, [&](const PieceWriter& put) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      // Each size gets its own letter, so a lost or swapped piece changes the text. The string
      // dies at the end of this turn, so `put` must be done with its bytes when it returns.
      const std::string piece(sizes[i], char('a' + i));
      expected += piece;
      put(piece);
    }
  });
  EXPECT_EQ(readFile(path), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // Both failures below start from this text, and the one check after them covers both: either of
  // them damaging the file would show.
  writeFile(path, "old");
  EXPECT_THROW(writeFileAtomicallyInPieces(path,
                                           [](const PieceWriter& put) {
                                             // 3 MiB is well past the sizes tested around 1 MiB,
                                             // so the failure comes after a good deal of data was
                                             // handed over, not before the first write.
                                             put(std::string(3u << 20, 'x'));
                                             throw std::runtime_error("cut short");
                                           }),
               std::runtime_error);
  {
    // The block ends the guard's life before the folder is inspected below.
    FullDiskUnder full(folder);
    EXPECT_THROW(writeFileAtomicallyInPieces(path, [](const PieceWriter& put) { put(std::string(3u << 20, 'x')); }),
                 FileError);
  }
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(AtomicWrite, NewFilesInOneFlushNeverReplaceWhatIsThere) {
  auto folder = makeTempFolder("atomic-many");
  writeFile(folder / "taken.json", "theirs");
  std::filesystem::create_directories(folder / "folder.json");
  // Each row meets something different: a free name, a name held by a file, a missing parent, a
  // name held by a folder, empty contents, and a name the first row has just made. The last row
  // depends on the order, since it fails only because "a.json" was written earlier in the same
  // call.
  const std::vector<NewFile> files = {
      {folder / "a.json", "one"},
      {folder / "taken.json", "mine"},
      {folder / "missing" / "b.json", "lost"},
      {folder / "folder.json", "mine"},
      {folder / "c.json", ""},
      {folder / "a.json", "twice"},
  };
  std::vector<std::string> reasons;
  // The results line up with `files` by index. Row 4 is written although rows 1 to 3 failed, so
  // one failure must not end the flush.
  EXPECT_EQ(writeNewFilesAtomically(files, 0600, &reasons), (std::vector<bool>{true, false, false, false, true, false}));
  // Each file not written says why, naming itself.
  const char* why[] = {"", "File exists", "No such file or directory", "File exists", "", "File exists"};
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(reasons[i].empty(), std::string(why[i]).empty()) << i << ": " << reasons[i];
    // Searching for an empty string succeeds at position 0, so for the written rows this line
    // proves nothing and the check above it does the work.
    EXPECT_NE(reasons[i].find(why[i]), std::string::npos) << i << ": " << reasons[i];
    if (!reasons[i].empty()) {
      EXPECT_NE(reasons[i].find(files[i].path.parent_path().string()), std::string::npos) << reasons[i];
    }
  }
  {
    FullDiskUnder full(folder);
    // `reasons` still holds six entries from the first call, with index 0 empty because "a.json"
    // was written. Finding the text at index 0 requires the call to start the list afresh and not
    // append to it.
    EXPECT_EQ(writeNewFilesAtomically({{folder / "d.json", "x"}}, 0600, &reasons), std::vector<bool>{false});
    EXPECT_NE(reasons[0].find("No space left on device"), std::string::npos) << reasons[0];
    EXPECT_FALSE(std::filesystem::exists(folder / "d.json"));
  }
  EXPECT_EQ(readFile(folder / "a.json"), "one");
  EXPECT_EQ(modeOf(folder / "a.json"), 0600u);
  EXPECT_EQ(readFile(folder / "taken.json"), "theirs");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.json"));
  EXPECT_EQ(readFile(folder / "c.json"), "");
  // No temporary file is left behind.
  std::set<std::string> names;
  // Directory iteration has no fixed order, so the names are compared as a set.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"a.json", "taken.json", "folder.json", "c.json"}));
}

TEST(AtomicWrite, ReadWholeFileReportsMissingFileAndFolder) {
  auto folder = makeTempFolder("read");
  // The explicit length 3 keeps the zero byte and the "b"; built from the bare literal, the string
  // would end after "a".
  writeFile(folder / "f", std::string("a\0b", 3));
  EXPECT_EQ(readWholeFile(folder / "f"), std::string("a\0b", 3));
  EXPECT_THROW(readWholeFile(folder / "nope"), FileError);
  // Opening a folder for reading can succeed on Linux, so a successful open is not enough to
  // accept the path.
  EXPECT_THROW(readWholeFile(folder), FileError);
}

// Fills a folder with "file" (ten digits), "fifo", "link" (to the file), "device" (a link to
// /dev/zero) and "folder".
void fillWithKinds(const std::filesystem::path& folder) {
  writeFile(folder / "file", "0123456789");
  // A fatal assertion only returns from this helper, not from the test calling it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "file", folder / "link");
  std::filesystem::create_symlink("/dev/zero", folder / "device");
  std::filesystem::create_directory(folder / "folder");
}

struct RecordReadCase {
  // Both the entry looked up in the folder and the start of the generated test name.
  const char* name;
  FinalLink finalLink;
  // Inclusive: the ten-byte file is read with a cap of 10 and gives EFBIG with a cap of 9.
  size_t cap;
  int expectedError;  // 0: read
};

// GoogleTest finds this overload through the type's namespace and prints the name in place of the
// struct's raw bytes.
void PrintTo(const RecordReadCase& row, std::ostream* os) { *os << row.name; }

class RecordRead : public ::testing::TestWithParam<RecordReadCase> {};

// What the program reads of its own files: a regular file up to the cap; a FIFO, a device, a
// folder or (when refused) a link fails at once with its own reason, never blocking or reading
// without end.
TEST_P(RecordRead, ReadsOnlyRegularFilesUpToTheCap) {
  const auto& row = GetParam();
  auto folder = makeTempFolder("record-read");
  ASSERT_NO_FATAL_FAILURE(fillWithKinds(folder));

  auto path = folder / row.name;
  if (row.expectedError == 0) {
    EXPECT_EQ(readWholeFile(path, row.cap, row.finalLink), "0123456789");
    return;
  }
  // A try block instead of EXPECT_THROW, because the error number and the path in the message are
  // checked too.
  try {
    readWholeFile(path, row.cap, row.finalLink);
    ADD_FAILURE() << "read " << path;
  } catch (const FileError& error) {
    EXPECT_EQ(error.errorNumber(), row.expectedError) << error.what();
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
}

// "device" and "link" appear with both link settings because the answer changes: followed,
// "device" is judged as the character device behind it and gives EINVAL; refused, it is stopped as
// a link with ELOOP before its target matters.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordRead,
    ::testing::Values(RecordReadCase{"file", FinalLink::refuse, 10, 0},
                      RecordReadCase{"file", FinalLink::refuse, 9, EFBIG},
                      RecordReadCase{"fifo", FinalLink::follow, kRecordFileCap, EINVAL},
                      RecordReadCase{"device", FinalLink::follow, kRecordFileCap, EINVAL},
                      RecordReadCase{"device", FinalLink::refuse, kRecordFileCap, ELOOP},
                      RecordReadCase{"link", FinalLink::follow, kRecordFileCap, 0},
                      RecordReadCase{"link", FinalLink::refuse, kRecordFileCap, ELOOP},
                      RecordReadCase{"folder", FinalLink::follow, kRecordFileCap, EISDIR},
                      RecordReadCase{"missing", FinalLink::refuse, kRecordFileCap, ENOENT}),
    [](const auto& info) {
      // Test names must be unique and made of letters, digits and underscores. "file" is
      // refused-link in two rows, so the cap tells them apart: "file_refused" and
      // "file_refused_over_cap". The comparison with 10 relies on the ten digits fillWithKinds
      // writes.
      return std::string(info.param.name) + (info.param.finalLink == FinalLink::refuse ? "_refused" : "_followed") +
             (info.param.cap < 10 ? "_over_cap" : "");
    });

// A head read stops at its size and never takes a FIFO, a device or a folder for a file.
TEST(AtomicWrite, HeadReadTakesOnlyTheFirstBytesOfARegularFile) {
  auto folder = makeTempFolder("head-read");
  ASSERT_NO_FATAL_FAILURE(fillWithKinds(folder));
  struct Case {
    const char* name;
    size_t maxBytes;
    FileRead read;
    std::string contents;
  };
  // A limit of 0 is a successful read of nothing, and a limit of 11 on ten bytes returns all ten.
  // The "link" row shows that this read follows links.
  for (const Case& row : std::vector<Case>{{"file", 4, FileRead::ok, "0123"},
                                           {"file", 0, FileRead::ok, ""},
                                           {"file", 10, FileRead::ok, "0123456789"},
                                           {"link", 11, FileRead::ok, "0123456789"},
                                           {"fifo", 4, FileRead::notRegularFile, "x"},
                                           {"device", 4, FileRead::notRegularFile, "x"},
                                           {"folder", 4, FileRead::directory, "x"},
                                           {"missing", 4, FileRead::missing, "x"}}) {
    // The preset tells three outcomes apart: a success replaces it, even with an empty string,
    // while a failed read must leave it as it was.
    std::string contents = "x";
    EXPECT_EQ(readRegularFileHead(folder / row.name, contents, row.maxBytes), row.read) << row.name;
    EXPECT_EQ(contents, row.contents) << row.name << " " << row.maxBytes;
  }
}

TEST(FileLockTest, IsTakenOnlyOnARegularFile) {
  auto folder = makeTempFolder("lock");
  { FileLock lock = FileLock::exclusive(folder / "made.lock"); }
  // The lock has been released by now, so this also shows that the lock file stays on disk
  // afterwards.
  EXPECT_EQ(modeOf(folder / "made.lock"), 0600u);
  ASSERT_EQ(::mkfifo((folder / "fifo.lock").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "made.lock", folder / "link.lock");
  // Nobody holds the other end of the FIFO, so a plain blocking open for reading or writing would
  // wait here for good instead of failing.
  EXPECT_THROW(FileLock::exclusive(folder / "fifo.lock"), FileError);
  // The link leads to a perfectly good lock file, so the refusal is about the link itself.
  EXPECT_THROW(FileLock::exclusive(folder / "link.lock"), FileError);
}

// The app's claim on a data folder: a lock file that is no regular file is an error, a second
// claim finds the folder taken, and with no owner there is nobody to hand over to.
TEST(SingleInstanceTest, ClaimsAndTheirFailures) {
  auto folder = makeTempFolder("single-instance");
  // Makes "app.lock" a folder, so the claim finds the lock's name held by something that cannot be
  // its file.
  std::filesystem::create_directories(folder / "blocked" / "app.lock");
  EXPECT_THROW(SingleInstance::claim(folder / "blocked"), FileError);

  const std::filesystem::path data = folder / "data";
  std::filesystem::create_directories(data);
  // Must come before the first claim; afterwards there would be an owner listening.
  EXPECT_EQ(SingleInstance::handOver(data, 1), SingleInstance::HandOver::noListener) << "no owner";
  SingleInstance first = SingleInstance::claim(data);
  ASSERT_EQ(first.state(), SingleInstance::Claim::owner);
  EXPECT_GE(first.listenFd(), 0);
  // Nobody has connected, so this has to return at once instead of waiting for a request.
  EXPECT_FALSE(first.acceptRequest()) << "nobody asked";
  // `first` is still alive and in the same process. A lock that a process may take again on its
  // own file, such as a classic fcntl record lock, would not by itself give `taken`.
  EXPECT_EQ(SingleInstance::claim(data).state(), SingleInstance::Claim::taken);
}

// Another user who takes the hand-over socket's name first: the owner says it cannot listen, and
// a later start believes nothing the squatter answers. Needs a process that can switch user.
TEST(SingleInstanceTest, ASocketHeldByAnotherUserIsNotBelieved) {
  if (::getuid() != 0) GTEST_SKIP() << "switching user needs root";
  const std::filesystem::path data = makeTempFolder("squatted");
  const std::string name = SingleInstance::socketName(data);
  // Carries one byte from the child once it listens, so the parent does not claim the folder
  // before the name is held.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  // The group is changed before the user, because after setuid the process has no right left to
  // change its group. The child leaves by _exit or by being killed, so it never runs on into the
  // rest of the test program.
  if (squatter == 0) {
    // Another user, listening on the name and answering every request as the app would.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying starts at index 1. The zero byte left at index 0 puts the name in Linux's abstract
    // namespace, where no file stands for it and no folder permission guards it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Abstract names are compared over their exact length, without a terminator. With sun_path at
    // offset 2, a five-character name gives 2 + 1 + 5 = 8; passing the whole struct's size would
    // bind a different, zero-padded name.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
        ::listen(fd, 8) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    while (true) {
      const int peer = ::accept(fd, nullptr, nullptr);
      if (peer < 0) continue;
      (void)!::write(peer, "raised\n", 7);
      ::close(peer);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  // Gives 1 when the child listens and 0 when it exits early. The end of file arrives only because
  // the parent has already closed its own copy of the write end.
  const bool listening = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (listening) {
    SingleInstance owner = SingleInstance::claim(data);
    // The claim still succeeds: owning the folder does not depend on getting the socket, and only
    // listening is lost.
    ASSERT_EQ(owner.state(), SingleInstance::Claim::owner);
    EXPECT_EQ(owner.listenFd(), -1);
    EXPECT_NE(owner.listenProblem().find(name), std::string::npos) << owner.listenProblem();
    // The squatter does answer "raised", so a hand-over judged by the reply alone would be taken
    // for a success.
    EXPECT_EQ(SingleInstance::handOver(data, 1), SingleInstance::HandOver::foreign);
  }
  // The child's accept loop has no end, so it is killed and then reaped. The assertion on
  // `listening` waits until after this, so its failure leaves no process behind.
  signalProcess(squatter, SIGKILL);
  waitForProcess(squatter, nullptr, 0);
  ASSERT_TRUE(listening) << "the squatter could not listen";
}

// A listener of this user that never answers holds a later start only for the bounded wait.
TEST(SingleInstanceTest, ASilentListenerIsNoHandOver) {
  const std::filesystem::path data = makeTempFolder("silent");
  SingleInstance owner = SingleInstance::claim(data);
  ASSERT_GE(owner.listenFd(), 0);
  // The kernel completes the connection from the listen queue without an accept, so the request
  // goes out and only the answer is missing. That is why the result is `noAnswer` and not
  // `noListener`.
  EXPECT_EQ(SingleInstance::handOver(data, 1), SingleInstance::HandOver::noAnswer) << "nobody accepts the request";
}

TEST(CreateDirectories, CreatesParentsAndRefusesAFileInTheWay) {
  auto folder = makeTempFolder("mkdir");
  createDirectories(folder / "a" / "b", 0700);
  EXPECT_EQ(modeOf(folder / "a" / "b"), 0700u);
  createDirectories(folder / "a" / "b", 0700);  // existing: fine
  writeFile(folder / "file", "x");
  // The file stands where a parent folder is needed, so nothing can be made below it.
  EXPECT_THROW(createDirectories(folder / "file" / "sub"), FileError);
}

// What opening a folder without following links meets on its way, with and without making
// missing folders.
TEST(FolderWithoutLinks, OpensOnlyAlongRealFoldersAndSaysWhatStoodInTheWay) {
  namespace fs = std::filesystem;
  auto root = makeTempFolder("walk");
  fs::create_directories(root / "real" / "deep");
  fs::path elsewhere = makeTempFolder("elsewhere");
  fs::create_symlink(elsewhere, root / "link");
  fs::create_symlink(root / "real", root / "real-link");
  writeFile(root / "file", "x");
  struct Case {
    const char* path;
    bool create;
    int error;           // 0 when the folder opens
    // Relative to the root, and the first name that stopped the walk, not the path asked for:
    // "link/made" blames "link".
    const char* blamed;  // the name the error is about
  };
  // "link/made" asks for creation through a link. Had the walk followed it, "made" would appear in
  // `elsewhere`, which the check after the loop would catch.
  const Case cases[] = {
      {"real/deep", false, 0, nullptr},
      {"real/new/newer", true, 0, nullptr},
      {"real/absent", false, ENOENT, "real/absent"},
      {"link", false, ELOOP, "link"},
      {"link/made", true, ELOOP, "link"},
      {"real-link/deep", false, ELOOP, "real-link"},
      {"file/sub", true, ENOTDIR, "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.error == 0) {
      UniqueFd fd = openFolderWithoutLinks(root / c.path, c.create);
      struct stat opened {}, expected {};
      ASSERT_EQ(::fstat(fd.get(), &opened), 0);
      ASSERT_EQ(::stat((root / c.path).c_str(), &expected), 0);
      // Compares the folder actually held by the descriptor with the one the path names, so
      // opening some other folder on the way would show.
      EXPECT_EQ(opened.st_ino, expected.st_ino);
      continue;
    }
    try {
      openFolderWithoutLinks(root / c.path, c.create);
      ADD_FAILURE() << "opened";
    } catch (const FileError& error) {
      EXPECT_EQ(error.errorNumber(), c.error);
      EXPECT_EQ(error.path(), root / c.blamed);
      // The usual system text for ELOOP speaks of too many levels of links, which would mislead
      // here, so the message must name the real cause.
      if (c.error == ELOOP) {
        EXPECT_NE(std::string(error.what()).find("is a symbolic link"), std::string::npos);
      }
    }
  }
  // Nothing was made where a link led.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Within a held folder, a link at the file's name is replaced, never written through, and the
// folder written is the one held even after its name has moved.
TEST(AtomicWrite, InAHeldFolderReplacesALinkAndFollowsTheFolderNotItsName) {
  namespace fs = std::filesystem;
  auto root = makeTempFolder("held");
  fs::create_directories(root / "d");
  fs::path elsewhere = makeTempFolder("elsewhere");
  writeFile(elsewhere / "target", "theirs");
  fs::create_symlink(elsewhere / "target", root / "d" / "f");
  // The descriptor refers to the folder itself, so it stays valid through the rename and the
  // replaced name further down.
  UniqueFd folder = openFolderWithoutLinks(root / "d", false);
  writeFileAtomicallyAt(folder.get(), "f", "mine", root / "d" / "f");
  EXPECT_FALSE(fs::is_symlink(root / "d" / "f"));
  EXPECT_EQ(readFile(root / "d" / "f"), "mine");
  EXPECT_EQ(readFile(elsewhere / "target"), "theirs");

  fs::rename(root / "d", root / "moved");
  // The old name now leads to `elsewhere`, so a write that went by name would create "g" there.
  fs::create_symlink(elsewhere, root / "d");
  // The path argument now points into `elsewhere` while the file must land in "moved": the
  // descriptor decides where the write goes, not this path.
  writeFileAtomicallyAt(folder.get(), "g", "held", root / "d" / "g");
  EXPECT_EQ(readFile(root / "moved" / "g"), "held");
  EXPECT_FALSE(fs::exists(elsewhere / "g"));
  // Only the two files: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "moved"), {}), 2);
}

TEST(Folders, FollowEnvironmentOnlyWhenAbsolute) {
  auto root = velta::testing::sandboxRoot();
  EXPECT_EQ(homeDirectory(), root / "home");
  EXPECT_EQ(dataHomeDirectory(), root / "data");
  EXPECT_EQ(applicationDataDirectory(), root / "data" / "VeltaAgent");
  EXPECT_EQ(temporaryDirectory(), root / "tmp");

  // A relative value is ignored as if unset, and the lookup falls back to ".local/share" under the
  // home folder.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(dataHomeDirectory(), root / "home" / ".local" / "share");
  // The environment belongs to the whole process, so the sandbox value is put back for the tests
  // that run later.
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  // An empty value counts as unset; used as it stands, it would make temporary paths relative to
  // the working folder.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(temporaryDirectory(), "/tmp");
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
}

TEST(TakenEnvironment, KeepsTheValueAndLeavesNothingInTheEnvironment) {
  setenv("VELTA_TEST_TAKEN", "secret", 1);
  // Fetched before the variable is taken, because afterwards getenv no longer leads to these
  // bytes.
  const char* block = std::getenv("VELTA_TEST_TAKEN");
  takeEnvironmentVariables({"VELTA_TEST_TAKEN", "VELTA_TEST_ABSENT"});
  EXPECT_EQ(takenEnvironmentVariable("VELTA_TEST_TAKEN"), "secret");
  // An absent name is accepted when taken and later gives no value, which is distinct from an
  // empty one.
  EXPECT_EQ(takenEnvironmentVariable("VELTA_TEST_ABSENT"), std::nullopt);
  EXPECT_EQ(std::getenv("VELTA_TEST_TAKEN"), nullptr);
  // Six is the length of "secret". The explicit length matters, since reading it as a C string
  // would stop at the first zero and miss characters left behind it.
  EXPECT_EQ(std::string(block, 6), std::string(6, '\0'));  // blanked where it stood
}

TEST(ErrorLine, CaptureReceivesWholeLines) {
  std::vector<std::string> lines;
  {
    // `lines` is declared outside the block because the callback writes to it and it is read after
    // the capture has ended.
    ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
    writeErrorLine("AuditLog append failed: disk full");
  }
  // Comparing the whole vector also shows that the text arrived as one line, once, and without a
  // line break at its end.
  EXPECT_EQ(lines, std::vector<std::string>{"AuditLog append failed: disk full"});
}

}  // namespace
}  // namespace files_test
}  // namespace velta
