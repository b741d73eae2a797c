// The observable wrapper of the model catalog: each setter replaces one stored value and
// announces it once.
#include <gtest/gtest.h>


#include "state/observable_model_catalog.h"

namespace velta {
namespace model_catalog_object_test {
namespace {

TEST(ObservableModelCatalog, EverySetterAnnouncesOnce) {
  ObservableModelCatalog observable;
  int changes = 0;
  QObject::connect(&observable, &ObservableModelCatalog::changed, [&] { ++changes; });
  ASSERT_FALSE(observable.catalog().builtIn().empty());

  observable.setFavoriteIDs({"gpt-x"});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(observable.catalog().favoriteIDs(), std::set<std::string>{"gpt-x"});

  AIModel custom;
  custom.id = "local";
  custom.provider = ProviderID::custom;
  observable.setCustomModels({custom});
  observable.setLiveModelIDs({{ProviderID::openai, {"a", "b"}}});
  observable.setBuiltIn({});
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(observable.catalog().builtIn().empty());
  EXPECT_EQ(observable.catalog().all().size(), 1u);
  EXPECT_EQ(observable.catalog().liveModelIDs().at(ProviderID::openai).size(), 2u);
}

}  // namespace
}  // namespace model_catalog_object_test
}  // namespace velta
