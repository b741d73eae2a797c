/*
 * Puts the app's file choosers, alerts and file-manager requests on the desktop through Qt. The
 * choosers and the alert open without waiting and delete themselves on close; a chooser's result
 * arrives later through its callback. Showing a file works differently: it waits for a D-Bus reply
 * before it returns.
 */
#include "app/services/ui_services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QMessageBox>

namespace velta {

void DesktopUiServices::chooseSaveFile(const SaveChoice& choice,
                                       std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(window_, QString(), choice.proposedName, choice.filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user name a file that does not exist yet.
  dialog->setFileMode(QFileDialog::AnyFile);
  // Completes a name typed without an extension: "notes" with suffix "md" becomes "notes.md".
  dialog->setDefaultSuffix(choice.defaultSuffix);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // One answer only: accepted with a file, or anything else as a cancel.
  auto answered = std::make_shared<bool>(false);
  // Each lambda holds its own copy of done, but both share the one heap flag, so whichever signal
  // comes first silences the other.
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
  // Returns at once, so the signals have to be connected before this.
  dialog->open();
}

void DesktopUiServices::chooseOpenFile(const QString& filter,
                                       std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(window_, QString(), QString(), filter);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Outlives this call because the two handlers own it together.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
    if (*answered) return;
    *answered = true;
    // An empty name is reported as a cancel, so the caller has one case to handle.
    done(file.isEmpty() ? std::nullopt : std::optional(std::filesystem::path(file.toStdString())));
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
    if (*answered) return;
    *answered = true;
    done(std::nullopt);
  });
  dialog->open();
}

void DesktopUiServices::reveal(const std::filesystem::path& path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
  // The file manager's own interface selects the item; without one, its folder opens.
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{url.toString()} << QString();
  // Holds the calling thread for up to 2000 ms. A timeout or a missing service yields an error
  // message instead of a reply, which leads to the fallback below.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  // For /home/u/a.txt this opens /home/u, with nothing selected.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
}

void DesktopUiServices::alert(const QString& title, const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace velta
