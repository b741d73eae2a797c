// The "Models" tab: the catalogue one provider at a time, the default agent model (starred, of
// any provider) and the provider's live model list fetched from its API.
//
// Thread rule: main thread. A live list is fetched on a worker with the vault's key for the
// provider chosen at the press; its ids reach the catalogue even after the picker moved or the
// window closed, and reach the tab only while it exists.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "state/agent_settings_store.h"
#include "state/key_vault_store.h"
#include "state/observable_model_catalog.h"

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velta {

class ModelsSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  // `makeClient` gives the client of a live list; empty means makeProviderClient with the
  // provider's own endpoint.
  ModelsSettingsTab(ObservableModelCatalog& catalog, KeyVaultStore& vault, AgentSettingsStore& settings,
                    KeyTestClientFactory makeClient = {}, QWidget* parent = nullptr);

  ProviderID selectedProvider() const { return selected_; }
  void selectProvider(ProviderID provider);
  bool refreshing() const { return refreshing_; }
  const std::optional<std::string>& refreshResult() const { return refreshResult_; }
  void refreshModels();
  bool isDefaultAgentModel(const AIModel& model) const;
  // Re-reads the stores and recolours in place.
  void refresh();

  // For tests and the gallery.
  QComboBox* providerPicker() const { return picker_; }
  QPushButton* refreshButton() const { return refreshButton_; }
  QWidget* refreshIndicator() const { return busy_; }
  QLabel* bannerLabel() const { return banner_; }
  QLabel* unknownLine() const { return unknown_; }
  QLabel* resultLabel() const { return result_; }
  std::vector<QToolButton*> starButtons() const;

 private:
  void rebuildTable();
  void updateHeader();
  void finishRefresh(std::optional<std::string> result);

  ObservableModelCatalog& catalog_;
  KeyVaultStore& vault_;
  AgentSettingsStore& settings_;
  KeyTestClientFactory makeClient_;
  ProviderID selected_ = ProviderID::anthropic;
  bool refreshing_ = false;
  std::optional<std::string> refreshResult_;

  QComboBox* picker_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QWidget* busy_ = nullptr;
  QLabel* bannerStar_ = nullptr;
  QLabel* banner_ = nullptr;
  QWidget* table_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* unknown_ = nullptr;
};

}  // namespace velta
