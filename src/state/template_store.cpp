/*
 * Holds the user's templates in memory and mirrors each change to disk. Adding, replacing and
 * deleting build a changed copy and pass it to one setter, which swaps it in, tells listeners and
 * then writes the whole list. A failed write does not undo the change; file_ keeps the problem
 * until a later write succeeds.
 */
#include "state/template_store.h"

#include <algorithm>

#include "model/template_library.h"

namespace velta {

// file_ must be declared before userTemplates_, which is read through it during construction.
TemplateStore::TemplateStore(const PersistenceService& persistence, QObject* parent, size_t recordCap)
    : QObject(parent),
      persistence_(persistence),
      file_(persistence.rootDirectory() / "templates.json", SystemClock::instance(), recordCap),
      userTemplates_(file_.read(coding::decode<std::vector<TaskTemplate>>).value_or(std::vector<TaskTemplate>())) {}

void TemplateStore::setUserTemplates(std::vector<TaskTemplate> templates) {
  userTemplates_ = std::move(templates);
  emit userTemplatesChanged();
  write();
}

std::vector<TaskTemplate> TemplateStore::templates(TemplateCategory category) const {
  std::vector<TaskTemplate> out;
  for (const auto* list : {&TaskTemplateLibrary::builtIn(), &userTemplates_}) {
    std::copy_if(list->begin(), list->end(), std::back_inserter(out),
                 [&](const TaskTemplate& t) { return t.category == category; });
  }
  return out;
}

void TemplateStore::add(TaskTemplate item) {
  item.isBuiltIn = false;
  std::vector<TaskTemplate> changed = userTemplates_;
  changed.push_back(std::move(item));
  setUserTemplates(std::move(changed));
}

void TemplateStore::update(TaskTemplate item) {
  auto it = std::find_if(userTemplates_.begin(), userTemplates_.end(),
                         [&](const TaskTemplate& t) { return t.id == item.id; });
  if (it == userTemplates_.end()) return;
  std::vector<TaskTemplate> changed = userTemplates_;
  // The iterator belongs to userTemplates_, so it is turned into an index, which is the same in
  // the copy.
  changed[size_t(it - userTemplates_.begin())] = std::move(item);
  setUserTemplates(std::move(changed));
}

void TemplateStore::delete_(const Uuid& id) {
  std::vector<TaskTemplate> changed = userTemplates_;
  std::erase_if(changed, [&](const TaskTemplate& t) { return t.id == id; });
  setUserTemplates(std::move(changed));
}

void TemplateStore::write(bool sayEachFailure) {
  if (file_.writeIsNews(persistence_.encode(coding::encode(userTemplates_)), sayEachFailure)) emit saveProblemChanged();
}

bool TemplateStore::saveAgain() {
  // Writes only when a problem is pending, then asks again, so the result reflects this attempt.
  if (file_.problem()) write(false);
  return !file_.problem();
}

}  // namespace velta
