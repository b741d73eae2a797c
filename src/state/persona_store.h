// PersonaStore: the user's personas (named additions to the system prompt), in the user's order,
// kept as one JSON array in personas.json in the persistence root. Built from the file (empty
// when it is missing or any element fails to decode; nothing is written then); every assignment
// emits personasChanged() and then rewrites the whole file, a damaged file being set aside
// first (StoreFile).
//
// Thread rule: a main-thread object. A failed write keeps the change in memory and is said:
// saveProblem() gives the reason and saveProblemChanged() fires, until the next change (or
// saveAgain()) writes the whole file again.
#pragma once

#include <QObject>

#include <optional>
#include <vector>

#include "model/persistence.h"
#include "model/persona.h"
#include "state/store_file.h"

namespace velta {

class PersonaStore final : public QObject, public SavedStore {
  Q_OBJECT

 public:
  // `recordCap`: the most its file may take (StoreFile); tests ask for less.
  explicit PersonaStore(const PersistenceService& persistence, QObject* parent = nullptr,
                        size_t recordCap = kRecordFileCap);

  std::string savedWhat() const override { return "personas (" + file_.path().string() + ")"; }
  std::optional<std::string> saveProblem() const override { return file_.problem(); }
  bool saveAgain() override;

  const std::vector<Persona>& personas() const { return personas_; }
  void setPersonas(std::vector<Persona> personas);

  // The first persona with that id; nullopt for no id.
  std::optional<Persona> persona(const std::optional<Uuid>& id) const;
  // Appends the persona unchanged.
  void add(Persona persona);
  // Replaces the first persona of the same id; an unknown id changes and writes nothing.
  void update(Persona persona);
  // Removes every persona with the id; writes even when none was removed.
  void delete_(const Uuid& id);

 signals:
  // A write failed (saveProblem() says why), also again while the file stays behind, so each
  // failure can be said; or the file caught up again.
  void saveProblemChanged();
  void personasChanged();

 private:
  // Writes the whole file; a failure is kept in file_ and said by saveProblemChanged().
  // A failure of a change is said each time; one of saveAgain() only when it is news.
  void write(bool sayEachFailure = true);
  PersistenceService persistence_;
  StoreFile file_;
  std::vector<Persona> personas_;
};

}  // namespace velta
