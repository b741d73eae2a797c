#include "views/settings/settings_view.h"

#include <QApplication>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/controls/styled_controls.h"
#include "app/design/theme_applier.h"
#include "app/icons/velta_icons.h"
#include "views/settings/agent_settings_tab.h"
#include "views/settings/models_settings_tab.h"
#include "views/settings/providers_settings_tab.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

namespace {

// "&&": a single "&" would mark a mnemonic and vanish.
constexpr const char* kTabLabels[] = {"Providers && Keys", "Models", "Safety", "Agent", "Appearance", "Shortcuts", "Advanced"};
constexpr const char* kTabIcons[] = {"key",        "cpu",      "shield.lefthalf.filled", "gearshape.arrow.triangle.2.circlepath",
                                     "paintbrush", "keyboard", "gearshape.2"};

}  // namespace

SettingsView::SettingsView(SettingsStores stores, QWidget* parent) : QWidget(parent), appearance_(stores.appearance) {
  setFixedSize(760, 560);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget;
  tabs_->setDocumentMode(true);
  layout->addWidget(tabs_);

  providers_ = new ProvidersSettingsTab(stores.vault, stores.catalog, std::move(stores.environment));
  models_ = new ModelsSettingsTab(stores.catalog, stores.vault, stores.settings, std::move(stores.makeListClient));
  agent_ = new AgentSettingsTab(stores.settings, stores.personas, stores.catalog);
  QWidget* pages[] = {providers_, models_, new QWidget, agent_, new QWidget, new QWidget, new QWidget};
  for (size_t i = 0; i < std::size(pages); ++i) tabs_->addTab(pages[i], kTabLabels[i]);

  connect(&appearance_, &AppearanceStore::themeModeChanged, this, &SettingsView::applyAppearance);
  connect(&appearance_, &AppearanceStore::accentChanged, this, &SettingsView::applyAppearance);
  applyAppearance();
}

bool SettingsView::drawsDarkNow() const { return drawsDark(*this); }

void SettingsView::applyAppearance() {
  bool dark = false;
  switch (appearance_.themeMode()) {
    case ThemeMode::light: dark = false; break;
    case ThemeMode::dark: dark = true; break;
    case ThemeMode::system: dark = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5; break;
  }
  QPalette palette = ThemeApplier::paletteFor(dark);
  palette.setColor(QPalette::Highlight, resolveColor(ColorToken::accent, dark, appearance_.accent()));
  setPalette(palette);
  const QColor iconTint = veltaColor(ColorToken::textSecondary, dark);
  for (int i = 0; i < tabs_->count(); ++i) tabs_->setTabIcon(i, QIcon(tintedIcon(kTabIcons[i], iconTint, QSize(14, 14), devicePixelRatioF())));
  providers_->refresh();
  models_->refresh();
  agent_->refresh();
}

}  // namespace velta
