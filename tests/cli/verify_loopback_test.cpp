// The sweep with the real provider clients, against a loopback server replaying vendor streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/verify_harness.h"
#include "providers/anthropic/anthropic_client.h"
#include "providers/openai/openai_compatible_client.h"
#include "providers/provider_fakes.h"
#include "support/key_echo_vendor.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace velta {
namespace verify_loopback_test {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;
using testing::readFixture;
using testing::RecordingSleeper;
using testing::ScriptedResponse;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LoopbackSweep {
  LoopbackServer server;
  std::optional<std::string> vendor;  // another server's base URL to sweep instead
  RecordingSleeper sleeper;  // the pauses between models and the services' retries
  StreamingService service{sharedHttpTransport(), sleeper};
  std::ostringstream out, err;
  fs::path reportPath = testing::makeTempFolder("loopback-sweep") / "docs" / "VERIFICATION.md";

  int run(ProviderID keyed, const std::string& key, const std::string& model) {
    VerifyEnvironment environment;
    environment.apiKey = [=](ProviderID provider) -> std::optional<std::string> {
      if (provider == keyed) return key;
      return std::nullopt;
    };
    environment.makeClient = [this](ProviderID provider) -> std::unique_ptr<ProviderClient> {
      std::string base = vendor.value_or(server.baseURL()) + "/v1";
      if (provider == ProviderID::anthropic) return std::make_unique<AnthropicClient>(provider, base, service);
      return std::make_unique<OpenAICompatibleClient>(provider, base, service);
    };
    environment.sleeper = &sleeper;  // real deadlines, recorded pauses
    environment.out = &out;
    environment.err = &err;
    environment.reportPath = reportPath;
    return VerifyHarness::run({"velta-agent", "--verify", "--model", model}, environment);
  }
};

TEST(VerifyLoopback, TheRealClientsPassTheExchange) {
  struct Row {
    const char* name;
    ProviderID provider;
    std::string model;
    std::string stepOne, stepTwo;
    std::string path;
    std::string keyHeader, keyValue;
    std::string callID;
  };
  const std::string key = "sk-loopback-0123456789";
  const Row rows[] = {
      {"anthropic", ProviderID::anthropic, "claude-sonnet-5", "verify/anthropic_list_files.sse",
       "verify/anthropic_answer.sse", "/v1/messages", "x-api-key", key, "toolu_v1"},
      {"openai", ProviderID::openai, "gpt-5", "verify/openai_list_files.sse", "verify/openai_answer.sse",
       "/v1/chat/completions", "authorization", "Bearer " + key, "call_v1"},
  };
  for (const auto& row : rows) {
    LoopbackSweep sweep;
    sweep.server.enqueue(ScriptedResponse::eventStream(readFixture(row.stepOne), 41));
    sweep.server.enqueue(ScriptedResponse::eventStream(readFixture(row.stepTwo), 41));
    EXPECT_EQ(sweep.run(row.provider, key, std::string(providerRawValue(row.provider)) + "/" + row.model), 0)
        << row.name << "\n"
        << sweep.out.str();
    EXPECT_THAT(sweep.out.str(), HasSubstr("  ✅ " + row.model + "  tool✅ thread✅ stream✅  ")) << row.name;
    EXPECT_THAT(sweep.out.str(), HasSubstr("1 model(s) tested · 1 green · 0 failed")) << row.name;

    auto requests = sweep.server.requests();
    ASSERT_EQ(requests.size(), 2u) << row.name;
    for (const auto& request : requests) {
      EXPECT_EQ(request.target, row.path) << row.name;
      EXPECT_EQ(request.header(row.keyHeader), row.keyValue) << row.name;
      EXPECT_THAT(request.body, HasSubstr("\"list_files\"")) << row.name;
    }
    // The second request threads the call and its canned result back.
    EXPECT_THAT(requests[1].body, HasSubstr(row.callID)) << row.name;
    EXPECT_THAT(requests[1].body, HasSubstr(R"(MEMORY.md\nnotes.txt\nresult.csv)")) << row.name;

    std::string report = testing::readFile(sweep.reportPath);
    EXPECT_THAT(report, HasSubstr("` | ✅ | ✅ | ✅ | ")) << row.name;
    EXPECT_THAT(report, Not(HasSubstr(key))) << row.name;
  }
}

TEST(VerifyLoopback, AVendorErrorThatEchoesTheKeyDoesNotLeakIt) {
  const std::string key = "sk-ant-echoed-SECRET-42";
  LoopbackSweep sweep;
  for (int attempt = 0; attempt < 2; ++attempt) {  // the check and its retry
    sweep.server.enqueue(ScriptedResponse::whole(
        404, R"({"type":"error","error":{"type":"not_found_error","message":"model: claude-sonnet-5 not found )"
             R"(for x-api-key )" +
                 key + R"("}})"));
  }
  EXPECT_EQ(sweep.run(ProviderID::anthropic, key, "claude-sonnet-5"), 1);
  std::string out = sweep.out.str();
  std::string report = testing::readFile(sweep.reportPath);
  EXPECT_THAT(out, HasSubstr("      · step 1: model id rejected by API — Anthropic rejected the request: model: "
                             "claude-sonnet-5 not found for x-api-key [redacted].\n"
                             "      · failed twice (attempt 1 + retry)\n"));
  EXPECT_THAT(out, Not(HasSubstr(key)));
  EXPECT_THAT(report, Not(HasSubstr(key)));
  EXPECT_THAT(report, HasSubstr("[redacted]"));
}

// Whatever spelling of the key the vendor echoes, in an error of any status or inside the
// stream, for Anthropic and for a chat-completions provider: neither the terminal nor the report
// shows any of it.
TEST(VerifyLoopback, NoSpellingOfAnEchoedKeyIsPrintedOrReported) {
  const std::pair<ProviderID, std::string> sweeps[] = {
      {ProviderID::anthropic, "sk-ant-api03-Vq2wE6rT0yU4iO8pA2sD6fG0hJ4kL8zX2cV6bN0mQ4wE8rT2y-Uq"},
      {ProviderID::openai, "sk-proj-Vq2wE6rT0yU4iO8pA2sD6/fG0hJ4+kL8zX2cV6bN0mQ4wE8r="},
  };
  for (const auto& [provider, key] : sweeps) {
    for (testing::KeyEchoRow row : testing::runKeyEchoRows()) {
      SCOPED_TRACE(std::string(providerRawValue(provider)) + ", " + row.name);
      // Anthropic names its error events.
      if (provider == ProviderID::anthropic && row.status == 200) row.body = "event: error\n" + row.body;
      testing::KeyEchoingVendor vendor(row);
      LoopbackSweep sweep;
      sweep.vendor = vendor.baseURL();
      const std::string model = provider == ProviderID::anthropic ? "claude-sonnet-5" : "gpt-5";
      EXPECT_EQ(sweep.run(provider, key, std::string(providerRawValue(provider)) + "/" + model), 1);
      ASSERT_FALSE(vendor.requests().empty());
      const std::string everything = sweep.out.str() + sweep.err.str() + testing::readFile(sweep.reportPath);
      EXPECT_THAT(everything, HasSubstr("[redacted]"));
      for (const std::string& piece : testing::keySpellings(key)) EXPECT_THAT(everything, Not(HasSubstr(piece)));
    }
  }
}

}  // namespace
}  // namespace verify_loopback_test
}  // namespace velta
