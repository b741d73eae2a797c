#include "views/settings/settings_view.h"

#include <QApplication>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/controls/styled_controls.h"
#include "ui/design/theme_applier.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/tray.h"
#include "views/settings/advanced_settings_tab.h"
#include "views/settings/agent_settings_tab.h"
#include "views/settings/appearance_settings_tab.h"
#include "views/settings/models_settings_tab.h"
#include "views/settings/providers_settings_tab.h"
#include "views/settings/safety_settings_tab.h"
#include "views/settings/settings_widgets.h"
#include "views/settings/shortcuts_settings_tab.h"

namespace velta {

using namespace settings;

namespace {

constexpr const char* kTabLabels[] = {"Providers & Keys", "Models", "Safety", "Agent", "Appearance", "Shortcuts", "Advanced"};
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
  const PersistenceService persistence = stores.persistence.value_or(PersistenceService::shared());
  UiServices* services = stores.services;
  if (!services) {
    ownServices_ = std::make_unique<DesktopUiServices>(this);
    services = ownServices_.get();
  }
  safety_ = new SafetySettingsTab(stores.settings, persistence);
  appearanceTab_ = new AppearanceSettingsTab(appearance_);
  shortcuts_ = new ShortcutsSettingsTab;
  shortcuts_->setQuickKeyRefusal(stores.quickKeyRefusal);
  MenuBarExtraSetting* menuBarExtra = stores.menuBarExtra ? stores.menuBarExtra : new MenuBarExtraSetting(this);
  advanced_ = new AdvancedSettingsTab(stores.tasks, *services, *menuBarExtra, persistence);
  advanced_->setTrayAvailable(stores.trayAvailable);
  advanced_->setQuickKeyRefusal(stores.quickKeyRefusal);
  QWidget* pages[] = {providers_, models_, safety_, agent_, appearanceTab_, shortcuts_, advanced_};
  for (size_t i = 0; i < std::size(pages); ++i) tabs_->addTab(pages[i], literalText(kTabLabels[i]));

  connect(&appearance_, &AppearanceStore::themeModeChanged, this, &SettingsView::applyAppearance);
  connect(&appearance_, &AppearanceStore::accentChanged, this, &SettingsView::applyAppearance);
  applyAppearance();
}

bool SettingsView::drawsDarkNow() const { return drawsDark(*this); }

void SettingsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The application's appearance changed (in theme "system", the desktop's): follow it at once.
  if (event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
}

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
  for (int i = 0; i < tabs_->count(); ++i) tabs_->setTabIcon(i, themedIcon(kTabIcons[i], iconTint, QSize(14, 14)));
  providers_->refresh();
  models_->refresh();
  agent_->refresh();
  safety_->refresh();
  appearanceTab_->refresh();
  shortcuts_->refresh();
  advanced_->refresh();
}

}  // namespace velta
