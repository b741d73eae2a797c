/*
 * Draws a rounded prompt box with an attach button, an editor that grows with its text, and one
 * button that starts or stops a run. Typing, attaching and dropping all end in the editor's
 * textChanged, which refits the editor, calls refresh() and then emits the bar's own signal. The
 * running flag and the disabled reason come in through setters; refresh() turns them and the text
 * into the button's look, and trigger() checks them again at the click.
 */
#include "views/task/input_bar_view.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "platform/text.h"
#include "views/task/run_cards.h"
#include "views/task/task_rules.h"

namespace velta {

// Adds up the blocks' laid-out heights, because a plain text edit's document layout reports its
// size in lines, not pixels. Lines totalling 51 with a margin of 2 and no frame give 51 + 2 + 1 =
// 54.
int plainTextHeight(const QPlainTextEdit& editor) {
  // The editor scrolls once its lines (the first block's rectangle starts below the top margin)
  // and the bottom margin no longer fit.
  QTextDocument* document = editor.document();
  QAbstractTextDocumentLayout* layout = document->documentLayout();
  double lines = 0;
  for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
    lines += layout->blockBoundingRect(block).height();
  return static_cast<int>(std::ceil(lines + document->documentMargin() + 1)) + 2 * editor.frameWidth();
}

std::optional<std::string> readAttachment(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe with no writer; the
  // regular-file test below then turns such a path away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asked of the open descriptor, not the path, so type and size belong to the file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const std::string name = path.filename().string();
  // Checked before the buffer is sized, so a file over the limit costs no memory.
  if (!attachmentSizeAllowed(name, static_cast<uint64_t>(info.st_size))) return std::nullopt;
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // Only a read of 0 bytes ends the loop, so there must be room left in the buffer each time. A
  // 10-byte file fills its 10 bytes, the buffer grows to 4106, the next read returns 0, and the
  // final resize cuts it back to 10. An empty file starts by growing to 4096.
  while (true) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file grew meanwhile
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<size_t>(got);
    // The size from fstat() may be out of date by now, so the limit is applied again to what was
    // really read.
    if (!attachmentSizeAllowed(name, done)) return std::nullopt;
  }
  bytes.resize(done);
  return ingestDecision(name, bytes);
}

InputBarView::InputBarView(UiServices& services, double fontSize, std::function<void()> onRun,
                           std::function<void()> onStop, QWidget* parent)
    : QWidget(parent), services_(services), onRun_(std::move(onRun)), onStop_(std::move(onStop)) {
  setAcceptDrops(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 12, 24, 24);
  outer->setSpacing(4);
  reasonRow_ = new QWidget(this);
  auto* reasonLine = new QHBoxLayout(reasonRow_);
  reasonLine->setContentsMargins(0, 0, 0, 0);
  reasonLine->setSpacing(4);
  reasonLine->addWidget(symbolLabel("exclamationmark.circle", ColorToken::warning, 10, reasonRow_));
  reason_ = plainLabel("", VeltaFont::caption(), ColorToken::warning, reasonRow_);
  reasonLine->addWidget(reason_, 1);
  outer->addWidget(reasonRow_);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  attach_ = new QPushButton(this);
  attach_->setFlat(true);
  attach_->setFixedSize(26, 26);
  attach_->setIcon(themedIcon("paperclip", themeColor(ColorToken::textSecondary), QSize(14, 14)));
  attach_->setToolTip("Attach text files (contents are added to the prompt)");
  connect(attach_, &QPushButton::clicked, this, [this] {
    // The chooser's answer may come after the bar is destroyed; the guarded pointer turns it into
    // a no-op then.
    QPointer<InputBarView> self(this);
    services_.chooseOpenFiles([self](std::vector<std::filesystem::path> files) {
      if (!self) return;
      for (const auto& file : files) self->ingest(file);
    });
  });
  row->addWidget(attach_, 0, Qt::AlignBottom);
  editor_ = new QPlainTextEdit(this);
  editor_->setFont(veltaFont(FontFamily::system, fontSize));
  editor_->setPlaceholderText(QString::fromUtf8(TaskPageTexts::placeholder.data(),
                                                static_cast<qsizetype>(TaskPageTexts::placeholder.size())));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  editor_->setTabChangesFocus(true);
  editor_->document()->setDocumentMargin(2);
  editor_->setFixedHeight(22);
  // Off until fitEditor() finds the text taller than the box: an empty editor may never be laid
  // out again, and the default would show a stub wherever a font's line passes the 22 points.
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The laid-out lines are known only after the layout: the height follows the layout's size.
  connect(editor_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fitEditor(); });
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    fitEditor();
    refresh();
    emit textChanged();
  });
  row->addWidget(editor_, 1);
  run_ = new QPushButton(this);
  run_->setFixedSize(28, 28);
  connect(run_, &QPushButton::clicked, this, [this] { trigger(); });
  row->addWidget(run_, 0, Qt::AlignBottom);
  outer->addLayout(row);
  refresh();
}

QString InputBarView::text() const { return editor_->toPlainText(); }

void InputBarView::setFontSize(double fontSize) {
  editor_->setFont(veltaFont(FontFamily::system, fontSize));
  fitEditor();
}

bool InputBarView::sizesToContent() const {
  const QString text = editor_->toPlainText();
  // A character is at least one code unit: only a long text needs counting.
  return text.size() < kInputSizingLimit || graphemeCount(text.toStdString()) < kInputSizingLimit;
}

void InputBarView::fitEditor() {
  if (!sizesToContent()) {
    // Past the limit the editor takes the room the row offers, still within its bounds.
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // setFixedHeight() pins both the minimum and the maximum, so both have to be set again to let
    // the editor stretch.
    editor_->setMinimumHeight(22);
    editor_->setMaximumHeight(200);
    return;
  }
  const int wanted = plainTextHeight(*editor_);
  // A bar only once the text is taller than the box may grow: a font whose line does not fit the
  // rounded height to the pixel must not get a stub of one.
  editor_->setVerticalScrollBarPolicy(wanted > 200 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // With no frame, a wanted height of 54 is used as it is, 20 becomes 22, and 260 becomes 200 with
  // a scroll bar.
  editor_->setFixedHeight(std::clamp(wanted, 22, 200));
}

void InputBarView::setText(const QString& text) {
  // setPlainText() resets the cursor and the undo history and emits textChanged. Skipping equal
  // text lets an owner write back what it was just told without moving the caret or starting a
  // loop.
  if (editor_->toPlainText() != text) editor_->setPlainText(text);
  refresh();
}

void InputBarView::setRunning(bool running) {
  running_ = running;
  refresh();
}

void InputBarView::setDisabledReason(const std::optional<std::string>& reason) {
  reason_text_ = reason;
  refresh();
}

bool InputBarView::canRun() const { return canRunText(text().toStdString(), reason_text_.has_value()); }

void InputBarView::trigger() {
  // Tested before canRun(), so a run can be stopped with an empty prompt or a disabled reason set.
  if (running_) {
    onStop_();
    return;
  }
  // The button is never disabled, only recoloured, so this check is what holds back a click.
  if (!canRun()) return;
  onRun_();
}

void InputBarView::ingest(const std::filesystem::path& path) {
  const auto block = readAttachment(path);
  if (!block) return;
  // A refused file has left the prompt untouched above. This replaces the whole text, which puts
  // the cursor at the start, hence the move to the end.
  editor_->setPlainText(editor_->toPlainText() + QString::fromStdString(*block));
  editor_->moveCursor(QTextCursor::End);
}

void InputBarView::refresh() {
  reasonRow_->setVisible(reason_text_.has_value());
  if (reason_text_) reason_->setText(QString::fromStdString(*reason_text_));
  // Running wins over the other two states: the stop colour shows whether or not the text could be
  // run.
  const ColorToken fill = running_ ? ColorToken::danger : canRun() ? ColorToken::accent : ColorToken::textTertiary;
  run_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 14px; border: none; }")
                          .arg(themeColor(fill).name()));
  run_->setIcon(themedIcon(running_ ? "stop.fill" : "arrow.up", Qt::white, QSize(13, 13)));
  const std::string_view help = running_ ? TaskPageTexts::stopHelp : TaskPageTexts::runHelp;
  run_->setToolTip(QString::fromUtf8(help.data(), static_cast<qsizetype>(help.size())));
}

void InputBarView::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted here gets no drop. One local file among the links is enough;
  // dropEvent() skips the rest.
  if (!event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) {
      dropTargeted_ = true;
      update();
      event->acceptProposedAction();
      return;
    }
}

void InputBarView::dragLeaveEvent(QDragLeaveEvent*) {
  dropTargeted_ = false;
  update();
}

void InputBarView::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so the highlight has to be cleared here too.
  dropTargeted_ = false;
  update();
  bool any = false;
  // Local files only: a remote link is never fetched.
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    any = true;
    ingest(std::filesystem::path(url.toLocalFile().toStdString()));
  }
  if (any) event->acceptProposedAction();
}

void InputBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  // The box starts just under the reason row: a row 14 high gives 26.5, which is the layout's top
  // margin of 12, the row, and a half that centres a 1-wide line on the pixels.
  const double top = reasonRow_->isVisible() ? reasonRow_->height() + 12.5 : 0.5;
  const QRectF box = QRectF(rect()).adjusted(12.5, top, -12.5, -12.5);
  painter.setBrush(veltaColor(ColorToken::surface, dark));
  QPen pen(veltaColor(dropTargeted_ ? ColorToken::accent : ColorToken::border, dark), dropTargeted_ ? 1.5 : 1);
  // Dash lengths count in pen widths: at 1.5 wide, 4 and 2.67 draw dashes of 6 with gaps of about
  // 4.
  if (dropTargeted_) pen.setDashPattern({4, 2.67});
  painter.setPen(pen);
  painter.drawRoundedRect(box, 14, 14);
}

}  // namespace velta
