#include "app/placeholders/later_views.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/controls/styled_controls.h"
#include "app/design/velta_color.h"
#include "app/design/velta_style.h"

namespace velta {

PlaceholderPane::PlaceholderPane(QString name, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
  setObjectName(name_);
}

void PlaceholderPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(veltaColor(ColorToken::textTertiary, drawsDark(*this)));
  painter.setFont(veltaFont(FontFamily::system, 13));
  painter.drawText(rect(), Qt::AlignCenter, name_);
}

AgentEmptyStateView::AgentEmptyStateView(std::optional<AIModel>, SafetyMode, std::optional<std::string>,
                                         EmptyStateCallbacks callbacks, QWidget* parent)
    : PlaceholderPane("AgentEmptyStateView", parent), callbacks_(std::move(callbacks)) {}

CommandPaletteView::CommandPaletteView(std::vector<PaletteItem> items, std::function<void()> onDismiss, QWidget* parent)
    : PlaceholderPane("CommandPaletteView", parent), items_(std::move(items)), onDismiss_(std::move(onDismiss)) {
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  setFixedSize(560, 360);
}

void CommandPaletteView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && onDismiss_) return onDismiss_();
  QWidget::keyPressEvent(event);
}

ModelChipView::ModelChipView(AppEnvironment&, std::optional<AIModel>, std::function<void(const AIModel&)>,
                             QWidget* parent)
    : PlaceholderPane("ModelChipView", parent) {}

TemplateBrowserView::TemplateBrowserView(AppEnvironment&, std::function<void(const std::string&, SafetyMode)>,
                                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Templates");
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new PlaceholderPane("TemplateBrowserView"));
  resize(640, 480);
}

SettingsPlaceholderView::SettingsPlaceholderView(AppEnvironment&, QWidget* parent)
    : PlaceholderPane("SettingsView", parent) {
  setMinimumSize(560, 420);
}

namespace {
int hotKeyInstallations = 0;
}  // namespace

QuickTaskController::QuickTaskController(AppEnvironment& environment, QObject* parent)
    : QObject(parent), environment_(environment) {}

QuickTaskController::~QuickTaskController() { delete panel_; }

int QuickTaskController::installationsInProcess() { return hotKeyInstallations; }

void QuickTaskController::installHotKey() {
  if (installed_) return;
  installed_ = true;
  ++hotKeyInstallations;
}

void QuickTaskController::show() {
  if (!panel_) {
    panel_ = new PlaceholderPane("QuickTaskPanel");
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setAutoFillBackground(true);
    panel_->resize(640, 120);
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    panel_->move(area.center().x() - panel_->width() / 2, area.top() + area.height() / 4);
  }
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void QuickTaskController::hide() {
  if (panel_) panel_->hide();
}

bool QuickTaskController::panelVisible() const { return panel_ && panel_->isVisible(); }

}  // namespace velta
