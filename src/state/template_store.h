// TemplateStore: the user's own task templates, in the user's order, kept as one JSON array in
// templates.json in the persistence root, listed after the built-in library (which is never
// stored). Built from the file (empty when it is missing or any element fails to decode; nothing
// is written then); every assignment emits userTemplatesChanged() and then rewrites the whole
// file, a damaged file being set aside first (StoreFile).
//
// Thread rule: a main-thread object. A failed write keeps the change in memory and is said:
// saveProblem() gives the reason and saveProblemChanged() fires, until the next change (or
// saveAgain()) writes the whole file again.
#pragma once

#include <QObject>

#include <vector>

#include "model/persistence.h"
#include "model/task_template.h"
#include "state/store_file.h"

namespace velta {

class TemplateStore final : public QObject, public SavedStore {
  Q_OBJECT

 public:
  // `recordCap`: the most its file may take (StoreFile); tests ask for less.
  explicit TemplateStore(const PersistenceService& persistence, QObject* parent = nullptr,
                         size_t recordCap = kRecordFileCap);

  std::string savedWhat() const override { return "templates (" + file_.path().string() + ")"; }
  std::optional<std::string> saveProblem() const override { return file_.problem(); }
  bool saveAgain() override;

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
  // A write failed (saveProblem() says why), also again while the file stays behind, so each
  // failure can be said; or the file caught up again.
  void saveProblemChanged();
  void userTemplatesChanged();

 private:
  // Writes the whole file; a failure is kept in file_ and said by saveProblemChanged().
  // A failure of a change is said each time; one of saveAgain() only when it is news.
  void write(bool sayEachFailure = true);
  PersistenceService persistence_;
  StoreFile file_;
  std::vector<TaskTemplate> userTemplates_;
};

}  // namespace velta
