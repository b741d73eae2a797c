/*
 * Checks the service that keeps JSON records under a root folder, working on real temporary
 * folders. Constructing the service prepares the root and its Workspaces folder; writeJSON and
 * readJSON then carry records to and from files below it. The tests cover folder permissions, a
 * root that cannot be created, the size cap on records, and text that is not valid JSON.
 */
#include "model/persistence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "model/agent_step.h"
#include "platform/file_access.h"
#include "platform/file_error.h"
#include "support/test_support.h"

namespace velta {
namespace persistence_test {
namespace {

using velta::testing::makeTempFolder;

TEST(Persistence, CreatesRootAndWorkspacesAndIsHarmlessTwice) {
  auto root = makeTempFolder("persist") / "nested" / "VeltaAgent";
  PersistenceService first(root);
  EXPECT_TRUE(std::filesystem::is_directory(root / "Workspaces"));
  struct stat info {};
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permission bits to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  velta::testing::writeFile(root / "Workspaces" / "keep.txt", "x");
  // A second service on the same root must leave what is already in Workspaces untouched.
  PersistenceService second(root);
  EXPECT_EQ(velta::testing::readFile(root / "Workspaces" / "keep.txt"), "x");
}

TEST(Persistence, AnExistingRootOpenToOthersIsRestrictedToTheUser) {
  auto root = makeTempFolder("persist-open") / "VeltaAgent";
  std::filesystem::create_directories(root);
  // The mode is set explicitly because the one create_directories gives depends on the umask.
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  PersistenceService service(root);
  EXPECT_EQ(std::filesystem::status(root).permissions(), std::filesystem::perms(0700));
}

TEST(Persistence, DefaultRootIsUnderDataHome) {
  PersistenceService service;
  EXPECT_EQ(service.rootDirectory(), velta::testing::sandboxRoot() / "data" / "VeltaAgent");
  EXPECT_EQ(PersistenceService::shared().rootDirectory(), service.rootDirectory());
}

TEST(Persistence, UnusableRootStillYieldsAValueAndWritesFailLater) {
  auto folder = makeTempFolder("blocked");
  // A regular file stands where a parent folder is needed, so the root cannot be created even by a
  // privileged user.
  velta::testing::writeFile(folder / "file", "not a folder");
  PersistenceService service(folder / "file" / "root");
  EXPECT_EQ(service.rootDirectory(), folder / "file" / "root");
  EXPECT_THROW(service.writeJSON(service.rootDirectory() / "x.json", Json::object()), FileError);
}

// What readJSON would refuse is never written (the policy rules go this way): the file there stays.
TEST(Persistence, NeverWritesWhatItWouldNotReadBack) {
  PersistenceService service(makeTempFolder("past-cap") / "root");
  const auto file = service.rootDirectory() / "policy-rules.json";
  service.writeJSON(file, Json{{"allow", Json::array({"ls"})}});
  const Json before = service.readJSON(file);
  try {
    // The string alone fills kRecordFileCap bytes, so the quotes and key around it push the
    // encoded record past the cap.
    service.writeJSON(file, Json{{"allow", Json::array({std::string(kRecordFileCap, 'x')})}});
    ADD_FAILURE() << "written";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("a record may hold"), std::string::npos) << error.what();
  }
  EXPECT_EQ(service.readJSON(file), before);
}

TEST(Persistence, WritesSortedPrettyJSONAndReadsDatesBack) {
  PersistenceService service(makeTempFolder("coding"));
  AgentStep step;
  step.text = "b\xFF";  // invalid UTF-8 is repaired, not thrown
  auto path = service.rootDirectory() / "step.json";
  service.writeJSON(path, step.toJSON());

  std::string text = velta::testing::readFile(path);
  EXPECT_NE(text.find("\n  \"id\""), std::string::npos);
  // Keys come out sorted: after the shared i, d comes before n.
  EXPECT_LT(text.find("\"id\""), text.find("\"index\""));
  EXPECT_LT(text.find("\"startedAt\""), text.find("\"status\""));
  // EF BF BD is U+FFFD, the replacement character, here in place of the lone FF byte.
  EXPECT_NE(text.find("b\xEF\xBF\xBD"), std::string::npos);

  AgentStep back = AgentStep::fromJSON(service.readJSON(path));
  // Dates are stored to the whole second, so the fraction is gone after reading.
  EXPECT_EQ(back.startedAt, std::chrono::floor<std::chrono::seconds>(step.startedAt));

  velta::testing::writeFile(path, "{not json");
  EXPECT_THROW(service.readJSON(path), DecodingError);
}

}  // namespace
}  // namespace persistence_test
}  // namespace velta
