#include "views/settings/settings_widgets.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <thread>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"

namespace velta::settings {

bool isDark(const QWidget& widget) { return drawsDark(widget); }

QColor tokenColor(const QWidget& widget, ColorToken token) { return veltaColor(token, isDark(widget)); }

QVBoxLayout* surfaceSheet(QDialog& sheet) {
  sheet.setAttribute(Qt::WA_DeleteOnClose);
  sheet.setWindowModality(Qt::WindowModal);
  sheet.setAutoFillBackground(true);
  QPalette surface = sheet.palette();
  surface.setColor(QPalette::Window, tokenColor(sheet, ColorToken::surface));
  sheet.setPalette(surface);
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  return column;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(VeltaFont::caption());
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void setSymbol(QLabel& label, const QString& name, const QColor& tint, double points) {
  const int side = int(points + 0.5);
  label.setPixmap(tintedIcon(name, tint, QSize(side, side), label.devicePixelRatioF()));
}

QWidget* badge(const QString& text, const QColor& color, const QString& toolTip) {
  auto* made = new VeltaBadge(text, color);
  made->setToolTip(toolTip);
  made->setAccessibleName(text);
  return made;
}

void BadgeSlot::set(const QString& text, const QColor& color, const QString& toolTip) {
  clear();
  badge_ = badge(text, color, toolTip);
  layout_->insertWidget(index_, badge_);
}

void BadgeSlot::clear() {
  if (badge_) {
    layout_->removeWidget(badge_);
    delete badge_.data();
  }
}

QGroupBox* sectionBox(const QString& title, QVBoxLayout*& body) {
  auto* box = new QGroupBox(literalText(title));
  body = new QVBoxLayout(box);
  body->setSpacing(8);
  return box;
}

QVBoxLayout* scrolledForm(QWidget& tab) {
  auto* outer = new QVBoxLayout(&tab);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  scroll->setWidget(content);
  auto* form = new QVBoxLayout(content);
  form->setContentsMargins(16, 16, 16, 16);
  form->setSpacing(14);
  return form;
}

SegmentedPicker::SegmentedPicker(const QStringList& options, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < options.size(); ++i) {
    auto* button = new QPushButton(options[i]);
    button->setCheckable(true);
    group_->addButton(button, i);
    row->addWidget(button);
  }
  // The chosen segment in the highlight, so it reads as chosen in every style.
  setStyleSheet(
      "QPushButton { padding: 3px 12px; border: 1px solid palette(mid); background: palette(button); }"
      "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
      " border-color: palette(highlight); }");
  connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
}

int SegmentedPicker::current() const { return group_->checkedId(); }
void SegmentedPicker::setCurrent(int index) {
  if (QAbstractButton* b = group_->button(index)) b->setChecked(true);
}
QAbstractButton* SegmentedPicker::button(int index) const { return group_->button(index); }

namespace {

// The running workers, owned by the application object so they outlive any window.
class WorkerPool final : public QObject {
 public:
  explicit WorkerPool(QObject* parent) : QObject(parent) {}
  ~WorkerPool() override {
    for (auto& [id, thread] : threads_) thread.request_stop();
    threads_.clear();  // joins
  }

  void start(std::function<std::function<void()>(std::stop_token)> work) {
    const uint64_t id = next_++;
    QPointer<WorkerPool> self(this);
    threads_.emplace(id, std::jthread([self, id, work = std::move(work)](std::stop_token stop) {
      std::function<void()> then = work(stop);
      QCoreApplication* app = QCoreApplication::instance();
      if (app == nullptr || stop.stop_requested()) return;
      QMetaObject::invokeMethod(
          app,
          [self, id, then = std::move(then)] {
            if (!self) return;
            self->threads_.erase(id);  // its last act is this post; the join waits only for its return
            if (then) then();
          },
          Qt::QueuedConnection);
    }));
  }

 private:
  uint64_t next_ = 0;
  std::map<uint64_t, std::jthread> threads_;
};

}  // namespace

void runOnWorker(std::function<std::function<void()>(std::stop_token)> work) {
  QCoreApplication* app = QCoreApplication::instance();
  // Named, not typed: the pool has no meta-object of its own.
  auto* pool = static_cast<WorkerPool*>(app->findChild<QObject*>(QStringLiteral("velta-settings-workers"), Qt::FindDirectChildrenOnly));
  if (pool == nullptr) {
    pool = new WorkerPool(app);
    pool->setObjectName(QStringLiteral("velta-settings-workers"));
  }
  pool->start(std::move(work));
}

}  // namespace velta::settings
