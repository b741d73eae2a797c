// The update_plan planner: argument handling, result texts, id stability, the changed flag,
// the plan file and its failures; plan rendering.
#include <gtest/gtest.h>

#include "model/json_coding.h"
#include "platform/error_line.h"
#include "runtime/planner.h"
#include "support/test_support.h"

namespace velta {
namespace planner_test {
namespace {

using testing::makeTempFolder;
using testing::readFile;
using testing::writeFile;

// The answer when the overall shape is wrong: not JSON, no object at the top, no `items` array, or
// an entry that is not an object. An entry that is an object but lacks a usable title gets a
// message with its number instead.
const std::string kInvalid =
    "update_plan: expected {\"items\":[{\"title\":…,\"status\":…}]} — arguments were not a valid items array. "
    "Re-issue with the full plan.";

// The id is fixed because the result has to carry it back; `ResultAndPlan` checks for "call-7".
ToolCall planCall(std::string arguments) { return {"call-7", "update_plan", std::move(arguments)}; }

// Where the planner keeps its plan. The tests read this file, damage it or block its place.
std::filesystem::path planFile(const std::filesystem::path& workspace) { return workspace / ".velta" / "plan.json"; }

// ---- One call, from an empty planner

struct ApplyCase {
  // Also names the temporary folder and the generated test, so it may hold only letters, digits
  // and underscores.
  const char* name;
  const char* arguments;
  bool isError;
  std::string content;
  // Not looked at when `isError` is set, since a rejected call leaves no plan to compare.
  std::vector<PlanItem> items;  // ids ignored
};

// Found by GoogleTest through argument lookup, so a failure shows the row's name instead of the
// raw bytes of the struct.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class PlannerApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(PlannerApply, ResultAndPlan) {
  const ApplyCase& c = GetParam();
  auto workspace = makeTempFolder(c.name);
  Planner planner(workspace);
  auto [result, changed] = planner.apply(planCall(c.arguments));

  EXPECT_EQ(result.toolCallID, "call-7");
  EXPECT_EQ(result.isError, c.isError);
  EXPECT_EQ(result.content, c.content);
  // A rejected first call must leave no trace: no plan in memory, no file and no change reported.
  if (c.isError) {
    EXPECT_FALSE(changed);
    EXPECT_FALSE(planner.plan());
    EXPECT_FALSE(std::filesystem::exists(planFile(workspace)));
    return;
  }
  // True even for an empty list, because having a plan of no items differs from having no plan.
  EXPECT_TRUE(changed);
  ASSERT_TRUE(planner.plan());
  ASSERT_EQ(planner.plan()->items.size(), c.items.size());
  // Compared field by field because the planner gives out the ids and the table leaves them as
  // `{}`.
  for (size_t i = 0; i < c.items.size(); ++i) {
    EXPECT_EQ(planner.plan()->items[i].title, c.items[i].title);
    EXPECT_EQ(planner.plan()->items[i].status, c.items[i].status);
    EXPECT_EQ(planner.plan()->items[i].note, c.items[i].note);
  }
  // The file must decode back to the items held in memory.
  EXPECT_EQ(TaskPlan::fromJSON(decodeJSONText(readFile(planFile(workspace)))).items, planner.plan()->items);
}

using S = PlanItemStatus;

// The summary lists done, active, pending and failed counts and leaves out those that are zero,
// hence "(0 items: )" for an empty list. In `four_items` "Ship" has no status and counts as
// pending, which makes two. Status words are matched exactly, so "Done" is pending too. One bad
// entry rejects the whole list, and messages number the entries from 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PlannerApply,
    ::testing::Values(
        ApplyCase{"four_items",
                  R"({"items":[{"title":"Read","status":"done"},{"title":"Edit","status":"active"},
                     {"title":"Test","status":"pending"},{"title":"Ship"}]})",
                  false, "Plan recorded (4 items: 1 done, 1 active, 2 pending).",
                  {{{}, "Read", S::done}, {{}, "Edit", S::active}, {{}, "Test", S::pending}, {{}, "Ship", S::pending}}},
        ApplyCase{"one_item_singular", R"({"items":[{"title":"Only","status":"failed","note":"disk full"}]})", false,
                  "Plan recorded (1 item: 1 failed).", {{{}, "Only", S::failed, "disk full"}}},
        ApplyCase{"empty_list", R"({"items":[]})", false, "Plan recorded (0 items: ).", {}},
        ApplyCase{"unknown_status_values_are_pending",
                  R"({"items":[{"title":"a","status":"Done"},{"title":"b","status":3},{"title":"c","status":"later"}]})",
                  false, "Plan recorded (3 items: 3 pending).",
                  {{{}, "a", S::pending}, {{}, "b", S::pending}, {{}, "c", S::pending}}},
        ApplyCase{"empty_or_odd_notes_are_dropped",
                  R"({"items":[{"title":"a","status":"done","note":""},{"title":"b","status":"done","note":5}],"x":1})",
                  false, "Plan recorded (2 items: 2 done).", {{{}, "a", S::done}, {{}, "b", S::done}}},
        ApplyCase{"title_of_spaces_counts", R"({"items":[{"title":"  ","status":"active"}]})", false,
                  "Plan recorded (1 item: 1 active).", {{{}, "  ", S::active}}},
        ApplyCase{"not_json", "{items:", true, kInvalid, {}},
        ApplyCase{"array_at_top", R"([{"title":"a"}])", true, kInvalid, {}},
        ApplyCase{"empty_object", "{}", true, kInvalid, {}},
        ApplyCase{"no_items_key", R"({"plan":[]})", true, kInvalid, {}},
        ApplyCase{"items_as_json_text", R"({"items":"[{\"title\":\"a\"}]"})", true, kInvalid, {}},
        ApplyCase{"item_not_an_object", R"({"items":[{"title":"a"},"b"]})", true, kInvalid, {}},
        ApplyCase{"third_title_missing", R"({"items":[{"title":"a"},{"title":"b"},{"status":"done"}]})", true,
                  "update_plan: item 3 is missing a non-empty `title`.", {}},
        ApplyCase{"empty_title", R"({"items":[{"title":""}]})", true,
                  "update_plan: item 1 is missing a non-empty `title`.", {}},
        ApplyCase{"title_not_a_string", R"({"items":[{"title":"a"},{"title":["b"]}]})", true,
                  "update_plan: item 2 is missing a non-empty `title`.", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sequences of calls: ids and the changed flag

TEST(Planner, IdsFollowPlaceAndTitleAndChangedTracksVisibleContent) {
  // An item keeps its id when the item at the same index before the call had the same title;
  // status and note play no part in that. The changed flag does react to status and note.
  auto workspace = makeTempFolder("sequence");
  Planner planner(workspace);
  // The starting plan for the steps below, all of which go to this one planner.
  ASSERT_TRUE(planner.apply(planCall(R"({"items":[{"title":"A","status":"active"},{"title":"B"},{"title":"C"}]})"))
                  .changed);
  const TaskPlan first = *planner.plan();

  struct Step {
    const char* name;
    const char* arguments;
    bool changed;
    std::vector<int> keptFrom;  // per new item: the index of the previous item whose id it keeps, or -1
  };
  // The rows build on each other, so their order matters. `swap_two` leaves "A" in place, but "C"
  // and "B" each meet another title at their index and get new ids. In `retitle_and_append` those
  // two are where the swap left them and keep the new ids, while "A2" and "D" match nothing.
  for (const Step& step : {
           Step{"same_list_again", R"({"items":[{"title":"A","status":"active"},{"title":"B"},{"title":"C"}]})",
                false, {0, 1, 2}},
           Step{"status_change", R"({"items":[{"title":"A","status":"done"},{"title":"B","status":"active"},{"title":"C"}]})",
                true, {0, 1, 2}},
           Step{"note_only", R"({"items":[{"title":"A","status":"done","note":"ok"},{"title":"B","status":"active"},{"title":"C"}]})",
                true, {0, 1, 2}},
           Step{"swap_two", R"({"items":[{"title":"A","status":"done","note":"ok"},{"title":"C"},{"title":"B","status":"active"}]})",
                true, {0, -1, -1}},
           Step{"retitle_and_append", R"({"items":[{"title":"A2","status":"done","note":"ok"},{"title":"C"},{"title":"B","status":"active"},{"title":"D"}]})",
                true, {-1, 1, 2, -1}},
       }) {
    // Copied before the call, which replaces the plan that the ids are compared with.
    const TaskPlan before = *planner.plan();
    auto outcome = planner.apply(planCall(step.arguments));
    ASSERT_FALSE(outcome.result.isError) << step.name;
    EXPECT_EQ(outcome.changed, step.changed) << step.name;
    const auto& items = planner.plan()->items;
    // Has to stop the test on a mismatch, since the loop below indexes `keptFrom` by item.
    ASSERT_EQ(items.size(), step.keptFrom.size()) << step.name;
    for (size_t i = 0; i < items.size(); ++i) {
      for (size_t j = 0; j < before.items.size(); ++j) {
        // Checks every pair of new and previous items. With -1 the right side is false for each
        // `j`, so the id must be new; with an index, it must equal that one previous id and no
        // other.
        EXPECT_EQ(items[i].id == before.items[j].id, step.keptFrom[i] == int(j)) << step.name << " item " << i;
      }
    }
  }
  EXPECT_EQ(first.items.size(), 3u);
}

// The changed flag says whether the plan looks different, not whether the file was written. An
// unchanged list is still saved, which repairs a file that something else has altered.
TEST(Planner, RepeatedListStillRefreshesTheFile) {
  auto workspace = makeTempFolder("refresh");
  Planner planner(workspace);
  const char* arguments = R"({"items":[{"title":"A","status":"active"}]})";
  planner.apply(planCall(arguments));
  writeFile(planFile(workspace), "stale");
  auto outcome = planner.apply(planCall(arguments));
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(TaskPlan::fromJSON(decodeJSONText(readFile(planFile(workspace)))).items, planner.plan()->items);
}

TEST(Planner, RejectedCallLeavesPlanAndFileAlone) {
  auto workspace = makeTempFolder("rejected");
  Planner planner(workspace);
  planner.apply(planCall(R"({"items":[{"title":"A"}]})"));
  const std::string file = readFile(planFile(workspace));
  const TaskPlan plan = *planner.plan();
  // The first entry is valid and the second has no title, so a planner that applied entries as it
  // checked them would already have touched the plan.
  auto outcome = planner.apply(planCall(R"({"items":[{"title":"A"},{"note":"x"}]})"));
  EXPECT_TRUE(outcome.result.isError);
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(*planner.plan(), plan);
  // The text is compared whole, its `updatedAt` included.
  EXPECT_EQ(readFile(planFile(workspace)), file);
}

// ---- The plan file

TEST(Planner, FileFormat) {
  auto workspace = makeTempFolder("format");
  Planner planner(workspace);
  // The quotes in the title test the escaping; the second item has neither status nor note.
  planner.apply(planCall(R"({"items":[{"title":"Read \"notes\"","status":"done","note":"fine"},{"title":"Ship"}]})"));
  Json json = decodeJSONText(readFile(planFile(workspace)));
  ASSERT_EQ(json["items"].size(), 2u);
  EXPECT_EQ(json["items"][0]["title"], "Read \"notes\"");
  EXPECT_EQ(json["items"][0]["status"], "done");
  EXPECT_EQ(json["items"][0]["note"], "fine");
  // A missing note is left out of the file, not written as null.
  EXPECT_FALSE(json["items"][1].contains("note"));
  const std::string id = json["items"][1]["id"];
  EXPECT_EQ(id, planner.plan()->items[1].id.toString());
  const std::string updatedAt = json["updatedAt"];
  // The form is "2026-01-01T00:00:00Z", 20 characters. A fraction of a second would make it
  // longer, and such a file is not accepted on loading.
  EXPECT_EQ(updatedAt.size(), 20u);  // whole seconds, "Z"
  EXPECT_EQ(updatedAt.back(), 'Z');
  // Pretty-printed with sorted keys: "items" comes before "updatedAt", ids before titles.
  std::string text = readFile(planFile(workspace));
  EXPECT_LT(text.find("\"id\""), text.find("\"title\""));
  // The two spaces after the line feed show the indentation of a top-level key.
  EXPECT_NE(text.find("\n  \"updatedAt\""), std::string::npos);
}

TEST(Planner, LoadsAValidPlanFileAndKeepsItsIds) {
  auto workspace = makeTempFolder("load");
  {
    // This planner is gone before the next one is made, so the second can know the plan only from
    // the file.
    Planner earlier(workspace);
    earlier.apply(planCall(R"({"items":[{"title":"A","status":"done"},{"title":"B","status":"active"}]})"));
  }
  Planner planner(workspace);
  ASSERT_TRUE(planner.plan());
  const TaskPlan loaded = *planner.plan();
  auto outcome = planner.apply(planCall(R"({"items":[{"title":"A","status":"done"},{"title":"B","status":"active"}]})"));
  // No change is reported because the list is compared with the loaded plan. Without loading, this
  // would be a first call and count as a change.
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(planner.plan()->items[0].id, loaded.items[0].id);
  EXPECT_EQ(planner.plan()->items[1].id, loaded.items[1].id);
}

TEST(Planner, UndecodablePlanFilesAreTreatedAsAbsent) {
  // A valid item, so that the rows using it fail only for what surrounds it.
  const std::string item = R"({"id":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"A","status":"pending"})";
  struct Row {
    const char* name;
    std::string text;
  };
  // Loading is stricter than a tool call: an unknown status makes the whole file undecodable here,
  // while `apply` takes it as pending. A file that fails to decode is treated as if there were
  // none, not loaded in part.
  for (const Row& row : {
           Row{"not_json", "{"},
           Row{"unknown_status", R"({"items":[{"id":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"A","status":"later"}],
                                     "updatedAt":"2026-01-01T00:00:00Z"})"},
           Row{"missing_updatedAt", R"({"items":[)" + item + "]}"},
           Row{"fractional_seconds", R"({"items":[)" + item + R"(],"updatedAt":"2026-01-01T00:00:00.5Z"})"},
           Row{"items_not_array", R"({"items":{},"updatedAt":"2026-01-01T00:00:00Z"})"},
       }) {
    auto workspace = makeTempFolder(row.name);
    std::filesystem::create_directories(workspace / ".velta");
    writeFile(planFile(workspace), row.text);
    Planner planner(workspace);
    EXPECT_FALSE(planner.plan()) << row.name;
    // The first call then counts as a change against no plan.
    EXPECT_TRUE(planner.apply(planCall(R"({"items":[]})")).changed) << row.name;
  }
  // The counterpart to the rows above: the same item with a well-formed date loads, and an unknown
  // key such as "x" does no harm.
  auto workspace = makeTempFolder("valid_with_extra_keys");
  std::filesystem::create_directories(workspace / ".velta");
  writeFile(planFile(workspace), R"({"items":[)" + item + R"(],"updatedAt":"2026-01-01T00:00:00Z","x":1})");
  EXPECT_TRUE(Planner(workspace).plan());
}

// Saving is secondary to the call: when the file cannot be written, the model still gets its
// normal result and the plan stays in memory. The failure goes to the error line only.
TEST(Planner, SaveFailuresPrintOneLineAndTheCallSucceeds) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> block;
  };
  for (const Row& row : {
           Row{"velta_is_a_file", [](const auto& ws) { writeFile(ws / ".velta", "x"); }},
           Row{"velta_is_a_link",
               [](const auto& ws) {
                 auto elsewhere = makeTempFolder("elsewhere");
                 std::filesystem::create_directory_symlink(elsewhere, ws / ".velta");
               }},
           Row{"plan_json_is_a_folder",
               [](const auto& ws) { std::filesystem::create_directories(ws / ".velta" / "plan.json"); }},
       }) {
    auto workspace = makeTempFolder(row.name);
    row.block(workspace);
    std::vector<std::string> lines;
    // Set up before the planner is built, so that a line printed while loading would be counted
    // too. `lines` is declared first because the callback writes to it for as long as the capture
    // lives.
    ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
    Planner planner(workspace);
    auto outcome = planner.apply(planCall(R"({"items":[{"title":"A"}]})"));
    EXPECT_FALSE(outcome.result.isError) << row.name;
    EXPECT_EQ(outcome.result.content, "Plan recorded (1 item: 1 pending).") << row.name;
    // Exactly one line for construction and call together; the assertion also guards `lines[0]`
    // below.
    ASSERT_EQ(lines.size(), 1u) << row.name;
    // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves the
    // system's reason open.
    EXPECT_EQ(lines[0].rfind("Planner: plan.json save failed: ", 0), 0u) << lines[0];
    EXPECT_TRUE(planner.plan()) << row.name;
  }
}

TEST(Planner, LinkedVeltaFolderIsNeverWrittenThrough) {
  auto workspace = makeTempFolder("linked");
  // A real folder that can be written to, so a planner that followed the link would leave its file
  // there.
  auto elsewhere = makeTempFolder("linked_target");
  std::filesystem::create_directory_symlink(elsewhere, workspace / ".velta");
  // Swallows the line about the failed save, which is checked in the test above.
  ErrorLineCapture capture([](const std::string&) {});
  Planner planner(workspace);
  planner.apply(planCall(R"({"items":[{"title":"A"}]})"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "plan.json"));
}

TEST(Planner, ToolSpecTexts) {
  const ToolSpec& spec = Planner::toolSpec();
  EXPECT_EQ(spec.name, "update_plan");
  // These two sizes pin the exact texts the model is given, in bytes. Any edit to the description
  // or the schema has to update them.
  EXPECT_EQ(spec.description.size(), 498u);
  EXPECT_EQ(spec.parametersJSONSchema.size(), 506u);
  // The schema is kept as text, so decoding it also shows that it is valid JSON.
  Json schema = decodeJSONText(spec.parametersJSONSchema);
  EXPECT_EQ(schema["required"], Json::array({"items"}));
  EXPECT_EQ(schema["properties"]["items"]["items"]["properties"]["status"]["enum"],
            Json::array({"pending", "active", "done", "failed"}));
}

// ---- Rendering

TEST(TaskPlan, Rendered) {
  // A plan without items gets a text of its own instead of an empty string.
  EXPECT_EQ(TaskPlan{}.rendered(), "(empty plan)");
  // "Test" has an empty note and "Ship" has none: the dash depends on whether a note is present,
  // not on whether it has text. `apply` drops empty notes, so only a plan built in another way
  // shows the bare dash.
  TaskPlan plan{{{{}, "Read", PlanItemStatus::done},
                 {{}, "Edit", PlanItemStatus::active, "careful"},
                 {{}, "Test", PlanItemStatus::pending, ""},
                 {{}, "Ship", PlanItemStatus::failed}}};
  EXPECT_EQ(plan.rendered(), "[x] Read\n[>] Edit — careful\n[ ] Test — \n[!] Ship");
  // One of four: a failed item does not count as done.
  EXPECT_EQ(plan.doneCount(), 1);
}

}  // namespace
}  // namespace planner_test
}  // namespace velta
