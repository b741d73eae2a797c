// ObservableModelCatalog: the app's one model catalog as an object the views can watch. It owns a
// plain ModelCatalog, hands it out read-only, and replaces each of the catalog's four stored
// values through its own setter, announcing every assignment with changed().
//
// Thread rule: lives on the main thread; every call comes from there.
#pragma once

#include <QObject>

#include "providers/model_catalog.h"

namespace velta {

class ObservableModelCatalog final : public QObject {
  Q_OBJECT

 public:
  explicit ObservableModelCatalog(QObject* parent = nullptr);

  const ModelCatalog& catalog() const { return catalog_; }

  void setBuiltIn(std::vector<AIModel> models);
  void setCustomModels(std::vector<AIModel> models);
  void setLiveModelIDs(ModelCatalog::LiveModelIDs ids);
  void setFavoriteIDs(std::set<std::string> ids);

 signals:
  void changed();

 private:
  ModelCatalog catalog_;
};

}  // namespace velta
