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
#include "support/key_echo_vendor.h"
#include "support/test_support.h"
#include "terminal_inputs.h"
#include "workspace/workspace_manager.h"

namespace velta {
namespace provider_key_echo_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The slash, plus and equals signs are characters that percent-encoding rewrites, so an encoded
// copy would not match the plain text. That is why the last check searches for the strings
// keySpellings returns.
const std::string kKey = "sk-cli/Echo+Key_never-printed-or-kept=42";

// A streamed reply of server-sent events, where a blank line ends each event. The arguments are
// JSON held in a JSON string, so their quotes stay escaped after C++ has read the literal.
const std::string kCommandTurn =
    "data: {\"id\":\"c-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{"
    "\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
    "\"function\":{\"name\":\"bash\",\"arguments\":\"{\\\"command\\\":\\\"echo hi\\\"}\"}}]},"
    "\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"c-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
    "\"finish_reason\":\"tool_calls\"}]}\n\n"
    "data: [DONE]\n\n";

TEST(ProviderKeyEchoRun, TheKeyIsInNoOutputTranscriptOrAuditLine) {
  for (const auto& row : testing::runKeyEchoRows()) {
    SCOPED_TRACE(row.name);
    // The first turn runs a command, so the run has an audit line to keep the key out of.
    testing::KeyEchoingVendor vendor(row, {kCommandTurn});
    const auto workspaceFolder = testing::makeTempFolder("ws");
    const auto rulesRoot = testing::makeTempFolder("data");
    AIModel model;
    model.id = "echo-model";
    model.provider = ProviderID::custom;
    model.capabilities.tools = true;
    model.contextWindow = 100'000;

    std::ostringstream out;
    // The presenter, the renderer and the driver write to the same stream, so one string holds
    // what the run printed.
    auto presenter = std::make_shared<CLIApprovalPresenter>(true, false, Ansi{false},
                                                            std::make_shared<testing::ScriptedLines>(), out);
    auto loop = assembleRun({model, std::make_shared<OpenAICompatibleClient>(ProviderID::custom, vendor.baseURL()),
                             kKey, WorkspaceManager::adopt(workspaceFolder),
                             makeRunPolicy(SafetyMode::guarded, presenter, PersistenceService(rulesRoot)),
                             AgentConfiguration::Default()})
                    .loop;
    CLIRenderer renderer(Ansi{false}, out, SystemClock::instance());
    AgentLoopSession session(*loop, loop->run("Say hello"));
    testing::ScriptedLines input;
    // Exit code 1 shows that the run ended without success after the scripted turn.
    EXPECT_EQ(driveRun(session, renderer, {Ansi{false}, true, workspaceFolder.string()}, input, out, {}), 1);
    // The folders are read after this point, so whatever reaches disk while the loop is let go is
    // searched too.
    loop.reset();

    // With no request sent, finding no key would prove nothing.
    ASSERT_FALSE(vendor.requests().empty());
    // The marker shows that the vendor's error did reach the output; had it been dropped, the
    // search for the key would pass for the wrong reason.
    EXPECT_THAT(out.str(), HasSubstr("[redacted]"));
    const std::string everything =
        out.str() + testing::everyFileUnder(workspaceFolder) + testing::everyFileUnder(rulesRoot);
    // A missing file would also contain no key, so both records must exist for the search to
    // count.
    EXPECT_TRUE(std::filesystem::exists(workspaceFolder / ".velta" / "transcript.json"));
    EXPECT_TRUE(std::filesystem::exists(workspaceFolder / ".velta" / "audit.jsonl"));
    for (const std::string& piece : testing::keySpellings(kKey)) EXPECT_THAT(everything, Not(HasSubstr(piece)));
  }
}

}  // namespace
}  // namespace provider_key_echo_test
}  // namespace velta
