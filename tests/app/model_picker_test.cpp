/*
 * Checks how models are listed, marked, chosen and shown, from plain rules up to the screens that
 * use them. The ModelPickerRules tests call free functions with tables of cases and need no
 * environment. The ModelPicker tests build a real picker on an AppEnvironment in a temporary
 * folder, and the ModelChip tests put a chip in front of it, whose popup holds the picker and
 * hands the chosen model to a callback. Both fixtures share the environment and the list of chosen
 * models, so a test can change a key or click a row and then compare what the widgets report.
 */
#include <gmock/gmock.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <set>

#include "app/quick/quick_task_view.h"
#include "platform/iso_date.h"
#include "state/state_fixtures.h"
#include "support/test_support.h"
#include "ui/controls/styled_controls.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "views/empty_state/agent_empty_state_view.h"
#include "views/panels/model_chip_view.h"
#include "views/panels/model_picker_rules.h"
#include "views/panels/model_picker_view.h"
#include "views/task/task_detail_view.h"

namespace velta::testing {
namespace model_picker_test {
namespace {

// The three flags are positional, so a model without tools has to spell out the two before it, as
// in `false, false, false`. The defaults give a current model with tools and no reasoning.
AIModel model(ProviderID provider, std::string id, std::string name, bool legacy = false, bool reasoning = false,
              bool tools = true) {
  AIModel made;
  made.provider = provider;
  made.id = std::move(id);
  made.displayName = std::move(name);
  made.contextWindow = 200'000;
  made.capabilities.tools = tools;
  made.capabilities.reasoning = reasoning;
  made.isLegacy = legacy;
  return made;
}

// A small catalog: a tool-using model that is not on the agent list ahead of an agent model
// (OpenAI), a legacy model ahead of an agent model (Anthropic), a model whose id alone names its
// vendor (DeepInfra) and a custom model.
ModelCatalog smallCatalog() {
  // The order of the entries matters: chat-latest stands before gpt-5.6-sol and the legacy Claude
  // Opus 4.1 before Claude Sonnet 5, so a group that merely kept catalog order would fail the
  // Groups test.
  ModelCatalog catalog;
  catalog.setBuiltIn({
      model(ProviderID::openai, "chat-latest", "ChatGPT Latest"),
      model(ProviderID::openai, "gpt-5.6-sol", "GPT-5.6 Sol", false, true),
      model(ProviderID::openai, "gpt-4o", "GPT-4o", true),
      model(ProviderID::anthropic, "claude-opus-4-1-20250805", "Claude Opus 4.1", true),
      model(ProviderID::anthropic, "claude-sonnet-5", "Claude Sonnet 5", false, true),
      model(ProviderID::xai, "grok-4.5", "Grok 4.5"),
      model(ProviderID::mistral, "mistral-medium-latest", "Mistral Medium 3.5"),
      model(ProviderID::deepinfra, "anthropic/claude-opus-5", "Claude Opus 5"),
      model(ProviderID::gemini, "gemini-3.6-flash", "Gemini 3.6 Flash"),
  });
  // Custom models are set apart from the built-in ones. Groups searches for "local", which this id
  // and name both contain, and expects nothing, so the model has to be here for that case to prove
  // anything.
  catalog.setCustomModels({model(ProviderID::custom, "claude-local", "Claude Local")});
  return catalog;
}

// Turns each group into one line, the provider's display name and then the model ids in order,
// such as "xAI: grok-4.5". One comparison of lines thus checks the order of the groups, the order
// inside them and which models were left out.
std::vector<std::string> describe(const std::vector<ModelPickerGroup>& groups) {
  std::vector<std::string> lines;
  for (const ModelPickerGroup& group : groups) {
    std::string line(providerDisplayName(group.provider));
    line += ":";
    for (const AIModel& entry : group.models) line += " " + entry.id;
    lines.push_back(line);
  }
  return lines;
}

// The expected lines put the agent model first in its group, then the other current models, then
// the legacy ones: gpt-5.6-sol, chat-latest, gpt-4o.
TEST(ModelPickerRules, Groups) {
  const std::string anthropic = "Anthropic: claude-sonnet-5 claude-opus-4-1-20250805";
  const std::string deepinfra = "DeepInfra: anthropic/claude-opus-5";
  const std::string gemini = "Google Gemini: gemini-3.6-flash";
  const std::string mistral = "Mistral: mistral-medium-latest";
  const std::string openai = "OpenAI: gpt-5.6-sol chat-latest gpt-4o";
  const std::string xai = "xAI: grok-4.5";
  struct Case {
    const char* name;
    std::set<ProviderID> keys;
    std::string query;
    std::vector<std::string> groups;
  };
  // Providers with a key come first, and both parts are sorted by name: keys for Mistral and xAI
  // lift those two above Anthropic. A query is matched against name and id without regard to case,
  // and a provider left with no model loses its group. A single blank is a real query, not an
  // empty one: it drops gpt-4o, whose name "GPT-4o" and id have no blank, but keeps "ChatGPT
  // Latest".
  const Case cases[] = {
      {"no keys", {}, "", {anthropic, deepinfra, gemini, mistral, openai, xai}},
      {"keys for mistral and xAI", {ProviderID::mistral, ProviderID::xai}, "",
       {mistral, xai, anthropic, deepinfra, gemini, openai}},
      {"capitals", {}, "CLAUDE", {anthropic, deepinfra}},
      {"lower case", {}, "claude", {anthropic, deepinfra}},
      {"id-only match", {}, "anthropic/", {deepinfra}},
      {"blank query keeps names with a blank", {}, " ",
       {anthropic, deepinfra, gemini, mistral, "OpenAI: gpt-5.6-sol chat-latest", xai}},
      {"no match", {}, "qqzx", {}},
      {"no custom model", {}, "local", {}},
  };
  const ModelCatalog catalog = smallCatalog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hasKey = [&c](ProviderID provider) { return c.keys.contains(provider); };
    EXPECT_EQ(describe(modelPickerGroups(catalog, hasKey, c.query, "en_US")), c.groups);
  }
}

TEST(ModelPickerRules, ProviderOrderComparesNamesByCodePoint) {
  // The keys decide which names move to the front, so the same helper shows the plain order and
  // the split one.
  auto names = [](const std::set<ProviderID>& keys) {
    std::vector<std::string_view> shown;
    for (ProviderID provider : pickerProviderOrder([&keys](ProviderID id) { return keys.contains(id); }))
      shown.push_back(providerDisplayName(provider));
    return shown;
  };
  // By code point, capitals sort before small letters, so "xAI" (x is 120) comes after "Together
  // AI" (T is 84). The custom provider has no place in this order.
  EXPECT_THAT(names({}), ::testing::ElementsAre("Alibaba Qwen", "Anthropic", "Cerebras", "DeepInfra", "DeepSeek",
                                                "Google Gemini", "Kimi", "Mistral", "OpenAI", "Perplexity",
                                                "Together AI", "xAI"));
  // Two sorted runs follow each other: the two providers with keys, then the other ten in the same
  // order as before.
  EXPECT_THAT(names({ProviderID::xai, ProviderID::openai}),
              ::testing::ElementsAre("OpenAI", "xAI", "Alibaba Qwen", "Anthropic", "Cerebras", "DeepInfra",
                                     "DeepSeek", "Google Gemini", "Kimi", "Mistral", "Perplexity", "Together AI"));
}

// The query is not trimmed, so one blank already hides the section, in line with the blank query
// in Groups. An empty list of recommended models hides it too, which avoids a header with no rows.
TEST(ModelPickerRules, RecommendedSectionOnlyForAnEmptyQuery) {
  const std::vector<AIModel> some{model(ProviderID::xai, "grok-4.5", "Grok 4.5")};
  EXPECT_TRUE(showsRecommendedSection("", some));
  EXPECT_FALSE(showsRecommendedSection(" ", some));
  EXPECT_FALSE(showsRecommendedSection("g", some));
  EXPECT_FALSE(showsRecommendedSection("", {}));
}

TEST(ModelPickerRules, RowMarks) {
  const AIModel sol = model(ProviderID::openai, "gpt-5.6-sol", "GPT-5.6 Sol", false, true);
  const AIModel legacy = model(ProviderID::openai, "gpt-4o", "GPT-4o", true);
  // These two variants separate identity from content: one keeps the id under another provider,
  // the other keeps id and provider under another name. Only the first may lose the marks.
  AIModel sameIdElsewhere = sol;
  sameIdElsewhere.provider = ProviderID::deepinfra;
  AIModel renamed = sol;
  renamed.displayName = "Another name";
  struct Case {
    const char* name;
    AIModel row;
    std::optional<AIModel> selected;
    std::optional<AIModel> byDefault;
    ModelRowMarks marks;
  };
  // The first two marks depend on the chosen and the default model, the last two on the row's own
  // model: they stay true for gpt-5.6-sol whatever is chosen, and false for the legacy model.
  const Case cases[] = {
      {"nothing chosen", sol, std::nullopt, std::nullopt, {false, false, true, true}},
      {"selected and default", sol, sol, sol, {true, true, true, true}},
      {"only id and provider compared", sol, renamed, renamed, {true, true, true, true}},
      {"same id, other provider", sol, sameIdElsewhere, sameIdElsewhere, {false, false, true, true}},
      {"legacy", legacy, sol, sol, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelRowMarks(c.row, c.selected, c.byDefault), c.marks);
  }
}

TEST(ModelPickerRules, ChipLook) {
  struct Case {
    const char* name;
    std::optional<AIModel> chosen;
    ModelChipLook look;
  };
  // The symbol goes with the provider and the title is the model's display name. The warning is
  // set for a legacy model and for one without tools; with no model chosen there is a prompt for a
  // title and no warning.
  const Case cases[] = {
      {"none", std::nullopt, {"questionmark.circle", "Choose Model", false}},
      {"legacy", model(ProviderID::openai, "gpt-4o", "GPT-4o", true), {"sparkle", "GPT-4o", true}},
      {"capable", model(ProviderID::anthropic, "claude-sonnet-5", "Claude Sonnet 5"),
       {"asterisk", "Claude Sonnet 5", false}},
      {"custom with tools", model(ProviderID::custom, "local", "Local"), {"wrench.and.screwdriver", "Local", false}},
      {"custom without tools", model(ProviderID::custom, "local", "Local", false, false, false),
       {"wrench.and.screwdriver", "Local", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelChipLook(c.chosen), c.look);
  }
}

TEST(ModelPickerRules, PopupStaysOnTheScreen) {
  const QRect screen(0, 0, 1000, 800);
  const QSize popup(342, 440);
  struct Case {
    const char* name;
    QRect chip;
    QPoint origin;
  };
  // The popup is centred under the chip with a gap of 4: QRect::center() gives x 459 for the first
  // chip, less half of 342 is 288, and y is 100 + 24 + 4 = 128. At the right edge x stops at 1000
  // - 342 = 658. With the chip at y 700 it goes above, to 700 - 4 - 440 = 256. With the chip at y
  // 380 it would end at 848 below or start at -64 above, so it is held at 800 - 440 = 360.
  const Case cases[] = {
      {"centred below", QRect(400, 100, 120, 24), QPoint(288, 128)},
      {"held at the right edge", QRect(900, 100, 90, 24), QPoint(658, 128)},
      {"held at the left edge", QRect(0, 100, 90, 24), QPoint(0, 128)},
      {"above when no room below", QRect(400, 700, 120, 24), QPoint(288, 256)},
      {"held at the bottom when neither fits", QRect(400, 380, 120, 24), QPoint(288, 360)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chipPopupOrigin(c.chip, popup, screen), c.origin);
  }
  // A popup larger than the screen in both directions starts at the top left corner, not at the
  // negative 300 - 342 = -42, so its beginning stays in view.
  EXPECT_EQ(chipPopupOrigin(QRect(10, 10, 50, 20), popup, QRect(0, 0, 300, 300)), QPoint(0, 0));
}

// Qt shows a tooltip that looks like HTML as rich text, so a model name with tags would lose them.
// Reading the tooltip back through QTextDocument has to return the very characters that went in,
// including the ampersand and the image tag.
TEST(ModelPickerRules, ToolTipsShowOutsideTextLiterally) {
  for (const QString& text : {QString("R&D <b>bold</b>"), QString("<img src=\"x\">"), QString("plain name")}) {
    SCOPED_TRACE(text.toStdString());
    QTextDocument document;
    document.setHtml(plainToolTip(text));
    EXPECT_EQ(document.toPlainText(), text);
  }
}

// Gives each test its own environment in a fresh temporary folder, so that a key set in one test
// does not reorder the list in another.
class ModelPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_ = std::make_unique<AppEnvironment>(AppEnvironmentOptions{makeTempFolder("picker") / "VeltaAgent", {}});
  }

  // Reads the section titles from the picker's entries, where headers and model rows stand in one
  // flat list. An empty result means that no section is shown.
  std::vector<std::string> headers(const ModelPickerView& picker) const {
    std::vector<std::string> titles;
    for (const auto& entry : picker.entries())
      if (entry.header) titles.push_back(entry.title.toStdString());
    return titles;
  }

  // The same model can be listed under two sections, so the section is part of the search: an
  // entry's key starts with the section's name and a line break. The result points into the
  // picker's entries; look it up again after the query changes, as RowsAreKeptWhileTheyStayListed
  // does.
  const ModelPickerView::Entry* firstRow(const ModelPickerView& picker, const std::string& section,
                                         const std::string& id) const {
    for (const auto& entry : picker.entries())
      if (!entry.header && entry.model.id == id && entry.key.starts_with(section + "\n")) return &entry;
    return nullptr;
  }

  // The result is dereferenced at once, so the id and provider must name a model that the
  // environment's catalog holds.
  AIModel builtIn(ProviderID provider, const char* id) const {
    return *environment_->catalog().catalog().model(id, provider);
  }

  std::unique_ptr<AppEnvironment> environment_;
  // Choices in the order the callbacks deliver them; an empty list shows that closing a popup
  // chose nothing.
  std::vector<AIModel> chosen_;
};

TEST_F(ModelPicker, ListFollowsQueryKeysAndDefault) {
  const AIModel sonnet = builtIn(ProviderID::anthropic, "claude-sonnet-5");
  ModelPickerView picker(*environment_, sonnet, [this](const AIModel& m) { chosen_.push_back(m); });
  picker.show();
  auto names = headers(picker);
  // Stops the test here if there are too few headers, since the next lines index the first two.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "Recommended for agent tasks");
  EXPECT_EQ(names[1], "Alibaba Qwen");
  // The recommended model shows twice, selected and starred (the default agent model) both times.
  for (const char* section : {"recommended", "anthropic"}) {
    SCOPED_TRACE(section);
    const auto* entry = firstRow(picker, section, "claude-sonnet-5");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->marks.selected);
    EXPECT_TRUE(entry->marks.isDefault);
  }

  // The list is read right after the key is set, with no event loop in between, so the picker has
  // to regroup during the call. The recommended section stays on top, which puts xAI at index 1 in
  // place of Alibaba Qwen.
  environment_->vault().setKey("xai-key-1234", ProviderID::xai);
  EXPECT_EQ(headers(picker)[1], "xAI");

  QTest::keyClicks(&picker.searchField(), "GROK");
  // A query takes away the recommended section as well, so the provider's header is the only one
  // left.
  names = headers(picker);
  EXPECT_EQ(names, std::vector<std::string>{"xAI"});

  picker.searchField().setText("qqzx");
  EXPECT_TRUE(picker.entries().empty());
}

TEST_F(ModelPicker, RowsAreKeptWhileTheyStayListed) {
  ModelPickerView picker(*environment_, std::nullopt, [](const AIModel&) {});
  picker.show();
  picker.searchField().setText("claude");
  const auto* before = firstRow(picker, "anthropic", "claude-sonnet-5");
  ASSERT_NE(before, nullptr);
  // The widget's address is kept to compare later. Narrowing the query from "claude" to "claude
  // son" leaves this model listed, and its row must be the same widget, not a new one that looks
  // alike.
  ModelPickerRow* row = picker.row(*before);
  ASSERT_NE(row, nullptr);
  picker.searchField().setText("claude son");
  const auto* after = firstRow(picker, "anthropic", "claude-sonnet-5");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(picker.row(*after), row);

  // Rows far down the full list are built once they scroll into view.
  picker.searchField().clear();
  // The entry exists although its row does not: entries describe the whole list, while row() gives
  // null for one whose widget is not built yet.
  const ModelPickerView::Entry& last = picker.entries().back();
  EXPECT_EQ(picker.row(last), nullptr);
  picker.scrollArea().verticalScrollBar()->setValue(picker.scrollArea().verticalScrollBar()->maximum());
  ASSERT_NE(picker.row(last), nullptr);
  EXPECT_TRUE(sameModel(picker.row(last)->model(), last.model));
}

class ModelChip : public ModelPicker {
 protected:
  // Replaces the chip of an earlier call, so a reference from that call must not be used
  // afterwards. The callback notes whether the popup is still open before it records the model.
  ModelChipView& chip(std::optional<AIModel> shown) {
    chip_ = std::make_unique<ModelChipView>(*environment_, std::move(shown), [this](const AIModel& m) {
      popupOpenAtChoice_ = chip_->showingPicker() || (chip_->popup() && chip_->popup()->isVisible());
      chosen_.push_back(m);
    });
    chip_->show();
    return *chip_;
  }

  // Destroys the chip, with any popup it still has open, while the environment it was built on is
  // still there.
  void TearDown() override { chip_.reset(); }

  std::unique_ptr<ModelChipView> chip_;
  // Starts as true so that a check for false passes only if the callback ran and found the popup
  // closed.
  bool popupOpenAtChoice_ = true;
};

TEST_F(ModelChip, ShowsItsModel) {
  struct Case {
    const char* name;
    std::optional<AIModel> shown;
    const char* title;
    bool warning;
  };
  // Starting from a capable model keeps its tools, so the custom one shows no warning. The tags in
  // its name must appear in the title as they are.
  AIModel custom = builtIn(ProviderID::anthropic, "claude-sonnet-5");
  custom.provider = ProviderID::custom;
  custom.id = "local";
  custom.displayName = "Local <b>model</b>";
  const Case cases[] = {
      {"none", std::nullopt, "Choose Model", false},
      {"legacy", builtIn(ProviderID::openai, "gpt-4o"), "GPT-4o", true},
      {"capable", builtIn(ProviderID::anthropic, "claude-sonnet-5"), "Claude Sonnet 5", false},
      {"custom", custom, "Local <b>model</b>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelChipView& view = chip(c.shown);
    EXPECT_EQ(view.shownTitle().toStdString(), c.title);
    EXPECT_EQ(view.look().warning, c.warning);
    view.openPicker();
    bool anySelected = false;
    for (const auto& entry : view.picker()->entries()) anySelected |= entry.marks.selected;
    // The case names decide the expected result here, so renaming a case means changing this line
    // too. The custom model is shown by the chip but not listed by the picker, so no row is
    // selected for it.
    EXPECT_EQ(anySelected, std::string(c.name) == "legacy" || std::string(c.name) == "capable");
  }
}

TEST_F(ModelChip, ChoiceClosesThePopupBeforeTheCallback) {
  ModelChipView& view = chip(std::nullopt);
  QTest::mouseClick(&view, Qt::LeftButton);
  ASSERT_TRUE(view.showingPicker());
  ModelPickerView* picker = view.picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->searchField().text().isEmpty());
  const auto& first = picker->entries().at(1);  // under the recommended header
  ModelPickerRow* row = picker->row(first);
  ASSERT_NE(row, nullptr);
  // Copied before the click, because the entry belongs to the picker and the click closes the
  // popup that holds it.
  const AIModel expected = first.model;
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_EQ(chosen_.size(), 1u);
  EXPECT_TRUE(sameModel(chosen_[0], expected));
  EXPECT_FALSE(popupOpenAtChoice_);
  EXPECT_EQ(view.shownTitle(), "Choose Model");  // the host decides what it shows next
}

TEST_F(ModelChip, ClosingWithoutAChoiceCallsNothing) {
  ModelChipView& view = chip(builtIn(ProviderID::xai, "grok-4.5"));
  view.openPicker();
  QTest::keyClicks(&view.picker()->searchField(), "gr");
  // Escape closes the popup even with text in the search field; it does not merely clear the
  // query.
  QTest::keyClick(&view.picker()->searchField(), Qt::Key_Escape);
  EXPECT_FALSE(view.showingPicker());
  EXPECT_TRUE(chosen_.empty());

  // Each opening starts a fresh picker with an empty query.
  view.openPicker();
  EXPECT_TRUE(view.picker()->searchField().text().isEmpty());

  // The press on the chip that closes the popup must not reach the chip again and reopen it.
  ModelPickerPopup* popup = view.popup();
  ASSERT_NE(popup, nullptr);
  // While a popup is open, Qt sends it the presses made outside it as well. The press is therefore
  // sent to the popup, with the middle of the chip expressed in the popup's own coordinates.
  const QPoint onChip = popup->mapFromGlobal(view.mapToGlobal(view.rect().center()));
  QTest::mousePress(popup, Qt::LeftButton, {}, onChip);
  EXPECT_TRUE(popup->testAttribute(Qt::WA_NoMouseReplay));
  EXPECT_FALSE(view.showingPicker());
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(ModelChip, HostsShowTheirNewChoice) {
  const AIModel grok = builtIn(ProviderID::xai, "grok-4.5");
  RecordingUiServices services;
  QuickTaskView quick(*environment_, services, {});
  ASSERT_NE(quick.modelChip(), nullptr);
  EXPECT_EQ(quick.modelChip()->look().title, "Claude Sonnet 5");  // the default agent model
  quick.setModel(grok);
  EXPECT_EQ(quick.modelChip()->look().title, "Grok 4.5");

  AgentEmptyStateView empty(*environment_, {std::nullopt, SafetyMode::guarded, std::nullopt}, {});
  auto* chip = qobject_cast<ModelChipView*>(empty.modelChip());
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->look().title, "Choose Model");
  empty.setData({grok, SafetyMode::guarded, std::nullopt});
  // New data must reach the chip that is already there. Were it replaced, the pointer taken above
  // would no longer be the one on show.
  EXPECT_EQ(empty.modelChip(), chip);
  EXPECT_EQ(chip->look().title, "Grok 4.5");
}

TEST_F(ModelChip, TaskHeaderChipSetsTheTaskModel) {
  SetClock clock;
  // A fixed time for the task makes any new time stamp visible: picking a model must leave
  // updatedAt as it was.
  clock.current = *parseISO8601("2026-12-13T12:00:00Z");
  AgentTask task = makeTask("Tidy", clock.now());
  task.modelID = "claude-sonnet-5";
  task.providerID = ProviderID::anthropic;
  // The page gets only the task's id, so the task has to be in the store before the page is built.
  environment_->tasks().setTasks({task});
  RecordingUiServices services;
  TaskDetailView page(*environment_, services, [] {}, task.id);
  page.resize(900, 600);
  page.show();
  ASSERT_NE(page.modelChip(), nullptr);
  EXPECT_EQ(page.modelChip()->shownTitle(), "Claude Sonnet 5");
  page.selectModel(builtIn(ProviderID::xai, "grok-4.5"));
  // Read back from the store, since `task` is the test's own copy. Model and provider must change
  // together, because an id alone does not say whose model it is.
  const AgentTask saved = *environment_->tasks().task(task.id);
  EXPECT_EQ(saved.modelID, "grok-4.5");
  EXPECT_EQ(saved.providerID, ProviderID::xai);
  EXPECT_EQ(saved.updatedAt, task.updatedAt);
  EXPECT_EQ(page.modelChip()->shownTitle(), "Grok 4.5");
}

}  // namespace
}  // namespace model_picker_test
}  // namespace velta::testing
