#include "ui/design/theme_applier.h"

#include <QApplication>
#include <QStyleFactory>

#include "ui/controls/live_theme.h"
#include "ui/design/velta_color.h"

namespace velta {

ThemeApplier::ThemeApplier(QObject* parent) : QObject(parent) {
  startDark_ = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

void ThemeApplier::setMode(ThemeMode mode) {
  mode_ = mode;
  apply();
}

void ThemeApplier::setDesktopScheme(std::optional<uint32_t> reading) {
  desktopScheme_ = reading;
  if (mode_ == ThemeMode::system) apply();
}

void ThemeApplier::refresh() { apply(); }

QPalette ThemeApplier::paletteFor(bool dark) {
  auto c = [dark](ColorToken token) { return veltaColor(token, dark); };
  QPalette palette;
  palette.setColor(QPalette::Window, c(ColorToken::background));
  palette.setColor(QPalette::Base, c(ColorToken::surface));
  palette.setColor(QPalette::AlternateBase, c(ColorToken::surfaceSecondary));
  palette.setColor(QPalette::Button, c(ColorToken::surfaceSecondary));
  palette.setColor(QPalette::WindowText, c(ColorToken::textPrimary));
  palette.setColor(QPalette::Text, c(ColorToken::textPrimary));
  palette.setColor(QPalette::ButtonText, c(ColorToken::textPrimary));
  palette.setColor(QPalette::PlaceholderText, c(ColorToken::textTertiary));
  palette.setColor(QPalette::ToolTipBase, c(ColorToken::surface));
  palette.setColor(QPalette::ToolTipText, c(ColorToken::textPrimary));
  palette.setColor(QPalette::Mid, c(ColorToken::border));
  palette.setColor(QPalette::Highlight, c(ColorToken::accent));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, c(ColorToken::accent));
  palette.setColor(QPalette::Disabled, QPalette::Text, c(ColorToken::textTertiary));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, c(ColorToken::textTertiary));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, c(ColorToken::textTertiary));
  return palette;
}

void ThemeApplier::apply() {
  bool dark = false;
  switch (mode_) {
    case ThemeMode::light: dark = false; break;
    case ThemeMode::dark: dark = true; break;
    case ThemeMode::system: dark = desktopScheme_ ? *desktopScheme_ == 1 : startDark_; break;
  }
  dark_ = dark;
  if (!applied_) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    applied_ = true;
  }
  QApplication::setPalette(paletteFor(dark));
  // Colours the views set from tokens follow the palette in every open window at once.
  restyleWindows(dark);
  emit changed();
}

}  // namespace velta
