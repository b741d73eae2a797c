// The fixed two-step exchange the provider sweep puts every model through: the system and user
// prompts, the one offered tool `list_files`, its canned result, the file names a final answer
// must mention, and the requests of both steps. Pure functions over plain values; safe from
// any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/chat_request.h"
#include "platform/clock.h"

namespace velta::VerifyHarness {

inline constexpr std::string_view kToolName = "list_files";
inline constexpr std::string_view kUserPrompt = "List the files in the workspace using the tool.";
inline constexpr std::string_view kToolResultContent = "MEMORY.md\nnotes.txt\nresult.csv";
inline constexpr std::array<std::string_view, 3> kListedFiles{"MEMORY.md", "notes.txt", "result.csv"};
inline constexpr int64_t kMaxTokens = 300;

const std::string& systemPrompt();
ToolSpec listFilesTool();

// 300 tokens at most; reasoning effort "low" and thinking off where the model takes them;
// nothing else set.
ChatParameters exchangeParameters(const AIModel& model);

// A streamed request for `model` with the system prompt, `messages`, the exchange's parameters,
// `list_files` as the only tool and tool choice auto.
ChatRequest exchangeRequest(const AIModel& model, std::vector<Message> messages);

// Step 1's messages: the user prompt alone.
std::vector<Message> firstStepMessages(Date at);

// Step 2's messages: the user prompt again, the assistant's step-1 reply with its calls, and one
// canned result per call, in call order.
std::vector<Message> secondStepMessages(const std::string& replyText, const std::vector<ToolCall>& calls, Date at);

}  // namespace velta::VerifyHarness
