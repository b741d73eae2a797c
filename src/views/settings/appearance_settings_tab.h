// The "Appearance" tab: theme, accent swatches and the conversation font size with a read-only
// preview. Each control writes through the store at once; windows that observe the store
// re-palette themselves. Swatches follow the light or dark the tab draws in now.
//
// Thread rule: main thread.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "state/appearance_store.h"

class QLabel;
class QSlider;
class QTextEdit;

namespace velta {

namespace settings {
class SegmentedPicker;
}

class AppearanceSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  explicit AppearanceSettingsTab(AppearanceStore& appearance, QWidget* parent = nullptr);

  // The swatch colour of `choice` in a light or dark appearance.
  static QColor swatchColor(AccentChoice choice, bool dark);
  // The preview's extra distance between lines for a font size.
  static double lineDistance(double size) { return size * 0.45; }
  // "13.5 pt", whatever the locale.
  static QString sizeText(double size);

  // Re-reads the store and recolours in place.
  void refresh();

  // For tests and the gallery.
  settings::SegmentedPicker* themePicker() const { return theme_; }
  QAbstractButton* swatch(AccentChoice choice) const { return swatches_[size_t(choice)]; }
  QSlider* sizeSlider() const { return slider_; }
  QLabel* sizeLabel() const { return sizeLabel_; }
  QTextEdit* preview() const { return preview_; }

 private:
  void updateValues();

  AppearanceStore& appearance_;
  settings::SegmentedPicker* theme_ = nullptr;
  std::array<QAbstractButton*, 5> swatches_{};
  QSlider* slider_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  QLabel* previewTitle_ = nullptr;
  QTextEdit* preview_ = nullptr;
};

}  // namespace velta
