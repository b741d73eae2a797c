#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "cli/verify_harness.h"
#include "support/test_support.h"
#include "verify_fakes.h"

namespace velta {
namespace verify_sweep_test {
namespace {

using E = ChatEvent;
using testing::answerReply;
using testing::ClockSleeper;
using testing::FakeDeadlineTimer;
using ::testing::HasSubstr;
using testing::ManualClock;
using testing::ScriptedClient;
using testing::ScriptedReply;
using ::testing::StartsWith;
using testing::toolCallReply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A sweep over fake clients: providers in `keyed` have a key; every model answers well unless
// listed in `failOnce` (its first check gets no tool call) or `failAlways`; each reply takes 1.5 s.
struct SweepRig {
  ManualClock clock;
  ClockSleeper sleeper{clock};
  FakeDeadlineTimer timer;
  std::ostringstream out, err;
  fs::path reportPath = testing::makeTempFolder("sweep") / "docs" / "VERIFICATION.md";
  std::set<ProviderID> keyed;
  std::set<std::string> failOnce, failAlways;
  std::map<std::string, int> firstSteps;  // step-1 requests per model id
  std::vector<std::string> tested;        // model ids of step-1 requests, in order

  int run(std::vector<std::string> arguments) {
    VerifyEnvironment environment;
    environment.apiKey = [this](ProviderID provider) -> std::optional<std::string> {
      if (!keyed.count(provider)) return std::nullopt;
      return "key-" + std::string(providerRawValue(provider));
    };
    environment.makeClient = [this](ProviderID provider) {
      return std::make_unique<ScriptedClient>(
          provider, [this](const ChatRequest& request, int) { return reply(request); }, &clock);
    };
    environment.clock = &clock;
    environment.sleeper = &sleeper;
    environment.deadlineTimer = &timer;
    environment.out = &out;
    environment.err = &err;
    environment.reportPath = reportPath;
    arguments.insert(arguments.begin(), {"velta-agent", "--verify"});
    return VerifyHarness::run(arguments, environment);
  }

  ScriptedReply reply(const ChatRequest& request) {
    const std::string& id = request.model.id;
    ScriptedReply result;
    if (request.messages.size() == 1) {
      tested.push_back(id);
      bool fails = failAlways.count(id) || (failOnce.count(id) && firstSteps[id] == 0);
      ++firstSteps[id];
      result = fails ? ScriptedReply{{E::textDelta("Sure."), E::finished("end_turn", StopReason::endTurn())}}
                     : toolCallReply();
    } else {
      result = answerReply();
    }
    result.takes = 1500ms;
    return result;
  }
};

std::vector<std::chrono::milliseconds> ms(std::initializer_list<std::chrono::milliseconds> list) { return list; }

TEST(VerifySweep, PrintsEveryProviderAndModelAndRetriesFailures) {
  SweepRig rig;
  rig.keyed = {ProviderID::mistral};
  rig.failOnce = {"mistral-small-latest"};
  rig.failAlways = {"mistral-large-latest"};
  EXPECT_EQ(rig.run({"--provider", "mistral"}), 1);
  EXPECT_EQ(rig.out.str(),
            "Velta Agent — provider tool-calling verification\n"
            "  3 agent-capable model(s) across 1 provider(s)\n"
            "\n"
            "── Mistral (3 model(s)) ──────────────────────────────\n"
            "  ✅ mistral-medium-latest  tool✅ thread✅ stream✅  3.0s\n"
            "  ❌ mistral-large-latest  tool❌ thread❌ stream❌  1.5s\n"
            "      · step 1: no tool call emitted (stop=end_turn); text: “Sure.”\n"
            "      · failed twice (attempt 1 + retry)\n"
            "  ✅ mistral-small-latest  tool✅ thread✅ stream✅  3.0s\n"
            "      · passed on retry\n"
            "\n"
            "3 model(s) tested · 2 green · 1 failed\n"
            "Full table: " +
                rig.reportPath.string() + "\n");
  EXPECT_EQ(rig.err.str(), "");
  // After each model its pause; before each second check 2 s.
  EXPECT_EQ(rig.sleeper.waits(), ms({2s, 2s, 2s, 2s, 2s}));
  EXPECT_THAT(testing::readFile(rig.reportPath), HasSubstr("**3 models tested · 2 green · 1 failed**"));
}

TEST(VerifySweep, PausesAfterEveryModelByProvider) {
  struct Row {
    const char* provider;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Row rows[] = {
      {"cerebras", ms({10s, 10s})},
      {"deepseek", ms({1200ms, 1200ms})},
      {"mistral", ms({2s, 2s, 2s})},
  };
  for (const auto& row : rows) {
    SweepRig rig;
    rig.keyed = {*providerFromRawValue(row.provider)};
    EXPECT_EQ(rig.run({"--provider", row.provider}), 0) << row.provider;
    EXPECT_EQ(rig.sleeper.waits(), row.waits) << row.provider;
  }
}

TEST(VerifySweep, AnInterruptedPauseOnlyEndsEarly) {
  SweepRig rig;
  rig.keyed = {ProviderID::mistral};
  rig.sleeper.interruptFrom = 1;
  EXPECT_EQ(rig.run({"--provider", "mistral"}), 0);
  EXPECT_EQ(rig.tested.size(), 3u);
}

TEST(VerifySweep, ChoosesModelsByProviderAndExactModelMatch) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> tested;
  };
  const Row rows[] = {
      {"provider and id", {"--model", "openai/gpt-5"}, {"gpt-5"}},
      {"a bare id across providers", {"--model", "deepseek-v4-pro"}, {"deepseek-v4-pro", "deepseek-v4-pro"}},
      {"a provider limit", {"--provider", "cerebras"}, {"gpt-oss-120b", "gemma-4-31b"}},
      {"only the first flag counts", {"--model", "gpt-5", "--model", "o3"}, {"gpt-5"}},
  };
  for (const auto& row : rows) {
    SweepRig rig;
    for (auto provider : builtInProviders()) rig.keyed.insert(provider);
    EXPECT_EQ(rig.run(row.arguments), 0) << row.name;
    EXPECT_EQ(rig.tested, row.tested) << row.name;
  }
}

TEST(VerifySweep, AModelFilterThatMatchesNothingIsAUsageError) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Row rows[] = {
      {"an openai id under gemini", {"--provider", "gemini", "--model", "gpt-5"}, "gpt-5"},
      {"a prefix of an id", {"--model", "gpt-5.4-"}, "gpt-5.4-"},
      {"case differs", {"--model", "GPT-5"}, "GPT-5"},
      {"a flag taken as the value", {"--model", "--provider", "openai"}, "--provider"},
  };
  for (const auto& row : rows) {
    SweepRig rig;
    rig.keyed = {ProviderID::openai, ProviderID::gemini};
    EXPECT_EQ(rig.run(row.arguments), 64) << row.name;
    EXPECT_EQ(rig.err.str(), "No agent-capable model matches “" + row.message + "”.\n") << row.name;
    EXPECT_EQ(rig.out.str(), "") << row.name;
    EXPECT_FALSE(fs::exists(rig.reportPath)) << row.name;
  }
}

// An argument the sweep does not know is named on standard error, whatever the sweep then does.
TEST(VerifySweep, SkippedArgumentsAreNamed) {
  SweepRig rig;
  rig.keyed = {ProviderID::openai};
  EXPECT_EQ(rig.run({"--provder", "anthropic", "--provider", "openai", "--model", "nosuch"}), 64);
  EXPECT_EQ(rig.err.str(),
            "Ignored unknown option “--provder”.\nIgnored unexpected argument “anthropic”.\n"
            "No agent-capable model matches “nosuch”.\n");
}

TEST(VerifySweep, AMisreadProviderLimitIsAUsageError) {
  const std::string names =
      "openai, anthropic, xai, mistral, gemini, qwen, deepseek, kimi, perplexity, together, deepinfra, cerebras, "
      "custom";
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Row rows[] = {
      {"misspelt", {"--provider", "anthropc"}, "No provider is called “anthropc”. Use one of: " + names + ".\n"},
      {"case differs", {"--provider", "OpenAI", "--model", "gpt-5"},
       "No provider is called “OpenAI”. Use one of: " + names + ".\n"},
      {"provider joined by =", {"--provider=openai"}, "Use --provider openai instead of --provider=openai.\n"},
      {"model joined by =", {"--model=gpt-5"}, "Use --model gpt-5 instead of --model=gpt-5.\n"},
  };
  for (const auto& row : rows) {
    SweepRig rig;
    for (auto provider : builtInProviders()) rig.keyed.insert(provider);
    EXPECT_EQ(rig.run(row.arguments), 64) << row.name;
    EXPECT_EQ(rig.err.str(), row.message) << row.name;
    EXPECT_EQ(rig.out.str(), "") << row.name;
    EXPECT_TRUE(rig.tested.empty()) << row.name;
    EXPECT_FALSE(fs::exists(rig.reportPath)) << row.name;
  }
}

TEST(VerifySweep, ProvidersWithoutKeysAreSkippedAndListed) {
  SweepRig rig;
  EXPECT_EQ(rig.run({"--provider"}), 0);  // a flag without a value sets no limit
  std::string out = rig.out.str();
  EXPECT_THAT(out, StartsWith("Velta Agent — provider tool-calling verification\n"
                              "  0 agent-capable model(s) across 11 provider(s)\n\n"
                              "⚠️  OpenAI: no API key in environment or vault — 12 model(s) skipped\n"
                              "⚠️  Anthropic: no API key in environment or vault — 8 model(s) skipped\n"));
  EXPECT_THAT(out, HasSubstr("\n0 model(s) tested · 0 green · 0 failed\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("──")));
  EXPECT_TRUE(rig.tested.empty());
  EXPECT_THAT(testing::readFile(rig.reportPath),
              HasSubstr("Providers skipped (no key available): OpenAI, Anthropic, xAI, Mistral, Google Gemini, "
                        "Alibaba Qwen, DeepSeek, Kimi, Together AI, DeepInfra, Cerebras\n"));
}

TEST(VerifySweep, AProviderLimitThatLeavesNothingSweepsNothing) {
  SweepRig rig;
  rig.keyed = {ProviderID::perplexity};
  EXPECT_EQ(rig.run({"--provider", "perplexity"}), 0);
  EXPECT_EQ(rig.out.str(),
            "Velta Agent — provider tool-calling verification\n"
            "  0 agent-capable model(s) across 0 provider(s)\n\n\n"
            "0 model(s) tested · 0 green · 0 failed\n"
            "Full table: " +
                rig.reportPath.string() + "\n");
  EXPECT_THAT(testing::readFile(rig.reportPath), ::testing::EndsWith("|---|---|---|---|---|---|---|\n"));
}

TEST(VerifySweep, AReportThatCannotBeWrittenIsNamedAndFailsTheSweep) {
  SweepRig rig;
  rig.keyed = {ProviderID::deepseek};
  testing::writeFile(rig.reportPath.parent_path().parent_path() / "blocked", "a file where a folder belongs");
  rig.reportPath = rig.reportPath.parent_path().parent_path() / "blocked" / "VERIFICATION.md";
  EXPECT_EQ(rig.run({"--provider", "deepseek"}), 1);
  EXPECT_THAT(rig.out.str(), ::testing::EndsWith("\n2 model(s) tested · 2 green · 0 failed\n"));
  EXPECT_THAT(rig.err.str(), StartsWith("The report was not written: "));
  EXPECT_THAT(rig.err.str(), HasSubstr(rig.reportPath.parent_path().string()));
}

TEST(VerifySweep, WritesToDocsUnderTheCurrentFolderByDefault) {
  fs::path folder = testing::makeTempFolder("sweep-cwd");
  fs::path previous = fs::current_path();
  fs::current_path(folder);
  VerifyEnvironment environment;
  environment.apiKey = [](ProviderID) { return std::nullopt; };
  std::ostringstream out;
  environment.out = &out;
  int code = VerifyHarness::run({"velta-agent", "--verify", "--provider", "kimi"}, environment);
  const fs::path written = fs::current_path() / "docs" / "VERIFICATION.md";
  fs::current_path(previous);
  EXPECT_EQ(code, 0);
  // Named whole, so it can be opened from anywhere.
  EXPECT_THAT(out.str(), ::testing::EndsWith("Full table: " + written.string() + "\n"));
  EXPECT_THAT(testing::readFile(folder / "docs" / "VERIFICATION.md"),
              HasSubstr("Providers skipped (no key available): Kimi\n"));
}

}  // namespace
}  // namespace verify_sweep_test
}  // namespace velta
