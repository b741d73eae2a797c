// The Safety, Appearance and Shortcuts tabs over real stores in a fresh root.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include "safety/programs/builtin_pattern_lists.h"
#include "settings_fixture.h"
#include "ui/controls/styled_controls.h"
#include "ui/shell/app_shortcuts.h"
#include "views/settings/appearance_settings_tab.h"
#include "views/settings/policy_rules_section.h"
#include "views/settings/safety_settings_tab.h"
#include "views/settings/settings_widgets.h"
#include "views/settings/shortcuts_settings_tab.h"

namespace velta::testing {
namespace settings_safety_appearance_test {
namespace {

// Tests build the tab themselves, so a test can put a rules file in place first and have the tab
// load it on construction. rulesPath() is the file that the rules editor and addPolicyRule()
// share.
class SafetyTab : public SettingsFixture {
 protected:
  std::filesystem::path rulesPath() const { return root_ / "policy-rules.json"; }
};

TEST_F(SafetyTab, DefaultsShowWithoutAWriteAndAutonomousIsStored) {
  SafetySettingsTab tab(settings_, persistence_);
  // Positions in the picker carry the meaning: index 1 is Guarded, and button 2, clicked below, is
  // Autonomous.
  EXPECT_EQ(tab.modePicker()->current(), 1);
  EXPECT_EQ(tab.modeExplanation()->text(),
            "Guarded \u2014 safe/read-only actions run automatically, anything mutating asks.");
  EXPECT_TRUE(tab.appleScriptToggle()->isChecked());
  EXPECT_EQ(tab.escapePicker()->currentText(), "Always ask");
  // Has to be checked before the first click, because that click is what creates the file. Showing
  // defaults alone must not store them.
  EXPECT_FALSE(std::filesystem::exists(root_ / "AgentSettings.json"));
  // isHidden() reads the widget's own flag, so it gives an answer although this tab is never
  // shown. isVisible() would be false whether the rows were folded or open.
  EXPECT_TRUE(tab.neverRunRows()->isHidden());
  EXPECT_TRUE(tab.alwaysAskRows()->isHidden());

  tab.modePicker()->button(2)->click();
  // Read back from disk rather than from settings_, so the click must have written the file by the
  // time it returns.
  EXPECT_EQ(persistence_.readJSON(root_ / "AgentSettings.json").at("defaultSafetyMode"), "autonomous");
  EXPECT_EQ(tab.modeExplanation()->text(),
            "Autonomous \u2014 runs freely within budget; destructive and elevated actions still ask.");
  tab.appleScriptToggle()->click();
  EXPECT_EQ(persistence_.readJSON(root_ / "AgentSettings.json").at("requireApprovalForAppleScript"), false);
}

TEST_F(SafetyTab, PatternListsOpenToEveryEntryInOrder) {
  SafetySettingsTab tab(settings_, persistence_);
  tab.neverRunToggle()->click();
  EXPECT_FALSE(tab.neverRunRows()->isHidden());
  // Counts on one label per pattern, created in list order. A further label inside the rows would
  // break both the count and the pairing below.
  const auto shown = tab.neverRunRows()->findChildren<QLabel*>();
  // Stops the test on a mismatch, since the loop uses the label's index to read
  // neverRunPatterns().
  ASSERT_EQ(size_t(shown.size()), neverRunPatterns().size());
  for (qsizetype i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i]->text().toStdString(), neverRunPatterns()[size_t(i)].text);
  // This section is never opened here, so its labels have to exist while it is still folded.
  EXPECT_EQ(tab.alwaysAskRows()->findChildren<QLabel*>().size(), qsizetype(alwaysAskPatterns().size()));
}

TEST_F(SafetyTab, RulesEditorWritesThroughTheSharedFile) {
  SafetySettingsTab tab(settings_, persistence_);
  tab.resize(700, 900);
  // Shown at a real size because the steps below send mouse clicks to the buttons themselves.
  tab.show();
  PolicyRulesSection& rules = *tab.rulesSection();
  // isVisibleTo() asks whether the label would show if the section did, so the answer does not
  // depend on the state of the window around it.
  EXPECT_TRUE(rules.emptyLabel()->isVisibleTo(&rules));

  // Blank: Add stays off and Return writes nothing, keeping the text.
  rules.patternField()->setText(" \t ");
  EXPECT_FALSE(rules.addButton()->isEnabled());
  // Called directly, this gets past the disabled button, so addRule() needs a blank check of its
  // own.
  rules.addRule();
  EXPECT_FALSE(std::filesystem::exists(rulesPath()));
  EXPECT_EQ(rules.patternField()->text(), " \t ");

  rules.patternField()->setText("  brew list\t");
  QTest::mouseClick(rules.addButton(), Qt::LeftButton);
  // Comparing the whole text pins the file's format as well as the trimmed pattern: the empty deny
  // list is written out too.
  EXPECT_EQ(readFile(rulesPath()),
            encodeJSONFile(Json::parse(R"({"allow":[{"kind":"bash","pattern":"brew list"}],"deny":[]})")));
  EXPECT_TRUE(rules.patternField()->text().isEmpty());
  EXPECT_FALSE(rules.emptyLabel()->isVisibleTo(&rules));

  // A deny twin of another kind lists first; a rule a run remembers meanwhile survives the next Add.
  rules.listPicker()->setCurrentIndex(1);
  // Index 1 is deny in the list picker and osascript in the kind picker. The same pattern text
  // under another kind and list is a rule of its own, not a duplicate.
  rules.kindPicker()->setCurrentIndex(1);
  rules.patternField()->setText("brew list");
  // Written behind the open section's back. If addRule() saved the rules it last showed instead of
  // working from the file, npm test would be lost here.
  addPolicyRule(persistence_, PolicyRuleList::allow, {"bash", "npm test"});
  rules.addRule();
  const StoredPolicyRules expected{{{"bash", "brew list"}, {"bash", "npm test"}}, {{"osascript", "brew list"}}};
  // Both the section and the file are compared, so Add must also bring the rule written from
  // outside into view.
  EXPECT_EQ(rules.shownRules(), expected);
  EXPECT_EQ(readPolicyRulesFile(persistence_).rules, expected);
  // Two allow rules and one deny rule make three rows.
  ASSERT_EQ(rules.ruleRows().size(), 3u);
  EXPECT_EQ(rules.ruleRows().front()->findChild<VeltaBadge*>()->accessibleName(), "deny");

  // Remove through the row's button, with a real click: the row holding the button outlives the
  // button's own release handling and goes once control is back in the event loop.
  QPointer<QToolButton> trash = rules.ruleRows().front()->findChild<QToolButton*>();
  // A QPointer turns null when its object is destroyed, so the checks below can tell whether the
  // button still exists without touching freed memory.
  ASSERT_TRUE(trash);
  QTest::mouseClick(trash, Qt::LeftButton);
  EXPECT_TRUE(trash);
  // The file and the row list have already changed at this point; only the destruction of the old
  // widget is put off.
  EXPECT_TRUE(readPolicyRulesFile(persistence_).rules.deny.empty());
  EXPECT_EQ(rules.ruleRows().size(), 2u);
  // Delivers the pending deleteLater() calls at once, standing in for the return to the event
  // loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(trash);
  // Every row's button in turn, each click landing on a freshly built row.
  while (!rules.ruleRows().empty()) {
    const size_t before = rules.ruleRows().size();
    QTest::mouseClick(rules.ruleRows().back()->findChild<QToolButton*>(), Qt::LeftButton);
    // An assertion rather than an expectation: a click that removed nothing would otherwise keep
    // this loop going forever.
    ASSERT_EQ(rules.ruleRows().size(), before - 1);
  }
  EXPECT_EQ(readPolicyRulesFile(persistence_).rules, StoredPolicyRules{});
  EXPECT_TRUE(rules.emptyLabel()->isVisibleTo(&rules));
}

// Add trims a pattern exactly as its blank test does: every Unicode space at either end, not
// line breaks, and nothing inside.
TEST_F(SafetyTab, AddTrimsThePatternLikeItsBlankTest) {
  SafetySettingsTab tab(settings_, persistence_);
  tab.resize(700, 900);
  tab.show();
  PolicyRulesSection& rules = *tab.rulesSection();
  // In the second case the em space, tab and plain space in front and the ideographic space behind
  // are dropped, while the no-break space between npm and test is kept.
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"\u00A0brew list\u00A0", "brew list"},
      {"\u2003\t npm\u00A0test\u3000", "npm\u00A0test"},
      {"\u202Fgit status\u2009", "git status"},
  };
  // Grows with each case because every Add goes to the same file. Comparing the full list also
  // shows that new rules go to the end and earlier ones stay as they were.
  std::vector<StoredPolicyRule> expected;
  for (const auto& c : cases) {
    rules.patternField()->setText(QString::fromUtf8(c.typed));
    ASSERT_TRUE(rules.addButton()->isEnabled()) << c.typed;
    QTest::mouseClick(rules.addButton(), Qt::LeftButton);
    expected.push_back({"bash", c.stored});
    EXPECT_EQ(readPolicyRulesFile(persistence_).rules.allow, expected) << c.typed;
  }
  // Nothing but spaces of several kinds, so nothing is left after trimming. A blank test that knew
  // only the ASCII ones would turn Add on.
  rules.patternField()->setText(QString::fromUtf8("\u00A0\u2003 \t"));
  EXPECT_FALSE(rules.addButton()->isEnabled());
}

// A remembered rule is a command a model wrote; its row shows control and bidi characters escaped,
// so "rm -rf /tmp/x\u202E" cannot pass for something else. The file keeps the rule as stored.
TEST_F(SafetyTab, RuleRowsShowCommandsEscaped) {
  addPolicyRule(persistence_, PolicyRuleList::allow, {"bash", "echo \u202Egnp.exe"});
  // The escape character sits in the kind and the line break in the pattern, so neither field may
  // reach a label raw.
  addPolicyRule(persistence_, PolicyRuleList::deny, {"bash\x1b[2J", "ls\nrm -rf ~"});
  SafetySettingsTab tab(settings_, persistence_);
  PolicyRulesSection& rules = *tab.rulesSection();
  QStringList shown;
  for (QWidget* row : rules.ruleRows())
    for (QLabel* label : row->findChildren<QLabel*>()) shown << label->text();
  EXPECT_TRUE(shown.contains("echo \\u{202E}gnp.exe")) << shown.join(" | ").toStdString();
  EXPECT_TRUE(shown.contains("ls\\nrm -rf ~")) << shown.join(" | ").toStdString();
  // The joined text takes in every label of every row, not just the two patterns looked for above.
  EXPECT_FALSE(shown.join("").contains(QChar(0x202E)));
  EXPECT_FALSE(shown.join("").contains(QChar(0x1B)));
  EXPECT_EQ(readPolicyRulesFile(persistence_).rules.allow.front().pattern, "echo \u202Egnp.exe");
}

TEST_F(SafetyTab, UnusableRulesFileIsShownAndLeftUnchanged) {
  const std::string damaged = "{\"allow\": oops";
  writeFile(rulesPath(), damaged);
  SafetySettingsTab tab(settings_, persistence_);
  PolicyRulesSection& rules = *tab.rulesSection();
  EXPECT_TRUE(rules.problemLabel()->isVisibleTo(&rules));
  EXPECT_TRUE(rules.problemLabel()->text().startsWith("policy-rules.json cannot be read and is left unchanged: "));
  // A file that cannot be read is not the same as having no rules, so the empty text must not
  // appear beside the problem.
  EXPECT_FALSE(rules.emptyLabel()->isVisibleTo(&rules));
  rules.patternField()->setText("ls");
  rules.addRule();
  EXPECT_EQ(readFile(rulesPath()), damaged);
  // The refused pattern stays in the field, as blank input does, so nothing typed is lost.
  EXPECT_EQ(rules.patternField()->text(), "ls");
}

using AppearanceTab = SettingsFixture;

TEST_F(AppearanceTab, SwatchColoursFollowLightAndDark) {
  const struct {
    AccentChoice choice;
    const char* light;
    const char* dark;
  } cases[] = {{AccentChoice::violet, "#7a5af0", "#9b82f6"},   {AccentChoice::graphite, "#5b6270", "#8a93a6"},
               {AccentChoice::sky, "#4e6af0", "#6d84f5"},      {AccentChoice::emerald, "#1d9a6b", "#3bb58a"},
               {AccentChoice::amber, "#c77d1d", "#dd9b45"}};
  for (const auto& c : cases) {
    // name() gives lower-case #rrggbb, so the table has to be lower-case too. The dark flag is
    // passed in, which makes the result independent of the current theme.
    EXPECT_EQ(AppearanceSettingsTab::swatchColor(c.choice, false).name(), c.light);
    EXPECT_EQ(AppearanceSettingsTab::swatchColor(c.choice, true).name(), c.dark);
  }
}

TEST_F(AppearanceTab, SliderEndsLabelAndPreviewLineDistance) {
  AppearanceSettingsTab tab(appearance_);
  EXPECT_EQ(tab.sizeLabel()->text(), "13.5 pt");
  // The slider counts half points: 24 is 12.0 pt, and the preview's line distance is 0.45 of the
  // size, 12 × 0.45 = 5.4. The values 0 and 99 lie outside the range and are held to its ends;
  // each follows a case at the opposite end, so the slider really has to move.
  const struct {
    int halfPoints;
    const char* label;
    double distance;
  } cases[] = {{24, "12.0 pt", 5.4}, {36, "18.0 pt", 8.1}, {0, "12.0 pt", 5.4}, {99, "18.0 pt", 8.1}};
  for (const auto& c : cases) {
    tab.sizeSlider()->setValue(c.halfPoints);
    EXPECT_EQ(tab.sizeLabel()->text(), c.label);
    const QTextBlockFormat format = tab.preview()->document()->firstBlock().blockFormat();
    EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    EXPECT_NEAR(format.lineHeight(), c.distance, 1e-9);
  }
  EXPECT_TRUE(tab.preview()->isReadOnly());
  // The last case asked for 99, was held to 36 half points, and so left 18 pt in the store.
  EXPECT_DOUBLE_EQ(appearance_.chatFontSize(), 18);
}

TEST_F(AppearanceTab, ThemeAndAccentWriteTheStore) {
  AppearanceSettingsTab tab(appearance_);
  tab.swatch(AccentChoice::emerald)->click();
  EXPECT_EQ(appearance_.accent(), AccentChoice::emerald);
  EXPECT_TRUE(tab.swatch(AccentChoice::emerald)->isChecked());
  EXPECT_FALSE(tab.swatch(AccentChoice::violet)->isChecked());
  EXPECT_EQ(tab.swatch(AccentChoice::emerald)->toolTip(), "Emerald accent");
  tab.themePicker()->button(2)->click();
  EXPECT_EQ(appearance_.themeMode(), ThemeMode::dark);
  EXPECT_EQ(persistence_.readJSON(root_ / "appearance.json").at("accent"), "emerald");
}

TEST(ShortcutsTab, EachRowShowsItsActionsKey) {
  ShortcutsSettingsTab tab;
  // The loop reads the tab's rows by the table's index, so the sizes must agree before it runs.
  ASSERT_EQ(tab.rows().size(), kAppShortcuts.size());
  EXPECT_EQ(kAppShortcuts.size(), 9u);
  for (size_t i = 0; i < kAppShortcuts.size(); ++i) {
    EXPECT_EQ(tab.rows()[i].first->text(), QString::fromUtf8(kAppShortcuts[i].action));
    EXPECT_EQ(tab.rows()[i].second->text(), appShortcut(kAppShortcuts[i].id).toString(QKeySequence::NativeText));
    // An empty key would still match an empty label in the check above, so a missing shortcut
    // needs its own check.
    EXPECT_FALSE(appShortcut(kAppShortcuts[i].id).isEmpty());
  }
  EXPECT_EQ(appShortcut(AppShortcut::openAuditLog).toString(QKeySequence::PortableText), "Ctrl+Shift+A");
  EXPECT_EQ(appShortcut(AppShortcut::quickTask).toString(QKeySequence::PortableText), "Alt+Space");

  // A desktop that keeps Alt+Space: the tab says so, and why, under the table.
  EXPECT_TRUE(tab.quickKeyNote()->isHidden());
  tab.setQuickKeyRefusal("another program already holds Alt+Space");
  EXPECT_FALSE(tab.quickKeyNote()->isHidden());
  EXPECT_TRUE(tab.quickKeyNote()->text().contains("another program already holds Alt+Space"));
  EXPECT_TRUE(tab.quickKeyNote()->text().contains(QString::fromUtf8("Task › Quick Task")));
  // std::nullopt means no refusal, and takes the note away again.
  tab.setQuickKeyRefusal(std::nullopt);
  EXPECT_TRUE(tab.quickKeyNote()->isHidden());
}

}  // namespace
}  // namespace settings_safety_appearance_test
}  // namespace velta::testing
