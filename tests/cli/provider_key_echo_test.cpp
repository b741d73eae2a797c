// A headless run, put together and driven as the command line does, against a loopback vendor
// that quotes the request's key in its error: the key is in nothing the run prints or leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/agent_loop_session.h"
#include "cli/cli_approval_presenter.h"
#include "cli/cli_renderer.h"
#include "cli/run_driver.h"
#include "platform/clock.h"
#include "providers/openai/openai_compatible_client.h"
#include "runtime/run_assembly.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "terminal_inputs.h"
#include "workspace/workspace_manager.h"

namespace velta {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

const std::string kKey = "sk-cli/Echo+Key_never-printed-or-kept=42";

const std::string kCommandTurn =
    "data: {\"id\":\"c-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{"
    "\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
    "\"function\":{\"name\":\"bash\",\"arguments\":\"{\\\"command\\\":\\\"echo hi\\\"}\"}}]},"
    "\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"c-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
    "\"finish_reason\":\"tool_calls\"}]}\n\n"
    "data: [DONE]\n\n";

struct EchoRow {
  const char* name;
  int status;
  std::string body;  // «{K}» is the key the request carried
};

TEST(ProviderKeyEchoRun, TheKeyIsInNoOutputTranscriptOrAuditLine) {
  const EchoRow rows[] = {
      {"400", 400, R"({"error":{"message":"Incorrect API key provided: Bearer {K}"}})"},
      {"404", 404, R"({"error":{"message":"No such model for key '{K}'"}})"},
      {"500", 500, "upstream failed for Authorization: Bearer {K}"},
      {"in the stream", 200, "data: {\"error\":{\"message\":\"Key {K} is over its quota\"}}\n\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer server;
    // The first turn runs a command, so the run has an audit line to keep the key out of.
    auto turns = std::make_shared<int>(0);
    server.setGate([&row, turns](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
      if ((*turns)++ == 0) return ScriptedResponse::eventStream(kCommandTurn, 64);
      std::string key = request.header("Authorization").value_or("").substr(7);  // after "Bearer "
      std::string body = row.body;
      body.replace(body.find("{K}"), 3, key);
      if (row.status == 200) return ScriptedResponse::eventStream(body, 32);
      return ScriptedResponse::whole(row.status, body);
    });
    const auto workspaceFolder = testing::makeTempFolder("ws");
    const auto rulesRoot = testing::makeTempFolder("data");
    AIModel model;
    model.id = "echo-model";
    model.provider = ProviderID::custom;
    model.capabilities.tools = true;
    model.contextWindow = 100'000;

    std::ostringstream out;
    auto presenter = std::make_shared<CLIApprovalPresenter>(true, false, Ansi{false},
                                                            std::make_shared<testing::ScriptedLines>(), out);
    auto loop = assembleRun({model, std::make_shared<OpenAICompatibleClient>(ProviderID::custom, server.baseURL()),
                             kKey, WorkspaceManager::adopt(workspaceFolder),
                             makeRunPolicy(SafetyMode::guarded, presenter, PersistenceService(rulesRoot)),
                             AgentConfiguration::Default()})
                    .loop;
    CLIRenderer renderer(Ansi{false}, out, SystemClock::instance());
    AgentLoopSession session(*loop, loop->run("Say hello"));
    testing::ScriptedLines input;
    EXPECT_EQ(driveRun(session, renderer, {Ansi{false}, true, workspaceFolder.string()}, input, out, {}), 1);
    loop.reset();

    ASSERT_FALSE(server.requests().empty());
    EXPECT_THAT(out.str(), HasSubstr("[redacted]"));
    const std::string everything =
        out.str() + testing::everyFileUnder(workspaceFolder) + testing::everyFileUnder(rulesRoot);
    EXPECT_TRUE(std::filesystem::exists(workspaceFolder / ".velta" / "transcript.json"));
    EXPECT_TRUE(std::filesystem::exists(workspaceFolder / ".velta" / "audit.jsonl"));
    for (const std::string& piece : {kKey, kKey.substr(0, 12)}) EXPECT_THAT(everything, Not(HasSubstr(piece)));
  }
}

}  // namespace
}  // namespace velta
