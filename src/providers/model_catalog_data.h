// ModelCatalogData: the fixed table of the 170 models known without asking any provider, one
// list per built-in provider and one list of them all. The catalog starts from `all()`; the
// command line and the provider sweep read it directly.
//
// Thread rule: every list is built on its first use, exactly once, from whichever thread asks
// first (other threads wait), and is read-only for the life of the process; the references stay
// valid until exit and may be read from any thread.
#pragma once

#include <string>
#include <vector>

#include "model/ai_model.h"

namespace velta::ModelCatalogData {

// Each provider's rows in table order; there is no list for custom.
const std::vector<AIModel>& openai();
const std::vector<AIModel>& anthropic();
const std::vector<AIModel>& xai();
const std::vector<AIModel>& mistral();
const std::vector<AIModel>& gemini();
const std::vector<AIModel>& qwen();
const std::vector<AIModel>& deepseek();
const std::vector<AIModel>& kimi();
const std::vector<AIModel>& perplexity();
const std::vector<AIModel>& together();
const std::vector<AIModel>& deepinfra();
const std::vector<AIModel>& cerebras();

// The twelve lists above concatenated in provider declaration order: nothing sorted, filtered
// or de-duplicated.
const std::vector<AIModel>& all();

// The model keys ("<provider raw value>|<model id>") of the rows the table marks as verified
// for agent use, in table order. AgentModelSupport::capableKeys() must hold exactly these; the
// table keeps its own mark so the two lists can be checked against each other.
const std::vector<std::string>& markedAgentKeys();

}  // namespace velta::ModelCatalogData
