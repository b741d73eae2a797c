// Task templates: placeholders, filling, symbols, JSON and the built-in library.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "model/platform_wording.h"
#include "model/template_library.h"

namespace velta {
namespace templates_test {
namespace {

// Takes a one-based number, so builtIn(1) is the first entry. Number 0 wraps to the largest
// size_t, and at() throws std::out_of_range for it, as for a number past the end.
const TaskTemplate& builtIn(size_t number) { return TaskTemplateLibrary::builtIn().at(number - 1); }

TEST(TemplateLibrary, TwentyNineGuardedBuiltInsInOrder) {
  const auto& library = TaskTemplateLibrary::builtIn();
  // Fatal on purpose of order: front() and back() below are undefined on an empty vector, so the
  // size has to hold before they run.
  ASSERT_EQ(library.size(), 29u);
  std::set<Uuid> ids;
  for (const auto& t : library) {
    EXPECT_TRUE(t.isBuiltIn) << t.title;
    EXPECT_EQ(t.suggestedSafetyMode, SafetyMode::guarded) << t.title;
    ids.insert(t.id);
  }
  // The set drops duplicates, so 29 entries here mean that no two templates share an id.
  EXPECT_EQ(ids.size(), 29u);
  EXPECT_EQ(library.front().title, "Organize my Downloads folder");
  EXPECT_EQ(library.back().title, "Weekly review from my file activity");
  EXPECT_EQ(builtIn(13).category, TemplateCategory::automation);
  EXPECT_EQ(builtIn(26).symbolName, std::nullopt);
}

TEST(TemplateLibrary, ExactTexts) {
  // The whole text is compared, so even the ellipsis and arrow characters count: an edit to "..."
  // or "->" fails here.
  EXPECT_EQ(builtIn(2).prompt,
            "Rename all files in {{folder}} to a consistent kebab-case pattern with a zero-padded numeric "
            "suffix ({{prefix}}-01, {{prefix}}-02, \u2026), keeping extensions, and list the before \u2192 after "
            "mapping.");
  EXPECT_EQ(builtIn(14).prompt,
            "Use AppleScript to create a reminder in the Reminders app titled \"{{title}}\" due {{due}}. "
            "Confirm it was created by reading it back.");
  EXPECT_EQ(builtIn(28).prompt,
            "Turn these rough notes into a well-structured Markdown document with headings, saved as "
            "{{filename}}.md in the workspace:\n\n{{notes}}");
  EXPECT_EQ(builtIn(2).symbolName, "textformat.abc.dottedunderline");
}

TEST(TemplateLibrary, TextsThatNameThePlatformUseLinuxWording) {
  EXPECT_EQ(builtIn(23).title, "Snapshot my computer's configuration");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
  // and npos means it does not.
  EXPECT_EQ(builtIn(23).prompt.rfind("Collect a configuration snapshot: " + wording::operatingSystem() +
                                         " version, hardware model,",
                                     0),
            0u);
  EXPECT_EQ(builtIn(22).prompt.rfind("Produce a storage report for this computer: total/used/free", 0), 0u);
  EXPECT_EQ(builtIn(16).prompt.rfind("Use file manager automation (AppleScript or shell) to move", 0), 0u);
  for (const auto& t : TaskTemplateLibrary::builtIn()) {
    // The search is a case-sensitive substring match: "machine" passes, while a title starting
    // with "Machine" would fail because it contains "Mac".
    for (const char* word : {"Mac", "macOS", "Finder"}) {
      EXPECT_EQ(t.title.find(word), std::string::npos) << t.title;
      EXPECT_EQ(t.prompt.find(word), std::string::npos) << t.title;
    }
  }
}

TEST(TemplateLibrary, BuiltOnceForAllThreads) {
  // launch::async gives each call a thread of its own. Equal addresses then show that both threads
  // received the same object and not equal copies.
  auto first = std::async(std::launch::async, [] { return &TaskTemplateLibrary::builtIn(); });
  auto second = std::async(std::launch::async, [] { return &TaskTemplateLibrary::builtIn(); });
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(TaskTemplateLibrary::builtIn(), TaskTemplateLibrary::builtIn());
}

// variables() lists each name once, in order of first appearance, with the blanks around it
// removed.
TEST(TaskTemplate, Variables) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string prompt;
    V names;
  };
  // A name runs from an opening pair to the next closing pair, whatever lies between. In "{{{x}}"
  // the first two braces open, so the name is "{x"; in "{{a {{b}}" the second opening is just
  // text, giving "a {{b". Trimming takes spaces, tabs and no-break spaces but leaves line breaks,
  // so "{{\nx}}" and "{{x}}" name different things.
  const Case cases[] = {
      {"built-in 5: repeated name once", builtIn(5).prompt, V{"folder", "months"}},
      {"built-in 21", builtIn(21).prompt, V{"fileA", "fileB"}},
      {"built-in 1: none", builtIn(1).prompt, V{}},
      {"blanks trimmed", "{{folder}} and {{ folder }}", V{"folder"}},
      {"case-sensitive", "{{folder}} {{Folder}}", V{"folder", "Folder"}},
      {"empty and blank braces", "{{}} {{ \t }} {{x}}", V{"x"}},
      {"unclosed ends the scan", "{{a}} {{b", V{"a"}},
      {"closing before opening", "}} {{a}}", V{"a"}},
      {"two words form one name", "{{first name}}", V{"first name"}},
      {"three braces", "{{{x}}", V{"{x"}},
      {"nested opening", "{{a {{b}}", V{"a {{b"}},
      {"line breaks kept", "{{\nx}}", V{"\nx"}},
      {"no-break space trimmed", "{{\u00A0x\u00A0}}", V{"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskTemplate::variables(c.prompt), c.names) << c.name;
}

TEST(TaskTemplate, RenderedPrompt) {
  const TaskTemplate& rename = builtIn(2);
  // Template 2 uses folder once and prefix twice, so both spots of prefix have to be filled from
  // the one map entry.
  std::string both = rename.renderedPrompt({{"folder", "~/Pictures"}, {"prefix", "trip"}});
  EXPECT_EQ(both.find("{{"), std::string::npos);
  EXPECT_NE(both.find("~/Pictures to a consistent"), std::string::npos);
  EXPECT_NE(both.find("(trip-01, trip-02,"), std::string::npos);

  // A name without a value is no error: its placeholder comes back with the braces intact.
  std::string onlyFolder = rename.renderedPrompt({{"folder", "~/Pictures"}});
  EXPECT_NE(onlyFolder.find("({{prefix}}-01, {{prefix}}-02,"), std::string::npos);

}

// Every placeholder that variables() lists is filled, whatever its blanks; the rest stays as written.
TEST(TaskTemplate, RenderedPromptFollowsVariables) {
  using M = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string prompt;
    M values;
    std::string rendered;
  };
  // Seven spellings of the same name x. With an empty map the text must come back byte for byte,
  // inner blanks included.
  const std::string blanks = "[{{x}}] [{{ x }}] [{{ x}}] [{{x }}] [{{  x  }}] [{{\tx\t}}] [{{\u00A0x}}]";
  // Filled values are not scanned again: with a = "{{b}}" and b = "B", "{{a}} {{b}}" gives "{{b}}
  // B", not "B B". Names follow the same reading as variables(), so "{{{x}}" looks up "{x" and
  // ignores a value for "x", and blank braces stay even when the map has an entry for the empty
  // name.
  const Case cases[] = {
      {"every spelling of the blanks", blanks, M{{"x", "V"}}, "[V] [V] [V] [V] [V] [V] [V]"},
      {"no values", blanks, M{}, blanks},
      {"empty value", "[{{x}}] [{{x }}]", M{{"x", ""}}, "[] []"},
      {"one name three times", "{{a}}-{{ a }}-{{a}}", M{{"a", "1"}}, "1-1-1"},
      {"untouched name stays", "{{a}} {{b}}", M{{"a", "1"}}, "1 {{b}}"},
      {"value kept untrimmed", "<{{a}}>", M{{"a", "  x  "}}, "<  x  >"},
      {"value holding a placeholder", "{{a}} {{b}}", M{{"a", "{{b}}"}, {"b", "B"}}, "{{b}} B"},
      {"value holding closing braces", "{{x}}{{x}}", M{{"x", "}}"}}, "}}}}"},
      {"lone opening", "a {{ b", M{{"b", "B"}}, "a {{ b"},
      {"unclosed after a filled one", "{{a}} {{a", M{{"a", "1"}}, "1 {{a"},
      {"empty braces", "{{}} {{ }}", M{{"", "E"}}, "{{}} {{ }}"},
      {"three braces", "{{{x}}", M{{"{x", "V"}, {"x", "W"}}, "V"},
      {"name with a line break", "{{\nx}} {{x}}", M{{"x", "V"}}, "{{\nx}} V"},
      {"names are case-sensitive", "{{a}} {{A}}", M{{"a", "1"}}, "1 {{A}}"},
  };
  for (const auto& c : cases) {
    TaskTemplate t;
    t.prompt = c.prompt;
    EXPECT_EQ(t.renderedPrompt(c.values), c.rendered) << c.name;
  }

  // Each of the 5000 rounds adds "{{ a }} x ", which must render as "1 x ". The unclosed "{{b" at
  // the end has to survive as plain text and must not show up among the names.
  TaskTemplate large;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    large.prompt += "{{ a }} x ";
    expected += "1 x ";
  }
  large.prompt += "{{b";
  EXPECT_EQ(large.renderedPrompt({{"a", "1"}}), expected + "{{b");
  EXPECT_EQ(TaskTemplate::variables(large.prompt), std::vector<std::string>{"a"});
}

TEST(TaskTemplate, DisplaySymbol) {
  // Template 3 has no symbolName, as the JSON test below shows, so "folder" is a fallback.
  EXPECT_EQ(builtIn(3).displaySymbol(), "folder");
  EXPECT_EQ(builtIn(7).displaySymbol(), "chevron.left.forwardslash.chevron.right");
  EXPECT_EQ(builtIn(2).displaySymbol(), "textformat.abc.dottedunderline");
  TaskTemplate emptySymbol;
  // An empty string is a set value, unlike nullopt, so it is returned as it is and no fallback
  // steps in.
  emptySymbol.symbolName = "";
  EXPECT_EQ(emptySymbol.displaySymbol(), "");
}

TEST(TaskTemplate, JSON) {
  TaskTemplate t = builtIn(3);
  Json json = t.toJSON();
  // An unset symbol is left out of the object altogether and not written as null.
  EXPECT_FALSE(json.contains("symbolName"));
  EXPECT_EQ(json["category"], "filesAndFolders");
  EXPECT_EQ(json["suggestedSafetyMode"], "guarded");
  EXPECT_EQ(TaskTemplate::fromJSON(json), t);

  // Each round erases one key from a fresh copy, so every key in this list is proven required on
  // its own and no default replaces it.
  for (const char* key : {"isBuiltIn", "suggestedSafetyMode", "prompt", "category"}) {
    Json broken = json;
    broken.erase(key);
    EXPECT_THROW(TaskTemplate::fromJSON(broken), DecodingError) << key;
  }
  Json badCategory = json;
  // Only the first letter's case differs from the valid "filesAndFolders"; category names match
  // exactly or decoding throws.
  badCategory["category"] = "FilesAndFolders";
  EXPECT_THROW(TaskTemplate::fromJSON(badCategory), DecodingError);
  Json nullSymbol = json;
  // Reading accepts both forms of "no symbol": a missing key, as written by toJSON(), and an
  // explicit null.
  nullSymbol["symbolName"] = nullptr;
  EXPECT_EQ(TaskTemplate::fromJSON(nullSymbol), t);
  EXPECT_EQ(enumFromName<TemplateCategory>("writing"), TemplateCategory::writing);
  EXPECT_EQ(enumFromName<TemplateCategory>("Writing"), std::nullopt);
}

}  // namespace
}  // namespace templates_test
}  // namespace velta
