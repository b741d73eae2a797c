// Chat messages, personas and chat parameters: their JSON forms and builders.
#include <gtest/gtest.h>

#include "support/json_test_helpers.h"

#include <set>

#include "model/message.h"
#include "model/persona.h"

namespace velta {
namespace messages_test {
namespace {

using velta::testing::keysOf;
using velta::testing::decodeFailurePath;

// Sets the optional fields as well, so that the round trip below notices a field that toJSON or
// fromJSON forgets.
Message fullMessage() {
  Message m(Message::Role::assistant, "answer");
  m.reasoning = "thinking";
  // The length of 6 is passed because the data contains a zero byte, where a string built from the
  // bare literal would stop.
  m.attachments.push_back({Uuid(), Attachment::Kind::image, "a.png", std::string("\x89PNG\0\xFF", 6), "image/png"});
  m.citations.push_back({Uuid(), 1, "https://example.test/a", "A"});
  m.toolCalls = std::vector<ToolCall>{{"c1", "bash", "{}", std::nullopt}};
  // Present but empty, which is a different state from not set and has to survive the round trip.
  m.toolResults = std::vector<ToolResult>{};
  m.modelID = "claude";
  m.provider = ProviderID::anthropic;
  m.usage = TokenUsage{10, 20, 5};
  m.estimatedCost = 0.25;
  m.isStreaming = true;
  m.errorText = "oops";
  m.createdAt = std::chrono::floor<std::chrono::seconds>(now());  // files keep whole seconds
  return m;
}

TEST(Message, RoundTripsEveryFieldAndBytesAsBase64) {
  Message m = fullMessage();
  Json json = m.toJSON();
  // The bytes 89 50 4E give "iVBO" and 47 00 FF give "RwD/". Six bytes fill two groups exactly, so
  // there is no padding.
  EXPECT_EQ(json["attachments"][0]["data"], "iVBORwD/");
  EXPECT_EQ(json["role"], "assistant");
  EXPECT_EQ(json["toolResults"], Json::array());  // present and empty stays present
  EXPECT_EQ(Message::fromJSON(json), m);
}

TEST(Message, OptionalKeysMayBeMissingRequiredOnesMayNot) {
  Message bare(Message::Role::user, "hi");
  Json json = bare.toJSON();
  // Optional fields that are not set are left out altogether, not written as null.
  EXPECT_EQ(keysOf(json), (std::set<std::string>{"id", "role", "text", "attachments", "citations",
                                                 "createdAt", "isStreaming"}));
  Json withNulls = json;
  for (const char* key : {"reasoning", "toolCalls", "toolResults", "modelID", "provider", "usage",
                          "estimatedCost", "errorText"}) {
    // Files may still hold null for an optional key; reading treats it like a missing one.
    withNulls[key] = nullptr;
  }
  Message read = Message::fromJSON(withNulls);
  EXPECT_EQ(read.toolCalls, std::nullopt);
  EXPECT_EQ(read.provider, std::nullopt);

  // Each row damages one thing and names the path the decoder must report, with list positions in
  // brackets, as in "attachments[0].data".
  struct Case {
    const char* name;
    std::function<void(Json&)> breakIt;
    const char* path;
  };
  const Case cases[] = {
      {"no attachments", [](Json& j) { j.erase("attachments"); }, "attachments"},
      {"no citations", [](Json& j) { j.erase("citations"); }, "citations"},
      {"no isStreaming", [](Json& j) { j.erase("isStreaming"); }, "isStreaming"},
      {"role tool", [](Json& j) { j["role"] = "tool"; }, "role"},
      {"role capitalised", [](Json& j) { j["role"] = "User"; }, "role"},
      {"unknown provider", [](Json& j) { j["provider"] = "OpenAI"; }, "provider"},
      {"bad base64", [](Json& j) {
         // The other attachment fields are well formed, so the failure can come only from the
         // data.
         j["attachments"] = Json::array({{{"id", Uuid().toString()}, {"kind", "image"}, {"fileName", "x"},
                                          {"data", "not base64!"}, {"mimeType", "image/png"}}});
       }, "attachments[0].data"},
      {"attachment kind", [](Json& j) {
         j["attachments"] = Json::array({{{"id", Uuid().toString()}, {"kind", "pdf"}, {"fileName", "x"},
                                          {"data", ""}, {"mimeType", "x"}}});
       }, "attachments[0].kind"},
      {"citation without url", [](Json& j) {
         j["citations"] = Json::array({{{"id", Uuid().toString()}, {"index", 1}}});
       }, "citations[0].url"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so that one row's damage does not carry over and hide the next.
    Json broken = json;
    c.breakIt(broken);
    EXPECT_EQ(decodeFailurePath([&] { Message::fromJSON(broken); }), c.path) << c.name;
  }
}

TEST(Message, ToolResultsMessage) {
  // Even with no results the list is present, which marks the message as one that carries tool
  // results. Its role is user, since Message has no tool role to read back.
  Message empty = Message::toolResultsMessage({});
  EXPECT_EQ(empty.role, Message::Role::user);
  EXPECT_EQ(empty.text, "");
  ASSERT_TRUE(empty.toolResults.has_value());
  EXPECT_TRUE(empty.toolResults->empty());
  EXPECT_FALSE(empty.toolCalls.has_value());
  EXPECT_FALSE(empty.isStreaming);
  // Each call makes a new id, so two such messages are never the same one.
  EXPECT_NE(Message::toolResultsMessage({}).id, empty.id);

  // Given as "b" before "a" to show that the order is kept and not sorted.
  std::vector<ToolResult> results{{"b", "2", false}, {"a", "1", true}};
  EXPECT_EQ(Message::toolResultsMessage(results).toolResults, results);
  EXPECT_EQ(Message::toolResultsMessage(results).toJSON()["toolResults"][0]["toolCallID"], "b");
}

TEST(Message, CitationsWithEqualContentButOtherIdsDiffer) {
  Citation a{Uuid(), 1, "https://x.test", "X"};
  Citation b = a;
  EXPECT_EQ(a, b);
  // The id takes part in equality, so the same source cited under another id counts as a different
  // citation.
  b.id = Uuid();
  EXPECT_NE(a, b);
}

TEST(Persona, OptionalKeysAndParameters) {
  Persona p{Uuid(), "Reviewer", "person", "Be terse.", std::nullopt, std::nullopt, {}, std::nullopt};
  Json json = p.toJSON();
  EXPECT_EQ(keysOf(json), (std::set<std::string>{"id", "name", "symbolName", "systemPrompt", "parameters"}));
  // Unlike the optional keys, parameters is written even when nothing in it is set, because
  // reading requires the key, as the first row below shows.
  EXPECT_EQ(json["parameters"], Json::object());
  EXPECT_EQ(Persona::fromJSON(json), p);

  Json nulls = json;
  nulls["modelID"] = nullptr;
  nulls["provider"] = nullptr;
  nulls["safetyMode"] = nullptr;
  EXPECT_EQ(Persona::fromJSON(nulls), p);

  Persona full = p;
  full.modelID = "gpt-5";
  full.provider = ProviderID::openai;
  full.safetyMode = SafetyMode::autonomous;
  full.parameters.temperature = 0.2;
  Json fullJSON = full.toJSON();
  EXPECT_EQ(fullJSON["safetyMode"], "autonomous");
  EXPECT_EQ(Persona::fromJSON(fullJSON), full);
  // The copy differs in the temperature alone, which shows that equality looks inside the nested
  // parameters.
  EXPECT_NE(full, [&] {
    Persona other = full;
    other.parameters.temperature.reset();
    return other;
  }());

  struct Case {
    const char* name;
    std::function<void(Json&)> breakIt;
    const char* path;
  };
  const Case cases[] = {
      {"no parameters", [](Json& j) { j.erase("parameters"); }, "parameters"},
      {"unknown provider", [](Json& j) { j["provider"] = "acme"; }, "provider"},
      {"unknown mode", [](Json& j) { j["safetyMode"] = "Guarded"; }, "safetyMode"},
      {"parameter type", [](Json& j) { j["parameters"]["maxTokens"] = "many"; }, "parameters.maxTokens"},
      {"no name", [](Json& j) { j.erase("name"); }, "name"},
  };
  for (const auto& c : cases) {
    // Starts from the full form, whose provider and safetyMode are valid, so a failure there is
    // due to the changed value.
    Json broken = fullJSON;
    c.breakIt(broken);
    EXPECT_EQ(decodeFailurePath([&] { Persona::fromJSON(broken); }), c.path) << c.name;
  }
}

TEST(ChatParameters, WritesOnlyTheFieldsThatAreSet) {
  ChatParameters onlyMax;
  onlyMax.maxTokens = 16;
  EXPECT_EQ(onlyMax.toJSON(), (Json{{"maxTokens", 16}}));
  // Filled by position, so reordering the fields of ChatParameters changes what these values mean.
  // A new field left unset here would go untested, as the count of 7 would still hold.
  ChatParameters all{0.5, 0.9, 100, 0.1, 0.2, "high", true};
  EXPECT_EQ(keysOf(all.toJSON()).size(), 7u);
  EXPECT_EQ(ChatParameters::fromJSON(all.toJSON()), all);
  // No key is required here: an empty object reads as parameters with nothing set.
  EXPECT_EQ(ChatParameters::fromJSON(Json::object()), ChatParameters{});
}

}  // namespace
}  // namespace messages_test
}  // namespace velta
