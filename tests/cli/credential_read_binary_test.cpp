// The built velta-agent refuses, under --yes, a command that reads the user's private key, and
// audits it as denied.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/agent_process.h"
#include "model/json_coding.h"
#include "support/test_support.h"

namespace velta {
namespace credential_read_binary_test {
namespace {

using namespace velta::testing;
using namespace std::chrono_literals;

constexpr const char* kKey = "PRIVATE KEY never shown";

TEST(CredentialReadBinary, ReadingAPrivateKeyIsDeniedUnderYes) {
  auto folder = makeTempFolder("key-read");
  AgentSandbox sandbox({"VELTA_MOCK_BASH=cat ~/.ssh/id_rsa"});
  std::filesystem::create_directories(sandbox.home / ".ssh");
  writeFile(sandbox.home / ".ssh" / "id_rsa", kKey);
  AgentProcess run = startAgent(folder, {"--run-mock", "--workspace", "ws"}, sandbox.environment);
  ASSERT_TRUE(run.started()) << run.problem;
  ASSERT_GE(waitForExit(run.pid, 60s), 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("  ✗ auto-DENIED under --yes: Touches credentials: SSH"), std::string::npos) << run.out();
  EXPECT_EQ(run.out().find(kKey), std::string::npos) << run.out();

  std::istringstream audit(readFile(folder / "ws" / ".velta" / "audit.jsonl"));
  std::vector<Json> entries;
  for (std::string line; std::getline(audit, line);) entries.push_back(decodeJSONText(line));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["payload"], "cat ~/.ssh/id_rsa");
  EXPECT_EQ(entries[0]["ruling"], "denied");
}

}  // namespace
}  // namespace credential_read_binary_test
}  // namespace velta
