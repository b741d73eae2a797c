// AppearanceStore: the app's theme mode, accent and conversation font size, kept in
// appearance.json in the persistence root, and the process-wide current accent kept in step with
// the accent. Built from the file (defaults system, violet, 13.5 when it is missing or does not
// decode; a stored size outside 12-18 stays until the size is next set; nothing is written then).
// Each setter stores the value, emits its signal, and writes the file once; a damaged file is set
// aside before that first write (StoreFile).
//
// Thread rule: a main-thread object. A failed write keeps the change in memory and is said:
// saveProblem() gives the reason and saveProblemChanged() fires, until the next change (or
// saveAgain()) writes the whole file again.
#pragma once

#include <QObject>

#include "model/persistence.h"
#include "state/appearance.h"
#include "state/store_file.h"

namespace velta {

class AppearanceStore final : public QObject, public SavedStore {
  Q_OBJECT

 public:
  // `recordCap`: the most its file may take (StoreFile); tests ask for less.
  explicit AppearanceStore(const PersistenceService& persistence, QObject* parent = nullptr,
                           size_t recordCap = kRecordFileCap);

  std::string savedWhat() const override { return "appearance settings (" + file_.path().string() + ")"; }
  std::optional<std::string> saveProblem() const override { return file_.problem(); }
  bool saveAgain() override;

  ThemeMode themeMode() const { return values_.themeMode; }
  void setThemeMode(ThemeMode mode);
  AccentChoice accent() const { return values_.accent; }
  // Also sets the current accent of the colour tokens.
  void setAccent(AccentChoice accent);
  double chatFontSize() const { return values_.chatFontSize; }
  // Stores the size held within 12-18; a size that is not a number changes nothing.
  void setChatFontSize(double size);

  // Writes the three current values.
  // A failure of a change is said each time; one of saveAgain() only when it is news.
  void save(bool sayEachFailure = true);
  // The current accent's light and dark values, taken now.
  AccentColor accentColor() const { return velta::accentColor(values_.accent); }

 signals:
  // A write failed (saveProblem() says why), also again while the file stays behind, so each
  // failure can be said; or the file caught up again.
  void saveProblemChanged();
  void themeModeChanged();
  void accentChanged();
  void chatFontSizeChanged();

 private:
  PersistenceService persistence_;
  StoreFile file_;
  AppearanceSettings values_;
};

}  // namespace velta
