/*
 * Builds a read-only table of shortcuts, one line per entry of kAppShortcuts, with a warning line
 * beneath that stays hidden until a refusal is set. The constructor creates the labels once and
 * keeps them in rows_. refresh() only recolours them, and setQuickKeyRefusal() changes only the
 * warning line.
 */
#include "views/settings/shortcuts_settings_tab.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/shell/app_shortcuts.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

ShortcutsSettingsTab::ShortcutsSettingsTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* form = scrolledForm(*this);
  QVBoxLayout* body = nullptr;
  // sectionBox() hands back the box's inner layout through body, which the grid and the note are
  // added to below.
  form->addWidget(sectionBox({}, body));
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(10);
  QFont keysFont = veltaFont(FontFamily::fixedPitch, 12);
  keysFont.setStyleHint(QFont::Monospace);
  int line = 0;
  for (const AppShortcutRow& row : kAppShortcuts) {
    auto* action = new QLabel(QString::fromUtf8(row.action));
    action->setTextFormat(Qt::PlainText);
    auto* keys = new QLabel(appShortcut(row.id).toString(QKeySequence::NativeText));
    keys->setTextFormat(Qt::PlainText);
    keys->setFont(keysFont);
    grid->addWidget(action, line, 0);
    grid->addWidget(keys, line, 1, Qt::AlignRight);
    rows_.emplace_back(action, keys);
    ++line;
  }
  body->addLayout(grid);
  quickKeyNote_ = captionLabel({});
  quickKeyNote_->hide();
  body->addWidget(quickKeyNote_);
  form->addStretch();
  // Comes last because refresh() goes through rows_ and dereferences quickKeyNote_.
  refresh();
}

QString quickKeyUnavailableNote(const std::string& refusal) {
  return QString::fromStdString("Alt+Space is not available on this desktop (" + refusal +
                                "): open the quick-task panel with Task › Quick Task.");
}

// Presence decides, not content: a refusal holding an empty string still shows the note, while
// nullopt clears and hides it.
void ShortcutsSettingsTab::setQuickKeyRefusal(const std::optional<std::string>& refusal) {
  quickKeyNote_->setText(refusal ? quickKeyUnavailableNote(*refusal) : QString());
  quickKeyNote_->setVisible(refusal.has_value());
}

void ShortcutsSettingsTab::refresh() {
  for (auto& [action, keys] : rows_) tintText(*keys, tokenColor(*this, ColorToken::textSecondary));
  tintText(*quickKeyNote_, tokenColor(*this, ColorToken::warning));
}

}  // namespace velta
