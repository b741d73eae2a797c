#include "providers/model_catalog_data.h"

#include <span>

#include "providers/model_table_row.h"

namespace velta::ModelCatalogData {

namespace {

using namespace model_table;

// clang-format off
// id, display name, context, output limit, price, capabilities, parameters, flags
constexpr Row kOpenAI[] = {
    {"gpt-5.6-sol", "GPT-5.6 Sol", 1'050'000, 128'000, usd(5, 30), caps("VTRJ"), params("me"), flags("agent rec")},
    {"gpt-5.6-terra", "GPT-5.6 Terra", 1'050'000, 128'000, usd(2.5, 15), caps("VTRJ"), params("me"), flags("agent rec")},
    {"gpt-5.6-luna", "GPT-5.6 Luna", 1'050'000, 128'000, usd(1, 6), caps("VTRJ"), params("me"), flags("agent")},
    {"chat-latest", "ChatGPT Latest", 128'000, none, usd(5, 30), caps("VTJ"), params("tpfrm"), flags("-")},
    {"gpt-5.5", "GPT-5.5", 400'000, none, usd(5, 30), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5.4", "GPT-5.4", 400'000, 128'000, usd(2.5, 15), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5.4-mini", "GPT-5.4 mini", 400'000, none, usd(0.75, 4.5), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5.4-nano", "GPT-5.4 nano", 400'000, none, usd(0.2, 1.25), caps("VTRJ"), params("me"), flags("-")},
    {"gpt-5.3-chat-latest", "GPT-5.3 Chat Latest", 128'000, none, none, caps("VTJ"), params("tpfrm"), flags("-")},
    {"gpt-5.2", "GPT-5.2", 400'000, 128'000, usd(1.75, 14), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5.2-chat-latest", "GPT-5.2 Chat Latest", 128'000, 16'000, usd(1.75, 14), caps("VTJ"), params("tpfrm"), flags("-")},
    {"gpt-5.1", "GPT-5.1", 400'000, 128'000, usd(1.25, 10), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5", "GPT-5", 400'000, 128'000, usd(1.25, 10), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5-mini", "GPT-5 mini", 400'000, 128'000, usd(0.25, 2), caps("VTRJ"), params("me"), flags("agent")},
    {"gpt-5-nano", "GPT-5 nano", 400'000, 128'000, usd(0.05, 0.4), caps("VTRJ"), params("me"), flags("-")},
    {"o3", "OpenAI o3", 200'000, 100'000, usd(2, 8), caps("VTRJ"), params("me"), flags("agent")},
    {"o4-mini", "OpenAI o4-mini", 200'000, 100'000, usd(1.1, 4.4), caps("VTRJ"), params("me"), flags("agent")},
    {"o3-mini", "OpenAI o3-mini", 200'000, 100'000, usd(1.1, 4.4), caps("TRJ"), params("me"), flags("legacy")},
    {"o1", "OpenAI o1", 200'000, 100'000, usd(15, 60), caps("VTRJ"), params("me"), flags("legacy")},
    {"gpt-4.1", "GPT-4.1", 1'047'576, 32'768, usd(2, 8), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"gpt-4.1-mini", "GPT-4.1 mini", 1'047'576, 32'768, usd(0.4, 1.6), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"gpt-4.1-nano", "GPT-4.1 nano", 1'047'576, 32'768, usd(0.1, 0.4), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"gpt-4o", "GPT-4o", 128'000, 16'384, usd(2.5, 10), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"gpt-4o-mini", "GPT-4o mini", 128'000, 16'384, usd(0.15, 0.6), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"gpt-4-turbo", "GPT-4 Turbo", 128'000, 4'096, usd(10, 30), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"gpt-4", "GPT-4", 8'192, 8'192, usd(30, 60), caps("T"), params("tpfr"), flags("legacy")},
    {"gpt-3.5-turbo", "GPT-3.5 Turbo", 16'385, 4'096, usd(0.5, 1.5), caps("TJ"), params("tpfr"), flags("legacy")},
};

constexpr Row kAnthropic[] = {
    {"claude-opus-5", "Claude Opus 5", 1'000'000, 128'000, usd(5, 25), caps("VTRJ"), params("k"), flags("agent rec")},
    {"claude-sonnet-5", "Claude Sonnet 5", 1'000'000, 128'000, usd(3, 15), caps("VTRJ"), params("k"), flags("agent rec")},
    {"claude-fable-5", "Claude Fable 5", 1'000'000, 128'000, usd(10, 50), caps("VTRJ"), params("-"), flags("agent")},
    {"claude-opus-4-8", "Claude Opus 4.8", 1'000'000, 128'000, usd(5, 25), caps("VTRJ"), params("k"), flags("agent")},
    {"claude-opus-4-7", "Claude Opus 4.7", 1'000'000, 128'000, usd(5, 25), caps("VTRJ"), params("k"), flags("agent")},
    {"claude-opus-4-6", "Claude Opus 4.6", 1'000'000, 128'000, usd(5, 25), caps("VTRJ"), params("tpk"), flags("agent")},
    {"claude-sonnet-4-6", "Claude Sonnet 4.6", 1'000'000, 128'000, usd(3, 15), caps("VTRJ"), params("tpk"), flags("agent")},
    {"claude-haiku-4-5-20251001", "Claude Haiku 4.5", 200'000, 64'000, usd(1, 5), caps("VTRJ"), params("tpk"), flags("agent")},
    {"claude-opus-4-5-20251101", "Claude Opus 4.5", 200'000, 64'000, usd(5, 25), caps("VTRJ"), params("tpk"), flags("legacy")},
    {"claude-sonnet-4-5-20250929", "Claude Sonnet 4.5", 1'000'000, 64'000, usd(3, 15), caps("VTRJ"), params("tpk"), flags("legacy")},
    {"claude-opus-4-1-20250805", "Claude Opus 4.1", 200'000, 32'000, usd(15, 75), caps("VTRJ"), params("tpk"), flags("legacy")},
};

constexpr Row kXAI[] = {
    {"grok-4.5", "Grok 4.5", 500'000, none, usd(2, 6), caps("VTRJ"), params("tpe"), flags("agent rec")},
    {"grok-4.3", "Grok 4.3", 1'000'000, none, usd(1.25, 2.5), caps("VTRJ"), params("tpe"), flags("agent")},
    {"grok-4.20", "Grok 4.20 Reasoning", 1'000'000, none, usd(1.25, 2.5), caps("VTRJ"), params("tp"), flags("agent")},
    {"grok-4.20-non-reasoning", "Grok 4.20 Non-Reasoning", 1'000'000, none, usd(1.25, 2.5), caps("VTJ"), params("tp"), flags("agent")},
    {"grok-code-fast-1", "Grok Code Fast 1", 256'000, none, usd(1, 2), caps("VTRJ"), params("tp"), flags("agent rec")},
};

constexpr Row kMistral[] = {
    {"mistral-medium-latest", "Mistral Medium 3.5", 262'144, none, usd(1.5, 7.5), caps("VTRJ"), params("tpfre"), flags("agent rec")},
    {"mistral-large-latest", "Mistral Large 3", 262'144, none, usd(0.5, 1.5), caps("VTJ"), params("tpfr"), flags("agent rec")},
    {"mistral-small-latest", "Mistral Small 4", 262'144, none, usd(0.15, 0.6), caps("VTRJ"), params("tpfre"), flags("agent rec")},
    {"codestral-latest", "Codestral", 256'000, none, usd(0.3, 0.9), caps("TJ"), params("tpfr"), flags("-")},
    {"ministral-14b-latest", "Ministral 3 14B", 262'144, none, usd(0.2, 0.2), caps("VTJ"), params("tpfr"), flags("-")},
    {"ministral-8b-latest", "Ministral 3 8B", 262'144, none, usd(0.15, 0.15), caps("VTJ"), params("tpfr"), flags("-")},
    {"ministral-3b-latest", "Ministral 3 3B", 131'072, none, usd(0.1, 0.1), caps("VTJ"), params("tpfr"), flags("-")},
    {"magistral-medium-latest", "Magistral Medium", 131'072, none, usd(2, 5), caps("TRJ"), params("tpfr"), flags("legacy")},
    {"devstral-latest", "Devstral 2", 262'144, none, usd(0.4, 2), caps("TJ"), params("tpfr"), flags("legacy")},
    {"open-mistral-nemo", "Mistral Nemo", 131'072, none, usd(0.15, 0.15), caps("TJ"), params("tpfr"), flags("legacy")},
};

constexpr Row kGemini[] = {
    {"gemini-3.6-flash", "Gemini 3.6 Flash", 1'048'576, 65'536, usd(1.5, 7.5), caps("VTRJ"), params("tpe"), flags("agent rec")},
    {"gemini-3.5-flash", "Gemini 3.5 Flash", 1'048'576, 65'536, usd(1.5, 9), caps("VTRJ"), params("tpe"), flags("agent")},
    {"gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", 1'048'576, 65'536, usd(0.3, 2.5), caps("VTRJ"), params("tpe"), flags("agent rec")},
    {"gemini-3.1-pro-preview", "Gemini 3.1 Pro (Preview)", 1'048'576, 65'536, usd(2, 12), caps("VTRJ"), params("tpe"), flags("agent rec")},
    {"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", 1'048'576, 65'536, usd(0.25, 1.5), caps("VTRJ"), params("tpe"), flags("-")},
    {"gemini-2.5-pro", "Gemini 2.5 Pro", 1'048'576, 65'536, usd(1.25, 10), caps("VTRJ"), params("tpe"), flags("agent")},
    {"gemini-2.5-flash", "Gemini 2.5 Flash", 1'048'576, 65'536, usd(0.3, 2.5), caps("VTRJ"), params("tpe"), flags("agent")},
    {"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", 1'048'576, 65'536, usd(0.1, 0.4), caps("VTRJ"), params("tpe"), flags("-")},
    {"gemini-pro-latest", "Gemini Pro (Latest)", 1'048'576, 65'536, none, caps("VTRJ"), params("tpe"), flags("agent")},
    {"gemini-flash-latest", "Gemini Flash (Latest)", 1'048'576, 65'536, none, caps("VTRJ"), params("tpe"), flags("agent")},
    {"gemini-flash-lite-latest", "Gemini Flash-Lite (Latest)", 1'048'576, 65'536, none, caps("VTRJ"), params("tpe"), flags("-")},
    {"gemini-3-flash-preview", "Gemini 3 Flash (Preview)", 1'048'576, 65'536, usd(0.5, 3), caps("VTRJ"), params("tpe"), flags("-")},
    {"gemma-4-26b-a4b-it", "Gemma 4 26B", 262'144, 32'768, none, caps("J"), params("tp"), flags("-")},
    {"gemma-4-31b-it", "Gemma 4 31B", 262'144, 32'768, none, caps("J"), params("tp"), flags("-")},
};

constexpr Row kQwen[] = {
    {"qwen3.7-max", "Qwen3.7 Max", 1'000'000, none, usd(2.5, 7.5), caps("TRJ"), params("tpk"), flags("agent rec")},
    {"qwen3.7-plus", "Qwen3.7 Plus", 1'000'000, 65'536, usd(0.32, 1.28), caps("VTRJ"), params("tpk"), flags("agent rec")},
    {"qwen3.7-flash", "Qwen3.7 Flash", 1'000'000, 65'536, usd(0.03, 0.13), caps("VTRJ"), params("tpk"), flags("agent rec")},
    {"qwen3.6-plus", "Qwen3.6 Plus", 1'000'000, none, none, caps("VTRJ"), params("tpk"), flags("agent")},
    {"qwen3.6-flash", "Qwen3.6 Flash", 1'000'000, none, none, caps("VTRJ"), params("tpk"), flags("-")},
    {"qwen3.5-plus", "Qwen3.5 Plus", 1'000'000, none, none, caps("VTRJ"), params("tpk"), flags("agent")},
    {"qwen3.5-flash", "Qwen3.5 Flash", 1'000'000, none, none, caps("VTRJ"), params("tpk"), flags("-")},
    {"qwen-max", "Qwen Max", 128'000, none, none, caps("TRJ"), params("tpk"), flags("-")},
    {"qwen-plus", "Qwen Plus", 1'000'000, none, none, caps("TRJ"), params("tpk"), flags("-")},
    {"qwen-turbo", "Qwen Turbo", 1'000'000, none, none, caps("TRJ"), params("tpk"), flags("legacy")},
    {"qwen-flash", "Qwen Flash", 1'000'000, none, none, caps("TRJ"), params("tpk"), flags("-")},
    {"qwen3-coder-plus", "Qwen3 Coder Plus", 1'000'000, none, none, caps("TJ"), params("tp"), flags("agent")},
    {"qwen3-coder-flash", "Qwen3 Coder Flash", 1'000'000, none, none, caps("TJ"), params("tp"), flags("agent")},
    {"qwen3-coder-next", "Qwen3 Coder Next", 262'144, none, none, caps("TJ"), params("tp"), flags("agent")},
    {"qwen3-coder-480b-a35b-instruct", "Qwen3 Coder 480B A35B", 262'144, none, none, caps("TJ"), params("tp"), flags("agent")},
    {"qwen3-vl-plus", "Qwen3 VL Plus", 1'000'000, 65'536, none, caps("VTRJ"), params("tpk"), flags("-")},
    {"qwen3-vl-flash", "Qwen3 VL Flash", 1'000'000, 65'536, none, caps("VTRJ"), params("tpk"), flags("-")},
    {"qwen3-vl-235b-a22b-instruct", "Qwen3 VL 235B Instruct", 131'072, none, none, caps("VTJ"), params("tp"), flags("-")},
    {"qwen3-vl-235b-a22b-thinking", "Qwen3 VL 235B Thinking", 131'072, none, none, caps("VTRJ"), params("tp"), flags("-")},
    {"qvq-max", "QVQ Max", 131'072, none, none, caps("VRJ"), params("tps"), flags("-")},
    {"qwq-plus", "QwQ Plus", 131'072, none, none, caps("TRJ"), params("tps"), flags("-")},
    {"qwen3.5-397b-a17b", "Qwen3.5 397B A17B", 262'144, none, none, caps("TRJ"), params("tpk"), flags("agent")},
    {"qwen3.5-122b-a10b", "Qwen3.5 122B A10B", 262'144, none, none, caps("TRJ"), params("tpk"), flags("-")},
    {"qwen3.5-35b-a3b", "Qwen3.5 35B A3B", 262'144, none, none, caps("TRJ"), params("tpk"), flags("-")},
    {"qwen3-235b-a22b-instruct-2507", "Qwen3 235B Instruct 2507", 262'144, none, none, caps("TJ"), params("tp"), flags("-")},
    {"qwen3-235b-a22b-thinking-2507", "Qwen3 235B Thinking 2507", 262'144, none, none, caps("TRJ"), params("tp"), flags("-")},
    {"qwen3-next-80b-a3b-instruct", "Qwen3 Next 80B Instruct", 262'144, none, none, caps("TJ"), params("tp"), flags("-")},
    {"qwen3-next-80b-a3b-thinking", "Qwen3 Next 80B Thinking", 262'144, none, none, caps("TRJ"), params("tp"), flags("-")},
    {"deepseek-v4-pro", "DeepSeek V4 Pro (DashScope)", 1'000'000, none, none, caps("TRJ"), params("tpk"), flags("agent")},
    {"deepseek-v4-flash", "DeepSeek V4 Flash (DashScope)", 1'000'000, none, none, caps("TRJ"), params("tpk"), flags("-")},
    {"glm-5.2", "GLM 5.2 (DashScope)", 198'000, none, none, caps("TRJ"), params("tpk"), flags("agent")},
    {"kimi-k2.7-code", "Kimi K2.7 Code (DashScope)", 262'144, none, none, caps("TRJ"), params("tpk"), flags("-")},
};

constexpr Row kDeepSeek[] = {
    {"deepseek-v4-flash", "DeepSeek V4 Flash", 1'000'000, 384'000, usd(0.14, 0.28), caps("TRJ"), params("tpek"), flags("agent rec")},
    {"deepseek-v4-pro", "DeepSeek V4 Pro", 1'000'000, 384'000, usd(0.435, 0.87), caps("TRJ"), params("tpek"), flags("agent rec")},
};

constexpr Row kKimi[] = {
    {"kimi-k3", "Kimi K3", 1'048'576, 131'072, usd(3, 15), caps("VTRJ"), params("me"), flags("agent rec")},
    {"kimi-k2.7-code", "Kimi K2.7 Code", 262'144, none, usd(0.95, 4), caps("VTRJ"), params("m"), flags("agent rec")},
    {"kimi-k2.7-code-highspeed", "Kimi K2.7 Code Highspeed", 262'144, none, usd(1.9, 8), caps("VTRJ"), params("m"), flags("agent")},
    {"kimi-k2.6", "Kimi K2.6", 262'144, none, usd(0.95, 4), caps("VTRJ"), params("mk"), flags("agent")},
    {"kimi-k2.5", "Kimi K2.5", 262'144, none, usd(0.6, 3), caps("VTRJ"), params("mk"), flags("agent")},
    {"moonshot-v1-8k", "Moonshot v1 8K", 8'192, none, usd(0.2, 2), caps("TJ"), params("tpfr"), flags("legacy")},
    {"moonshot-v1-32k", "Moonshot v1 32K", 32'768, none, usd(1, 3), caps("TJ"), params("tpfr"), flags("legacy")},
    {"moonshot-v1-128k", "Moonshot v1 128K", 131'072, none, usd(2, 5), caps("TJ"), params("tpfr"), flags("legacy")},
    {"moonshot-v1-auto", "Moonshot v1 Auto", 131'072, none, none, caps("TJ"), params("tpfr"), flags("legacy")},
    {"moonshot-v1-8k-vision-preview", "Moonshot v1 8K Vision", 8'192, none, usd(0.2, 2), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"moonshot-v1-32k-vision-preview", "Moonshot v1 32K Vision", 32'768, none, usd(1, 3), caps("VTJ"), params("tpfr"), flags("legacy")},
    {"moonshot-v1-128k-vision-preview", "Moonshot v1 128K Vision", 131'072, none, usd(2, 5), caps("VTJ"), params("tpfr"), flags("legacy")},
};

constexpr Row kPerplexity[] = {
    {"sonar", "Sonar", 128'000, 128'000, usd(1, 1), caps("JC"), params("tp"), flags("rec")},
    {"sonar-pro", "Sonar Pro", 200'000, 8'000, usd(3, 15), caps("JC"), params("tp"), flags("rec")},
    {"sonar-reasoning-pro", "Sonar Reasoning Pro", 128'000, none, usd(2, 8), caps("RJC"), params("tpe"), flags("-")},
    {"sonar-deep-research", "Sonar Deep Research", 128'000, none, usd(2, 8), caps("RJC"), params("tpe"), flags("-")},
};

constexpr Row kTogether[] = {
    {"moonshotai/Kimi-K3", "Kimi K3", 1'000'000, none, usd(3, 15), caps("TRJ"), params("tpfr"), flags("agent rec")},
    {"moonshotai/Kimi-K2.7-Code", "Kimi K2.7 Code", 262'144, none, usd(0.95, 4), caps("TRJ"), params("tpfr"), flags("agent")},
    {"moonshotai/Kimi-K2.6", "Kimi K2.6", 262'144, none, usd(1.2, 4.5), caps("TRJ"), params("tpfr"), flags("-")},
    {"deepseek-ai/DeepSeek-V4-Pro", "DeepSeek V4 Pro", 512'000, none, usd(1.74, 3.48), caps("TRJ"), params("tpfr"), flags("agent rec")},
    {"zai-org/GLM-5.2", "GLM 5.2", 512'000, none, usd(1.4, 4.4), caps("TRJ"), params("tpfr"), flags("agent")},
    {"Qwen/Qwen3.7-Max", "Qwen3.7 Max", 1'000'000, none, usd(1.25, 3.75), caps("TRJ"), params("tpfrs"), flags("agent")},
    {"Qwen/Qwen3.7-Plus", "Qwen3.7 Plus", 1'000'000, none, usd(0.32, 1.28), caps("TJ"), params("tpfrs"), flags("-")},
    {"Qwen/Qwen3.6-Plus", "Qwen3.6 Plus", 1'000'000, none, usd(0.5, 3), caps("TJ"), params("tpfrs"), flags("-")},
    {"Qwen/Qwen3.5-9B", "Qwen3.5 9B", 262'144, none, usd(0.17, 0.25), caps("TJ"), params("tpfrs"), flags("-")},
    {"meta-llama/Llama-3.3-70B-Instruct-Turbo", "Llama 3.3 70B Turbo", 131'072, none, usd(1.04, 1.04), caps("TJ"), params("tpfr"), flags("-")},
    {"openai/gpt-oss-120b", "GPT-OSS 120B", 131'072, none, usd(0.15, 0.6), caps("TRJ"), params("tpfre"), flags("agent rec")},
    {"openai/gpt-oss-20b", "GPT-OSS 20B", 131'072, none, usd(0.05, 0.2), caps("TRJ"), params("tpfre"), flags("-")},
    {"nvidia/nemotron-3-ultra-550b-a55b", "Nemotron 3 Ultra 550B", 512'288, none, usd(0.6, 3.6), caps("TRJ"), params("tpfr"), flags("agent")},
    {"MiniMaxAI/MiniMax-M3", "MiniMax M3", 524'288, none, usd(0.3, 1.2), caps("TRJ"), params("tpfr"), flags("agent")},
    {"google/gemma-4-31B-it", "Gemma 4 31B", 262'144, none, usd(0.39, 0.97), caps("TJ"), params("tpfrs"), flags("-")},
    {"thinkingmachines/Inkling", "Inkling", 524'288, none, usd(1, 4.05), caps("TRJ"), params("tpfr"), flags("-")},
};

constexpr Row kDeepInfra[] = {
    {"anthropic/claude-fable-5", "Claude Fable 5", 1'000'000, none, usd(10, 50), caps("VTRJ"), params("tp"), flags("agent")},
    {"anthropic/claude-opus-5", "Claude Opus 5", 1'000'000, none, usd(5, 25), caps("VTRJ"), params("tp"), flags("agent")},
    {"anthropic/claude-sonnet-5", "Claude Sonnet 5", 1'000'000, none, usd(2, 10), caps("VTRJ"), params("tp"), flags("agent")},
    {"anthropic/claude-opus-4-8", "Claude Opus 4.8", 1'000'000, none, usd(5, 25), caps("VTRJ"), params("tp"), flags("agent")},
    {"anthropic/claude-haiku-4-5", "Claude Haiku 4.5", 200'000, none, usd(1, 5), caps("VTRJ"), params("tp"), flags("agent")},
    {"google/gemini-3.1-pro", "Gemini 3.1 Pro", 1'000'000, none, usd(2, 12), caps("VTRJ"), params("tp"), flags("agent")},
    {"google/gemini-3.5-flash", "Gemini 3.5 Flash", 1'000'000, none, usd(1.5, 9), caps("VTRJ"), params("tp"), flags("agent")},
    {"google/gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", 1'000'000, none, usd(0.25, 1.5), caps("VTJ"), params("tp"), flags("-")},
    {"google/gemini-2.5-pro", "Gemini 2.5 Pro", 1'000'000, none, usd(1.25, 10), caps("VTRJ"), params("tp"), flags("-")},
    {"google/gemini-2.5-flash", "Gemini 2.5 Flash", 1'000'000, none, usd(0.3, 2.5), caps("VTRJ"), params("tp"), flags("-")},
    {"deepseek-ai/DeepSeek-V4-Pro", "DeepSeek V4 Pro", 1'048'576, none, usd(1.3, 2.6), caps("TRJ"), params("tpfr"), flags("agent rec")},
    {"deepseek-ai/DeepSeek-V4-Flash", "DeepSeek V4 Flash", 1'048'576, none, usd(0.09, 0.18), caps("TJ"), params("tpfr"), flags("agent rec")},
    {"deepseek-ai/DeepSeek-V3.1", "DeepSeek V3.1", 163'840, none, usd(0.25, 0.95), caps("TRJ"), params("tpfr"), flags("-")},
    {"deepseek-ai/DeepSeek-R1-0528", "DeepSeek R1 0528", 163'840, none, usd(0.5, 2.15), caps("R"), params("tpfr"), flags("-")},
    {"moonshotai/Kimi-K2.7-Code", "Kimi K2.7 Code", 262'144, none, usd(0.74, 3.5), caps("TRJ"), params("tpfr"), flags("agent")},
    {"moonshotai/Kimi-K2.6", "Kimi K2.6", 262'144, none, usd(0.75, 3.5), caps("TRJ"), params("tpfr"), flags("-")},
    {"moonshotai/Kimi-K2.5", "Kimi K2.5", 262'144, none, usd(0.45, 2.25), caps("TJ"), params("tpfrs"), flags("-")},
    {"zai-org/GLM-5.2", "GLM 5.2", 1'048'576, none, usd(0.75, 2.4), caps("TRJ"), params("tpfr"), flags("agent rec")},
    {"zai-org/GLM-4.7", "GLM 4.7", 202'752, none, usd(0.4, 1.75), caps("TRJ"), params("tpfr"), flags("-")},
    {"Qwen/Qwen3.7-Max", "Qwen3.7 Max", 256'000, none, usd(2.5, 7.5), caps("TRJ"), params("tpfr"), flags("agent")},
    {"Qwen/Qwen3.5-397B-A17B", "Qwen3.5 397B A17B", 262'144, none, usd(0.45, 3), caps("TRJ"), params("tpfr"), flags("-")},
    {"Qwen/Qwen3-235B-A22B-Instruct-2507", "Qwen3 235B Instruct 2507", 262'144, none, usd(0.09, 0.55), caps("TJ"), params("tpfr"), flags("-")},
    {"Qwen/Qwen3-235B-A22B-Thinking-2507", "Qwen3 235B Thinking 2507", 262'144, none, usd(0.23, 2.3), caps("TRJ"), params("tpfr"), flags("-")},
    {"Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo", "Qwen3 Coder 480B Turbo", 262'144, none, usd(0.3, 1), caps("TJ"), params("tpfr"), flags("agent")},
    {"Qwen/Qwen3-VL-235B-A22B-Instruct", "Qwen3 VL 235B", 262'144, none, usd(0.2, 0.88), caps("VTJ"), params("tpfr"), flags("-")},
    {"meta-llama/Llama-4-Maverick-17B-128E-Instruct-FP8", "Llama 4 Maverick", 1'048'576, none, usd(0.2, 0.8), caps("VTJ"), params("tpfr"), flags("-")},
    {"meta-llama/Llama-4-Scout-17B-16E-Instruct", "Llama 4 Scout", 327'680, none, usd(0.1, 0.3), caps("VTJ"), params("tpfr"), flags("-")},
    {"meta-llama/Llama-3.3-70B-Instruct-Turbo", "Llama 3.3 70B Turbo", 131'072, none, usd(0.1, 0.32), caps("TJ"), params("tpfr"), flags("-")},
    {"meta-llama/Meta-Llama-3.1-8B-Instruct-Turbo", "Llama 3.1 8B Turbo", 131'072, none, usd(0.02, 0.04), caps("TJ"), params("tpfr"), flags("-")},
    {"openai/gpt-oss-120b", "GPT-OSS 120B", 131'072, none, usd(0.037, 0.17), caps("TRJ"), params("tpfre"), flags("agent rec")},
    {"openai/gpt-oss-20b", "GPT-OSS 20B", 131'072, none, usd(0.03, 0.14), caps("TRJ"), params("tpfre"), flags("-")},
    {"MiniMaxAI/MiniMax-M3", "MiniMax M3", 524'288, none, usd(0.3, 1.2), caps("TRJ"), params("tpfr"), flags("agent")},
    {"nvidia/NVIDIA-Nemotron-3-Ultra-550B-A55B", "Nemotron 3 Ultra 550B", 262'144, none, usd(0.5, 2.2), caps("TRJ"), params("tpfr"), flags("-")},
    {"mistralai/Mistral-Small-3.2-24B-Instruct-2506", "Mistral Small 3.2 24B", 128'000, none, usd(0.075, 0.2), caps("VTJ"), params("tpfr"), flags("-")},
};

constexpr Row kCerebras[] = {
    {"gpt-oss-120b", "GPT-OSS 120B", 131'072, 40'000, usd(0.35, 0.75), caps("TRJ"), params("tpfrme"), flags("agent rec")},
    {"gemma-4-31b", "Gemma 4 31B", 131'072, 40'000, usd(0.99, 1.49), caps("VTRJ"), params("tpfrme"), flags("agent")},
    {"zai-glm-4.7", "GLM 4.7", 131'072, 40'000, usd(2.25, 2.75), caps("TRJ"), params("tpfrme"), flags("legacy")},
};
// clang-format on

struct ProviderRows {
  ProviderID provider;
  std::span<const Row> rows;
};

// Provider declaration order, which is the order of all().
constexpr ProviderRows kTable[] = {
    {ProviderID::openai, kOpenAI},         {ProviderID::anthropic, kAnthropic},
    {ProviderID::xai, kXAI},               {ProviderID::mistral, kMistral},
    {ProviderID::gemini, kGemini},         {ProviderID::qwen, kQwen},
    {ProviderID::deepseek, kDeepSeek},     {ProviderID::kimi, kKimi},
    {ProviderID::perplexity, kPerplexity}, {ProviderID::together, kTogether},
    {ProviderID::deepinfra, kDeepInfra},   {ProviderID::cerebras, kCerebras},
};

std::vector<AIModel> build(ProviderID provider, std::span<const Row> rows) {
  std::vector<AIModel> models;
  models.reserve(rows.size());
  for (const Row& row : rows) {
    models.push_back(AIModel{
        .id = std::string(row.id),
        .provider = provider,
        .displayName = std::string(row.displayName),
        .contextWindow = row.contextWindow,
        .maxOutputTokens = row.maxOutputTokens,
        .capabilities = row.capabilities,
        .pricing = row.pricing,
        .parameterSupport = row.parameterSupport,
        .isLegacy = row.flags.legacy,
        .isRecommended = row.flags.recommended,
        .customBaseURL = std::nullopt,
    });
  }
  return models;
}

}  // namespace

// Function-local statics: built once on first use; concurrent first callers wait for it.
const std::vector<AIModel>& openai() {
  static const std::vector<AIModel> list = build(ProviderID::openai, kOpenAI);
  return list;
}
const std::vector<AIModel>& anthropic() {
  static const std::vector<AIModel> list = build(ProviderID::anthropic, kAnthropic);
  return list;
}
const std::vector<AIModel>& xai() {
  static const std::vector<AIModel> list = build(ProviderID::xai, kXAI);
  return list;
}
const std::vector<AIModel>& mistral() {
  static const std::vector<AIModel> list = build(ProviderID::mistral, kMistral);
  return list;
}
const std::vector<AIModel>& gemini() {
  static const std::vector<AIModel> list = build(ProviderID::gemini, kGemini);
  return list;
}
const std::vector<AIModel>& qwen() {
  static const std::vector<AIModel> list = build(ProviderID::qwen, kQwen);
  return list;
}
const std::vector<AIModel>& deepseek() {
  static const std::vector<AIModel> list = build(ProviderID::deepseek, kDeepSeek);
  return list;
}
const std::vector<AIModel>& kimi() {
  static const std::vector<AIModel> list = build(ProviderID::kimi, kKimi);
  return list;
}
const std::vector<AIModel>& perplexity() {
  static const std::vector<AIModel> list = build(ProviderID::perplexity, kPerplexity);
  return list;
}
const std::vector<AIModel>& together() {
  static const std::vector<AIModel> list = build(ProviderID::together, kTogether);
  return list;
}
const std::vector<AIModel>& deepinfra() {
  static const std::vector<AIModel> list = build(ProviderID::deepinfra, kDeepInfra);
  return list;
}
const std::vector<AIModel>& cerebras() {
  static const std::vector<AIModel> list = build(ProviderID::cerebras, kCerebras);
  return list;
}

const std::vector<AIModel>& all() {
  static const std::vector<AIModel> list = [] {
    std::vector<AIModel> models;
    for (const auto* part : {&openai(), &anthropic(), &xai(), &mistral(), &gemini(), &qwen(),
                             &deepseek(), &kimi(), &perplexity(), &together(), &deepinfra(),
                             &cerebras()}) {
      models.insert(models.end(), part->begin(), part->end());
    }
    return models;
  }();
  return list;
}

const std::vector<std::string>& markedAgentKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> result;
    for (const ProviderRows& part : kTable) {
      for (const Row& row : part.rows) {
        if (row.flags.agent) {
          result.push_back(std::string(providerRawValue(part.provider)) + "|" + std::string(row.id));
        }
      }
    }
    return result;
  }();
  return keys;
}

}  // namespace velta::ModelCatalogData
