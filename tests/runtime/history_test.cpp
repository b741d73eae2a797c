// Token estimates, the history's kept estimates and the compaction trigger.
#include <gtest/gtest.h>

#include "runtime/history.h"
#include "runtime/memory_manager.h"
#include "support/test_support.h"

namespace velta {
namespace history_test {
namespace {

Message withText(std::string text) { return Message(Message::Role::assistant, std::move(text)); }

// Text costs its characters / 4, rounded down but at least 1 unless it is empty, and each message
// adds 8. Seven characters give 7 / 4 = 1, so 9 in all; eight give 2, so 10.
TEST(TokenEstimates, Messages) {
  Message calls = withText("");
  calls.toolCalls = std::vector<ToolCall>{{"c1", "bash", R"({"command":"ls"})"}, {"c2", "ab", ""}};
  Message results = Message::toolResultsMessage({{"c1", std::string(40, 'x'), false}, {"c2", "", true}});
  Message reasoning = withText("12345678");
  reasoning.reasoning = "abc";
  Message emptyReasoning = withText("");
  emptyReasoning.reasoning = "";
  Message attached = withText("");
  // Counted as text, these 1,000 bytes would add 250 tokens.
  attached.attachments.push_back({{}, Attachment::Kind::image, "a.png", std::string(1000, 'x'), "image/png"});

  struct Row {
    const char* name;
    Message message;
    int64_t tokens;
  };
  // Characters are graphemes. CRLF is one, so the crlf row has 9 characters and adds 2, where its
  // 12 bytes would add 3. A lone CR or LF, or an LF followed by a CR, counts separately: 12
  // characters, adding 3. Four family emoji and four accented letters make 8, adding 2 whatever
  // their byte length.
  for (const Row& row : {
           Row{"empty", withText(""), 8},
           Row{"three_characters", withText("abc"), 9},
           Row{"seven_characters", withText("abcdefg"), 9},
           Row{"eight_characters", withText("abcdefgh"), 10},
           Row{"crlf_is_one_character", withText("ab\r\ncd\r\nef\r\n"), 8 + 2},
           Row{"lone_cr_and_lf_count_alone", withText("ab\rcd\nef\n\rgh"), 8 + 3},
           Row{"graphemes_not_bytes", withText("👩‍👩‍👧‍👦👩‍👩‍👧‍👦👩‍👩‍👧‍👦👩‍👩‍👧‍👦e\u0301e\u0301e\u0301e\u0301"), 10},
           Row{"reasoning_adds", reasoning, 8 + 2 + 1},
           Row{"empty_reasoning_adds_nothing", emptyReasoning, 8},
           // 8 + (8 + 1 + 4) + (8 + 1 + 0): a short name still counts 1
           Row{"tool_calls", calls, 30},
           // 8 + 0 + (8 + 10) + (8 + 0)
           Row{"tool_results", results, 34},
           Row{"attachments_count_nothing", attached, 8},
       }) {
    EXPECT_EQ(MemoryManager::estimateTokens(row.message), row.tokens) << row.name;
  }
}

// The prompt and each tool's name, description and schema are rounded on their own, without the 8
// that a message adds: a description of 14 characters gives 3 and a schema of 17 gives 4.
TEST(TokenEstimates, FixedPart) {
  std::vector<ToolSpec> specs{{"bash", "Runs a command", R"({"type":"object"})"}, {"x", "", ""}};
  // 25 + (1 + 3 + 4) + (1 + 0 + 0)
  EXPECT_EQ(MemoryManager::estimateFixedTokens(std::string(100, 'p'), specs), 34);
  EXPECT_EQ(MemoryManager::estimateFixedTokens("", {}), 0);
}

HistoryEntry entry(int64_t step, std::string text, bool pinned = false) {
  return {step, Message(Message::Role::user, std::move(text)), pinned, false};
}

// The running total is checked after each append against a sum built separately. Replacing the
// entries must start the total over, not add to it.
TEST(History, KeepsEveryEntrysEstimate) {
  History history;
  int64_t expected = 0;
  for (int step = 0; step < 30; ++step) {
    HistoryEntry e = entry(step, std::string(size_t(step) * 13, 'a'), step == 0);
    expected += estimateMessageTokens(e.message);
    history.append(std::move(e));
    EXPECT_EQ(history.estimatedTokens(), expected);
  }
  // Entry 2 holds 2 * 13 = 26 characters, and 26 / 4 rounds down to 6.
  EXPECT_EQ(history.estimateOf(2), 8 + 6);
  history.replace({entry(0, "task", true), entry(9, std::string(400, 'b'))});
  EXPECT_EQ(history.estimatedTokens(), 9 + 108);
  EXPECT_EQ(history.messages().size(), 2u);
}

// An entry qualifies when it is unpinned and its step is at or below the given bound: step 5
// counts for bound 5 but not for 4. The answer must follow a replacement too, where the only
// unpinned entry is at step 8.
TEST(History, SummarizableEntries) {
  History history;
  history.append(entry(0, "task", true));
  history.append(entry(3, "pinned", true));
  EXPECT_FALSE(history.hasSummarizableEntry(5));
  history.append(entry(5, "old"));
  EXPECT_FALSE(history.hasSummarizableEntry(4));
  EXPECT_TRUE(history.hasSummarizableEntry(5));
  history.replace({entry(0, "task", true), entry(8, "new")});
  EXPECT_FALSE(history.hasSummarizableEntry(5));
}

// ---- The trigger before step i

struct TriggerCase {
  const char* name;
  int64_t contextWindow;
  int64_t stepIndex;
  std::optional<int64_t> reportedInputTokens;
  int64_t entryText;  // characters of each step's message
  bool expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print as raw
// bytes.
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class CompactionTrigger : public ::testing::TestWithParam<TriggerCase> {};

// The larger of the report and the estimate is compared with the threshold, and equality is
// enough: 0.85 * 4,000 = 3,400 triggers on a report of 3,400 but not on the estimate of 2,689.
// Before step 10, nine entries estimate 9 * 308 + 109 = 2,881, over 2,550, and still nothing is
// compacted.
TEST_P(CompactionTrigger, Decides) {
  const TriggerCase& c = GetParam();
  MemoryManager memory("/nonexistent", "/nonexistent/.velta/outputs", MemoryConfiguration{});
  memory.setLastReportedInputTokens(c.reportedInputTokens);
  History history;
  history.append(entry(0, "task", true));
  for (int64_t step = 1; step < c.stepIndex; ++step) history.append(entry(step, std::string(size_t(c.entryText), 'w')));
  EXPECT_EQ(memory.shouldCompact(history, 100, c.contextWindow, c.stepIndex), c.expected);
}

// With 1,000 characters per step, steps 1-10 estimate 10 * 258 = 2,580 tokens plus 100 fixed and
// the task's 9: 2,689. 0.85 of 3,000 is 2,550.
INSTANTIATE_TEST_SUITE_P(
    Table, CompactionTrigger,
    ::testing::Values(TriggerCase{"full_context_at_step_11", 3'000, 11, std::nullopt, 1'000, true},
                      TriggerCase{"never_before_step_11", 3'000, 10, std::nullopt, 1'200, false},
                      TriggerCase{"below_threshold", 4'000, 11, std::nullopt, 1'000, false},
                      TriggerCase{"reported_input_tokens_count", 4'000, 11, 3'400, 1'000, true},
                      TriggerCase{"estimate_wins_over_a_lower_report", 3'000, 11, 5, 1'000, true},
                      TriggerCase{"zero_context_window", 0, 11, 1'000'000, 1'000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompactionTrigger, NeedsAnUnpinnedEntryOldEnough) {
  MemoryManager memory("/nonexistent", "/nonexistent/.velta/outputs", MemoryConfiguration{});
  // Far over 0.85 * 1,000 = 850, so only the choice of entries can hold compaction back.
  memory.setLastReportedInputTokens(1'000'000);
  History history;
  history.append(entry(0, "task", true));
  history.append(entry(4, "pinned", true));
  for (int64_t step = 5; step <= 10; ++step) history.append(entry(step, "recent"));
  // Step 11: the steps that may be summarized are 1 to 4, and the only one there is pinned.
  EXPECT_FALSE(memory.shouldCompact(history, 0, 1'000, 11));
  // This entry sits behind steps 5 to 10, so its step number decides and not its place in the
  // history.
  history.append(entry(4, "old"));
  EXPECT_TRUE(memory.shouldCompact(history, 0, 1'000, 11));
}

}  // namespace
}  // namespace history_test
}  // namespace velta
