/*
 * Checks the JSON a ChatRequest turns into for each vendor, mostly by comparing whole strings, so
 * that key order, omitted keys and escaping all count. Most cases start from baseRequest(), change
 * a few fields and hand the result to buildBody(); others look for one key in wireRequest() or
 * convert a single message with wireMessages(). Expected strings are pieced together from shared
 * fragments, so a change to a fragment or to baseRequest() shifts many cases at once.
 */
#include "providers/openai/chat_completions_request.h"

#include <gtest/gtest.h>

#include "provider_fakes.h"

#include <cmath>
#include <functional>

namespace velta::openai {
namespace openai_request_test {
namespace {

using P = ProviderID;

// Tools and vision start switched on, so a case about a model without them has to turn them off
// itself. The parameter support flags stay at their defaults, and the rows that change nothing
// else expect no parameter keys. kStart spells out this request's model and messages, so the two
// must change together.
ChatRequest baseRequest() {
  ChatRequest request;
  request.model.id = "m";
  request.model.capabilities.tools = true;
  request.model.capabilities.vision = true;
  request.messages = {Message(Message::Role::user, "Hi")};
  request.stream = false;
  return request;
}

const ToolSpec kReadFile{"read_file", "Reads a file.", R"({"type":"object"})"};
// This schema does not parse as JSON; the row that uses it expects the tool to be sent all the
// same, with "parameters":{}.
const ToolSpec kBroken{"broken", "Schema is not JSON.", "{not json"};
// The wire form of kReadFile. The schema appears as a nested object, not as a quoted string, so
// the body has to hold the parsed schema.
const std::string kTool =
    R"({"type":"function","function":{"name":"read_file","description":"Reads a file.","parameters":{"type":"object"}}})";
// Left without its closing brace so that a row can append either "}" or further keys, each
// starting with a comma.
const std::string kStart = R"({"model":"m","messages":[{"role":"user","content":"Hi"}])";

// Both lists are positional. The support flags are all written as bools, so reordering that
// struct's fields could still compile while enabling other parameters. The fractions are exact in
// binary and print in short form. Rows that narrow the support flags must do so after this call,
// which overwrites them all.
void allParameters(ChatRequest& r) {
  r.model.parameterSupport = {true, true, true, true, true, true, true, false};
  r.parameters = {0.5, 0.25, 100, 0.125, -0.5, "high", true};
}

// A finished earlier step: the model's tool-call turn (with `reasoning`), the call's result, a
// plain answer that has reasoning of its own, and the next user message.
std::function<void(ChatRequest&)> afterToolTurn(std::optional<std::string> reasoning) {
  // Captures the reasoning by value because the returned function outlives this call's parameter.
  return [reasoning](ChatRequest& r) {
    // The text is empty on purpose: the expected body has no "content" key in the tool-call turn.
    Message calls(Message::Role::assistant, "");
    calls.reasoning = reasoning;
    calls.toolCalls = std::vector<ToolCall>{{"c1", "list_dir", "{}", {}}};
    Message answer(Message::Role::assistant, "Two files.");
    // No expected body contains this text, not even for deepseek or kimi, which do get the
    // tool-call turn's reasoning. It would show up if reasoning were sent with plain answers too.
    answer.reasoning = "Count them.";
    r.messages.push_back(std::move(calls));
    r.messages.push_back(Message::toolResultsMessage({{"c1", "a b", false}}));
    r.messages.push_back(std::move(answer));
    r.messages.push_back(Message(Message::Role::user, "Thanks"));
  };
}

// The body of afterToolTurn(), with `reasoningKey` (when not empty) in the tool-call turn.
std::string afterToolTurnBody(const std::string& reasoningKey) {
  // The key is spliced in as raw JSON, so it must be escaped already and end with its own comma,
  // as in "reasoning_content":"",. An empty string leaves the turn valid with no reasoning key.
  return R"({"model":"m","messages":[{"role":"user","content":"Hi"},{"role":"assistant",)" + reasoningKey +
         R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"list_dir","arguments":"{}"}}]},)"
         R"({"role":"tool","content":"a b","tool_call_id":"c1"},{"role":"assistant","content":"Two files."},)"
         R"({"role":"user","content":"Thanks"}]})";
}

TEST(ChatCompletionsRequest, BodiesPerVendor) {
  struct Row {
    const char* name;
    ProviderID provider;
    // Runs on a fresh baseRequest() for each row, so no row sees another's changes.
    std::function<void(ChatRequest&)> change;
    std::string expected;
  };
  const Row rows[] = {
      {"one-shot: no stream keys at all", P::openai, [](ChatRequest&) {}, kStart + "}"},
      {"streamed to mistral: no usage option", P::mistral, [](ChatRequest& r) { r.stream = true; },
       kStart + R"(,"stream":true})"},
      {"streamed to gemini: usage asked for", P::gemini, [](ChatRequest& r) { r.stream = true; },
       kStart + R"(,"stream":true,"stream_options":{"include_usage":true}})"},
      {"system prompt first; system messages of the conversation dropped", P::openai, [](ChatRequest& r) {
         r.systemPrompt = "Be brief.";
         // Put at the very front, where it would come out ahead of the user message if it were
         // kept. Only the text from systemPrompt may appear under the system role.
         r.messages.insert(r.messages.begin(), Message(Message::Role::system, "dropped"));
       },
       R"({"model":"m","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}]})"},
      {"empty system prompt sends no system message", P::openai, [](ChatRequest& r) { r.systemPrompt = ""; },
       kStart + "}"},
      {"every openai key in its order", P::openai, [](ChatRequest& r) {
         // This also turns thinking on, yet the expected openai body has no "enable_thinking"; the
         // qwen row below, with the same parameters, does have it.
         allParameters(r);
         r.stream = true;
         r.tools = {kReadFile};
         r.toolChoice = ToolChoice::named("read_file");
       },
       kStart + R"(,"stream":true,"temperature":0.5,"tools":[)" + kTool +
           R"(],"stream_options":{"include_usage":true},"top_p":0.25,"max_completion_tokens":100,)"
           R"("frequency_penalty":0.125,"presence_penalty":-0.5,"reasoning_effort":"high",)"
           R"("tool_choice":{"type":"function","function":{"name":"read_file"}}})"},
      {"every qwen key in its order", P::qwen, [](ChatRequest& r) {
         allParameters(r);
         // The flag only picks the key name: with it off, the limit of 100 goes out as
         // "max_tokens" instead of "max_completion_tokens".
         r.model.parameterSupport.usesMaxCompletionTokens = false;
         r.stream = true;
         r.tools = {kReadFile};
         r.toolChoice = ToolChoice::requiredTool();
       },
       kStart + R"(,"stream":true,"temperature":0.5,"tools":[)" + kTool +
           R"(],"top_p":0.25,"max_tokens":100,"frequency_penalty":0.125,"presence_penalty":-0.5,)"
           R"("reasoning_effort":"high","enable_thinking":true,"tool_choice":"required"})"},
      {"parameters the model does not take are dropped", P::openai, [](ChatRequest& r) {
         allParameters(r);
         // Clears every flag after allParameters() set them. Temperature, top_p, the penalties and
         // the effort vanish, but the token limit stays, because it is not gated by a flag; it
         // falls back to the "max_tokens" key.
         r.model.parameterSupport = {};
       },
       kStart + R"(,"max_tokens":100})"},
      {"qwen thinking off, streamed", P::qwen, [](ChatRequest& r) {
         r.model.parameterSupport.thinkingToggle = true;
         // An explicit false must be written out as "enable_thinking":false; leaving the key away
         // would not tell the vendor to switch thinking off.
         r.parameters.thinkingEnabled = false;
         r.stream = true;
       },
       kStart + R"(,"stream":true,"enable_thinking":false})"},
      {"qwen thinking never in a one-shot request", P::qwen, [](ChatRequest& r) {
         // The same settings as the row above except for streaming, so the missing key can only
         // come from the one-shot mode.
         r.model.parameterSupport.thinkingToggle = true;
         r.parameters.thinkingEnabled = false;
       },
       kStart + "}"},
      {"thinking switch is qwen's alone", P::deepseek, [](ChatRequest& r) {
         r.model.parameterSupport.thinkingToggle = true;
         r.parameters.thinkingEnabled = true;
         r.stream = true;
       },
       kStart + R"(,"stream":true,"stream_options":{"include_usage":true}})"},
      {"mistral effort low becomes none", P::mistral, [](ChatRequest& r) {
         r.model.parameterSupport.reasoningEffort = true;
         // For mistral the effort is mapped to one of two values: exactly "low" gives "none",
         // while the other values tried here, "medium" and "LOW", give "high".
         r.parameters.reasoningEffort = "low";
       },
       kStart + R"(,"reasoning_effort":"none"})"},
      {"mistral effort medium becomes high", P::mistral, [](ChatRequest& r) {
         r.model.parameterSupport.reasoningEffort = true;
         r.parameters.reasoningEffort = "medium";
       },
       kStart + R"(,"reasoning_effort":"high"})"},
      {"mistral effort LOW compares exactly", P::mistral, [](ChatRequest& r) {
         r.model.parameterSupport.reasoningEffort = true;
         // Not equal to "low" when case counts, so it takes the "high" branch; a comparison that
         // ignored case would give "none".
         r.parameters.reasoningEffort = "LOW";
       },
       kStart + R"(,"reasoning_effort":"high"})"},
      {"gpt-5.5 with tools sends effort none", P::openai, [](ChatRequest& r) {
         // The suffix shows that the rule covers more than the exact id "gpt-5.5".
         r.model.id = "gpt-5.5-mini";
         r.model.parameterSupport.reasoningEffort = true;
         r.parameters.reasoningEffort = "high";
         // Tools are what trigger the override: the requested "high" is replaced by "none",
         // whereas the next row, without tools, keeps "high".
         r.tools = {kReadFile};
       },
       R"({"model":"gpt-5.5-mini","messages":[{"role":"user","content":"Hi"}],"tools":[)" + kTool +
           R"(],"reasoning_effort":"none"})"},
      {"gpt-5.5 without tools keeps its effort", P::openai, [](ChatRequest& r) {
         r.model.id = "gpt-5.5";
         r.model.parameterSupport.reasoningEffort = true;
         r.parameters.reasoningEffort = "high";
       },
       R"({"model":"gpt-5.5","messages":[{"role":"user","content":"Hi"}],"reasoning_effort":"high"})"},
      {"another gpt-5 keeps its effort with tools", P::openai, [](ChatRequest& r) {
         // Guards against matching too broadly: a test for just "gpt-5" would wrongly replace this
         // model's effort.
         r.model.id = "gpt-5.2";
         r.model.parameterSupport.reasoningEffort = true;
         r.parameters.reasoningEffort = "high";
         r.tools = {kReadFile};
       },
       R"({"model":"gpt-5.2","messages":[{"role":"user","content":"Hi"}],"tools":[)" + kTool +
           R"(],"reasoning_effort":"high"})"},
      {"the gpt-5.5 rule is openai's alone", P::custom, [](ChatRequest& r) {
         // The same id, effort and tools under another provider, so the provider is checked as
         // well as the id.
         r.model.id = "gpt-5.5";
         r.model.parameterSupport.reasoningEffort = true;
         r.parameters.reasoningEffort = "high";
         r.tools = {kReadFile};
       },
       R"({"model":"gpt-5.5","messages":[{"role":"user","content":"Hi"}],"tools":[)" + kTool +
           R"(],"reasoning_effort":"high"})"},
      {"tools for a model without tools send nothing of them", P::openai, [](ChatRequest& r) {
         // The tool choice has to go together with the list, or the body would name a tool that it
         // does not define.
         r.model.capabilities.tools = false;
         r.tools = {kReadFile};
         r.toolChoice = ToolChoice::named("read_file");
       },
       kStart + "}"},
      {"automatic choice writes none; broken schema sent empty", P::openai, [](ChatRequest& r) {
         // The tool choice is left at its default, which is expected to write no "tool_choice" key
         // at all.
         r.tools = {kBroken};
       },
       kStart + R"(,"tools":[{"type":"function","function":{"name":"broken","description":"Schema is not JSON.","parameters":{}}}]})"},
      {"choice none", P::openai, [](ChatRequest& r) {
         r.tools = {kReadFile};
         // Forbidding tools still sends their definitions; only "tool_choice" becomes "none".
         r.toolChoice = ToolChoice::noTools();
       },
       kStart + R"(,"tools":[)" + kTool + R"(],"tool_choice":"none"})"},
      {"invalid UTF-8 is repaired", P::openai, [](ChatRequest& r) { r.messages[0].text = "a\xFF"; },
       R"({"model":"m","messages":[{"role":"user","content":"a)" "\xEF\xBF\xBD" R"("}]})"},
      {"deepseek: a tool-call turn carries its reasoning", P::deepseek, afterToolTurn("Need the \"listing\"."),
       afterToolTurnBody(R"("reasoning_content":"Need the \"listing\".",)")},
      {"deepseek: no reasoning streamed sends an empty one", P::deepseek, afterToolTurn(std::nullopt),
       afterToolTurnBody(R"("reasoning_content":"",)")},
      {"deepseek: invalid UTF-8 in reasoning is repaired", P::deepseek, afterToolTurn("x\xC3"),
       afterToolTurnBody(R"("reasoning_content":"x)" "\xEF\xBF\xBD" R"(",)")},
      {"kimi: a tool-call turn carries its reasoning", P::kimi, afterToolTurn("Look first."),
       afterToolTurnBody(R"("reasoning_content":"Look first.",)")},
      {"kimi: empty reasoning is sent empty", P::kimi, afterToolTurn(""),
       afterToolTurnBody(R"("reasoning_content":"",)")},
      {"openai never gets the reasoning back", P::openai, afterToolTurn("Look first."), afterToolTurnBody("")},
      {"qwen never gets the reasoning back", P::qwen, afterToolTurn("Look first."), afterToolTurnBody("")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChatRequest request = baseRequest();
    row.change(request);
    EXPECT_EQ(buildBody(request, row.provider), row.expected);
  }
}

TEST(ChatCompletionsRequest, StreamUsageIsAskedOfTheVendorsThatNeedIt) {
  for (ProviderID provider : allProviders()) {
    if (provider == P::anthropic) continue;
    SCOPED_TRACE(std::string(providerRawValue(provider)));
    // Lists the vendors that must not be asked. A provider added to allProviders() is expected to
    // ask for usage unless it is named here, so a new vendor has to be considered in this test.
    bool asks = provider != P::mistral && provider != P::qwen && provider != P::perplexity && provider != P::deepinfra;
    ChatRequest request = baseRequest();
    request.stream = true;
    auto body = wireRequest(request, provider);
    EXPECT_EQ(body.contains("stream_options"), asks);
    // The same request with streaming off: here no provider may get the option, whatever `asks`
    // says.
    request.stream = false;
    EXPECT_FALSE(wireRequest(request, provider).contains("stream_options"));
  }
}

TEST(ChatCompletionsRequest, LongReasoningGoesBackWhole) {
  // Built from whole 17-byte pieces, 23,530 of them, giving 400,010 bytes, so no character is cut
  // at the end. As 17 is odd, the two-byte and four-byte characters shift against any power-of-two
  // block size, which would expose handling that splits text into blocks. Nothing in a piece needs
  // JSON escaping, so the text can go into the expected string as it is.
  std::string reasoning;
  while (reasoning.size() < 400'000) reasoning += "caf\xC3\xA9 \xF0\x9F\x98\x80 step; ";
  for (ProviderID provider : {P::deepseek, P::kimi}) {
    ChatRequest request = baseRequest();
    afterToolTurn(reasoning)(request);
    std::string body = buildBody(request, provider);
    // Searching with the keys on both sides pins down the start and the end of the reasoning, so a
    // shortened text cannot match.
    EXPECT_NE(body.find(R"({"role":"assistant","reasoning_content":")" + reasoning + R"(","tool_calls")"),
              std::string::npos);
  }
}

TEST(ChatCompletionsRequest, NumberThatCannotBeWrittenFailsTheBody) {
  ChatRequest request = baseRequest();
  request.model.parameterSupport.topP = true;
  // JSON has no form for NaN, and nlohmann's dump() would write it as null, so the body has to be
  // refused before that.
  request.parameters.topP = std::nan("");
  request.parameters.temperature = INFINITY;  // not taken by the model: dropped, never checked
  try {
    buildBody(request, P::openai);
    // Reached only when buildBody() returns normally; without it a missing exception would let the
    // test pass.
    FAIL() << "no error";
  } catch (const BodyEncodingError& error) {
    // The text names the wire key, not the C++ field. That it is top_p also shows that the
    // infinite temperature did not raise the error.
    EXPECT_STREQ(error.what(), "top_p is not a finite number");
  }
}

using testing::attachment;

// Joins the messages with " | " so that one string shows their number and order. By default dump()
// throws on invalid UTF-8, so the text in the messages must be repaired or left out before it gets
// here. ordered_json keeps insertion order, which makes key order part of the comparison.
std::string dumpAll(const std::vector<nlohmann::ordered_json>& messages) {
  std::string out;
  for (const auto& message : messages) out += (out.empty() ? "" : " | ") + message.dump();
  return out;
}

TEST(ChatCompletionsRequest, MessagesBecomeWireMessages) {
  struct Row {
    const char* name;
    Message message;
    bool vision;
    std::string expected;
    // Last in the struct and defaulted, so rows can leave it out; moving it would break the
    // positional initializers below.
    bool reasoningWithToolCalls = false;
  };
  auto withImage = [](Message m) {
    // The four bytes 89 50 4E 47 encode to "iVBORw==", which is the payload the data URL row
    // expects.
    m.attachments.push_back(attachment(Attachment::Kind::image, "a.png", "\x89PNG", "image/png"));
    return m;
  };
  auto withCalls = [](Message m) {
    // The first call carries a signature, which is expected under "extra_content"; the second has
    // none and must not get that key. Its arguments are not JSON and are expected to pass through
    // unchanged as a string.
    m.toolCalls = std::vector<ToolCall>{{"c1", "read_file", R"({"path":"a"})", "sig=="}, {"c2", "list_dir", "not json", {}}};
    return m;
  };
  // One message with two results becomes two wire messages. The failure flag on the second leaves
  // no trace in the expected output; only its text is sent.
  Message results = Message::toolResultsMessage({{"c1", "contents", false}, {"c2", "failed", true}});
  results.text = "ignored";
  Message files(Message::Role::user, "See");
  files.attachments.push_back(attachment(Attachment::Kind::textFile, "notes.txt", "hi", "text/plain"));
  // These bytes are not valid UTF-8. The expected fence keeps the file name but has an empty body,
  // with no replacement characters.
  files.attachments.push_back(attachment(Attachment::Kind::textFile, "bad.bin", "\xFF\xFE", "application/octet-stream"));
  Message emptyLists(Message::Role::assistant, "");
  // Present but empty is a different state from unset. Treating it as present would write an empty
  // "tool_calls" or drop the message's "content".
  emptyLists.toolCalls = std::vector<ToolCall>{};
  emptyLists.toolResults = std::vector<ToolResult>{};
  auto withReasoning = [](Message m) {
    m.reasoning = "Plan.";
    return m;
  };

  // Arguments travel as a JSON string inside the JSON, so their quotes are escaped once more. The
  // fragment has no outer braces or leading comma; the rows add them.
  const std::string calls =
      R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"},)"
      R"("extra_content":{"google":{"thought_signature":"sig=="}}},)"
      R"({"id":"c2","type":"function","function":{"name":"list_dir","arguments":"not json"}}])";
  const Row rows[] = {
      {"image as a data URL after a text part, even an empty one", withImage(Message(Message::Role::user, "")), true,
       R"({"role":"user","content":[{"type":"text","text":""},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw=="}}]})"},
      {"image dropped without vision", withImage(Message(Message::Role::user, "Look")), false,
       R"({"role":"user","content":"Look"})"},
      {"image never sent from an assistant", withImage(Message(Message::Role::assistant, "ok")), true,
       R"({"role":"assistant","content":"ok"})"},
      {"tool calls without text have no content", withCalls(Message(Message::Role::assistant, "")), true,
       R"({"role":"assistant",)" + calls + "}"},
      {"tool calls with text keep both", withCalls(Message(Message::Role::assistant, "Reading.")), true,
       R"({"role":"assistant","content":"Reading.",)" + calls + "}"},
      {"one tool message per result, in order", results, true,
       R"({"role":"tool","content":"contents","tool_call_id":"c1"} | )"
       R"({"role":"tool","content":"failed","tool_call_id":"c2"})"},
      {"text files as fences named after the file", files, false,
       R"({"role":"user","content":"See\n\n```notes.txt\nhi\n```\n\n```bad.bin\n\n```"})"},
      {"empty lists count as none", emptyLists, true, R"({"role":"assistant","content":""})"},
      {"reasoning goes between text and tool calls when asked for",
       withReasoning(withCalls(Message(Message::Role::assistant, "Reading."))), true,
       R"({"role":"assistant","content":"Reading.","reasoning_content":"Plan.",)" + calls + "}", true},
      {"reasoning stays home unless asked for", withReasoning(withCalls(Message(Message::Role::assistant, ""))), true,
       R"({"role":"assistant",)" + calls + "}"},
      {"no reasoning without tool calls", withReasoning(Message(Message::Role::assistant, "ok")), true,
       R"({"role":"assistant","content":"ok"})", true},
      {"no reasoning with an empty call list", withReasoning(emptyLists), true, R"({"role":"assistant","content":""})",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dumpAll(wireMessages(row.message, row.vision, row.reasoningWithToolCalls)), row.expected);
  }
}

}  // namespace
}  // namespace openai_request_test
}  // namespace velta::openai
