#include "views/panels/template_browser_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/qt_text.h"
#include "state/template_store.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/symbol_view.h"
#include "ui/shell/task_row.h"
#include "views/panels/template_editor_sheet.h"
#include "views/panels/template_fill_sheet.h"
#include "views/panels/template_rules.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using settings::tokenColor;

namespace {


// The search box's plate: a rounded rectangle in the secondary surface colour.
class Plate final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(veltaColor(ColorToken::surfaceSecondary, drawsDark(*this)));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

QWidget* sectionHeader(TemplateCategory category) {
  auto* header = new QWidget;
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(8, 12, 8, 2);
  layout->setSpacing(4);
  layout->addWidget(new SymbolView(qs(defaultSymbol(category)), 10, ColorToken::textTertiary));
  auto* title = new ElidedLabel(VeltaFont::caption(), ColorToken::textTertiary);
  title->setText(qs(templateCategoryName(category)));
  layout->addWidget(title, 1);
  return header;
}

}  // namespace

// ---- TemplateRow

TemplateRow::TemplateRow(const TaskTemplate& item, QWidget* parent) : QAbstractButton(parent), item_(item) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(qs(item_.title));
  new HoverHighlight(this, 6);
  const bool dark = drawsDark(*this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 5, 8, 5);
  layout->setSpacing(8);
  auto* symbolBox = new QWidget;
  symbolBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  symbolBox->setFixedWidth(18);
  auto* symbolLayout = new QHBoxLayout(symbolBox);
  symbolLayout->setContentsMargins(0, 0, 0, 0);
  symbolLayout->addWidget(new SymbolView(qs(item_.displaySymbol()), 12, ColorToken::accent), 0, Qt::AlignCenter);
  layout->addWidget(symbolBox);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  auto* first = new QHBoxLayout;
  first->setSpacing(4);
  auto* title = new ElidedLabel(veltaFont(FontFamily::system, 13), ColorToken::textPrimary);
  title->setObjectName("title");
  title->setText(qs(item_.title));
  first->addWidget(title);
  auto addBadge = [&](const QString& text, ColorToken token) {
    auto* badge = new VeltaBadge(text, veltaColor(token, dark));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    first->addWidget(badge);
    titleBadges_ << text;
  };
  if (!item_.isBuiltIn) addBadge("yours", ColorToken::success);
  if (auto count = variableBadgeText(item_.prompt)) addBadge(qs(*count), ColorToken::textSecondary);
  first->addStretch(1);
  lines->addLayout(first);
  auto* prompt = new ElidedLabel(VeltaFont::caption(), ColorToken::textTertiary);
  prompt->setObjectName("prompt");
  prompt->setText(qs(item_.prompt));
  lines->addWidget(prompt);
  layout->addLayout(lines, 1);

  auto* mode = new VeltaBadge(qs(settings::safetyModeTitle(item_.suggestedSafetyMode)),
                              veltaColor(ColorToken::textSecondary, dark));
  mode->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(mode);
  if (!item_.isBuiltIn) {
    edit_ = new QToolButton;
    edit_->setAutoRaise(true);
    edit_->setFocusPolicy(Qt::NoFocus);
    edit_->setCursor(Qt::PointingHandCursor);
    edit_->setIcon(themedIcon("pencil", veltaColor(ColorToken::textSecondary, dark), QSize(10, 10)));
    edit_->setIconSize(QSize(10, 10));
    edit_->setToolTip("Edit template");
    edit_->setAccessibleName("Edit template");
    layout->addWidget(edit_);
  }
}

void TemplateRow::paintEvent(QPaintEvent*) {}  // the hover highlight draws the only background

// ---- TemplateBrowserView

TemplateBrowserView::TemplateBrowserView(TemplateStore& templates,
                                         std::function<void(const std::string&, SafetyMode)> onUse, QWidget* parent)
    : QDialog(parent), templates_(templates), onUse_(std::move(onUse)) {
  setWindowTitle("Task Templates");
  setWindowModality(Qt::WindowModal);
  setFixedSize(560, 480);
  setAutoFillBackground(true);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, tokenColor(*this, ColorToken::surface));
  setPalette(surface);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  header->setSpacing(8);
  header->addWidget(new SymbolView("square.grid.2x2", 14, ColorToken::accent));
  auto* heading = new QLabel("Task Templates");
  heading->setFont(veltaFont(FontFamily::system, 14, QFont::Medium));
  tintText(*heading, tokenColor(*this, ColorToken::textPrimary));
  header->addWidget(heading);
  header->addStretch(1);
  auto* plate = new Plate;
  auto* plateLayout = new QHBoxLayout(plate);
  plateLayout->setContentsMargins(8, 4, 8, 4);
  plateLayout->setSpacing(4);
  plateLayout->addWidget(new SymbolView("magnifyingglass", 11, ColorToken::textTertiary));
  search_ = new QLineEdit;
  search_->setFrame(false);
  search_->setFont(veltaFont(FontFamily::system, 12.5));
  search_->setPlaceholderText("Search templates");
  search_->setFixedWidth(160);
  search_->setStyleSheet("QLineEdit { background: transparent; }");
  plateLayout->addWidget(search_);
  header->addWidget(plate);
  column->addLayout(header);
  column->addWidget(new VeltaHairline);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget;
  list_->setObjectName("templateList");
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(8, 8, 8, 8);
  listLayout_->setSpacing(1);
  scroll->setWidget(list_);
  scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  column->addWidget(new VeltaHairline);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(12, 12, 12, 12);
  new_ = new QPushButton("New Template");
  new_->setIcon(themedIcon("plus", tokenColor(*this, ColorToken::textPrimary), QSize(12, 12)));
  new_->setAutoDefault(false);
  footer->addWidget(new_);
  footer->addStretch(1);
  close_ = new QPushButton("Close");
  close_->setAutoDefault(false);
  footer->addWidget(close_);
  column->addLayout(footer);

  connect(search_, &QLineEdit::textChanged, this, &TemplateBrowserView::rebuild);
  connect(new_, &QPushButton::clicked, this, &TemplateBrowserView::create);
  // Escape rejects the dialog as Close does.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(&templates_, &TemplateStore::userTemplatesChanged, this, &TemplateBrowserView::rebuild);
  rebuild();
  search_->setFocus();
}

std::vector<TaskTemplate> TemplateBrowserView::filtered(TemplateCategory category) const {
  return filteredTemplates(templates_.templates(category), search_->text().toStdString());
}

TemplateRow* TemplateBrowserView::row(const std::string& title) const {
  for (TemplateRow* candidate : rows_) {
    if (candidate->item().title == title) return candidate;
  }
  return nullptr;
}

QStringList TemplateBrowserView::listedTexts() const { return listed_; }

void TemplateBrowserView::rebuild() {
  while (QLayoutItem* item = listLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  rows_.clear();
  listed_.clear();
  for (TemplateCategory category : enumCases<TemplateCategory>()) {
    const std::vector<TaskTemplate> found = filtered(category);
    if (found.empty()) continue;  // no header for a category without rows
    listLayout_->addWidget(sectionHeader(category));
    listed_ << "# " + qs(templateCategoryName(category));
    for (const TaskTemplate& item : found) {
      auto* row = new TemplateRow(item);
      connect(row, &QAbstractButton::clicked, this, [this, item] { choose(item); });
      if (QToolButton* pencil = row->editButton()) {
        connect(pencil, &QToolButton::clicked, this, [this, item] { edit(item); });
      }
      listLayout_->addWidget(row);
      rows_.push_back(row);
      listed_ << qs(item.title);
    }
  }
  listLayout_->addStretch(1);
}

void TemplateBrowserView::choose(const TaskTemplate& item) {
  if (fill_ || editor_) return;
  if (TaskTemplate::variables(item.prompt).empty()) {
    use(item.prompt, item);
    return;
  }
  fill_ = new TemplateFillSheet(item, [this, item](const std::string& prompt) { use(prompt, item); }, this);
  connect(fill_, &QDialog::finished, this, [this] { fill_ = nullptr; });
  fill_->open();
}

void TemplateBrowserView::edit(const TaskTemplate& item) {
  if (item.isBuiltIn) return;  // built-in templates are only used
  openEditor(item, false);
}

void TemplateBrowserView::create() { openEditor(newUserTemplate(), true); }

void TemplateBrowserView::openEditor(TaskTemplate item, bool isNew) {
  if (fill_ || editor_) return;
  editor_ = new TemplateEditorSheet(std::move(item), isNew, templates_, this);
  connect(editor_, &QDialog::finished, this, [this] { editor_ = nullptr; });
  editor_->open();
}

void TemplateBrowserView::use(const std::string& prompt, const TaskTemplate& item) {
  // Closed before the call, so whoever receives the prompt finds the browser gone.
  auto onUse = onUse_;
  const SafetyMode mode = item.suggestedSafetyMode;
  accept();
  if (onUse) onUse(prompt, mode);
}

}  // namespace velta
