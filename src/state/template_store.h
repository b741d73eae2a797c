// TemplateStore: the user's own task templates, in the user's order, kept as one JSON array in
// templates.json in the persistence root, listed after the built-in library (which is never
// stored). Built from the file (empty when it is missing or any element fails to decode; nothing
// is written then); every assignment emits userTemplatesChanged() and then rewrites the whole
// file, a damaged file being set aside first (StoreFile).
//
// Thread rule: a main-thread object. No operation reports an error; a failed write keeps the
// list in memory.
#pragma once

#include <QObject>

#include <vector>

#include "model/persistence.h"
#include "model/task_template.h"
#include "state/store_file.h"

namespace velta {

class TemplateStore final : public QObject {
  Q_OBJECT

 public:
  explicit TemplateStore(const PersistenceService& persistence, QObject* parent = nullptr);

  const std::vector<TaskTemplate>& userTemplates() const { return userTemplates_; }
  void setUserTemplates(std::vector<TaskTemplate> templates);

  // The built-in templates, then the user's, of that category, each part in its own order.
  std::vector<TaskTemplate> templates(TemplateCategory category) const;
  // Appends a copy marked as the user's own (isBuiltIn false).
  void add(TaskTemplate item);
  // Replaces the first user template of the same id with the value as given; an unknown id
  // (a built-in template's, say) changes and writes nothing.
  void update(TaskTemplate item);
  // Removes every user template with the id; writes even when none was removed.
  void delete_(const Uuid& id);

 signals:
  void userTemplatesChanged();

 private:
  PersistenceService persistence_;
  StoreFile file_;
  std::vector<TaskTemplate> userTemplates_;
};

}  // namespace velta
