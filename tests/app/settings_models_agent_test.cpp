// The models tab's live lists over a loopback server (among them one that echoes the key in its
// errors) and its default-model star, and the agent tab's budgets, threshold and personas with
// their editor sheet, against the files they write.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "model/json_value.h"
#include "providers/openai/openai_compatible_client.h"
#include "providers/provider_clients.h"
#include "providers/provider_fakes.h"
#include "settings_fixture.h"
#include "support/key_echo_vendor.h"
#include "support/loopback_server.h"
#include "views/settings/agent_settings_tab.h"
#include "views/settings/models_settings_tab.h"
#include "views/settings/persona_editor_sheet.h"
#include "views/settings/stepper_row.h"

namespace velta::testing {
namespace settings_models_agent_test {
namespace {

AIModel openAIModel(const std::string& id) {
  AIModel model;
  model.id = id;
  model.provider = ProviderID::openai;
  model.displayName = id;
  return model;
}

std::string modelList(const std::vector<std::string>& ids) {
  std::string body = R"({"object":"list","data":[)";
  for (size_t i = 0; i < ids.size(); ++i) body += (i ? "," : "") + std::string(R"({"id":")") + ids[i] + R"(","object":"model"})";
  return body + "]}";
}

class ModelsTab : public SettingsFixture {
 protected:
  ModelsTab() {
    listClient_ = [this](ProviderID provider) {
      return std::shared_ptr<const ProviderClient>(makeProviderClient(provider, server_.baseURL()));
    };
    std::vector<AIModel> models;
    for (int i = 0; i < 25; ++i) models.push_back(openAIModel("known-" + std::to_string(100 + i)));
    catalog_.setBuiltIn(models);
    vault_.setKey("sk-openai-list-5555", ProviderID::openai);
    for (int i = 0; i < 25; ++i) liveIDs_.push_back("known-" + std::to_string(100 + i));
    liveIDs_.push_back("known-100");  // a duplicate
    for (const char* unknown : {"zeta-new", "alpha-new", "mid-new", "beta-new"}) liveIDs_.push_back(unknown);
  }

  ModelsSettingsTab* makeTab() {
    return new ModelsSettingsTab(catalog_, vault_, settings_, listClient_);
  }

  LoopbackServer server_;
  std::vector<std::string> liveIDs_;
};

TEST_F(ModelsTab, ARefreshCountsReturnedAndUnknownIDs) {
  std::unique_ptr<ModelsSettingsTab> tab(makeTab());
  tab->selectProvider(ProviderID::openai);
  ASSERT_EQ(liveIDs_.size(), 30u);
  server_.enqueue(ScriptedResponse::whole(200, modelList(liveIDs_)));
  tab->show();
  EXPECT_FALSE(tab->refreshIndicator()->isVisible());
  EXPECT_EQ(tab->refreshButton()->text(), "Refresh from API");
  QTest::mouseClick(tab->refreshButton(), Qt::LeftButton);
  EXPECT_TRUE(tab->refreshing());
  EXPECT_FALSE(tab->refreshButton()->isEnabled());
  // While it runs the button shows a progress indicator in place of its label.
  EXPECT_TRUE(tab->refreshIndicator()->isVisible());
  EXPECT_TRUE(tab->refreshButton()->text().isEmpty());
  EXPECT_TRUE(tab->refreshButton()->icon().isNull());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->refreshing(); }));
  EXPECT_FALSE(tab->refreshIndicator()->isVisible());
  EXPECT_EQ(tab->refreshButton()->text(), "Refresh from API");
  EXPECT_FALSE(tab->refreshButton()->icon().isNull());
  EXPECT_EQ(tab->resultLabel()->text(), "30 live models \u00b7 4 not in catalog");
  EXPECT_EQ(tab->unknownLine()->text(), "Live on the API but not in the catalog: alpha-new, beta-new, mid-new, zeta-new");
  EXPECT_TRUE(tab->unknownLine()->isVisibleTo(tab.get()));
  EXPECT_EQ(catalog_.catalog().liveModelIDs().at(ProviderID::openai).size(), 29u);
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer sk-openai-list-5555");

  // A failed request keeps the list and shows the error without the key.
  server_.enqueue(ScriptedResponse::whole(401, readFixture("openai/error_invalid_key.json")));
  QTest::mouseClick(tab->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->refreshing(); }));
  EXPECT_NE(tab->resultLabel()->text(), "30 live models \u00b7 4 not in catalog");
  EXPECT_FALSE(tab->resultLabel()->text().isEmpty());
  EXPECT_FALSE(tab->resultLabel()->text().contains("sk-openai-list-5555"));
  EXPECT_EQ(catalog_.catalog().liveModelIDs().at(ProviderID::openai).size(), 29u);
  EXPECT_TRUE(tab->unknownLine()->isVisibleTo(tab.get()));

  // No ids at all: an empty live list, and no line of ids.
  server_.enqueue(ScriptedResponse::whole(200, modelList({})));
  QTest::mouseClick(tab->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->refreshing(); }));
  EXPECT_EQ(tab->resultLabel()->text(), "0 live models \u00b7 0 not in catalog");
  EXPECT_TRUE(catalog_.catalog().liveModelIDs().at(ProviderID::openai).empty());
  EXPECT_FALSE(tab->unknownLine()->isVisibleTo(tab.get()));
}

// A vendor that quotes the key in any spelling and any status: the failed refresh shows none.
TEST_F(ModelsTab, AFailedRefreshShowsNoSpellingOfAKeyTheVendorEchoes) {
  const std::string key = "sk-proj-Lq4wE8rT2yU6iO0pA4sD8/fG2hJ6+kL0zX4cV8bN2mQ6=";
  vault_.setKey(key, ProviderID::openai);
  RecordingSleeper sleeper;  // a refused list's retries pass at once
  StreamingService service{sharedHttpTransport(), sleeper};
  for (const auto& row : runKeyEchoRows()) {
    if (row.status == 200) continue;  // a model list streams nothing
    SCOPED_TRACE(row.name);
    KeyEchoingVendor vendor(row);
    std::unique_ptr<ModelsSettingsTab> tab(new ModelsSettingsTab(catalog_, vault_, settings_, [&](ProviderID p) {
      return std::shared_ptr<const ProviderClient>(std::make_shared<OpenAICompatibleClient>(p, vendor.baseURL(), service));
    }));
    tab->selectProvider(ProviderID::openai);
    tab->refreshModels();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->refreshing(); }));
    const std::string shown = tab->resultLabel()->text().toStdString();
    EXPECT_NE(shown.find("[redacted]"), std::string::npos) << shown;
    for (const std::string& piece : keySpellings(key)) EXPECT_EQ(shown.find(piece), std::string::npos) << piece;
  }
}

TEST_F(ModelsTab, NoStoredKeyShowsTheErrorAndSendsNothing) {
  std::unique_ptr<ModelsSettingsTab> tab(makeTab());
  tab->selectProvider(ProviderID::xai);
  EXPECT_FALSE(tab->refreshButton()->isEnabled());
  tab->refreshModels();
  EXPECT_FALSE(tab->refreshing());
  EXPECT_FALSE(tab->resultLabel()->text().isEmpty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelsTab, RefreshEnabling) {
  vault_.setKey("pplx-key-6666", ProviderID::perplexity);
  const std::pair<ProviderID, bool> rows[] = {
      {ProviderID::openai, true}, {ProviderID::perplexity, false}, {ProviderID::anthropic, false}};
  std::unique_ptr<ModelsSettingsTab> tab(
      new ModelsSettingsTab(catalog_, vault_, settings_, listClient_));
  EXPECT_EQ(tab->selectedProvider(), ProviderID::anthropic);
  for (auto [provider, enabled] : rows) {
    tab->selectProvider(provider);
    EXPECT_EQ(tab->refreshButton()->isEnabled(), enabled) << providerRawValue(provider);
  }
  vault_.setKey("sk-ant-7777", ProviderID::anthropic);
  EXPECT_TRUE(tab->refreshButton()->isEnabled());
}

TEST_F(ModelsTab, IDsReachTheCatalogAfterThePickerMovedOrTheWindowClosed) {
  for (bool close : {false, true}) {
    catalog_.setLiveModelIDs({});
    ScriptedResponse slow = ScriptedResponse::whole(200, modelList({"late-a", "late-b"}));
    slow.pieces.front().pauseBefore = std::chrono::milliseconds(200);
    server_.enqueue(slow);
    std::unique_ptr<ModelsSettingsTab> tab(makeTab());
    tab->selectProvider(ProviderID::openai);
    tab->refreshModels();
    tab->selectProvider(ProviderID::mistral);
    if (close) tab.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return catalog_.catalog().liveModelIDs().contains(ProviderID::openai); })) << close;
    EXPECT_EQ(catalog_.catalog().liveModelIDs().at(ProviderID::openai), (std::set<std::string>{"late-a", "late-b"}));
    if (!close) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->refreshing(); }));
      EXPECT_EQ(tab->resultLabel()->text(), "2 live models \u00b7 2 not in catalog");
      EXPECT_FALSE(tab->unknownLine()->isVisibleTo(tab.get()));  // mistral's table
    }
  }
}

TEST_F(ModelsTab, StarringWritesTheModelKey) {
  catalog_.setBuiltIn(ModelCatalog().builtIn());
  std::unique_ptr<ModelsSettingsTab> tab(makeTab());
  const std::vector<AIModel> models = catalog_.catalog().models(ProviderID::anthropic);
  const std::vector<QToolButton*> stars = tab->starButtons();
  ASSERT_EQ(stars.size(), models.size());
  int pressed = -1;
  for (size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(stars[i]->isEnabled(), models[i].agentCapable()) << models[i].id;
    if (!models[i].agentCapable())
      EXPECT_EQ(stars[i]->toolTip(), "Not agent-capable \u2014 cannot be the default") << models[i].id;
    else if (pressed < 0 && !tab->isDefaultAgentModel(models[i]))
      pressed = int(i);
  }
  ASSERT_GE(pressed, 0);
  QTest::mouseClick(stars[size_t(pressed)], Qt::LeftButton);
  const Json written = Json::parse(readFile(root_ / "AgentSettings.json"));
  EXPECT_EQ(written.at("defaultAgentModelKey"), "anthropic|" + models[size_t(pressed)].id);
  EXPECT_TRUE(tab->isDefaultAgentModel(models[size_t(pressed)]));
  EXPECT_TRUE(tab->bannerLabel()->text().startsWith("Default agent model: " + QString::fromStdString(models[size_t(pressed)].displayName)));
}

using AgentTab = SettingsFixture;

TEST_F(AgentTab, DefaultTextsWithoutAWrite) {
  AgentSettingsTab tab(settings_, personas_, catalog_);
  EXPECT_EQ(tab.maxStepsRow()->valueText(), "50");
  EXPECT_EQ(tab.tokenBudgetRow()->valueText(), "500K");
  EXPECT_EQ(tab.timeBudgetRow()->valueText(), "30 min");
  EXPECT_EQ(tab.commandTimeoutRow()->valueText(), "120 s");
  EXPECT_FALSE(tab.parallelToggle()->isChecked());
  EXPECT_EQ(tab.thresholdLabel()->text(), "85% of context window");
  EXPECT_TRUE(tab.emptyPersonasLabel()->isVisibleTo(&tab));
  EXPECT_FALSE(std::filesystem::exists(root_ / "AgentSettings.json"));
}

TEST_F(AgentTab, OnePressWritesOnceAndTheEndsStop) {
  AgentSettings start;
  start.tokenBudget = 5'000'000;
  start.maxSteps = 1;
  settings_.setSettings(start);
  AgentSettingsTab tab(settings_, personas_, catalog_);
  EXPECT_EQ(tab.tokenBudgetRow()->valueText(), "5000K");
  EXPECT_FALSE(tab.tokenBudgetRow()->upButton()->isEnabled());
  EXPECT_EQ(tab.maxStepsRow()->valueText(), "1");
  EXPECT_FALSE(tab.maxStepsRow()->downButton()->isEnabled());
  int writes = 0;
  QObject::connect(&settings_, &AgentSettingsStore::settingsChanged, [&] { ++writes; });
  QTest::mouseClick(tab.tokenBudgetRow()->downButton(), Qt::LeftButton);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Json::parse(readFile(root_ / "AgentSettings.json")).at("tokenBudget"), 4'950'000);
  EXPECT_EQ(tab.tokenBudgetRow()->valueText(), "4950K");
  QTest::mouseClick(tab.maxStepsRow()->upButton(), Qt::LeftButton);
  EXPECT_EQ(settings_.settings().maxSteps, 6);
  tab.parallelToggle()->click();
  EXPECT_TRUE(settings_.settings().parallelToolCalls);
  tab.thresholdSlider()->setValue(62);  // snaps to the 5 % step
  EXPECT_DOUBLE_EQ(settings_.settings().compactionThreshold, 0.6);
  EXPECT_EQ(tab.thresholdSlider()->value(), 60);
  EXPECT_EQ(tab.thresholdLabel()->text(), "60% of context window");
  EXPECT_EQ(writes, 4);
}

Persona storedPersona(const std::string& name) {
  Persona persona;
  persona.name = name;
  persona.symbolName = "wand.and.stars";
  persona.systemPrompt = "Review like a careful senior.";
  persona.parameters.temperature = 0.3;
  return persona;
}

TEST_F(AgentTab, PersonasAddEditDeleteAndCancel) {
  personas_.add(storedPersona("First"));
  AgentSettingsTab tab(settings_, personas_, catalog_);
  EXPECT_FALSE(tab.emptyPersonasLabel()->isVisibleTo(&tab));
  EXPECT_EQ(tab.newPersonaButton()->text(), "New Persona");
  EXPECT_FALSE(tab.newPersonaButton()->icon().isNull());  // the plus symbol

  PersonaEditorSheet* sheet = tab.openNewPersona();
  EXPECT_EQ(sheet->title(), "New Persona");
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  QTest::keyClicks(sheet->nameField(), "  ");
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  QTest::keyClicks(sheet->nameField(), "Tester ");
  EXPECT_EQ(sheet->title(), "Edit Persona");
  sheet->safetyPicker()->setCurrentIndex(2);
  emit sheet->safetyPicker()->activated(2);
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(personas_.personas().size(), 2u);
  const Persona added = personas_.personas()[1];
  EXPECT_EQ(added.name, "  Tester ");
  EXPECT_EQ(added.symbolName, "person.crop.circle");
  EXPECT_EQ(added.safetyMode, SafetyMode::guarded);
  EXPECT_FALSE(added.modelID);
  EXPECT_EQ(Json::parse(readFile(root_ / "personas.json")).size(), 2u);

  // Cancel leaves the list and the file.
  const std::string file = readFile(root_ / "personas.json");
  sheet = tab.openPersona(personas_.personas()[0].id);
  sheet->nameField()->setText("Changed");
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(readFile(root_ / "personas.json"), file);
  EXPECT_EQ(personas_.personas()[0].name, "First");

  // Save in the edit sheet replaces in place.
  sheet = tab.openPersona(personas_.personas()[0].id);
  sheet->nameField()->setText("First, renamed");
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(personas_.personas().size(), 2u);
  EXPECT_EQ(personas_.personas()[0].name, "First, renamed");
  EXPECT_EQ(personas_.personas()[0].parameters.temperature, 0.3);

  // The row's delete button removes it from the file at once.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto deletes = tab.personaRows()->findChildren<QToolButton*>("delete");
  ASSERT_EQ(deletes.size(), 2);
  QTest::mouseClick(deletes[0], Qt::LeftButton);
  ASSERT_EQ(personas_.personas().size(), 1u);
  EXPECT_EQ(personas_.personas()[0].name, "  Tester ");
  EXPECT_EQ(Json::parse(readFile(root_ / "personas.json")).size(), 1u);
  QApplication::processEvents();
  personas_.delete_(personas_.personas()[0].id);
  EXPECT_TRUE(tab.emptyPersonasLabel()->isVisibleTo(&tab));
}

TEST_F(AgentTab, PersonaRowBadges) {
  Persona pinned = storedPersona("Pinned");
  pinned.modelID = "Qwen/Qwen3-Coder-480B-A35B-Instruct-Turbo";
  pinned.provider = ProviderID::together;
  pinned.safetyMode = SafetyMode::autonomous;
  personas_.add(pinned);
  personas_.add(storedPersona("Plain"));
  AgentSettingsTab tab(settings_, personas_, catalog_);
  QStringList names;
  for (QWidget* child : tab.personaRows()->findChildren<QWidget*>())
    if (!child->accessibleName().isEmpty()) names << child->accessibleName();
  EXPECT_EQ(names, QStringList({"Qwen3-Coder-480B-A35B-Instruct-Turbo", "Autonomous"}));
}

using PersonaSheet = SettingsFixture;

TEST_F(PersonaSheet, AnUntouchedRoundTripKeepsEverything) {
  Persona odd = storedPersona("Odd");
  odd.modelID = "not-listed";
  odd.provider = ProviderID::openai;
  odd.safetyMode = SafetyMode::manual;
  Persona noProvider = storedPersona("Half");
  noProvider.modelID = "kept-id";
  for (const Persona& persona : {odd, noProvider}) {
    std::optional<Persona> saved;
    auto* sheet = new PersonaEditorSheet(persona, catalog_.catalog(), [&](const Persona& p) { saved = p; });
    EXPECT_EQ(sheet->modelPicker()->currentIndex(), persona.provider ? -1 : 0) << persona.name;
    sheet->saveButton()->click();
    ASSERT_TRUE(saved) << persona.name;
    EXPECT_EQ(*saved, persona) << persona.name;
  }
}

// The system-prompt addition is handed back as typed, through edits elsewhere in it.
TEST_F(PersonaSheet, SystemPromptKeepsItsCharactersThroughEdits) {
  Persona persona = storedPersona("Verbatim");
  persona.systemPrompt = "Be\u00A0brief.\r\nCite\u2028sources.";
  std::optional<Persona> saved;
  auto* sheet = new PersonaEditorSheet(persona, catalog_.catalog(), [&](const Persona& p) { saved = p; });
  sheet->open();
  QTest::keyClick(sheet->promptEditor(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(sheet->promptEditor(), "!");
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->systemPrompt, "Be\u00A0brief.\r\nCite\u2028sources.!");
}

TEST_F(PersonaSheet, ModelTagsAndSafetyChoices) {
  AIModel custom;
  custom.id = "team|model";
  custom.provider = ProviderID::custom;
  custom.displayName = "Team model";
  custom.capabilities.tools = true;
  AIModel twin = custom;
  twin.id = "shared-id";
  catalog_.setCustomModels({custom, twin});
  Persona persona = storedPersona("Picker");
  persona.safetyMode = SafetyMode::manual;
  std::optional<Persona> saved;
  auto* sheet = new PersonaEditorSheet(persona, catalog_.catalog(), [&](const Persona& p) { saved = p; });
  QComboBox* models = sheet->modelPicker();
  const int bar = models->findData("custom|team|model");
  ASSERT_GE(bar, 0);
  EXPECT_EQ(models->itemText(bar), "Team model \u2014 Custom");
  models->setCurrentIndex(bar);
  emit models->activated(bar);
  EXPECT_EQ(sheet->persona().modelID, "team|model");
  EXPECT_EQ(sheet->persona().provider, ProviderID::custom);
  models->setCurrentIndex(0);
  emit models->activated(0);
  EXPECT_FALSE(sheet->persona().modelID);
  EXPECT_FALSE(sheet->persona().provider);
  EXPECT_EQ(sheet->safetyPicker()->currentText(), "Manual");
  sheet->safetyPicker()->setCurrentIndex(0);
  emit sheet->safetyPicker()->activated(0);
  EXPECT_FALSE(sheet->persona().safetyMode);
  sheet->saveButton()->click();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->parameters, persona.parameters);
  EXPECT_EQ(saved->symbolName, persona.symbolName);
}

}  // namespace
}  // namespace settings_models_agent_test
}  // namespace velta::testing
