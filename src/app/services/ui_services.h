// What the app's views ask of the desktop: save and open choosers, showing a folder in the file
// manager, and an alert. The real services use a
// non-blocking QFileDialog and QMessageBox; tests use the recording fake, which answers the
// chooser when the test says so.
#pragma once

#include <QPointer>
#include <QString>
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
  // One existing file, or nullopt when cancelled. Never blocks.
  virtual void chooseOpenFile(const QString& filter, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Shows `path` selected in the file manager.
  virtual void reveal(const std::filesystem::path& path) = 0;
};

class DesktopUiServices final : public UiServices {
 public:
  explicit DesktopUiServices(QWidget* window = nullptr) : window_(window) {}
  void chooseSaveFile(const SaveChoice& choice,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
  void alert(const QString& title, const QString& message) override;
  void chooseOpenFile(const QString& filter, std::function<void(std::optional<std::filesystem::path>)> done) override;
  void reveal(const std::filesystem::path& path) override;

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
  void chooseOpenFile(const QString& filter, std::function<void(std::optional<std::filesystem::path>)> done) override {
    openFilters.push_back(filter);
    pending = std::move(done);
  }
  void reveal(const std::filesystem::path& path) override { revealed.push_back(path); }

  // Closes the open chooser with `file` (nullopt: cancelled).
  void answer(std::optional<std::filesystem::path> file) {
    auto done = std::move(pending);
    pending = nullptr;
    if (done) done(std::move(file));
  }

  std::vector<SaveChoice> choices;
  std::vector<Alert> alerts;
  std::vector<QString> openFilters;
  std::vector<std::filesystem::path> revealed;
  std::function<void(std::optional<std::filesystem::path>)> pending;
};

}  // namespace velta
