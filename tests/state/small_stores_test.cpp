// The persona, template, appearance and UI-request stores, and the damaged-file rule they share:
// a file that does not decode is kept aside before the first write replaces it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "model/template_library.h"
#include "platform/error_line.h"
#include "state/agent_settings_store.h"
#include "state/app_ui_state.h"
#include "state/appearance_store.h"
#include "state/persona_store.h"
#include "state/template_store.h"
#include "state_fixtures.h"
#include "support/error_lines.h"
#include "support/test_support.h"

namespace velta {
namespace small_stores_test {
namespace {

using testing::at;
using testing::fileMode;
using testing::freshRoot;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

// Exercises the persona, template, appearance and agent settings stores over real files, and
// AppUIState in memory. A store reads its file when it is made and writes it on a change, so the
// tests make a store, change it, and compare memory, file, notices and exit status. Making another
// store on the same root plays the part of a new start. The failure tests run one body over a
// table of stores, reaching each through QObject and SavedStore. Appearance tests also read the
// current accent from VeltaAccentResolver, which is static and not tied to one store.
Persona makePersona(std::string name) {
  Persona p;
  p.name = std::move(name);
  p.symbolName = "person";
  p.systemPrompt = "Be brief.";
  return p;
}

TaskTemplate makeTemplate(std::string title, TemplateCategory category) {
  TaskTemplate t;
  t.title = std::move(title);
  t.category = category;
  t.prompt = "Do {{thing}}";
  return t;
}

// Finds the copies a store has set aside by the prefix "<name>.corrupt-", since the rest of the
// name depends on the time of the move. The folder must exist, or the iterator throws. The order
// of the result is unspecified, so callers rely on its size or on a single entry.
std::vector<fs::path> asideFiles(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(entry.path());
  }
  return out;
}

TEST(DamagedStoreFiles, AreKeptAsideBeforeTheFirstWrite) {
  Json threePersonas = coding::encode(std::vector<Persona>{makePersona("a"), makePersona("b"), makePersona("c")});
  // One required key missing from the middle persona is enough to reject the whole array. The
  // store then starts empty instead of with two personas, and without the copy set aside the next
  // write would lose the two good entries as well.
  threePersonas[1].erase("systemPrompt");
  struct Case {
    const char* file;
    std::string text;
    // Makes the store, checks what it starts with and changes it once. The store is gone again
    // before the files are examined.
    std::function<void(const PersistenceService&)> startAndChange;
  };
  // Four kinds of damage: a missing key in one entry, a wrong shape, an empty file, and an unknown
  // name among good values. An empty file counts as damaged, unlike a file that does not exist. In
  // the last row the accent falls back to violet because the whole file is rejected.
  const Case cases[] = {
      {"personas.json", threePersonas.dump(),
       [](const PersistenceService& root) {
         PersonaStore store(root);
         EXPECT_TRUE(store.personas().empty());
         store.add(makePersona("new"));
         EXPECT_EQ(store.personas().size(), 1u);
       }},
      {"templates.json", "[{\"id\": 3}]",
       [](const PersistenceService& root) {
         TemplateStore store(root);
         EXPECT_TRUE(store.userTemplates().empty());
         store.add(makeTemplate("t", TemplateCategory::data));
       }},
      {"AgentSettings.json", "",
       [](const PersistenceService& root) {
         AgentSettingsStore store(root);
         // Assigning the defaults to a store that already holds them still counts as a write, and
         // so it moves the damaged file aside.
         store.setSettings(AgentSettings());
       }},
      {"appearance.json", R"({"themeMode": "dark", "accent": "crimson", "chatFontSize": 14})",
       [](const PersistenceService& root) {
         AppearanceStore store(root);
         EXPECT_EQ(store.accent(), AccentChoice::violet);
         store.setThemeMode(ThemeMode::dark);
       }},
  };
  for (const auto& c : cases) {
    PersistenceService root = freshRoot("aside");
    fs::path file = root.rootDirectory() / c.file;
    writeFile(file, c.text);
    std::vector<std::string> lines;
    {
      // The inner block limits the capture to the store's start and its one change, so lines from
      // the checks below are not counted.
      ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
      c.startAndChange(root);
    }
    auto aside = asideFiles(root.rootDirectory(), c.file);
    // Stops the test here when the count is wrong, because the next lines index the first entry.
    ASSERT_EQ(aside.size(), 1u) << c.file;
    EXPECT_EQ(readFile(aside[0]), c.text) << c.file;
    // The user gets one line that names both paths: the file that was damaged and the copy to
    // recover it from.
    ASSERT_EQ(lines.size(), 1u) << c.file;
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(aside[0].string()), std::string::npos) << lines[0];
    EXPECT_NE(readFile(file), c.text) << c.file << ": the new content is written";
    EXPECT_EQ(fileMode(file), 0600u);
  }
}

TEST(DamagedStoreFiles, OnlyTheFirstWriteSetsAsideAndHealthyFilesNever) {
  PersistenceService root = freshRoot("aside-once");
  writeFile(root.rootDirectory() / "personas.json", "not json");
  std::vector<std::string> lines;
  ErrorLineCapture capture([&](const std::string& line) { lines.push_back(line); });
  PersonaStore store(root);
  store.add(makePersona("a"));
  store.add(makePersona("b"));
  // The first add moves the damaged text away and writes a good file. The second add replaces that
  // good file, so there is nothing to set aside and the count stays at 1.
  EXPECT_EQ(asideFiles(root.rootDirectory(), "personas.json").size(), 1u);

  // A new start decodes the two personas written above, so this store does not regard its file as
  // damaged, and its own first write makes no copy.
  PersonaStore reread(root);
  EXPECT_EQ(reread.personas().size(), 2u);
  reread.add(makePersona("c"));
  EXPECT_EQ(asideFiles(root.rootDirectory(), "personas.json").size(), 1u);
  // Three writes by two stores, but only the one that moved the file reported anything.
  EXPECT_EQ(lines.size(), 1u);
}

TEST(DamagedStoreFiles, WhenTheMoveFailsNothingIsWritten) {
  // The clock is held still so that the name the move will choose is known beforehand and can be
  // occupied.
  testing::SetClock clock;
  clock.current = at(1'781'683'200);  // 2026-06-17T08:00:00Z
  fs::path folder = testing::makeTempFolder("aside-fails");
  fs::path file = folder / "personas.json";
  writeFile(file, "damaged");
  // Every name the move could take is already used.
  const std::string base = file.string() + ".corrupt-20260617T080000Z";
  writeFile(base, "older");
  // Together with the bare name this takes 100 names: the base, then "-2" up to "-100". The
  // numbering starts at 2 because the base counts as the first.
  for (int i = 2; i <= 100; ++i) writeFile(base + "-" + std::to_string(i), "older");
  StoreFile store(file, clock);
  // The read has to come before the write: it is the failed decoding that marks the file as
  // damaged.
  EXPECT_EQ(store.read([](const Json& j) { return coding::decode<std::vector<Persona>>(j); }), std::nullopt);
  EXPECT_TRUE(store.damaged());
  // With no name left for the copy, writing would destroy the only version of the user's data. The
  // write is refused and returns false, and the older copies are not overwritten either.
  EXPECT_FALSE(store.write("[]"));
  EXPECT_EQ(readFile(file), "damaged");
  EXPECT_EQ(readFile(base), "older");
}

// One store of the table below: how to make it, make its n-th change, and tell whether it holds
// the first n changes.
struct WrittenStore {
  const char* file;
  // Returns the store as a QObject so that stores of different types fit in one table; the other
  // functions cast it back.
  std::function<std::unique_ptr<QObject>(const PersistenceService&)> make;
  // The connection keeps a reference to the counter, so the counter must exist for as long as the
  // store can still signal.
  std::function<void(QObject&, int&)> countNotices;
  // Counts from 1, and the changes are made in order, as holds(n) expects changes 1 to n to be in
  // place.
  std::function<void(QObject&, int)> change;
  std::function<bool(QObject&, int)> holds;
};

// Wraps functions written for one store type into ones that take a QObject. The static casts are
// valid only because an entry's functions are called on objects from that same entry's make;
// mixing entries would be undefined behaviour.
template <typename Store>
WrittenStore writtenStore(const char* file, std::function<void(Store&, int)> change,
                          std::function<bool(const Store&, int)> holds) {
  return {file, [](const PersistenceService& root) { return std::make_unique<Store>(root); },
          [](QObject& o, int& count) {
            QObject::connect(&static_cast<Store&>(o), &Store::saveProblemChanged, [&count] { ++count; });
          },
          [change](QObject& o, int n) { change(static_cast<Store&>(o), n); },
          [holds](QObject& o, int n) { return holds(static_cast<const Store&>(o), n); }};
}

// A write that fails (a full disk where the machine lets a test mount one, and a folder in the
// file's place) keeps the change in memory, is said once with the reason, makes quitting name the
// store and fail, and the next change writes everything the store holds.
TEST(StoreWrites, AFailedWriteIsSaidKeptAndWrittenWithTheNextChange) {
  // Each change must leave a trace that holds can count. Personas and templates compare the number
  // of entries, and the settings use maxSteps 61, 62 and 63.
  const WrittenStore cases[] = {
      writtenStore<PersonaStore>(
          "personas.json", [](PersonaStore& s, int n) { s.add(makePersona("p" + std::to_string(n))); },
          [](const PersonaStore& s, int n) { return s.personas().size() == size_t(n); }),
      writtenStore<TemplateStore>(
          "templates.json",
          [](TemplateStore& s, int n) { s.add(makeTemplate("t" + std::to_string(n), TemplateCategory::data)); },
          [](const TemplateStore& s, int n) { return s.userTemplates().size() == size_t(n); }),
      writtenStore<AppearanceStore>(
          "appearance.json",
          [](AppearanceStore& s, int n) {
            if (n == 1) s.setThemeMode(ThemeMode::dark);
            if (n == 2) s.setAccent(AccentChoice::amber);
            if (n == 3) s.setChatFontSize(16);
          },
          [](const AppearanceStore& s, int n) {
            // Each field must have its new value exactly when its change has been made. For n = 2
            // that means dark and amber, but a size that is not yet 16, so a change arriving too
            // early fails as well.
            return (s.themeMode() == ThemeMode::dark) == (n >= 1) && (s.accent() == AccentChoice::amber) == (n >= 2) &&
                   (s.chatFontSize() == 16) == (n >= 3);
          }),
      writtenStore<AgentSettingsStore>(
          "AgentSettings.json",
          [](AgentSettingsStore& s, int n) {
            AgentSettings changed = s.settings();
            changed.maxSteps = 60 + n;
            s.setSettings(changed);
          },
          [](const AgentSettingsStore& s, int n) { return s.settings().maxSteps == 60 + n; }),
  };
  for (bool folderInPlace : {true, false}) {
    for (const WrittenStore& c : cases) {
      SCOPED_TRACE(std::string(c.file) + (folderInPlace ? ", a folder in its place" : ", a full disk"));
      testing::SmallDisk disk("store_writes");
      // The folder case needs no mounted disk and always runs; the full-disk case is skipped where
      // the mount was not possible.
      if (!folderInPlace && !disk.mounted()) continue;
      const PersistenceService root(disk.root() / "VeltaAgent");
      fs::create_directories(root.rootDirectory());
      const fs::path file = root.rootDirectory() / c.file;
      std::unique_ptr<QObject> object = c.make(root);
      // A reference cast throws std::bad_cast when the store is not a SavedStore, so a wrong table
      // entry fails at once.
      auto& store = dynamic_cast<SavedStore&>(*object);
      int notices = 0;
      c.countNotices(*object, notices);
      c.change(*object, 1);
      // The first change has to succeed: it creates the file that is then blocked or must stay
      // whole, and it shows that the later problem comes from the fault set up below.
      ASSERT_FALSE(store.saveProblem());
      const std::string before = readFile(file);

      if (folderInPlace) {
        // The file has to go first, as a folder cannot be created under a name that is taken.
        fs::remove(file);
        fs::create_directory(file);
      } else {
        disk.fill();
      }
      c.change(*object, 2);
      EXPECT_TRUE(c.holds(*object, 2)) << "the change stays in memory";
      ASSERT_TRUE(store.saveProblem());
      // Counts signals and not failures: one for the step from no problem to a problem.
      EXPECT_EQ(notices, 1);
      if (!folderInPlace) {
        EXPECT_NE(store.saveProblem()->find("No space left on device"), std::string::npos) << *store.saveProblem();
        EXPECT_EQ(readFile(file), before) << "the old file stays whole";
      }
      const std::vector<std::string> lines =
          testing::errorLinesOf([&] { EXPECT_EQ(exitStatusAfterSavingStores({&store}, 0), 1); });
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_NE(lines[1].find(file.string()), std::string::npos) << lines[1];
      EXPECT_NE(lines[1].find(*store.saveProblem()), std::string::npos) << lines[1];
      EXPECT_EQ(notices, 1) << "the same failure again is no news";

      if (folderInPlace) {
        // The folder is empty, so a plain remove is enough to clear the way.
        fs::remove(file);
      } else {
        disk.empty();
      }
      // The write that succeeds is caused by a new change; the test does not ask for a retry of
      // the failed one.
      c.change(*object, 3);
      EXPECT_FALSE(store.saveProblem());
      // The second notice tells that the problem is gone, so a view that follows this signal can
      // take its message down.
      EXPECT_EQ(notices, 2);
      // Read by a new store from the file, so change 2, whose own write failed, must have gone out
      // together with change 3.
      EXPECT_TRUE(c.holds(*c.make(root), 3)) << "the file holds the change that failed too";
      // With nothing left unsaved, the status passed in comes back unchanged.
      EXPECT_EQ(exitStatusAfterSavingStores({&store}, 0), 0);
    }
  }
}

// Nothing is written that the next start would refuse to read: a change that takes a store's file
// past the size it is read back with is refused and said, the change stays in memory, and the
// file keeps what it had, as a new start shows. The cap is injected small; each store's second
// change makes its file grow past what its first one wrote.
TEST(StoreWrites, NothingIsWrittenPastTheSizeItIsReadBackWith) {
  struct SizedStore {
    const char* file;
    // Also takes the size cap, so that the test can set one of a few bytes instead of filling a
    // file up to the real one.
    std::function<std::unique_ptr<QObject>(const PersistenceService&, size_t)> make;
    std::function<void(QObject&, int)> change;
    std::function<bool(QObject&, int)> holds;
    std::function<void(QObject&, int&)> countNotices;
  };
  // The tag is a null pointer that only carries the store's type into the generic lambda, where
  // decltype reads it. It is never dereferenced.
  auto sized = [](auto* tag, const char* file, auto change, auto holds) {
    using Store = std::remove_pointer_t<decltype(tag)>;
    return SizedStore{
        file, [](const PersistenceService& root, size_t cap) { return std::make_unique<Store>(root, nullptr, cap); },
        [change](QObject& o, int n) { change(static_cast<Store&>(o), n); },
        [holds](QObject& o, int n) { return holds(static_cast<const Store&>(o), n); },
        [](QObject& o, int& count) {
          QObject::connect(&static_cast<Store&>(o), &Store::saveProblemChanged, [&count] { ++count; });
        }};
  };
  const std::string longText(400, 'x');
  const SizedStore cases[] = {
      sized((PersonaStore*)nullptr, "personas.json",
            [&](PersonaStore& s, int n) {
              Persona p = makePersona("p" + std::to_string(n));
              // Only the second change carries the long text; the first has to stay small because
              // its file sets the cap.
              if (n == 2) p.systemPrompt = longText;
              s.add(p);
            },
            [](const PersonaStore& s, int n) { return s.personas().size() == size_t(n); }),
      sized((TemplateStore*)nullptr, "templates.json",
            [&](TemplateStore& s, int n) {
              TaskTemplate t = makeTemplate("t" + std::to_string(n), TemplateCategory::data);
              if (n == 2) t.prompt = longText;
              s.add(t);
            },
            [](const TemplateStore& s, int n) { return s.userTemplates().size() == size_t(n); }),
      sized((AppearanceStore*)nullptr, "appearance.json",
            [](AppearanceStore& s, int n) {
              // The file must grow with the second change: "graphite" is five characters longer
              // than "sky", which is enough to pass a cap equal to the first file's size. Swapping
              // the two would make the file shrink and the write succeed.
              if (n == 1) s.setAccent(AccentChoice::sky);
              if (n == 2) s.setAccent(AccentChoice::graphite);
            },
            [](const AppearanceStore& s, int n) {
              return s.accent() == (n == 1 ? AccentChoice::sky : AccentChoice::graphite);
            }),
      sized((AgentSettingsStore*)nullptr, "AgentSettings.json",
            [&](AgentSettingsStore& s, int n) {
              AgentSettings changed = s.settings();
              changed.maxSteps = 61;
              // The key is absent after the first change and about 400 characters long after the
              // second, and holds tells the two states apart by whether there is a key.
              if (n == 2) changed.defaultAgentModelKey = "custom|" + longText;
              s.setSettings(changed);
            },
            [](const AgentSettingsStore& s, int n) {
              return s.settings().maxSteps == 61 && s.settings().defaultAgentModelKey.has_value() == (n == 2);
            }),
  };
  for (const SizedStore& c : cases) {
    SCOPED_TRACE(c.file);
    // The size of the first change's file, measured under the real cap.
    const PersistenceService measure = freshRoot("store-size-measure");
    c.change(*c.make(measure, kRecordFileCap), 1);
    // The cap is exactly the size of the first change's file, so the limit is tested on both
    // sides: a file of exactly that size is accepted, and the larger one of the second change is
    // refused.
    const size_t cap = fs::file_size(measure.rootDirectory() / c.file);

    const PersistenceService root = freshRoot("store-size");
    const fs::path file = root.rootDirectory() / c.file;
    std::unique_ptr<QObject> object = c.make(root, cap);
    auto& store = dynamic_cast<SavedStore&>(*object);
    int notices = 0;
    c.countNotices(*object, notices);
    c.change(*object, 1);
    // A file as large as the cap must still be written. If the comparison refused equality, the
    // test would stop here.
    ASSERT_FALSE(store.saveProblem());
    const std::string before = readFile(file);

    c.change(*object, 2);
    EXPECT_TRUE(c.holds(*object, 2)) << "the change stays in memory";
    ASSERT_TRUE(store.saveProblem());
    EXPECT_EQ(notices, 1);
    // The message has to name the file and the limit in bytes, since the path alone would not tell
    // the user why the change was refused.
    EXPECT_NE(store.saveProblem()->find(file.string()), std::string::npos) << *store.saveProblem();
    EXPECT_NE(store.saveProblem()->find("more than the " + std::to_string(cap) + " bytes it is read back with"),
              std::string::npos)
        << *store.saveProblem();
    EXPECT_EQ(readFile(file), before) << "the file keeps what it had";
    // A new store under the same cap finds the first change and not the second, so what was left
    // on disk is readable as well as unchanged.
    EXPECT_TRUE(c.holds(*c.make(root, cap), 1)) << "a new start reads what the file had";
    const std::vector<std::string> lines =
        testing::errorLinesOf([&] { EXPECT_EQ(exitStatusAfterSavingStores({&store}, 0), 1); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(*store.saveProblem()), std::string::npos) << lines[1];
  }
}

TEST(PersonaStore, Operations) {
  PersistenceService root = freshRoot("personas");
  fs::path file = root.rootDirectory() / "personas.json";
  PersonaStore store(root);
  EXPECT_FALSE(fs::exists(file)) << "no file until the first change";
  int changes = 0;
  QObject::connect(&store, &PersonaStore::personasChanged, [&] { ++changes; });

  Persona a = makePersona("a");
  a.parameters.temperature = 0.3;
  a.provider = ProviderID::mistral;
  Persona b = makePersona("b");
  store.add(a);
  store.add(b);
  // Asking without an id gives no persona, so a caller can pass an optional id on without checking
  // it first.
  EXPECT_EQ(store.persona(std::nullopt), std::nullopt);
  EXPECT_EQ(store.persona(b.id), b);
  EXPECT_EQ(store.persona(Uuid()), std::nullopt);

  Persona renamed = a;
  renamed.name = "renamed";
  store.update(renamed);
  store.update(makePersona("stranger"));  // unknown id: nothing
  // Two adds and one update; the update with an unknown id sends no signal.
  EXPECT_EQ(changes, 3);
  // An update replaces the entry where it stands, so the order stays that of adding.
  EXPECT_EQ(store.personas(), (std::vector<Persona>{renamed, b}));

  std::string before = readFile(file);
  // With the file removed, the next line can only pass if the delete wrote it again. The equal
  // text also shows that the same personas are written out the same way each time.
  fs::remove(file);
  store.delete_(Uuid());  // nothing removed, still written
  EXPECT_EQ(readFile(file), before);
  store.delete_(b.id);
  // Decoding the file and comparing whole personas covers the temperature and provider set above,
  // not just the names.
  EXPECT_EQ(coding::decode<std::vector<Persona>>(Json::parse(readFile(file))), std::vector<Persona>{renamed});
  EXPECT_EQ(fileMode(file), 0600u);
}

TEST(TemplateStore, Operations) {
  PersistenceService root = freshRoot("templates");
  fs::path file = root.rootDirectory() / "templates.json";
  TemplateStore store(root);

  TaskTemplate mine = makeTemplate("mine", TemplateCategory::data);
  // Adding clears this mark. Otherwise a template of the user's would be listed as one that came
  // with the program.
  mine.isBuiltIn = true;
  store.add(mine);
  ASSERT_EQ(store.userTemplates().size(), 1u);
  EXPECT_FALSE(store.userTemplates()[0].isBuiltIn);

  // The lambda returns by value, so this is a copy, and binding it to a const reference keeps it
  // alive to the end of the test. A library without a data template fails by the throw, not by a
  // wrong comparison later.
  const TaskTemplate& builtInData = [] {
    for (const auto& t : TaskTemplateLibrary::builtIn()) {
      if (t.category == TemplateCategory::data) return t;
    }
    throw std::runtime_error("no built-in data template");
  }();
  std::string before = readFile(file);
  TaskTemplate edited = builtInData;
  edited.title = "edited";
  store.update(edited);
  // The store looks for the id among the user's templates only, so editing a built-in one changes
  // nothing on disk.
  EXPECT_EQ(readFile(file), before) << "a built-in id is not the user's";

  auto data = store.templates(TemplateCategory::data);
  // At least one built-in data template and the one added above are expected; the checks on the
  // first and last entry rely on it.
  ASSERT_GE(data.size(), 2u);
  // Built-in templates come before the user's own, and the category filter applies to both.
  EXPECT_TRUE(data.front().isBuiltIn);
  EXPECT_EQ(data.back().title, "mine");
  for (const auto& t : data) EXPECT_EQ(t.category, TemplateCategory::data);

  TaskTemplate updated = store.userTemplates()[0];
  updated.isBuiltIn = true;  // update keeps the value as given
  store.update(updated);
  // Unlike add, update does not clear the mark, so a caller that passes it on will see it kept.
  EXPECT_TRUE(store.userTemplates()[0].isBuiltIn);

  store.delete_(Uuid());
  EXPECT_EQ(store.userTemplates().size(), 1u);
  store.delete_(updated.id);
  EXPECT_TRUE(store.userTemplates().empty());
  // Deleting the last template leaves a file with an empty array rather than no file.
  EXPECT_EQ(Json::parse(readFile(file)), Json::array());

  TemplateStore empty(freshRoot("templates-empty"));
  size_t builtInWriting = 0;
  // Adds 1 for each match, as true counts as 1. The store has no templates of its own, so its list
  // must be exactly this long.
  for (const auto& t : TaskTemplateLibrary::builtIn()) builtInWriting += t.category == TemplateCategory::writing;
  EXPECT_EQ(empty.templates(TemplateCategory::writing).size(), builtInWriting);
}

TEST(AppearanceStore, DecodingAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    ThemeMode theme;
    AccentChoice accent;
    double size;
  };
  // As with the settings, one bad or missing key drops the whole file: with an unknown accent, the
  // stored dark theme is lost too and becomes system. A size of 30 is kept as read, although the
  // setter would limit it to 18.
  const Case cases[] = {
      {"no file", std::nullopt, ThemeMode::system, AccentChoice::violet, 13.5},
      {"stored", R"({"themeMode": "dark", "accent": "emerald", "chatFontSize": 16})", ThemeMode::dark,
       AccentChoice::emerald, 16},
      {"a size outside the range stays", R"({"themeMode": "light", "accent": "sky", "chatFontSize": 30})",
       ThemeMode::light, AccentChoice::sky, 30},
      {"unknown accent", R"({"themeMode": "dark", "accent": "crimson", "chatFontSize": 14})", ThemeMode::system,
       AccentChoice::violet, 13.5},
      {"missing size", R"({"themeMode": "dark", "accent": "sky"})", ThemeMode::system, AccentChoice::violet, 13.5},
      {"size not a number", R"({"themeMode": "dark", "accent": "sky", "chatFontSize": "big"})", ThemeMode::system,
       AccentChoice::violet, 13.5},
      {"empty", "", ThemeMode::system, AccentChoice::violet, 13.5},
  };
  for (const auto& c : cases) {
    PersistenceService root = freshRoot("appearance");
    fs::path file = root.rootDirectory() / "appearance.json";
    if (c.file) writeFile(file, *c.file);
    AppearanceStore store(root);
    EXPECT_EQ(store.themeMode(), c.theme) << c.name;
    EXPECT_EQ(store.accent(), c.accent) << c.name;
    EXPECT_EQ(store.chatFontSize(), c.size) << c.name;
    // Making the store already sets the resolver, also when the defaults apply. The resolver is
    // shared, so without this an accent left by an earlier case could remain in use.
    EXPECT_EQ(VeltaAccentResolver::current(), c.accent) << c.name;
    // Starting creates no file and removes none, even one that did not decode.
    EXPECT_EQ(fs::exists(file), c.file.has_value()) << c.name;
  }
}

TEST(AppearanceStore, ChangesAndTheFile) {
  PersistenceService root = freshRoot("appearance-change");
  fs::path file = root.rootDirectory() / "appearance.json";
  writeFile(file, R"({"themeMode": "light", "accent": "sky", "chatFontSize": 30})");
  AppearanceStore store(root);
  // Reads the file anew on each call, so each check sees the latest write and not a stored copy.
  auto stored = [&] { return Json::parse(readFile(file)); };

  // The setter holds the size between 12 and 18: 20 becomes 18 and 11.5 becomes 12, while 15.25
  // stays, so nothing is rounded to whole points. The last row leaves 18, which the next check
  // relies on.
  const std::pair<double, double> sizes[] = {{20, 18}, {11.5, 12}, {12, 12}, {15.25, 15.25}, {18.5, 18}};
  for (const auto& [set, kept] : sizes) {
    store.setChatFontSize(set);
    EXPECT_EQ(store.chatFontSize(), kept) << set;
    EXPECT_EQ(stored()["chatFontSize"], kept) << set;
  }
  // NaN compares false with any bound, so it needs a check of its own. The size reads 18 as
  // before.
  store.setChatFontSize(std::nan(""));
  EXPECT_EQ(store.chatFontSize(), 18);

  store.setThemeMode(ThemeMode::dark);
  EXPECT_EQ(stored()["themeMode"], "dark");

  int accentSignals = 0;
  QObject::connect(&store, &AppearanceStore::accentChanged, [&] {
    ++accentSignals;
    // Checked inside the slot, because afterwards the resolver would be right in either order. A
    // view that repaints on this signal must already get the new colours.
    EXPECT_EQ(VeltaAccentResolver::current(), AccentChoice::emerald) << "tokens change before the views hear";
  });
  store.setAccent(AccentChoice::emerald);
  // Also proves that the slot ran; without it the check inside could be skipped unnoticed.
  EXPECT_EQ(accentSignals, 1);
  EXPECT_EQ(stored()["accent"], "emerald");
  // The two results are the emerald pair from the accent table: false gives the first colour, true
  // the second.
  EXPECT_EQ(store.accentColor().resolved(false), 0x1D9A6Bu);
  EXPECT_EQ(store.accentColor().resolved(true), 0x3BB58Au);
  EXPECT_EQ(fileMode(file), 0600u);
}

TEST(AppearanceRules, AccentTable) {
  // The pairs are written out again here on purpose as plain numbers, so a change to a colour in
  // the program has to be made in this table as well.
  const std::pair<AccentChoice, AccentColor> rows[] = {
      {AccentChoice::violet, {0x7A5AF0, 0x9B82F6}},  {AccentChoice::graphite, {0x5B6270, 0x8A93A6}},
      {AccentChoice::sky, {0x4E6AF0, 0x6D84F5}},     {AccentChoice::emerald, {0x1D9A6B, 0x3BB58A}},
      {AccentChoice::amber, {0xC77D1D, 0xDD9B45}},
  };
  for (const auto& [accent, colors] : rows) EXPECT_EQ(accentColor(accent), colors) << enumName(accent);
}

TEST(AppUIState, FlagsAndCounters) {
  AppUIState ui;
  EXPECT_FALSE(ui.showCommandPalette());
  EXPECT_FALSE(ui.showTemplateBrowser());
  // The counters start at 0 in a new object; they are requests to the running window, and only
  // their change carries meaning.
  EXPECT_EQ(ui.auditLogRequest() + ui.drawerToggleRequest() + ui.planToggleRequest(), 0);

  std::vector<std::string> heard;
  QObject::connect(&ui, &AppUIState::showCommandPaletteChanged, [&] { heard.push_back("palette"); });
  QObject::connect(&ui, &AppUIState::showTemplateBrowserChanged, [&] { heard.push_back("templates"); });
  QObject::connect(&ui, &AppUIState::auditLogRequestChanged, [&] { heard.push_back("audit"); });
  QObject::connect(&ui, &AppUIState::drawerToggleRequestChanged, [&] { heard.push_back("drawer"); });
  QObject::connect(&ui, &AppUIState::planToggleRequestChanged, [&] { heard.push_back("plan"); });

  // The caller toggles by reading the flag and setting its opposite; the state offers a setter
  // here and each of the two calls is heard.
  ui.setShowCommandPalette(!ui.showCommandPalette());
  ui.setShowCommandPalette(!ui.showCommandPalette());
  EXPECT_FALSE(ui.showCommandPalette()) << "toggled twice";
  ui.setShowTemplateBrowser(true);
  ui.setAuditLogRequest(ui.auditLogRequest() + 1);
  ui.setDrawerToggleRequest(ui.drawerToggleRequest() + 1);
  ui.setPlanToggleRequest(ui.planToggleRequest() + 1);
  // A counter makes a repeated request visible: the second one moves it from 1 to 2 and is
  // signalled again.
  ui.setPlanToggleRequest(ui.planToggleRequest() + 1);
  EXPECT_EQ(ui.planToggleRequest(), 2);
  // Compares order and number at once, so a setter that sent another's signal, or its own twice,
  // would show up here.
  EXPECT_EQ(heard, (std::vector<std::string>{"palette", "palette", "templates", "audit", "drawer", "plan", "plan"}));
}

}  // namespace
}  // namespace small_stores_test
}  // namespace velta
