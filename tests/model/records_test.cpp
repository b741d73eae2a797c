/*
 * Checks the small records that the rest of the model is built from, and the rules attached to
 * them: provider lists and addresses, stop reasons, model capabilities, token sums and agent
 * steps. Most tests turn a record into JSON, look at its keys and read it back, since the stored
 * form has to survive a round trip. Optional values are left out when absent, and older records
 * without them must still read. Broken input must fail the whole record with a DecodingError whose
 * path names the key at fault.
 */
#include <gtest/gtest.h>

#include "support/json_test_helpers.h"

#include "model/agent_step.h"
#include "model/ai_model.h"
#include "model/provider_id.h"
#include "model/tool_types.h"

namespace velta {
namespace records_test {
namespace {

using velta::testing::keysOf;
// ---- Providers

TEST(ProviderID, ListsAndRawValues) {
  // Twelve built-in providers plus custom, which comes last; a new provider changes both this
  // count and the one below.
  EXPECT_EQ(allProviders().size(), 13u);
  EXPECT_EQ(allProviders().back(), ProviderID::custom);
  auto builtIn = builtInProviders();
  ASSERT_EQ(builtIn.size(), 12u);
  EXPECT_EQ(builtIn.front(), ProviderID::openai);
  EXPECT_EQ(builtIn.back(), ProviderID::cerebras);
  EXPECT_EQ(std::count(builtIn.begin(), builtIn.end(), ProviderID::custom), 0);

  EXPECT_EQ(providerFromRawValue("custom"), ProviderID::custom);
  // The lookup is exact: another case, a leading space or a display name finds nothing.
  for (const char* bad : {"Custom", "", " openai", "OpenAI"}) {
    EXPECT_EQ(providerFromRawValue(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(coding::encode(ProviderID::xai).dump(), "\"xai\"");
  // Each provider must survive encoding and decoding, so two of them sharing one raw value would
  // fail here.
  for (ProviderID id : allProviders()) {
    EXPECT_EQ(coding::decode<ProviderID>(coding::encode(id)), id);
  }
  EXPECT_THROW(coding::decode<ProviderID>(Json("Gemini")), DecodingError);
}

TEST(ProviderID, DefaultBaseURLs) {
  // custom has no address of its own; a model of that provider can carry one in customBaseURL.
  EXPECT_EQ(providerDefaultBaseURL(ProviderID::custom), std::nullopt);
  EXPECT_EQ(providerDisplayName(ProviderID::gemini), "Google Gemini");
  EXPECT_EQ(providerDisplayName(ProviderID::qwen), "Alibaba Qwen");
  for (ProviderID id : builtInProviders()) {
    auto url = providerDefaultBaseURL(id);
    ASSERT_TRUE(url);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
    // Without a final slash, a path that begins with one can be appended without doubling it.
    EXPECT_NE(url->back(), '/') << *url;
    std::string afterScheme = url->substr(8);
    // The path runs from the first slash after the host and is empty when there is none, so
    // host/v1 gives /v1 and a bare host gives an empty string.
    std::string path = afterScheme.find('/') == std::string::npos ? "" : afterScheme.substr(afterScheme.find('/'));
    // Just the exceptions are listed; a provider missing from this map is expected to end in /v1.
    const std::map<ProviderID, std::string> paths{
        {ProviderID::gemini, "/v1beta/openai"}, {ProviderID::qwen, "/compatible-mode/v1"},
        {ProviderID::deepseek, ""},             {ProviderID::perplexity, ""},
        {ProviderID::deepinfra, "/v1/openai"}};
    EXPECT_EQ(path, paths.contains(id) ? paths.at(id) : "/v1") << *url;
  }
}

TEST(ProviderID, APIKeyVariables) {
  // Comparing vectors checks the order too, so GEMINI_API_KEY has to stay ahead of GOOGLE_API_KEY.
  EXPECT_EQ(apiKeyEnvironmentVariables(ProviderID::gemini),
            (std::vector<std::string_view>{"GEMINI_API_KEY", "GOOGLE_API_KEY"}));
  EXPECT_EQ(apiKeyEnvironmentVariables(ProviderID::custom),
            std::vector<std::string_view>{"VELTA_CUSTOM_API_KEY"});
  // There are more names than the 13 providers because one provider can have several, as Gemini
  // has two.
  EXPECT_EQ(allAPIKeyEnvironmentVariables().size(), 16u);
}

// ---- Tool calls and stop reasons

TEST(StopReason, NormalizeTable) {
  struct Case {
    std::optional<std::string> text;
    bool hasToolCalls;
    StopReason expected;
  };
  // The text is judged first for the reasons that must win: token limits and refusals stand even
  // when tool calls are present. Otherwise tool calls decide, so end_turn or an unknown word with
  // calls becomes toolUse. Without calls an unknown word is kept as it came, and matching is
  // case-sensitive: END_TURN ends up in other, not in endTurn.
  const Case cases[] = {
      {std::nullopt, false, StopReason::endTurn()},
      {std::nullopt, true, StopReason::toolUse()},
      {"tool_use", false, StopReason::toolUse()},
      {"function_call", false, StopReason::toolUse()},
      {"end_turn", true, StopReason::toolUse()},
      {"stop", false, StopReason::endTurn()},
      {"pause_turn", false, StopReason::endTurn()},
      {"max_tokens", true, StopReason::maxTokens()},
      {"model_context_window_exceeded", false, StopReason::maxTokens()},
      {"content_filter", true, StopReason::refusal()},
      {"refusal", false, StopReason::refusal()},
      {"END_TURN", false, StopReason::other("END_TURN")},
      {"", false, StopReason::other("")},
      {"weird", true, StopReason::toolUse()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StopReason::normalize(c.text, c.hasToolCalls), c.expected)
        << c.text.value_or("<none>") << " tools=" << c.hasToolCalls;
  }
  // No reason given and an empty reason are different values and must not compare equal.
  EXPECT_NE(StopReason::other(std::nullopt), StopReason::other(""));
  EXPECT_NE(ToolChoice::named("a"), ToolChoice::named("b"));
}

TEST(ToolRecords, CallAndResultJSON) {
  // The arguments are kept as the text of a JSON object, not as a nested object, so they come back
  // character for character.
  ToolCall call{"c1", "bash", R"({"command":"ls"})", std::nullopt};
  Json json = call.toJSON();
  EXPECT_EQ(keysOf(json), (std::set<std::string>{"id", "name", "argumentsJSON"}));
  EXPECT_EQ(ToolCall::fromJSON(json), call);
  call.thoughtSignature = "sig";
  // The signature key appears once a value is set; the call above, without one, wrote three keys.
  EXPECT_EQ(keysOf(call.toJSON()).count("thoughtSignature"), 1u);
  EXPECT_EQ(ToolCall::fromJSON(call.toJSON()), call);

  // An explicit null reads the same as a missing key, and empty arguments text is accepted as it
  // is.
  Json nullSignature = {{"id", "c"}, {"name", "n"}, {"argumentsJSON", ""}, {"thoughtSignature", nullptr}};
  EXPECT_EQ(ToolCall::fromJSON(nullSignature).thoughtSignature, std::nullopt);

  // isError has no default: a result that does not say whether it failed is refused instead of
  // being taken for a success.
  Json noError = {{"toolCallID", "c1"}, {"content", "x"}};
  try {
    ToolResult::fromJSON(noError);
    FAIL() << "expected a decoding error";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.path(), "isError");
  }
  ToolResult result{"c1", "out", true};
  EXPECT_EQ(ToolResult::fromJSON(result.toJSON()), result);
}

// ---- Models

AIModel sampleModel(ProviderID provider, std::string id) {
  AIModel model;
  model.id = std::move(id);
  model.provider = provider;
  model.displayName = "Sample";
  model.contextWindow = 200000;
  model.capabilities.tools = true;
  return model;
}

TEST(AIModel, ContextBadge) {
  // Numbers are cut down, not rounded: 999999 / 1000 gives 999, so the badge stays at 999K instead
  // of turning to 1M, and 1500000 / 1000000 gives 1. Below 1000 the number is shown as it is.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 ctx"},         {999, "999 ctx"},         {1000, "1K ctx"}, {128000, "128K ctx"},
      {999999, "999K ctx"}, {1000000, "1M ctx"},      {1048576, "1M ctx"}, {1500000, "1M ctx"},
      {2000000, "2M ctx"},
  };
  for (auto [n, badge] : cases) {
    AIModel model = sampleModel(ProviderID::openai, "x");
    model.contextWindow = n;
    EXPECT_EQ(model.contextBadge(), badge) << n;
  }
}

TEST(AIModel, AgentCapableTest) {
  // Adding or removing a listed model changes this count, which makes an accidental edit of the
  // list show up.
  EXPECT_EQ(AgentModelSupport::capableKeys().size(), 80u);
  // A key is the provider's raw value, a bar and the model id. The id may itself contain slashes
  // and capitals, which are kept.
  EXPECT_TRUE(AgentModelSupport::capableKeys().contains("deepinfra|Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo"));
  // The provider in the key is the one that serves the model, so an id may stand under a provider
  // whose name it does not share.
  EXPECT_TRUE(AgentModelSupport::capableKeys().contains("qwen|deepseek-v4-pro"));

  struct Case {
    const char* name;
    AIModel model;
    bool capable;
  };
  AIModel legacyCustom = sampleModel(ProviderID::custom, "anything");
  legacyCustom.isLegacy = true;
  AIModel noToolsCustom = sampleModel(ProviderID::custom, "anything");
  noToolsCustom.capabilities.tools = false;
  AIModel noToolsListed = sampleModel(ProviderID::anthropic, "claude-sonnet-5");
  noToolsListed.capabilities.tools = false;
  // Tools are required in each case. A custom model then passes without being listed unless it is
  // legacy; for the other providers the pair of provider and exact id has to be in the list, so
  // the same id under another provider, or with a capital letter, does not count.
  const Case cases[] = {
      {"custom", sampleModel(ProviderID::custom, "anything"), true},
      {"legacy custom", legacyCustom, false},
      {"custom without tools", noToolsCustom, false},
      {"listed", sampleModel(ProviderID::anthropic, "claude-sonnet-5"), true},
      {"listed id, other provider", sampleModel(ProviderID::openai, "claude-sonnet-5"), false},
      {"capitalised", sampleModel(ProviderID::anthropic, "Claude-sonnet-5"), false},
      {"perplexity", sampleModel(ProviderID::perplexity, "sonar-pro"), false},
      {"listed without tools", noToolsListed, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.model.agentCapable(), c.capable) << c.name;
}

TEST(AIModel, JSONRequiredAndOptionalKeys) {
  AIModel model = sampleModel(ProviderID::custom, "m");
  model.customBaseURL = "https://example.test/v1";
  model.pricing = ModelPricing{1.25, 10};
  model.maxOutputTokens = 8192;
  EXPECT_EQ(AIModel::fromJSON(model.toJSON()), model);

  AIModel bare = sampleModel(ProviderID::openai, "gpt-5");
  // An unset optional value leaves no key behind, not even a null, and reading that form gives
  // back an equal model.
  Json json = bare.toJSON();
  EXPECT_FALSE(json.contains("pricing"));
  EXPECT_FALSE(json.contains("maxOutputTokens"));
  EXPECT_FALSE(json.contains("customBaseURL"));
  EXPECT_EQ(AIModel::fromJSON(json), bare);

  // These keys have no default: even the two flags must be present, so dropping one of them
  // refuses the record instead of reading as false.
  for (const char* key : {"isLegacy", "isRecommended", "capabilities", "provider"}) {
    Json broken = json;
    broken.erase(key);
    EXPECT_THROW(AIModel::fromJSON(broken), DecodingError) << key;
  }
  Json wrongNested = json;
  // Text is not converted to a boolean. The error comes from a nested record, and its path must
  // still start from the outer one, joined with a dot.
  wrongNested["capabilities"]["vision"] = "yes";
  try {
    AIModel::fromJSON(wrongNested);
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.path(), "capabilities.vision");
  }
}

TEST(TokenUsage, AdditionAndJSON) {
  struct Case {
    TokenUsage a, b, sum;
  };
  // A missing reasoning count adds as zero, so 3 and none give 3. A total of zero is stored as
  // absent, so 0 + 0 gives nullopt, the same as when neither side reported a count.
  const Case cases[] = {
      {{10, 5, std::nullopt}, {1, 2, std::nullopt}, {11, 7, std::nullopt}},
      {{10, 5, 3}, {1, 2, std::nullopt}, {11, 7, 3}},
      {{1, 1, 0}, {1, 1, 0}, {2, 2, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a + c.b, c.sum);
  Json json = {{"inputTokens", 3}, {"outputTokens", 4}};
  TokenUsage usage = TokenUsage::fromJSON(json);
  EXPECT_EQ(usage.reasoningTokens, std::nullopt);
  // The absent reasoning count must not come back as a zero or a null when the record is written
  // again.
  EXPECT_EQ(usage.toJSON(), json);
}

// ---- Step records

TEST(StepRecords, MinimalFormsWriteOnlyTheirRequiredKeys) {
  AgentStep step;
  step.index = 1;
  EXPECT_EQ(keysOf(step.toJSON()),
            (std::set<std::string>{"id", "index", "status", "text", "toolInvocations", "startedAt"}));
  // An empty list is still written as an array because the key is required when reading.
  EXPECT_TRUE(step.toJSON()["toolInvocations"].is_array());

  AgentToolInvocation invocation{ToolCall{"c1", "bash", "{}", std::nullopt}};
  // The call is the one part an invocation must have; result, decision and times are added as the
  // run goes on and stay out until then.
  EXPECT_EQ(keysOf(invocation.toJSON()), std::set<std::string>{"call"});
  EXPECT_EQ(AgentToolInvocation::fromJSON(invocation.toJSON()), invocation);

  PolicyDecisionRecord denied{PolicyDecisionRecord::Ruling::denied, std::nullopt, std::nullopt};
  EXPECT_EQ(denied.toJSON(), Json({{"ruling", "denied"}}));
}

TEST(StepRecords, FullStepRoundTripsToTheSecond) {
  AgentStep step;
  step.index = 3;
  step.status = AgentStepStatus::awaitingApproval;
  step.thinking = "hmm";
  step.text = "Running it.";
  AgentToolInvocation invocation{ToolCall{"c1", "bash", R"({"command":"ls"})", std::nullopt}};
  invocation.result = ToolResult{"c1", "a\nb", false};
  // Zero is a real exit code and has to be written, unlike an exit code that was never set.
  invocation.exitCode = 0;
  invocation.policyDecision =
      PolicyDecisionRecord{PolicyDecisionRecord::Ruling::editedAndApproved, "mutating", "user edited"};
  invocation.startedAt = step.startedAt;
  step.toolInvocations.push_back(invocation);
  step.inputTokens = 100;

  Json json = step.toJSON();
  EXPECT_EQ(json["status"], "awaitingApproval");
  EXPECT_EQ(json["toolInvocations"][0]["policyDecision"]["ruling"], "editedAndApproved");
  AgentStep back = AgentStep::fromJSON(json);
  EXPECT_EQ(back.id, step.id);
  // The step is created with the current time, fraction included, while the file keeps whole
  // seconds, so the expected value is cut the same way.
  EXPECT_EQ(back.startedAt, std::chrono::floor<std::chrono::seconds>(step.startedAt));
  // The JSON forms are compared, not the records: step still holds the fraction that back has
  // lost, so the records themselves could differ.
  EXPECT_EQ(back.toJSON(), json);
}

TEST(StepRecords, TheCommandThatRanAfterAnEditIsKeptBesideTheModelsCall) {
  AgentToolInvocation edited{ToolCall{"c1", "bash", R"({"command":"ls"})", std::nullopt}};
  edited.policyDecision = PolicyDecisionRecord{PolicyDecisionRecord::Ruling::editedAndApproved, "safe", std::nullopt};
  // The edit is stored apart from the call, whose arguments stay as the model sent them; both must
  // be readable afterwards.
  edited.editedPayload = "ls -la";
  const Json json = edited.toJSON();
  EXPECT_EQ(json["editedPayload"], "ls -la");
  EXPECT_EQ(json["call"]["argumentsJSON"], R"({"command":"ls"})");
  EXPECT_EQ(AgentToolInvocation::fromJSON(json), edited);

  // A record written before the command that ran was kept reads as it always did.
  Json older = json;
  older.erase("editedPayload");
  const AgentToolInvocation read = AgentToolInvocation::fromJSON(older);
  EXPECT_EQ(read.editedPayload, std::nullopt);
  EXPECT_EQ(read.policyDecision, edited.policyDecision);
  // Reading and writing an older record must not add the new key, so the file keeps its form.
  EXPECT_EQ(read.toJSON(), older);
}

// What the limit refused and the limit a second run was held to stay with the call, so the
// stored step tells the run as it was.
TEST(StepRecords, WhatTheLimitDidIsKeptWithTheCall) {
  AgentToolInvocation lifted{ToolCall{"c1", "bash", R"({"command":"make"})", std::nullopt}};
  lifted.limitNotes = std::vector<std::string>{"Run inside the workspace …; the command reported a refusal: “x”",
                                               "Run once more with no limit, as a person approved."};
  // Here none is a limit that was chosen, written as the word none. It differs from nullopt, which
  // leaves the key out.
  lifted.ranAgainUnder = ExecutionLimit::none;
  const Json json = lifted.toJSON();
  EXPECT_EQ(json["ranAgainUnder"], "none");
  EXPECT_EQ(json["limitNotes"].size(), 2u);
  EXPECT_EQ(AgentToolInvocation::fromJSON(json), lifted);
  Json older = json;
  older.erase("limitNotes");
  older.erase("ranAgainUnder");
  const AgentToolInvocation read = AgentToolInvocation::fromJSON(older);
  EXPECT_EQ(read.limitNotes, std::nullopt);
  EXPECT_EQ(read.ranAgainUnder, std::nullopt);
  // The two keys are dropped together, and writing the record again must bring neither back as
  // null or an empty list.
  EXPECT_EQ(read.toJSON(), older);
}

TEST(StepRecords, BadInputFailsWholeRecordNamingTheKey) {
  AgentStep step;
  step.toolInvocations.push_back(AgentToolInvocation{ToolCall{"c1", "bash", "{}", std::nullopt}});
  const Json good = step.toJSON();

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* path;  // nullptr: reads fine
  };
  // Each change breaks one thing in a valid record. The fractional index must not be cut to 1, and
  // 4294967296 is 2 to the power 32, which would turn into 0, a success, if it were narrowed to 32
  // bits unchecked. A null is accepted for an optional key but refused for a required one such as
  // text. Paths into a list carry the element's index in brackets.
  const Case cases[] = {
      {"thinking null reads as absent", [](Json& j) { j["thinking"] = nullptr; }, nullptr},
      {"no toolInvocations", [](Json& j) { j.erase("toolInvocations"); }, "toolInvocations"},
      {"no text", [](Json& j) { j.erase("text"); }, "text"},
      {"text null", [](Json& j) { j["text"] = nullptr; }, "text"},
      {"index as string", [](Json& j) { j["index"] = "1"; }, "index"},
      {"index fractional", [](Json& j) { j["index"] = 1.5; }, "index"},
      {"capitalised status", [](Json& j) { j["status"] = "Completed"; }, "status"},
      {"bad uuid", [](Json& j) { j["id"] = "not-a-uuid"; }, "id"},
      {"fractional date", [](Json& j) { j["startedAt"] = "2026-01-01T00:00:00.5Z"; }, "startedAt"},
      {"bad ruling", [](Json& j) { j["toolInvocations"][0]["policyDecision"] = {{"ruling", "approved"}}; },
       "toolInvocations[0].policyDecision.ruling"},
      {"exit code out of range", [](Json& j) { j["toolInvocations"][0]["exitCode"] = 4294967296LL; },
       "toolInvocations[0].exitCode"},
      {"call missing id", [](Json& j) { j["toolInvocations"][0]["call"].erase("id"); },
       "toolInvocations[0].call.id"},
      {"edited command null reads as absent", [](Json& j) { j["toolInvocations"][0]["editedPayload"] = nullptr; },
       nullptr},
      {"edited command as number", [](Json& j) { j["toolInvocations"][0]["editedPayload"] = 3; },
       "toolInvocations[0].editedPayload"},
      {"unknown limit", [](Json& j) { j["toolInvocations"][0]["ranAgainUnder"] = "sandbox"; },
       "toolInvocations[0].ranAgainUnder"},
      {"limit notes as text", [](Json& j) { j["toolInvocations"][0]["limitNotes"] = "refused"; },
       "toolInvocations[0].limitNotes"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from spilling into the next.
    Json json = good;
    c.change(json);
    if (c.path == nullptr) {
      EXPECT_NO_THROW(AgentStep::fromJSON(json)) << c.name;
      continue;
    }
    try {
      AgentStep::fromJSON(json);
      // ADD_FAILURE records the problem and lets the loop go on, where FAIL would end the test at
      // the first bad case.
      ADD_FAILURE() << c.name << ": read without error";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.path(), c.path) << c.name;
    }
  }
  // The untouched record still reads, so the errors above come from the changes and not from the
  // starting point.
  EXPECT_EQ(AgentStep::fromJSON(good).toolInvocations.size(), 1u);
}

TEST(StepRecords, IdentityAndDefaults) {
  AgentStep a, b;
  EXPECT_NE(a.id, b.id);
  // Some slack is needed because the clock moves on between creating the step and this check.
  EXPECT_LE(std::chrono::abs(a.startedAt - now()), std::chrono::seconds(5));
  AgentToolInvocation x{ToolCall{"same", "bash", "{}", std::nullopt}};
  AgentToolInvocation y{ToolCall{"same", "read_file", "{}", std::nullopt}};
  // The identity of an invocation is that of its call: the same call id gives the same id even
  // though the tool names differ.
  EXPECT_EQ(x.id(), y.id());
  EXPECT_EQ(enumFromName<AgentStepStatus>("completed"), AgentStepStatus::completed);
  EXPECT_EQ(enumFromName<PolicyDecisionRecord::Ruling>("approvedByUser"),
            PolicyDecisionRecord::Ruling::approvedByUser);
  EXPECT_EQ(enumFromName<AgentStepStatus>(" completed"), std::nullopt);
}

}  // namespace
}  // namespace records_test
}  // namespace velta
