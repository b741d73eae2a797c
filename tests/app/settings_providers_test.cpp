// The settings window and its keys tab: tabs, size, theme and accent, drafts, badges, key tests
// through a held fake client, and the key never shown in the clear.
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "settings_fixture.h"
#include "ui/design/velta_color.h"
#include "views/settings/agent_settings_tab.h"
#include "views/settings/providers_settings_tab.h"

namespace velta::testing {
namespace settings_providers_test {
namespace {

// Drives the settings window and its keys tab through real widgets and checks what ends up in
// their labels and in the stores behind them. The views are built on stores owned by the fixture,
// such as vault_ and appearance_, so a click in a widget can be read back from a store, and a
// store change can be seen in a widget. Key tests are asynchronous: a click sends a request to
// network_, held keeps the reply back until release(), and qWaitFor runs the event loop until a
// status or request count appears. Masked keys are these bullets plus the key's last four
// characters.
const std::string kBullets = "\u2022\u2022\u2022\u2022";

using SettingsWindow = SettingsFixture;
using KeysTab = SettingsFixture;

TEST_F(SettingsWindow, SevenTabsInOrderAtAFixedSize) {
  SettingsView view(stores());
  QStringList labels;
  // Qt takes a single & in a tab's text as a shortcut mark, so a visible ampersand is stored as &&
  // and has to be folded back before comparing.
  for (int i = 0; i < view.tabs()->count(); ++i) labels << view.tabs()->tabText(i).replace("&&", "&");
  EXPECT_EQ(labels, QStringList({"Providers & Keys", "Models", "Safety", "Agent", "Appearance", "Shortcuts", "Advanced"}));
  EXPECT_EQ(view.size(), QSize(760, 560));
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(view.minimumSize(), view.maximumSize());
  EXPECT_EQ(view.tabs()->currentIndex(), 0);
}

TEST_F(SettingsWindow, ThemeModeChoosesThePalette) {
  SettingsView view(stores());
  // The view already exists when the mode changes, so this covers a live switch and not just the
  // palette picked at construction.
  appearance_.setThemeMode(ThemeMode::dark);
  EXPECT_TRUE(view.drawsDarkNow());
  EXPECT_LT(view.palette().color(QPalette::Window).lightnessF(), 0.5);
  appearance_.setThemeMode(ThemeMode::light);
  EXPECT_FALSE(view.drawsDarkNow());
}

TEST_F(SettingsWindow, AnAccentChangeKeepsTheTabAndATypedDraft) {
  SettingsView view(stores());
  view.tabs()->setCurrentIndex(0);
  QLineEdit* field = view.providersTab()->keyField(ProviderID::openai);
  QTest::keyClicks(field, "sk-typed-not-saved");
  view.tabs()->setCurrentIndex(3);
  appearance_.setAccent(AccentChoice::emerald);
  EXPECT_EQ(view.tabs()->currentIndex(), 3);
  // The same pointer as before the accent change means the redraw kept this field instead of
  // building a new one, which would have lost the unsaved draft.
  EXPECT_EQ(view.providersTab()->keyField(ProviderID::openai), field);
  EXPECT_EQ(field->text(), "sk-typed-not-saved");
  EXPECT_EQ(view.palette().color(QPalette::Highlight), resolveColor(ColorToken::accent, view.drawsDarkNow(), AccentChoice::emerald));
  EXPECT_FALSE(vault_.hasKey(ProviderID::openai));
}

TEST_F(SettingsWindow, ShowingEveryTabWritesNoFile) {
  AgentSettings odd;
  // Both values are ones the controls can't show exactly: 1 lies below the stepper's lowest value
  // of 5, and 0.57 falls between the slider's 5% stops. A tab that wrote back what its controls
  // show would alter the settings file.
  odd.maxSteps = 1;
  odd.compactionThreshold = 0.57;
  settings_.setSettings(odd);
  Persona persona;
  persona.name = "Reviewer";
  persona.symbolName = "person.crop.circle";
  persona.modelID = "not-in-any-catalog";
  persona.provider = ProviderID::openai;
  personas_.add(persona);
  vault_.setKey("sk-stored-12345678", ProviderID::anthropic);
  const Files before = filesUnder(root_);
  // Two empty listings would compare equal and prove nothing, so the stores must have written
  // something by now.
  ASSERT_FALSE(before.empty());

  SettingsView view(stores());
  view.show();
  for (int i = 0; i < view.tabs()->count(); ++i) {
    view.tabs()->setCurrentIndex(i);
    QApplication::processEvents();
  }
  appearance_.setThemeMode(appearance_.themeMode());  // redraws every tab, writes only appearance.json
  QApplication::processEvents();
  Files after = filesUnder(root_);
  // Erased from the later listing only, so appearance.json must also be absent from the first one.
  // Changing the appearance before the snapshot would make the comparison fail.
  after.erase((root_ / "appearance.json").string());
  EXPECT_EQ(after, before);
  // In floating point 0.57 * 100 comes out just under 57, and the label drops the fraction.
  EXPECT_EQ(view.agentTab()->thresholdLabel()->text(), "56% of context window");
  EXPECT_EQ(settings_.settings().maxSteps, 1);
}

// A stored key loses its surrounding spaces and the field is emptied. Spaces alone stay in the
// field and line breaks alone are cleared, but neither leaves a key in the vault.
TEST_F(KeysTab, SaveDraftTable) {
  struct Row {
    const char* name;
    const char* draft;
    std::optional<std::string> stored;
    const char* fieldAfter;
  } rows[] = {
      {"spaces around a key", "  sk-abcd1234  ", "sk-abcd1234", ""},
      {"only spaces", "   ", std::nullopt, "   "},
      {"only line breaks", "\n\n", std::nullopt, ""},
      {"nothing", "", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    // The vault is shared by the rows, so the key saved by an earlier row has to go before the
    // next tab is built.
    vault_.deleteKey(ProviderID::openai);
    ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment({}));
    tab.keyField(ProviderID::openai)->setText(QString::fromUtf8(row.draft));
    tab.saveDraft(ProviderID::openai);
    EXPECT_EQ(tab.keyField(ProviderID::openai)->text().toStdString(), row.fieldAfter) << row.name;
    std::optional<std::string> stored;
    // Read only when a key exists, so a missing key stays nullopt and can be compared with the row
    // directly.
    if (vault_.hasKey(ProviderID::openai)) stored = vault_.apiKey(ProviderID::openai);
    EXPECT_EQ(stored, row.stored) << row.name;
    const bool has = row.stored.has_value();
    EXPECT_EQ(tab.detailLabel(ProviderID::openai)->text().toStdString(), has ? kBullets + "1234" : "No key") << row.name;
    EXPECT_EQ(tab.keyField(ProviderID::openai)->placeholderText().toStdString(), has ? kBullets + "1234" : "API key") << row.name;
    // The tab is never shown, so isVisible() would be false for its children; isVisibleTo asks
    // whether the button would appear if the tab did.
    EXPECT_EQ(tab.deleteButton(ProviderID::openai)->isVisibleTo(&tab), has) << row.name;
  }
}

TEST_F(KeysTab, ReturnInTheFieldSavesAndTheFieldRefusesCopy) {
  ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment({}));
  QLineEdit* field = tab.keyField(ProviderID::xai);
  // QLineEdit copies a selection only in Normal echo mode, so Password mode also blocks copying.
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  QTest::keyClicks(field, "xai-secret-9876");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(vault_.apiKey(ProviderID::xai), "xai-secret-9876");
  EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(KeysTab, EnvironmentBadgeTable) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Row {
    const char* name;
    ProviderID provider;
    Vars variables;
    const char* badge;  // nullptr: none
  } rows[] = {
      {"empty first, second set", ProviderID::gemini, {{"GEMINI_API_KEY", ""}, {"GOOGLE_API_KEY", "x"}}, "env: GOOGLE_API_KEY"},
      {"a space counts", ProviderID::mistral, {{"MISTRAL_API_KEY", " "}}, "env: MISTRAL_API_KEY"},
      {"unset", ProviderID::deepseek, {}, nullptr},
  };
  for (const Row& row : rows) {
    ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment(row.variables));
    QWidget* badge = tab.environmentBadge(row.provider);
    // Stops the test on a mismatch, so below this line a null badge can only mean that the row
    // expects none.
    ASSERT_EQ(badge != nullptr, row.badge != nullptr) << row.name;
    if (!badge) continue;
    EXPECT_EQ(badge->toolTip(), "An environment variable provides this key; it takes precedence over the vault.");
    EXPECT_EQ(badge->accessibleName(), row.badge) << row.name;
    // Storing and deleting a key makes the tab go through both vault changes. The badge depends on
    // the environment alone and must outlast them, while the test button needs a vault key or a
    // draft and has neither.
    vault_.setKey("stored-key-0000", row.provider);
    vault_.deleteKey(row.provider);
    EXPECT_NE(tab.environmentBadge(row.provider), nullptr) << row.name << ": stays after a delete";
    EXPECT_FALSE(tab.testButton(row.provider)->isEnabled()) << row.name << ": the variable is no vault key";
  }
}

TEST_F(KeysTab, TestEnablingAndSaveThenTest) {
  ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment({}));
  QPushButton* test = tab.testButton(ProviderID::openai);
  EXPECT_FALSE(test->isEnabled());
  // One space is enough to enable the button, although such a draft is not stored when the test
  // starts.
  tab.keyField(ProviderID::openai)->setText(" ");
  EXPECT_TRUE(test->isEnabled());
  tab.keyField(ProviderID::openai)->setText("sk-first-key-1111");
  // One click does two things in order: it saves the draft, then tests the saved key. The vault is
  // checked at once, but the reply needs the event loop to run.
  QTest::mouseClick(test, Qt::LeftButton);
  EXPECT_EQ(vault_.apiKey(ProviderID::openai), "sk-first-key-1111");
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault_.statuses().at(ProviderID::openai).kind == KeyStatus::Kind::verified; }));
  EXPECT_EQ(network_.seen(), std::vector<std::string>{"sk-first-key-1111"});
  // The measured time varies between runs, so only the text on either side of it is compared.
  EXPECT_TRUE(tab.detailLabel(ProviderID::openai)->text().startsWith("Verified \u00b7 "));
  EXPECT_TRUE(tab.detailLabel(ProviderID::openai)->text().endsWith(" ms"));
  // An empty draft tests the stored key.
  EXPECT_TRUE(tab.keyField(ProviderID::openai)->text().isEmpty());
  EXPECT_TRUE(test->isEnabled());
  QTest::mouseClick(test, Qt::LeftButton);
  // Waits on the request count because the first test already reached verified; a wait for that
  // status might not prove that a second request went out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return network_.seen().size() == 2; }));
  EXPECT_EQ(network_.seen().back(), "sk-first-key-1111");
}

TEST_F(KeysTab, ASpacesDraftWithNoKeyEndsOnNoKeySaved) {
  ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment({}));
  tab.keyField(ProviderID::kimi)->setText("   ");
  // The spaces draft enables the button but is not saved, so the click finds no key: it reports
  // that, leaves the draft alone and sends no request.
  QTest::mouseClick(tab.testButton(ProviderID::kimi), Qt::LeftButton);
  EXPECT_EQ(tab.detailLabel(ProviderID::kimi)->text(), "No key saved");
  EXPECT_EQ(tab.keyField(ProviderID::kimi)->text(), "   ");
  EXPECT_TRUE(network_.seen().empty());
}

TEST_F(KeysTab, ATestEndingAfterItsKeyWasDeletedChangesNothing) {
  ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment({}));
  vault_.setKey("sk-slow-key-2222", ProviderID::openai);
  // Set before the click, so the reply can't arrive before the key is deleted.
  network_.held = true;
  QTest::mouseClick(tab.testButton(ProviderID::openai), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return network_.seen().size() == 1; }));
  // A running test has no text of its own: the label reads "No key" even though the vault still
  // holds one at this point.
  EXPECT_EQ(tab.detailLabel(ProviderID::openai)->text(), "No key");  // testing
  QTest::mouseClick(tab.deleteButton(ProviderID::openai), Qt::LeftButton);
  network_.release();
  // The expected outcome is that nothing changes, so there is no condition to wait for. The pause
  // gives the late reply time to arrive and do damage if it were going to.
  QTest::qWait(100);
  QApplication::processEvents();
  EXPECT_EQ(tab.detailLabel(ProviderID::openai)->text(), "No key");
  EXPECT_EQ(vault_.statuses().at(ProviderID::openai).kind, KeyStatus::Kind::unset);
  EXPECT_EQ(tab.keyField(ProviderID::openai)->placeholderText(), "API key");
}

TEST_F(KeysTab, AWindowClosedDuringATestIsNotTouched) {
  vault_.setKey("sk-late-key-3333", ProviderID::openai);
  network_.held = true;
  {
    SettingsView view(stores());
    QTest::mouseClick(view.providersTab()->testButton(ProviderID::openai), Qt::LeftButton);
    // The request must be under way before the scope ends, or the view would be destroyed with no
    // test pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return network_.seen().size() == 1; }));
  }  // closing does not wait for the request
  // The reply comes after the view is gone. The result still reaches the vault, which belongs to
  // the fixture and outlives the window.
  network_.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault_.statuses().at(ProviderID::openai).kind == KeyStatus::Kind::verified; }));
}

TEST_F(KeysTab, NoTextShowsTheKey) {
  const std::string key = "bad-key-abcdef-987654";
  SettingsView view(stores());
  ProvidersSettingsTab& tab = *view.providersTab();
  tab.keyField(ProviderID::openai)->setText(QString::fromStdString(key));
  // Looks for the middle part "abcdef" as well as the whole key, so a partly masked key counts as
  // shown too. The last four characters are allowed, since the mask displays them.
  auto holdsKey = [&] {
    for (const QString& text : shownTexts(view))
      if (text.contains(QString::fromStdString(key)) || text.contains("abcdef")) return true;
    return false;
  };
  EXPECT_FALSE(holdsKey());
  QTest::mouseClick(tab.testButton(ProviderID::openai), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault_.statuses().at(ProviderID::openai).kind == KeyStatus::Kind::failed; }));
  // The refusal text has [redacted] in the place of the key, so the server's message can be shown
  // in a tooltip.
  EXPECT_EQ(tab.detailLabel(ProviderID::openai)->toolTip(), "The server refused key [redacted].");
  EXPECT_FALSE(holdsKey());
  // A refused key stays saved, so the placeholder still masks it: "987654" ends in "7654".
  EXPECT_EQ(tab.keyField(ProviderID::openai)->placeholderText().toStdString(), kBullets + "7654");
}

TEST_F(KeysTab, AFailedVaultWriteShowsFailedAndIsNotTested) {
  std::filesystem::create_directories(root_ / "vault.vl");  // a folder where the vault file belongs
  ProvidersSettingsTab tab(vault_, catalog_, fixedEnvironment({}));
  tab.keyField(ProviderID::openai)->setText("sk-unsaved-4444");
  QTest::mouseClick(tab.testButton(ProviderID::openai), Qt::LeftButton);
  const QString detail = tab.detailLabel(ProviderID::openai)->toolTip();
  EXPECT_TRUE(detail.startsWith("Could not save key: ")) << detail.toStdString();
  // A failed write must not leave the key in memory either, or the tab would treat it as saved.
  EXPECT_FALSE(vault_.hasKey(ProviderID::openai));
  // Gives an unwanted request time to show up before the list is checked for being empty.
  QTest::qWait(50);
  EXPECT_TRUE(network_.seen().empty());
}

}  // namespace
}  // namespace settings_providers_test
}  // namespace velta::testing
