#include "state/persona_store.h"

#include <algorithm>

namespace velta {

PersonaStore::PersonaStore(const PersistenceService& persistence, QObject* parent, size_t recordCap)
    : QObject(parent),
      persistence_(persistence),
      file_(persistence.rootDirectory() / "personas.json", SystemClock::instance(), recordCap),
      personas_(file_.read(coding::decode<std::vector<Persona>>).value_or(std::vector<Persona>())) {}

void PersonaStore::setPersonas(std::vector<Persona> personas) {
  personas_ = std::move(personas);
  emit personasChanged();
  write();
}

std::optional<Persona> PersonaStore::persona(const std::optional<Uuid>& id) const {
  if (!id) return std::nullopt;
  auto it = std::find_if(personas_.begin(), personas_.end(), [&](const Persona& p) { return p.id == *id; });
  if (it == personas_.end()) return std::nullopt;
  return *it;
}

void PersonaStore::add(Persona persona) {
  std::vector<Persona> changed = personas_;
  changed.push_back(std::move(persona));
  setPersonas(std::move(changed));
}

void PersonaStore::update(Persona persona) {
  auto it = std::find_if(personas_.begin(), personas_.end(), [&](const Persona& p) { return p.id == persona.id; });
  if (it == personas_.end()) return;
  std::vector<Persona> changed = personas_;
  changed[size_t(it - personas_.begin())] = std::move(persona);
  setPersonas(std::move(changed));
}

void PersonaStore::delete_(const Uuid& id) {
  std::vector<Persona> changed = personas_;
  std::erase_if(changed, [&](const Persona& p) { return p.id == id; });
  setPersonas(std::move(changed));
}

void PersonaStore::write(bool sayEachFailure) {
  if (file_.writeIsNews(persistence_.encode(coding::encode(personas_)), sayEachFailure)) emit saveProblemChanged();
}

bool PersonaStore::saveAgain() {
  if (file_.problem()) write(false);
  return !file_.problem();
}

}  // namespace velta
