#include "ui/services/ui_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "ui/controls/literal_text.h"

namespace velta {

namespace {

const QString kNoFileManagerTitle = QStringLiteral("No file manager answered");

QString noFileManagerText(const std::filesystem::path& path) {
  return QStringLiteral("Velta Agent could not show “%1”: no file manager is set up to open it.")
      .arg(QString::fromStdString(path.string()));
}

}  // namespace

namespace {

// `window`, or when it is no longer shown, the nearest window under it that is.
QWidget* shownWindow(QWidget* window) {
  while (window && !window->isVisible()) window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
  return window;
}

// Keeps an alert over a window that stays: when the window it stands over goes (a sheet that
// closes right after the change whose failure it says), the alert moves to the window under it.
class AlertKeeper final : public QObject {
 public:
  AlertKeeper(QMessageBox* box, QPointer<QWidget> fallback) : QObject(box), box_(box), fallback_(std::move(fallback)) {
    watch(box->parentWidget());
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == watched_ && event->type() == QEvent::Hide) moveOn();
    return false;
  }

 private:
  void watch(QWidget* window) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = window;
    if (window) window->installEventFilter(this);
  }

  void moveOn() {
    QWidget* under = watched_->parentWidget() ? shownWindow(watched_->parentWidget()->window()) : nullptr;
    if (!under && fallback_ && fallback_ != watched_) under = shownWindow(fallback_);
    if (!under || under == watched_) return;
    box_->setParent(under, box_->windowFlags());
    box_->setWindowModality(Qt::WindowModal);
    watch(under);
    box_->show();
  }

  QMessageBox* box_;
  QPointer<QWidget> fallback_;
  QPointer<QWidget> watched_;
};

}  // namespace

QWidget* DesktopUiServices::dialogParent() const {
  // The window the user is working in owns the dialog, so closing the dialog brings that window
  // back to the front (a settings window's save chooser must not hand the focus to the main window).
  // A window already closed but still the active one is passed over.
  QWidget* active = shownWindow(QApplication::activeWindow());
  if (active && !(active->windowType() == Qt::Popup || active->windowType() == Qt::ToolTip)) return active;
  return window_;
}

namespace {

// Opens `dialog`; `done` gets one answer only: accepted with a file, or anything else as a cancel.
void openForOneAnswer(QFileDialog* dialog, std::function<void(std::optional<std::filesystem::path>)> done) {
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
    if (*answered) return;
    *answered = true;
    done(file.isEmpty() ? std::nullopt : std::optional(std::filesystem::path(file.toStdString())));
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
    if (*answered) return;
    *answered = true;
    done(std::nullopt);
  });
  dialog->open();
}

}  // namespace

void DesktopUiServices::chooseSaveFile(const SaveChoice& choice,
                                       std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(dialogParent(), QString(), choice.proposedName, choice.filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(choice.defaultSuffix);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  openForOneAnswer(dialog, std::move(done));
}

void DesktopUiServices::chooseOpenFile(const QString& filter,
                                       std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(dialogParent(), QString(), QString(), filter);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  openForOneAnswer(dialog, std::move(done));
}

void DesktopUiServices::reveal(const std::filesystem::path& path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
  // The file manager's own interface selects the item; without one, its folder opens.
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{url.toString()} << QString();
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string()));
  QPointer<QWidget> window = dialogParent();
  // Without a session bus no call is made and nothing would answer: the folder opens at once.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (!QDesktopServices::openUrl(folder)) alert(kNoFileManagerTitle, noFileManagerText(path));
    return;
  }
  // Asked without waiting: a slow or absent file manager never holds the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder, path, window](QDBusPendingCallWatcher* done) {
                     // Neither the file manager nor anything that opens folders answered: say so.
                     if (done->isError() && !QDesktopServices::openUrl(folder))
                       DesktopUiServices(window).alert(kNoFileManagerTitle, noFileManagerText(path));
                     done->deleteLater();
                   });
}

void DesktopUiServices::alert(const QString& title, const QString& message, const QString& details) {
  alertUntilClosed(title, message, details, nullptr);
}

void DesktopUiServices::alertUntilClosed(const QString& title, const QString& message, const QString& details,
                                         std::function<void()> closed) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, dialogParent());
  // Messages carry file names and titles: never let the box guess them to be markup.
  box->setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box->setDetailedText(details);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (closed) QObject::connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
  new AlertKeeper(box, window_);
  box->open();
}

void DesktopUiServices::notify(const QString& title, const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, dialogParent());
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Not modal: the window behind it goes on taking input.
  box->setWindowModality(Qt::NonModal);
  box->show();
}

void DesktopUiServices::choose(const ChoiceAlert& alert, std::function<void(std::optional<int>)> done) {
  auto* box = new QMessageBox(dialogParent());
  box->setIcon(alert.warning ? QMessageBox::Warning : QMessageBox::Question);
  box->setTextFormat(Qt::PlainText);
  box->setText(alert.title);
  box->setInformativeText(alert.informativeText);
  // The informative label is made by the call above, after the box's format was set.
  if (auto* info = box->findChild<QLabel*>("qt_msgbox_informativelabel")) info->setTextFormat(Qt::PlainText);
  std::vector<QAbstractButton*> buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    const bool last = i + 1 == alert.buttons.size();
    buttons.push_back(box->addButton(literalText(alert.buttons[i]), last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  if (!buttons.empty()) box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
  box->setAttribute(Qt::WA_DeleteOnClose);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done, answered](int) {
    if (*answered) return;
    *answered = true;
    QAbstractButton* clicked = box->clickedButton();
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == clicked) return done(static_cast<int>(i));
    }
    done(std::nullopt);
  });
  box->open();
}

void DesktopUiServices::promptText(const TextPrompt& prompt, std::function<void(std::optional<QString>)> done) {
  auto* dialog = new QInputDialog(dialogParent());
  dialog->setWindowTitle(prompt.title);
  dialog->setLabelText(prompt.title);
  dialog->setTextValue(prompt.initialText);
  dialog->setOkButtonText(prompt.acceptLabel);
  dialog->setCancelButtonText(prompt.cancelLabel);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QInputDialog::finished, dialog, [dialog, done, answered](int result) {
    if (*answered) return;
    *answered = true;
    done(result == QDialog::Accepted ? std::optional(dialog->textValue()) : std::nullopt);
  });
  dialog->open();
}
void DesktopUiServices::copyToClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

void DesktopUiServices::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

void DesktopUiServices::chooseOpenFiles(std::function<void(std::vector<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(dialogParent());
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done, answered](const QStringList& files) {
    if (*answered) return;
    *answered = true;
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files) paths.emplace_back(file.toStdString());
    done(std::move(paths));
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
    if (*answered) return;
    *answered = true;
    done({});
  });
  dialog->open();
}

void DesktopUiServices::revealFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))))
    alert(kNoFileManagerTitle, noFileManagerText(folder));
}

}  // namespace velta
