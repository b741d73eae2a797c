// The template browser with its fill and editor sheets: search, badges, field labels, the ready
// and Save tests, and the browser's one hand-over, over a fresh data folder.
#include <gmock/gmock.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "app/shell/app_shell.h"
#include "app/shell/main_window.h"
#include "model/persistence.h"
#include "model/template_library.h"
#include "state/template_store.h"
#include "support/test_support.h"
#include "ui/services/ui_services.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_settings.h"
#include "views/panels/template_browser_view.h"
#include "views/panels/template_editor_sheet.h"
#include "views/panels/template_fill_sheet.h"
#include "views/panels/template_rules.h"

namespace velta::testing {
namespace templates_test {
namespace {

using Names = std::vector<std::string>;
using Values = std::map<std::string, std::string>;

// Fills in what the tests vary and leaves the other fields at their defaults, so a test that cares
// about the safety mode sets it afterwards. Templates meant for the user's own list must pass
// false for builtIn.
TaskTemplate templateWith(std::string title, std::string prompt, bool builtIn = true,
                          TemplateCategory category = TemplateCategory::filesAndFolders) {
  TaskTemplate item;
  item.title = std::move(title);
  item.prompt = std::move(prompt);
  item.category = category;
  item.isBuiltIn = builtIn;
  return item;
}

// Keeps the order, so comparing titles also checks how a list is sorted and whether it repeats
// anything.
std::vector<std::string> titles(const std::vector<TaskTemplate>& templates) {
  std::vector<std::string> out;
  for (const TaskTemplate& item : templates) out.push_back(item.title);
  return out;
}

TEST(TemplateRules, Filtered) {
  const std::vector<TaskTemplate> category = {
      templateWith("Organize Downloads", "Sort the files in ~/Downloads"),
      templateWith("Find large files", "List the biggest files under {{folder}}"),
      templateWith("Clean the desktop", "Move screenshots into a folder"),
  };
  // The query is trimmed of spaces and tabs, then looked for as plain text in title or prompt,
  // whatever its case. A query with nothing left after trimming returns the whole list. "large"
  // followed by a line break finds nothing, because the break stays part of what is searched for.
  struct Case {
    const char* query;
    Names found;
  };
  const Case cases[] = {
      {"", {"Organize Downloads", "Find large files", "Clean the desktop"}},
      {" \t", {"Organize Downloads", "Find large files", "Clean the desktop"}},
      {"screenshots", {"Clean the desktop"}},          // prompt only
      {"ORGANIZE", {"Organize Downloads"}},            // capitals find lower case
      {"  large\t", {"Find large files"}},             // trimmed
      {"files", {"Organize Downloads", "Find large files"}},  // title or prompt, list order kept
      {"{{folder}}", {"Find large files"}},
      {"nothing like this", {}},
      {"large\n", {}},  // line breaks are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(titles(filteredTemplates(category, c.query)), c.found) << c.query;
}

// Distinct names are counted, not places: a, b, a gives 2. Blanks inside the braces are ignored,
// empty or unclosed braces name nothing, and a count of zero means no badge instead of "0
// variables".
TEST(TemplateRules, VariableBadge) {
  struct Case {
    const char* prompt;
    std::optional<std::string> badge;
  };
  const Case cases[] = {
      {"{{a}} {{b}} {{a}}", "2 variables"},
      {"Look in {{ folder }}", "1 variable"},
      {"{{a}} {{b}} {{c}}", "3 variables"},
      {"no placeholders", std::nullopt},
      {"{{}} {{ }} {{ lone", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(variableBadgeText(c.prompt), c.badge) << c.prompt;
}

// Each word gets a capital first letter and small ones after it, so "fileA" becomes "Filea".
// Spaces and tabs separate words and are kept as they are, whereas an underscore does not
// separate. Letters beyond ASCII follow the same rule: étÉ turns into Été.
TEST(TemplateRules, FieldLabel) {
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"folder", "Folder"},         {"FOLDER name", "Folder Name"}, {"file_name", "File_name"},
      {"fileA", "Filea"},           {"first\tname", "First\tName"}, {"\u00E9t\u00C9", "\u00C9t\u00E9"},
      {"2nd try", "2nd Try"},       {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fieldLabel(c.name), c.label) << c.name;
}

// A value counts when something is left after trimming spaces and tabs; a line break is left over,
// so it counts. A name without an entry is treated like an empty one.
TEST(TemplateRules, AllFilled) {
  const Names names = {"a", "b"};
  struct Case {
    const char* name;
    Values values;
    bool filled;
  };
  const Case cases[] = {
      {"untouched", {}, false},
      {"one untouched", {{"a", "x"}}, false},
      {"spaces", {{"a", "x"}, {"b", "   "}}, false},
      {"tab", {{"a", "\t"}, {"b", "x"}}, false},
      {"typed then cleared", {{"a", "x"}, {"b", ""}}, false},
      {"line break counts", {{"a", "x"}, {"b", "\n"}}, true},
      {"all filled", {{"a", " x "}, {"b", "y"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(allFilled(names, c.values), c.filled) << c.name;
  // With no names there is nothing to wait for, so the answer is yes.
  EXPECT_TRUE(allFilled({}, {}));
}

TEST(TemplateRules, SaveNeedsTitleAndPrompt) {
  // This array hides the titles helper inside the test, so the helper cannot be called here.
  const char* titles[] = {"", " ", "\t", "a"};
  const char* prompts[] = {"", "  ", "\n\n", "x"};
  for (const char* title : titles) {
    for (const char* prompt : prompts) {
      // Of the 16 pairs two may be saved: the title "a" with the two line breaks or with "x". The
      // strings are wrapped because comparing the bare pointers would compare addresses instead of
      // text.
      const bool expected = std::string(title) == "a" && std::string(prompt) != "" && std::string(prompt) != "  ";
      EXPECT_EQ(canSaveTemplate(title, prompt), expected) << '"' << title << "\" / \"" << prompt << '"';
    }
  }
}

// ---- The fill sheet: its fields, preview and button follow one placeholder scan.

TEST(TemplateFill, FieldsPreviewAndReadiness) {
  struct Case {
    const char* name;
    std::string prompt;
    QStringList labels;
    std::vector<QString> typed;  // per field, in order; a null text leaves the field untouched
    QString preview;
    bool ready;
  };
  // Typed values go in by a single pass over the original prompt. With "{{b}}" typed for a and "B"
  // for b, the result is "{{b}} B": the braces that came from the first value are not filled
  // again. In "{{{x}}" the first two braces open the placeholder, which makes the name "{x" and
  // replaces the whole text.
  const Case cases[] = {
      {"one name three times", "{{a}}/{{a}}/{{ a }}", {"A"}, {"x"}, "x/x/x", true},
      {"every blank spelling", "[{{ name }}] [{{name }}] [{{\tname}}]", {"Name"}, {"v"}, "[v] [v] [v]", true},
      {"untouched keeps braces", "{{a}} and {{b}}", {"A", "B"}, {"1", QString()}, "1 and {{b}}", false},
      {"value kept as typed", "<{{a}}>", {"A"}, {"  x  "}, "<  x  >", true},
      {"value holding a placeholder", "{{a}} {{b}}", {"A", "B"}, {"{{b}}", "B"}, "{{b}} B", true},
      {"value holding closing braces", "{{a}}", {"A"}, {"}}"}, "}}", true},
      {"lone opening unchanged", "{{a}} then {{ b", {"A"}, {"1"}, "1 then {{ b", true},
      {"empty braces are no field", "{{}} {{ }} {{x}}", {"X"}, {"1"}, "{{}} {{ }} 1", true},
      {"three braces", "{{{x}}", {"{x"}, {"v"}, "v", true},
      {"name with a line break", "{{a\nb}}", {"A\nB"}, {"v"}, "v", true},
      {"spaces only", "{{a}}", {"A"}, {"   "}, "   ", false},
  };
  for (const Case& c : cases) {
    TaskTemplate item = templateWith("T", c.prompt);
    // The empty callback is enough, since this test looks at the button's state and does not press
    // it.
    TemplateFillSheet sheet(item, {});
    EXPECT_EQ(sheet.fieldLabels(), c.labels) << c.name;
    // Before anything is typed the preview is the prompt itself, down to the blanks inside its
    // braces.
    EXPECT_EQ(sheet.previewText(), QString::fromStdString(c.prompt)) << c.name;
    EXPECT_FALSE(sheet.useButton()->isEnabled()) << c.name;
    // Bounded by both lists, so a sheet with too few fields fails on its labels and does not read
    // past the end.
    for (size_t i = 0; i < c.typed.size() && i < sheet.fields().size(); ++i) {
      // A null text skips the field entirely. Setting an empty one would be a different case: an
      // untouched place keeps its braces, a cleared one becomes empty.
      if (!c.typed[i].isNull()) sheet.fields()[i]->setText(c.typed[i]);
    }
    EXPECT_EQ(sheet.previewText(), c.preview) << c.name;
    EXPECT_EQ(sheet.useButton()->isEnabled(), c.ready) << c.name;
  }
}

// Typing and then clearing leaves an entry with an empty value, not no entry. The place in the
// preview is therefore empty where an untouched one would still read "{{a}}", and the button goes
// back to disabled.
TEST(TemplateFill, ClearedFieldEmptiesItsPlaceAndStaysNotReady) {
  TemplateFillSheet sheet(templateWith("T", "[{{a}}]"), {});
  QLineEdit* field = sheet.fields().front();
  QTest::keyClicks(field, "ab");
  EXPECT_TRUE(sheet.useButton()->isEnabled());
  field->clear();
  EXPECT_EQ(sheet.previewText(), "[]");
  EXPECT_FALSE(sheet.useButton()->isEnabled());
  EXPECT_EQ(sheet.values(), (Values{{"a", ""}}));
}

// 5000 repeats of 12 characters make a prompt of 60,000 characters with one name, so a single
// field has to fill all of them. The lone opening at the end must come through unchanged after
// that long run.
TEST(TemplateFill, LargePromptFills) {
  std::string prompt;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    prompt += "{{ a }} and ";
    expected += "1 and ";
  }
  TemplateFillSheet sheet(templateWith("T", prompt + "{{"), {});
  ASSERT_EQ(sheet.fieldLabels(), QStringList{"A"});
  sheet.fields().front()->setText("1");
  EXPECT_EQ(sheet.previewText().toStdString(), expected + "{{");
}

// ---- The browser over a fresh data folder, recording what it hands over.

struct Use {
  std::string prompt;
  SafetyMode mode;
  // Both flags are read inside the callback, at the moment of the hand-over. Looking afterwards
  // could not tell whether the windows had closed before the call or after it.
  bool browserVisible;
  bool fillSheetVisible;
};

// Gives each test its own folder, store and browser. A test seeds the store, opens the browser,
// clicks, and then reads uses_, which gains one entry for each time the browser hands a prompt
// over.
class TemplateBrowser : public ::testing::Test {
 protected:
  // The folder path is kept so that a test can open a second store over it and see what was really
  // written.
  void SetUp() override {
    root_ = makeTempFolder("templates") / "VeltaAgent";
    std::filesystem::create_directories(root_);
    store_ = std::make_unique<TemplateStore>(PersistenceService(root_));
  }

  // Replaces the user's whole list and does not add to it. Call it before open, so that the rows
  // are there when the browser is first shown.
  void seed(std::vector<TaskTemplate> templates) { store_->setUserTemplates(std::move(templates)); }

  // The browser deletes itself on closing, so it is made with new and followed through a guarded
  // pointer that turns null when it goes. Opening again after a close makes a new one; keep the
  // returned reference no longer than its window.
  TemplateBrowserView& open() {
    browser_ = new TemplateBrowserView(
        *store_,
        [this](const std::string& prompt, SafetyMode mode) {
          // The null checks come first because either window may already be gone, which counts as
          // not visible. fill_ stays null unless the test has set it.
          uses_.push_back({prompt, mode, browser_ && browser_->isVisible(), fill_ && fill_->isVisible()});
        });
    browser_->setAttribute(Qt::WA_DeleteOnClose);
    browser_->open();
    return *browser_;
  }

  void TearDown() override {
    // The browser holds a reference to the store, so it has to go first. If it has already deleted
    // itself the pointer is null, and deleting null does nothing.
    delete browser_.data();
    store_.reset();
  }

  // Raw bytes and not parsed templates, so a rewrite with equal content but another layout would
  // also show.
  std::string fileBytes() const { return readFile(root_ / "templates.json"); }

  std::filesystem::path root_;
  std::unique_ptr<TemplateStore> store_;
  QPointer<TemplateBrowserView> browser_;
  // Set by a test that opens a fill sheet, so that the callback can report on it.
  QPointer<TemplateFillSheet> fill_;
  std::vector<Use> uses_;
};

const TaskTemplate& firstBuiltIn(bool withPlaceholders) {
  for (const TaskTemplate& item : TaskTemplateLibrary::builtIn()) {
    // The template is taken when "has no variables" differs from what was asked. Asked for
    // placeholders, a prompt with one gives false against true and is returned; asked for none, an
    // empty list gives true against false.
    if (TaskTemplate::variables(item.prompt).empty() != withPlaceholders) return item;
  }
  // Throwing fails the test with a clear reason, where returning some other template would let it
  // test the wrong thing.
  throw std::logic_error("library lacks such a template");
}

// A prompt without placeholders needs no fill sheet, so one click on its row is the whole use.
// Both a built-in and the user's own template are tried, and the mode handed over must be the
// template's own.
TEST_F(TemplateBrowser, DirectUseClosesThenHandsOverOnce) {
  TaskTemplate own = templateWith("Quick one", "Say hello", false, TemplateCategory::writing);
  own.suggestedSafetyMode = SafetyMode::autonomous;
  seed({own});
  for (const TaskTemplate* item : std::vector<const TaskTemplate*>{&firstBuiltIn(false), &own}) {
    // Each round opens a new browser, since the use closes the last one; clearing the list lets
    // the count of 1 hold for every round.
    uses_.clear();
    TemplateRow* row = open().row(item->title);
    ASSERT_NE(row, nullptr) << item->title;
    // Clicks near the corner of the row; without a point the click would go to its centre.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_EQ(uses_.size(), 1u) << item->title;
    EXPECT_EQ(uses_[0].prompt, item->prompt);
    EXPECT_EQ(uses_[0].mode, item->suggestedSafetyMode);
    EXPECT_FALSE(uses_[0].browserVisible);
    EXPECT_FALSE(uses_[0].fillSheetVisible);
  }
}

TEST_F(TemplateBrowser, FillThenUseClosesBothBeforeTheOneCall) {
  TaskTemplate own = templateWith("Fill me", "Look in {{ folder }} for {{kind}} files", false);
  own.suggestedSafetyMode = SafetyMode::manual;
  seed({own});
  TemplateBrowserView& browser = open();
  QTest::mouseClick(browser.row("Fill me"), Qt::LeftButton, {}, QPoint(4, 4));
  // Handed to the fixture before the button is pressed, otherwise the callback would have no sheet
  // to look at and its flag would say nothing.
  fill_ = browser.fillSheet();
  ASSERT_NE(fill_, nullptr);
  EXPECT_TRUE(browser.isVisible());
  // Opening the fill sheet is not yet a use.
  EXPECT_TRUE(uses_.empty());
  QTest::keyClicks(fill_->fields()[0], " ~/Music ");
  QTest::keyClicks(fill_->fields()[1], "audio");
  QTest::mouseClick(fill_->useButton(), Qt::LeftButton);
  ASSERT_EQ(uses_.size(), 1u);
  // The typed blanks stay, so there are two spaces on each side of the folder: one from the prompt
  // and one from the value. The blanks inside "{{ folder }}" go with the braces.
  EXPECT_EQ(uses_[0].prompt, "Look in  ~/Music  for audio files");
  EXPECT_EQ(uses_[0].mode, SafetyMode::manual);
  EXPECT_FALSE(uses_[0].browserVisible);
  EXPECT_FALSE(uses_[0].fillSheetVisible);
}

TEST_F(TemplateBrowser, CancelCloseAndEscapeHandOverNothing) {
  TemplateBrowserView& browser = open();
  // The search word has to match the first built-in with placeholders, or its row would be
  // filtered away; the assertion after the lookup catches a library change that breaks this.
  QTest::keyClicks(browser.searchField(), "rename");
  const TaskTemplate& withFields = firstBuiltIn(true);
  ASSERT_NE(browser.row(withFields.title), nullptr);
  QTest::mouseClick(browser.row(withFields.title), Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_NE(browser.fillSheet(), nullptr);
  QTest::keyClicks(browser.fillSheet()->fields()[0], "x");
  QTest::mouseClick(browser.fillSheet()->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(browser.fillSheet(), nullptr);
  EXPECT_TRUE(browser.isVisible());
  // Coming back from the fill sheet leaves the search as it was, so the person returns to the same
  // list.
  EXPECT_EQ(browser.searchField()->text(), "rename");

  QTest::mouseClick(browser.row(withFields.title), Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_NE(browser.fillSheet(), nullptr);
  // Escape goes to the sheet and closes that one window. The browser stays up and needs an Escape
  // of its own.
  QTest::keyClick(browser.fillSheet(), Qt::Key_Escape);
  EXPECT_EQ(browser.fillSheet(), nullptr);
  EXPECT_TRUE(browser.isVisible());

  QTest::keyClick(&browser, Qt::Key_Escape);
  EXPECT_FALSE(browser.isVisible());
  // The earlier browser has closed, so the close button is tried on a new one.
  TemplateBrowserView& again = open();
  QTest::mouseClick(again.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(again.isVisible());
  // Covers all the ways out above at once, because nothing clears the list in between.
  EXPECT_TRUE(uses_.empty());
}

TEST_F(TemplateBrowser, SearchDropsEmptySections) {
  seed({templateWith("Zebra notes", "About zebras", false, TemplateCategory::writing)});
  TemplateBrowserView& browser = open();
  // Headings are listed with a leading "# " and rows by their title, so one list shows both the
  // sections and their order. It is kept to compare against once the search is blank again.
  const QStringList all = browser.listedTexts();
  EXPECT_EQ(all.front(), "# Files & Folders");
  EXPECT_EQ(all.back(), "Zebra notes");
  QTest::keyClicks(browser.searchField(), "ZEBRA");
  // Every other section has lost its rows and must lose its heading too.
  EXPECT_EQ(browser.listedTexts(), (QStringList{"# Writing", "Zebra notes"}));
  browser.searchField()->setText(" \t");
  // A search of blanks is the same as none and brings back the full list in its old order.
  EXPECT_EQ(browser.listedTexts(), all);
  browser.searchField()->setText("no template says this");
  EXPECT_TRUE(browser.listedTexts().isEmpty());
  EXPECT_TRUE(browser.rows().empty());
}

TEST_F(TemplateBrowser, OnlyTheUsersRowsOfferAnEdit) {
  seed({templateWith("Mine", "{{a}} {{b}} {{a}}", false, TemplateCategory::data)});
  TemplateBrowserView& browser = open();
  // Walks all rows, so a built-in that offered a pencil anywhere in the list would be found and
  // named.
  for (TemplateRow* row : browser.rows()) {
    if (row->item().isBuiltIn) {
      EXPECT_EQ(row->editButton(), nullptr) << row->item().title;
      EXPECT_FALSE(row->titleBadges().contains("yours")) << row->item().title;
    }
  }
  TemplateRow* mine = browser.row("Mine");
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(mine->editButton(), nullptr);
  // The badge for ownership comes before the one for variables, and the repeated a is counted
  // once.
  EXPECT_EQ(mine->titleBadges(), (QStringList{"yours", "2 variables"}));
  // Editing a built-in by any path opens nothing.
  browser.edit(TaskTemplateLibrary::builtIn().front());
  // The row has no button for this, but edit can also be called directly, so the refusal has to be
  // in there too.
  EXPECT_EQ(browser.editorSheet(), nullptr);
  // The pencil opens the editor and does not use the template.
  QTest::mouseClick(mine->editButton(), Qt::LeftButton);
  ASSERT_NE(browser.editorSheet(), nullptr);
  EXPECT_EQ(browser.editorSheet()->title(), "Edit Template");
  EXPECT_EQ(browser.fillSheet(), nullptr);
  EXPECT_TRUE(uses_.empty());
}

// Follows a template from the blank editor through the store and the disk to its place in the
// list.
TEST_F(TemplateBrowser, NewTemplateStartsBlankAndSavesAfterTheBuiltIns) {
  TemplateBrowserView& browser = open();
  QTest::mouseClick(browser.newButton(), Qt::LeftButton);
  TemplateEditorSheet* sheet = browser.editorSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), "New Template");
  EXPECT_EQ(sheet->titleField()->text(), "");
  EXPECT_EQ(sheet->categoryPicker()->currentText(), "Files & Folders");
  EXPECT_EQ(sheet->safetyPicker()->currentText(), "Guarded");
  EXPECT_EQ(sheet->promptEditor()->toPlainText(), "");
  // There is nothing to delete yet, so the button does not exist, rather than being disabled.
  EXPECT_EQ(sheet->deleteButton(), nullptr);
  EXPECT_FALSE(sheet->saveButton()->isEnabled());

  QTest::keyClicks(sheet->titleField(), " Daily <b>notes</b> ");
  // A title alone is not enough; the prompt is still empty.
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  sheet->promptEditor()->setPlainText("\n\n");
  // Two line breaks already count as a prompt, in line with the rule for saving tested further up.
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
  sheet->promptEditor()->setPlainText("Write up {{topic}}");
  sheet->categoryPicker()->setCurrentIndex(sheet->categoryPicker()->findText("Writing"));
  sheet->safetyPicker()->setCurrentIndex(sheet->safetyPicker()->findText("Manual"));
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  EXPECT_EQ(browser.editorSheet(), nullptr);

  ASSERT_EQ(store_->userTemplates().size(), 1u);
  const TaskTemplate saved = store_->userTemplates().front();
  // The title is stored as typed, with its outer blanks, and the tags in it are plain characters.
  EXPECT_EQ(saved.title, " Daily <b>notes</b> ");
  EXPECT_EQ(saved.prompt, "Write up {{topic}}");
  EXPECT_EQ(saved.category, TemplateCategory::writing);
  EXPECT_EQ(saved.suggestedSafetyMode, SafetyMode::manual);
  EXPECT_EQ(saved.symbolName, std::nullopt);
  EXPECT_FALSE(saved.isBuiltIn);
  // A second store over the same folder reads what is on disk, which shows that saving does not
  // stop at memory.
  EXPECT_EQ(TemplateStore(PersistenceService(root_)).userTemplates(), store_->userTemplates());

  // Listed at once, last of the last section, after the built-ins of that category.
  EXPECT_EQ(browser.listedTexts().back(), " Daily <b>notes</b> ");
  const std::vector<TaskTemplate> writing = browser.filtered(TemplateCategory::writing);
  // Also protects the index below: with fewer than two entries, size minus 2 would wrap to a huge
  // number.
  ASSERT_GE(writing.size(), 2u);
  EXPECT_EQ(writing.back().id, saved.id);
  EXPECT_TRUE(writing[writing.size() - 2].isBuiltIn);
}

// Three passes over the same two templates: cancel, save, delete. Each starts from what the one
// before left behind, so their order matters.
TEST_F(TemplateBrowser, EditInPlaceDeleteAndCancel) {
  TaskTemplate first = templateWith("First", "one", false);
  // A symbol is set because the editor has no field for it here; it has to survive a save all the
  // same.
  first.symbolName = "star";
  TaskTemplate second = templateWith("Second", "two", false);
  seed({first, second});
  // Read after seeding, as the list has to be on disk before a later change to the file can be
  // noticed.
  const std::string before = fileBytes();
  TemplateBrowserView& browser = open();

  // Cancel after edits: the store and the file's bytes stay as they were.
  browser.edit(first);
  TemplateEditorSheet* sheet = browser.editorSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->titleField()->text(), "First");
  EXPECT_EQ(sheet->promptEditor()->toPlainText(), "one");
  ASSERT_NE(sheet->deleteButton(), nullptr);
  sheet->titleField()->setText("Changed");
  sheet->categoryPicker()->setCurrentIndex(3);
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(fileBytes(), before);
  EXPECT_EQ(store_->userTemplates(), (std::vector<TaskTemplate>{first, second}));

  // Save edits in place: position, id and symbol kept.
  browser.edit(first);
  // The first sheet was closed by Cancel, so the pointer must be fetched again before use.
  sheet = browser.editorSheet();
  ASSERT_NE(sheet, nullptr);
  sheet->titleField()->setText("First, renamed");
  // Return in the title field saves just as the button would.
  QTest::keyClick(sheet->titleField(), Qt::Key_Return);
  EXPECT_EQ(browser.editorSheet(), nullptr);
  // A copy of the original with a new title. Comparing whole templates then proves that id, symbol
  // and prompt are unchanged, and the list order shows that the entry kept its place.
  TaskTemplate renamed = first;
  renamed.title = "First, renamed";
  EXPECT_EQ(store_->userTemplates(), (std::vector<TaskTemplate>{renamed, second}));
  EXPECT_NE(browser.row("First, renamed"), nullptr);
  EXPECT_EQ(browser.row("First"), nullptr);

  // Delete at once, without asking.
  browser.edit(second);
  ASSERT_NE(browser.editorSheet(), nullptr);
  QTest::mouseClick(browser.editorSheet()->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(browser.editorSheet(), nullptr);
  EXPECT_EQ(store_->userTemplates(), (std::vector<TaskTemplate>{renamed}));
  // The deletion must have reached the disk as well.
  EXPECT_EQ(TemplateStore(PersistenceService(root_)).userTemplates(), std::vector<TaskTemplate>{renamed});
  EXPECT_EQ(browser.row("Second"), nullptr);
  EXPECT_TRUE(uses_.empty());
}

// The prompt is saved as typed: characters the text document folds (no-break spaces, U+2028,
// CR LF, a lone CR, U+2029) come back unchanged through edits elsewhere in the text, a deleted
// break takes only itself, and Tab types a tab.
TEST_F(TemplateBrowser, PromptKeepsItsCharactersThroughEdits) {
  // Every row first gets an X at the very start, then its keys at the end of the second line. For
  // "one", CR LF, "two", CR LF, "three", Return and Tab go in after "two": the typed break is a
  // plain LF, while the old CR LF follows the tab untouched. In the Delete row the lone CR after
  // "two" disappears and the other breaks stay.
  const struct {
    const char* name;
    const char* prompt;
    std::vector<int> keys;  // pressed after moving to the end of the second line (Down, End)
    const char* saved;
  } cases[] = {
      {"no-break spaces", "a\u00A0b\nsecond\u00A0line", {Qt::Key_Tab}, "Xa\u00A0b\nsecond\u00A0line\t"},
      {"line separator", "one\u2028two\nthree", {Qt::Key_Tab}, "Xone\u2028two\t\nthree"},
      {"CR LF kept, typed break is LF", "one\r\ntwo\r\nthree", {Qt::Key_Return, Qt::Key_Tab},
       "Xone\r\ntwo\n\t\r\nthree"},
      {"deleting a break takes only it", "one\r\ntwo\rthree\u2029four", {Qt::Key_Delete},
       "Xone\r\ntwothree\u2029four"},
      {"a trailing CR LF stays", "one\ntwo\r\n", {Qt::Key_Backspace}, "Xone\ntw\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskTemplate own = templateWith("Own", c.prompt, false);
    seed({own});
    TemplateBrowserView& browser = open();
    browser.edit(own);
    TemplateEditorSheet* sheet = browser.editorSheet();
    ASSERT_NE(sheet, nullptr);
    QPlainTextEdit* editor = sheet->promptEditor();
    editor->setFocus();
    // Control and Home go to the start of the document, not just of the line.
    QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
    // The X makes sure that each row is really edited, so the characters have to survive a change
    // and not merely an untouched copy.
    QTest::keyClicks(editor, "X");
    // In the U+2028 row the separator also starts a new line on screen, so Down lands on "two" and
    // not on "three".
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_End);
    for (int key : c.keys) QTest::keyClick(editor, Qt::Key(key));
    // The sheet's own view of the prompt is checked before saving, which tells a fault in the
    // editor from one in the store.
    EXPECT_EQ(sheet->item().prompt, c.saved);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_EQ(store_->userTemplates().size(), 1u);
    EXPECT_EQ(store_->userTemplates().front().prompt, c.saved);
    // Frees this row's browser before the next one seeds the store and opens its own. The guarded
    // pointer becomes null, so the clean-up after the last row has nothing left to delete.
    delete browser_.data();
  }
}

// ---- From the main window: the flag opens the browser, a use starts a task.

TEST(TemplateBrowserWindow, UseStartsATaskWithThePromptAndMode) {
  // Settings outlive a single test, so they are emptied to keep earlier values from changing how
  // the window starts.
  appSettings()->clear();
  const auto root = makeTempFolder("window") / "VeltaAgent";
  AppEnvironment environment(AppEnvironmentOptions{root, {}});
  TaskTemplate own = templateWith("Hello task", "Say hello", false);
  own.suggestedSafetyMode = SafetyMode::autonomous;
  // Added before the window exists, so the browser finds it when it opens.
  environment.templates().add(own);
  RecordingUiServices services;
  AppShell shell(environment, services, AppShellOptions{.trayAvailable = false});
  shell.showMainWindow();
  // Keeps every value the draft goes through. The test can then check the first one even if the
  // draft is changed or taken again while the task opens.
  std::vector<std::optional<std::string>> drafts;
  QObject::connect(&environment.tasks(), &TaskStore::pendingDraftChanged,
                   [&] { drafts.push_back(environment.tasks().pendingDraft()); });

  environment.uiState().setShowTemplateBrowser(true);
  // Read straight after the flag is set, with no event handling in between, so the browser has to
  // open within that call.
  QPointer<TemplateBrowserView> browser = shell.mainWindow()->view().templateBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->isVisible());
  QTest::mouseClick(browser->row("Hello task"), Qt::LeftButton, {}, QPoint(4, 4));
  // The use must also take the flag back; while it stayed set, the state would claim that a
  // browser is open.
  EXPECT_FALSE(environment.uiState().showTemplateBrowser());
  ASSERT_FALSE(drafts.empty());
  EXPECT_EQ(drafts.front(), "Say hello");
  // Stops the test before the value is read, because reading through an empty optional is
  // undefined.
  ASSERT_TRUE(environment.tasks().selectedID().has_value());
  const auto task = environment.tasks().task(*environment.tasks().selectedID());
  ASSERT_TRUE(task.has_value());
  // The mode of the template, not a default, must have reached the new task.
  EXPECT_EQ(task->safetyMode, SafetyMode::autonomous);
}

}  // namespace
}  // namespace templates_test
}  // namespace velta::testing
