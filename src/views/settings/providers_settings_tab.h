// The "Providers & Keys" tab: one row per built-in provider to type, store, test and delete its
// API key, with the key's status and the environment variable that supplies one. The field is in
// password mode and shows only the store's redacted key as its placeholder; drafts live in the
// fields and are never written anywhere.
//
// Thread rule: main thread. Key tests run through the store, which posts results back; a result
// arriving after the tab is gone reaches only the store.
#pragma once

#include <QWidget>

#include <map>

#include "platform/environment.h"
#include "state/key_vault_store.h"
#include "state/observable_model_catalog.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace velta {

namespace settings {
class BadgeSlot;
class KeyStatusIndicator;
}  // namespace settings

class ProvidersSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  ProvidersSettingsTab(KeyVaultStore& vault, ObservableModelCatalog& catalog, EnvironmentLookup environment,
                       QWidget* parent = nullptr);
  ~ProvidersSettingsTab() override;

  // Hands a non-blank draft to the store and empties the field; a blank draft stays.
  void saveDraft(ProviderID provider);
  // Saves the draft, then tests the stored key unless the save failed.
  void test(ProviderID provider);
  // Re-reads the store and the environment and recolours every row in place.
  void refresh();

  // For tests and the gallery.
  QLineEdit* keyField(ProviderID provider) const;
  QPushButton* testButton(ProviderID provider) const;
  QToolButton* deleteButton(ProviderID provider) const;
  QLabel* detailLabel(ProviderID provider) const;
  QWidget* environmentBadge(ProviderID provider) const;

 private:
  struct Row;
  void updateRow(ProviderID provider);

  KeyVaultStore& vault_;
  ObservableModelCatalog& catalog_;
  EnvironmentLookup environment_;
  QLabel* caption_ = nullptr;
  std::map<ProviderID, Row*> rows_;
};

}  // namespace velta
