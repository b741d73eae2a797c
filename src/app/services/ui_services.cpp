#include "app/services/ui_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace velta {

void DesktopUiServices::chooseSaveFile(const SaveChoice& choice,
                                       std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(window_, QString(), choice.proposedName, choice.filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(choice.defaultSuffix);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // One answer only: accepted with a file, or anything else as a cancel.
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

void DesktopUiServices::alert(const QString& title, const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void DesktopUiServices::copyToClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

void DesktopUiServices::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace velta
