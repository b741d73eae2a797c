#include "providers/anthropic/anthropic_request.h"

#include <gtest/gtest.h>

#include "provider_fakes.h"

#include <functional>

namespace velta::anthropic {
namespace anthropic_request_test {
namespace {

AIModel testModel() {
  AIModel model;
  model.id = "claude-test";
  model.provider = ProviderID::anthropic;
  model.capabilities.tools = true;
  model.capabilities.vision = true;
  model.parameterSupport.temperature = true;
  model.parameterSupport.topP = true;
  model.parameterSupport.thinkingToggle = true;
  return model;
}

ChatRequest baseRequest() {
  ChatRequest request;
  request.model = testModel();
  request.messages = {Message(Message::Role::user, "Hi")};
  request.stream = false;
  return request;
}

const std::vector<ToolSpec> kTools = {{"read_file", "Reads a file.", R"({"type":"object"})"},
                                      {"broken", "Schema is not JSON.", "{not json"}};

constexpr const char* kHi = R"("messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}])";

TEST(AnthropicRequest, TopLevelKeysInTheirFixedOrder) {
  struct Row {
    const char* name;
    std::function<void(ChatRequest&)> change;
    std::string expected;
  };
  const std::string model = R"({"model":"claude-test",)";
  const Row rows[] = {
      {"minimal", [](ChatRequest&) {}, model + kHi + R"(,"max_tokens":8192})"},
      {"stream flag on", [](ChatRequest& r) { r.stream = true; },
       model + kHi + R"(,"stream":true,"max_tokens":8192})"},
      {"empty system prompt", [](ChatRequest& r) { r.systemPrompt = ""; }, model + kHi + R"(,"max_tokens":8192})"},
      {"system prompt and max tokens", [](ChatRequest& r) {
         r.systemPrompt = "Be brief.";
         r.parameters.maxTokens = 1024;
         r.model.maxOutputTokens = 64;
       },
       model + kHi + R"(,"system":"Be brief.","max_tokens":1024})"},
      {"every optional key", [](ChatRequest& r) {
         r.systemPrompt = "S";
         r.stream = true;
         r.parameters.temperature = 0.5;
         r.parameters.topP = 0.25;
         r.parameters.thinkingEnabled = true;
         r.tools = {kTools[0]};
         r.toolChoice = ToolChoice::named("read_file");
       },
       model + kHi +
           R"(,"system":"S","stream":true,"temperature":0.5,"thinking":{"type":"enabled","budget_tokens":8000},)"
           R"("tools":[{"name":"read_file","description":"Reads a file.","input_schema":{"type":"object"}}],)"
           R"("max_tokens":8192,"top_p":0.25,"tool_choice":{"type":"tool","name":"read_file"}})"},
      {"thinking off", [](ChatRequest& r) { r.parameters.thinkingEnabled = false; },
       model + kHi + R"(,"thinking":{"type":"disabled"},"max_tokens":8192})"},
      {"parameters the model does not take", [](ChatRequest& r) {
         r.model.parameterSupport = {};
         r.parameters.temperature = 0.2;
         r.parameters.topP = 0.9;
         r.parameters.thinkingEnabled = true;
       },
       model + kHi + R"(,"max_tokens":8192})"},
      {"tools for a model without tools", [](ChatRequest& r) {
         r.model.capabilities.tools = false;
         r.tools = kTools;
         r.toolChoice = ToolChoice::named("read_file");
       },
       model + kHi + R"(,"max_tokens":8192})"},
      {"required tool choice and a schema that is not JSON", [](ChatRequest& r) {
         r.tools = kTools;
         r.toolChoice = ToolChoice::requiredTool();
       },
       model + kHi +
           R"(,"tools":[{"name":"read_file","description":"Reads a file.","input_schema":{"type":"object"}},)"
           R"({"name":"broken","description":"Schema is not JSON.","input_schema":{}}],)"
           R"("max_tokens":8192,"tool_choice":{"type":"any"}})"},
      {"automatic tool choice writes none", [](ChatRequest& r) { r.tools = {kTools[0]}; },
       model + kHi +
           R"(,"tools":[{"name":"read_file","description":"Reads a file.","input_schema":{"type":"object"}}],"max_tokens":8192})"},
      {"no tools choice", [](ChatRequest& r) {
         r.tools = {kTools[0]};
         r.toolChoice = ToolChoice::noTools();
       },
       model + kHi +
           R"(,"tools":[{"name":"read_file","description":"Reads a file.","input_schema":{"type":"object"}}],)"
           R"("max_tokens":8192,"tool_choice":{"type":"none"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChatRequest request = baseRequest();
    row.change(request);
    EXPECT_EQ(buildBody(request), row.expected);
  }
}

using testing::attachment;

TEST(AnthropicRequest, MessagesBecomeWireTurns) {
  struct Row {
    const char* name;
    Message message;
    bool vision;
    std::string expected;
  };
  auto withImage = [](Message m) {
    m.attachments.push_back(attachment(Attachment::Kind::image, "a.png", "\x89PNG", "image/png"));
    return m;
  };
  auto withCalls = [](Message m) {
    m.toolCalls = std::vector<ToolCall>{{"t1", "read_file", R"({"path":"a"})", "sig"}, {"t2", "list_dir", "not json", {}}};
    return m;
  };
  Message results = Message::toolResultsMessage({{"t1", "contents", false}, {"t2", "failed", true}});
  results.text = "ignored";
  results.role = Message::Role::assistant;
  Message withFile(Message::Role::user, "See");
  withFile.attachments.push_back(attachment(Attachment::Kind::textFile, "notes.txt", "hi", "text/plain"));
  withFile.attachments.push_back(attachment(Attachment::Kind::textFile, "bad.bin", "\xFF\xFE", "application/octet-stream"));
  Message userCalls = withCalls(Message(Message::Role::user, "u"));

  const std::string image = R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}})";
  const Row rows[] = {
      {"image then a single space on a vision model", withImage(Message(Message::Role::user, "")), true,
       R"({"role":"user","content":[)" + image + R"(,{"type":"text","text":" "}]})"},
      {"image dropped without vision", withImage(Message(Message::Role::user, "")), false,
       R"({"role":"user","content":[{"type":"text","text":" "}]})"},
      {"image dropped from an assistant turn", withImage(Message(Message::Role::assistant, "ok")), true,
       R"({"role":"assistant","content":[{"type":"text","text":"ok"}]})"},
      {"assistant tool calls alone", withCalls(Message(Message::Role::assistant, "")), true,
       R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"read_file","input":{"path":"a"}},)"
       R"({"type":"tool_use","id":"t2","name":"list_dir","input":{}}]})"},
      {"assistant text before tool calls", withCalls(Message(Message::Role::assistant, "Reading.")), true,
       R"({"role":"assistant","content":[{"type":"text","text":"Reading."},)"
       R"({"type":"tool_use","id":"t1","name":"read_file","input":{"path":"a"}},)"
       R"({"type":"tool_use","id":"t2","name":"list_dir","input":{}}]})"},
      {"tool calls on a user turn are not sent", userCalls, true,
       R"({"role":"user","content":[{"type":"text","text":"u"}]})"},
      {"tool results only, as a user turn", results, true,
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"contents"},)"
       R"({"type":"tool_result","tool_use_id":"t2","content":"failed","is_error":true}]})"},
      {"text files appended as fences", withFile, false,
       R"({"role":"user","content":[{"type":"text","text":"See\n\n```notes.txt\nhi\n```\n\n```bad.bin\n\n```"}]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wireMessage(row.message, row.vision).dump(), row.expected);
  }
}

TEST(AnthropicRequest, ConversationKeepsEveryTurnButSystemOnes) {
  ChatRequest request = baseRequest();
  request.messages = {Message(Message::Role::system, "dropped"), Message(Message::Role::user, "a"),
                      Message(Message::Role::user, "b\xFF"), Message(Message::Role::assistant, "c")};
  auto body = nlohmann::ordered_json::parse(buildBody(request));
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][0]["content"][0]["text"], "a");
  EXPECT_EQ(body["messages"][1]["content"][0]["text"], "b\xEF\xBF\xBD");  // invalid UTF-8 repaired
  EXPECT_EQ(body["messages"][2]["role"], "assistant");
}

}  // namespace
}  // namespace anthropic_request_test
}  // namespace velta::anthropic
