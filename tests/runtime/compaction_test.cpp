// Compaction through a scripted provider client: what is summarized, the request sent, the
// checkpoint entry and record, and the mechanical digest when the summary fails.
#include <gtest/gtest.h>

#include "model/provider_error.h"
#include "platform/text.h"
#include "runtime/memory_manager.h"
#include "runtime_fakes.h"
#include "support/test_support.h"

namespace velta {
namespace compaction_test {
namespace {

using testing::makeTempFolder;
using testing::ScriptedClient;
using testing::writeFile;

// Begins with a line break because the mechanical digest ends without one; the test joins the two
// directly.
const std::string kNote =
    "\n(Note: the summarization call failed — this is a mechanical digest. Full history: .velta/transcript.json.)";

AIModel testModel() {
  AIModel model;
  model.id = "claude-test";
  model.provider = ProviderID::anthropic;
  model.contextWindow = 200'000;
  return model;
}

// The task (step 0, pinned), then per step an assistant message with its reasoning and one call,
// and the call's results.
std::vector<HistoryEntry> historyThrough(int64_t lastStep) {
  // The flags after the message are pinned and isSummary. With the task at index 0, step n sits at
  // indexes 2n-1 and 2n, which the tests use to pick entries: step 5 starts at index 9.
  std::vector<HistoryEntry> entries{{0, Message(Message::Role::user, "Tidy the folder"), true, false}};
  for (int64_t step = 1; step <= lastStep; ++step) {
    Message turn(Message::Role::assistant, "step " + std::to_string(step));
    // A distinct word per step, so a test can search the summary request for "thought" and prove
    // that no reasoning was sent.
    turn.reasoning = "thought " + std::to_string(step);
    turn.toolCalls = std::vector<ToolCall>{{"c" + std::to_string(step), "bash", R"({"command":"ls"})"}};
    entries.push_back({step, turn, false, false});
    entries.push_back(
        {step, Message::toolResultsMessage({{"c" + std::to_string(step), "out " + std::to_string(step), false}}), false,
         false});
  }
  return entries;
}

// The run's step records, kept apart from the message history: compact() takes both, and the
// digest is built from these when the summary fails.
std::vector<AgentStep> stepsThrough(int64_t lastStep) {
  std::vector<AgentStep> steps;
  for (int64_t index = 1; index <= lastStep; ++index) {
    AgentStep step;
    step.index = index;
    step.text = "  did " + std::to_string(index) + "\n";
    // The result of step 2 is marked as an error, so a digest over these steps covers both
    // outcomes of a call.
    step.toolInvocations.push_back({{"c", "bash", R"({"command":"ls"})"}, ToolResult{"c", "x", index == 2}});
    steps.push_back(step);
  }
  return steps;
}

// Reduces a history to its step numbers, which shows at once what was kept and where the summary
// was placed.
std::vector<int64_t> stepIndices(const std::vector<HistoryEntry>& entries) {
  std::vector<int64_t> out;
  for (const auto& entry : entries) out.push_back(entry.stepIndex);
  return out;
}

class Compaction : public ::testing::Test {
 protected:
  std::filesystem::path workspace = makeTempFolder("compaction");
  // Declared after workspace because members are initialised in that order and this one is built
  // from the path. Each test gets a new manager, so its last compaction step starts at 0.
  MemoryManager memory{workspace, workspace / ".velta" / "outputs", MemoryConfiguration{}};
  ScriptedClient client;
};

TEST_F(Compaction, SummarizesOldStepsIntoOneCheckpoint) {
  // The padding shows that the reply is trimmed before use; MEMORY.md below is padded for the same
  // reason.
  client.reply = "  Sub-tasks completed:\n- listed files\n\n";
  writeFile(workspace / "MEMORY.md", "\n# Notes\nuse /srv/data\n\n");
  auto entries = historyThrough(10);
  // The 10 is the current step. The default configuration keeps the last six steps, so 10 - 6 = 4
  // is the last one summarized. The 500 is a token count outside the messages, added to both the
  // before and the after figure.
  auto outcome = memory.compact(entries, std::string("[>] Tidy"), stepsThrough(10), client, "sk-test", testModel(), 10,
                                500);
  ASSERT_TRUE(outcome);

  // Steps 1-4 summarized; the task, the summary (at step 4), then steps 5-10 remain.
  EXPECT_EQ(stepIndices(outcome->entries), (std::vector<int64_t>{0, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10}));
  const HistoryEntry& summary = outcome->entries[1];
  EXPECT_TRUE(summary.isSummary);
  EXPECT_FALSE(summary.pinned);
  EXPECT_EQ(summary.message.role, Message::Role::user);
  // The plan and MEMORY.md are attached in full after the model's reply, so they don't depend on
  // what the summarizer chose to preserve.
  EXPECT_EQ(summary.message.text,
            "[CONTEXT CHECKPOINT — steps 1–4 were compacted into this summary]\n"
            "Sub-tasks completed:\n- listed files\n\n"
            "CURRENT PLAN:\n[>] Tidy\n\n"
            "MEMORY.md:\n# Notes\nuse /srv/data");
  // The task is pinned and passes through unchanged, ahead of the summary.
  EXPECT_EQ(outcome->entries[0].message, entries[0].message);
  // Kept steps keep their reasoning; summarized ones lose it, and it never reaches the summary.
  EXPECT_EQ(outcome->entries[2].message, entries[9].message);
  // Index 2 is the first kept entry, the assistant message of step 5, after the task and the
  // summary.
  EXPECT_EQ(outcome->entries[2].message.reasoning, "thought 5");
  EXPECT_EQ(summary.message.reasoning, std::nullopt);

  const CompactionRecord& record = outcome->record;
  EXPECT_EQ(record.summarizedSteps, 4);  // eight entries, four steps
  EXPECT_EQ(record.throughStep, 4);
  // The record holds the trimmed reply alone, without the heading, the plan or MEMORY.md that the
  // history entry adds.
  EXPECT_EQ(record.summary, "Sub-tasks completed:\n- listed files");
  // Recomputed with the same estimator, so the test follows a change in how tokens are estimated
  // and checks just which messages are summed.
  int64_t before = 500;
  for (const auto& e : entries) before += estimateMessageTokens(e.message);
  int64_t after = 500;
  for (const auto& e : outcome->entries) after += estimateMessageTokens(e.message);
  EXPECT_EQ(record.beforeTokens, before);
  EXPECT_EQ(record.afterTokens, after);
  // This is the step at which compaction ran, not the last step it covered, which is 4.
  EXPECT_EQ(memory.lastCompactionStep(), 10);

  ASSERT_EQ(client.requests.size(), 1u);
  const ChatRequest& request = client.requests[0];
  EXPECT_EQ(request.model, testModel());
  EXPECT_EQ(request.systemPrompt,
            "You are a precise summarizer inside the Velta Agent memory system. Output only the requested record — no "
            "preamble.");
  EXPECT_FALSE(request.stream);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.toolChoice, ToolChoice::automatic());
  // Starts from the defaults, so the comparison fails if the request sets any other parameter
  // besides the output limit.
  ChatParameters onlyMaxTokens;
  onlyMaxTokens.maxTokens = 1'200;
  EXPECT_EQ(request.parameters, onlyMaxTokens);
  ASSERT_EQ(request.messages.size(), 1u);
  // Indexes 1 to 8 are steps 1 to 4 with two entries each. The pinned task at index 0 is not
  // summarized, so it isn't part of the material.
  std::vector<HistoryEntry> old(entries.begin() + 1, entries.begin() + 9);
  EXPECT_EQ(request.messages[0].role, Message::Role::user);
  EXPECT_EQ(request.messages[0].text,
            "You compress an autonomous agent's working history into a compact structured record. From the "
            "transcript below, produce EXACTLY these three sections, tersely, preserving concrete values (paths, "
            "filenames, commands, numbers, error messages):\n\nSub-tasks completed:\nKey facts, paths & decisions:\n"
            "Open issues:\n\nTRANSCRIPT:\n" +
                MemoryManager::renderMaterial(old));
  EXPECT_EQ(request.messages[0].text.find("thought"), std::string::npos);
  EXPECT_EQ(client.apiKeys, std::vector<std::string>{"sk-test"});
}

TEST_F(Compaction, NothingToSummarizeChangesNothing) {
  // Six steps are exactly the number kept, so nothing is old enough: 6 - 6 = 0. The call then
  // returns no outcome, sends no request and doesn't move the last compaction step.
  auto entries = historyThrough(6);
  EXPECT_FALSE(memory.compact(entries, std::nullopt, {}, client, "k", testModel(), 6, 0));
  EXPECT_EQ(memory.lastCompactionStep(), 0);
  EXPECT_TRUE(client.requests.empty());
}

TEST_F(Compaction, MissingPlanAndMemoryReadAsPlaceholders) {
  // Eight steps is enough for compaction to happen, with steps 1 and 2 summarized. There is no
  // MEMORY.md yet in this folder.
  auto outcome = memory.compact(historyThrough(8), std::nullopt, {}, client, "k", testModel(), 8, 0);
  ASSERT_TRUE(outcome);
  // Refers into outcome, so it may be used only until outcome is assigned again below.
  const std::string& text = outcome->entries[1].message.text;
  EXPECT_NE(text.find("\n\nCURRENT PLAN:\n(no plan recorded yet)\n\nMEMORY.md:\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("MEMORY.md:\n(empty)")) << text;

  writeFile(workspace / "MEMORY.md", " \n\t\n");
  // An empty plan is not a missing one: it is written as it is, leaving a blank line, and just
  // nullopt gives the placeholder. A MEMORY.md of white space alone does count as empty.
  outcome = memory.compact(historyThrough(8), std::string(""), {}, client, "k", testModel(), 8, 0);
  EXPECT_TRUE(outcome->entries[1].message.text.ends_with("CURRENT PLAN:\n\n\nMEMORY.md:\n(empty)"));
}

TEST_F(Compaction, SecondCompactionSummarizesTheFirstSummaryAgain) {
  auto first = memory.compact(historyThrough(10), std::nullopt, {}, client, "k", testModel(), 10, 0);
  ASSERT_TRUE(first);
  // Continues from the compacted history, where the first summary sits at step 4 between the task
  // and step 5.
  auto entries = first->entries;
  for (int64_t step = 11; step <= 20; ++step) {
    // One entry per step here, so the expected list shows each later step once.
    entries.push_back({step, Message(Message::Role::assistant, "later"), false, false});
  }
  // At step 20 the last six steps, 15 to 20, are kept, which puts the new summary at step 14.
  auto second = memory.compact(entries, std::nullopt, {}, client, "k", testModel(), 20, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(stepIndices(second->entries), (std::vector<int64_t>{0, 14, 15, 16, 17, 18, 19, 20}));
  // The range still starts at step 1, although the oldest entry summarized is the earlier summary
  // at step 4, since that summary stands for steps 1 to 4.
  EXPECT_TRUE(second->entries[1].message.text.starts_with(
      "[CONTEXT CHECKPOINT — steps 1–14 were compacted into this summary]\n"));
  EXPECT_EQ(second->record.summarizedSteps, 11);  // the old summary (step 4) and steps 5 to 14
  EXPECT_EQ(memory.lastCompactionStep(), 20);
}

TEST_F(Compaction, PinnedEntriesKeepTheirSideOfTheSummary) {
  auto entries = historyThrough(10);
  // Index 5 is the first entry of step 3, so this pinned message lies in the middle of the steps 1
  // to 4 that get summarized.
  entries.insert(entries.begin() + 5, {3, Message(Message::Role::user, "pinned three"), true, false});
  // Step 8 is among the kept steps, though the entry is added at the very end, after step 10.
  entries.push_back({8, Message(Message::Role::user, "pinned eight"), true, false});
  auto outcome = memory.compact(entries, std::nullopt, {}, client, "k", testModel(), 10, 0);
  ASSERT_TRUE(outcome);
  // A pinned message from the summarized range survives word for word and goes before the summary,
  // behind the task. One from the kept range stays behind it, in its old place.
  EXPECT_EQ(outcome->entries[1].message.text, "pinned three");
  EXPECT_TRUE(outcome->entries[2].isSummary);
  EXPECT_EQ(outcome->entries.back().message.text, "pinned eight");
}

TEST_F(Compaction, FailedOrBlankSummariesUseTheDigest) {
  struct Row {
    const char* name;
    std::string reply;
    // Null for the row whose call succeeds but returns nothing except white space; that reply is
    // treated as a failed one.
    std::function<void()> failure;
  };
  for (const Row& row : {
           Row{"blank_reply", " \n\t ", nullptr},
           Row{"provider_error", "unused", [] { throw ProviderError::serverError(ProviderID::anthropic, 500, "boom"); }},
           Row{"cancelled", "unused", [] { throw ProviderError::cancelled(); }},
           Row{"other_exception", "unused", [] { throw std::runtime_error("socket closed"); }},
       }) {
    // A new manager per row keeps the last compaction step of one row from affecting the next. The
    // client is shared, so both its reply and its failure are set each time.
    MemoryManager fresh(workspace, workspace / ".velta" / "outputs", MemoryConfiguration{});
    client.reply = row.reply;
    client.failure = row.failure;
    auto steps = stepsThrough(10);
    auto outcome = fresh.compact(historyThrough(10), std::nullopt, steps, client, "k", testModel(), 10, 0);
    ASSERT_TRUE(outcome) << row.name;
    // The digest covers the steps up to 4, the same range the summary would have covered.
    const std::string expected = MemoryManager::mechanicalSummary(steps, 4) + kNote;
    EXPECT_EQ(outcome->record.summary, expected) << row.name;
    // The expected text comes from the function the manager itself may call, so this pins its
    // beginning to a literal.
    EXPECT_TRUE(expected.starts_with("Sub-tasks completed:"));
    EXPECT_TRUE(outcome->entries[1].message.text.starts_with(
        "[CONTEXT CHECKPOINT — steps 1–4 were compacted into this summary]\nSub-tasks completed:"))
        << row.name;
    // A failed summary still counts as a compaction at step 10, and the exception, even a
    // cancellation, does not leave compact().
    EXPECT_EQ(fresh.lastCompactionStep(), 10) << row.name;
  }
}

TEST(MechanicalSummary, DigestText) {
  // The indexes run 1, 3, 2, 5 on purpose: the digest lists steps in the order given and doesn't
  // sort them.
  std::vector<AgentStep> steps(4);
  steps[0].index = 1;
  steps[0].text = "  Listing the folder first.\n";
  steps[0].thinking = "private reasoning";  // never part of the digest
  steps[0].toolInvocations.push_back({{"a", "list_dir", R"({"path":"."})"}, ToolResult{"a", "x", false}});
  // Arguments are cut to 60 characters, so ten of these 70 disappear.
  steps[0].toolInvocations.push_back({{"b", "bash", std::string(70, 'q')}, ToolResult{"b", "x", true}});
  steps[1].index = 3;
  // Step text is cut to 120 characters, so ten of these 130 disappear.
  steps[1].text = std::string(130, 'w');
  steps[2].index = 2;
  // A call without a result is written as ok, because just a result marked as an error reads as
  // one.
  steps[2].toolInvocations.push_back({{"c", "read_file", "{}"}, std::nullopt});
  steps[3].index = 5;  // beyond the step given
  steps[3].text = "late";
  EXPECT_EQ(MemoryManager::mechanicalSummary(steps, 3),
            "Sub-tasks completed:\n"
            "- Step 1: Listing the folder first. [list_dir({\"path\":\".\"})→ok, bash(" +
                std::string(60, 'q') +
                ")→error]\n"
                "- Step 3: " +
                std::string(120, 'w') +
                "\n"
                "- Step 2: [read_file({})→ok]\n"
                "Key facts, paths & decisions:\n- (not extracted — mechanical digest)\n"
                "Open issues:\n- (unknown)");
  // With no steps the three headings remain, so the digest has the same sections as a summary from
  // the model.
  EXPECT_EQ(MemoryManager::mechanicalSummary({}, 0),
            "Sub-tasks completed:\nKey facts, paths & decisions:\n- (not extracted — mechanical digest)\n"
            "Open issues:\n- (unknown)");
}

TEST(RenderMaterial, BlocksAndCuts) {
  Message turn(Message::Role::assistant, "");
  turn.reasoning = "hidden";
  // Call arguments are cut to 400 characters and results to 600, so both strings here are too long
  // by some hundreds.
  turn.toolCalls = std::vector<ToolCall>{{"c1", "write_file", std::string(1'000, 'a')}};
  Message results = Message::toolResultsMessage({{"c1", std::string(1'000, 'b'), true}, {"c2", "fine", false}});
  std::vector<HistoryEntry> entries{{0, Message(Message::Role::user, "Do it"), true, false},
                                    {1, turn, false, false},
                                    {1, results, false, false}};
  // The reasoning "hidden" is absent, and the empty assistant text leaves nothing after the colon.
  // Results appear under the user role, with one arrow line each.
  EXPECT_EQ(MemoryManager::renderMaterial(entries), "[step 0] user: Do it\n[step 1] assistant:\n  → write_file " +
                                                        std::string(400, 'a') + "\n[step 1] user:\n  ← [ERROR] " +
                                                        std::string(600, 'b') + "\n  ← [ok] fine");
}

TEST(RenderMaterial, LongMaterialLosesItsMiddle) {
  // "[step 1] user: " is 15 characters; the text fills the rest.
  auto material = [](size_t total) {
    std::string text(total - 15, 'm');
    // The marks H and T stand at the two ends of the text, so the test can tell that the beginning
    // and the end survive and the middle is what goes.
    text.replace(0, 1, "H");
    text.replace(text.size() - 1, 1, "T");
    return MemoryManager::renderMaterial({{1, Message(Message::Role::user, text), false, false}});
  };
  // Material of exactly 60,000 characters is still passed whole; one more triggers the cut.
  EXPECT_EQ(graphemeCount(material(60'000)), 60'000u);
  std::string cut = material(60'001);
  const std::string marker = "\n… [middle elided] …\n";
  // The first 20,000 and the last 40,000 characters are kept around the marker, favouring the
  // recent end. For 60,001 characters a single one is dropped and 21 are added, so the result is
  // slightly longer than the input.
  EXPECT_EQ(graphemeCount(cut), 20'000u + graphemeCount(marker) + 40'000u);
  EXPECT_TRUE(cut.starts_with("[step 1] user: H"));
  // substr counts bytes, and the marker holds characters of several bytes. The offset is still
  // right because everything before the marker is ASCII, one byte per character.
  EXPECT_EQ(cut.substr(20'000, marker.size()), marker);
  EXPECT_TRUE(cut.ends_with("mmT"));
}

}  // namespace
}  // namespace compaction_test
}  // namespace velta
