// What the app's views ask of the desktop: a save chooser, an alert, the clipboard and opening a
// web or mail link. The real services use a non-blocking QFileDialog and QMessageBox, QClipboard
// and QDesktopServices; tests use the recording fake, which answers the chooser when the test
// says so.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace velta {

struct SaveChoice {
  QString proposedName;
  QString filter;         // e.g. "Markdown (*.md)"
  QString defaultSuffix;  // without the dot
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  // `done` gets the chosen file, or nullopt when the chooser was cancelled. Never blocks.
  virtual void chooseSaveFile(const SaveChoice& choice,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual void alert(const QString& title, const QString& message) = 0;
  // Puts plain text on the clipboard.
  virtual void copyToClipboard(const QString& text) = 0;
  // Hands the link to the desktop. Callers pass only http, https and mailto links.
  virtual void openUrl(const QUrl& url) = 0;
};

class DesktopUiServices final : public UiServices {
 public:
  explicit DesktopUiServices(QWidget* window = nullptr) : window_(window) {}
  void chooseSaveFile(const SaveChoice& choice,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
  void alert(const QString& title, const QString& message) override;
  void copyToClipboard(const QString& text) override;
  void openUrl(const QUrl& url) override;

 private:
  QPointer<QWidget> window_;
};

class RecordingUiServices final : public UiServices {
 public:
  struct Alert {
    QString title;
    QString message;
  };
  void chooseSaveFile(const SaveChoice& choice,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
    choices.push_back(choice);
    pending = std::move(done);
  }
  void alert(const QString& title, const QString& message) override { alerts.push_back({title, message}); }
  void copyToClipboard(const QString& text) override { copied.push_back(text); }
  void openUrl(const QUrl& url) override { opened.push_back(url); }

  // Closes the open chooser with `file` (nullopt: cancelled).
  void answer(std::optional<std::filesystem::path> file) {
    auto done = std::move(pending);
    pending = nullptr;
    if (done) done(std::move(file));
  }

  std::vector<SaveChoice> choices;
  std::vector<Alert> alerts;
  std::vector<QString> copied;
  std::vector<QUrl> opened;
  std::function<void(std::optional<std::filesystem::path>)> pending;
};

}  // namespace velta
