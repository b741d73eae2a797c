#include "state/observable_model_catalog.h"

namespace velta {

ObservableModelCatalog::ObservableModelCatalog(QObject* parent) : QObject(parent) {}

void ObservableModelCatalog::setBuiltIn(std::vector<AIModel> models) {
  catalog_.setBuiltIn(std::move(models));
  emit changed();
}

void ObservableModelCatalog::setCustomModels(std::vector<AIModel> models) {
  catalog_.setCustomModels(std::move(models));
  emit changed();
}

void ObservableModelCatalog::setLiveModelIDs(ModelCatalog::LiveModelIDs ids) {
  catalog_.setLiveModelIDs(std::move(ids));
  emit changed();
}

void ObservableModelCatalog::setFavoriteIDs(std::set<std::string> ids) {
  catalog_.setFavoriteIDs(std::move(ids));
  emit changed();
}

}  // namespace velta
