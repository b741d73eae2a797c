// What the app's views ask of the desktop: save and open choosers, showing a file or folder in
// the file manager, an alert, a text prompt, a choice among buttons, the clipboard and opening a
// web or mail link. The real services use non-blocking, window-modal QFileDialog, QMessageBox and
// QInputDialog, every outside text shown as plain text, QClipboard and QDesktopServices; tests
// use the recording fake, which answers the open chooser, prompt or choice when the test says so.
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

// An alert that asks which of its buttons the user means; the last button is the cancel one.
struct ChoiceAlert {
  QString title;
  QString informativeText;
  std::vector<QString> buttons;
  bool warning = false;
};

// A text prompt with one field, an accept and a cancel button.
struct TextPrompt {
  QString title;
  QString initialText;
  QString acceptLabel;
  QString cancelLabel;
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  // The app's main window, once made: what the dialogs belong to when none of the app's windows is
  // active, as at the first show, when it is not yet activated.
  virtual void setWindow(QWidget*) {}
  // `done` gets the chosen file, or nullopt when the chooser was cancelled. Never blocks.
  virtual void chooseSaveFile(const SaveChoice& choice,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // `details`, when not empty, are shown on demand in a scrolling box, so that a long list never
  // makes the alert taller than the screen.
  virtual void alert(const QString& title, const QString& message, const QString& details) = 0;
  void alert(const QString& title, const QString& message) { alert(title, message, QString()); }
  // The same; `closed` is called once the alert is gone (answered, or its window destroyed).
  // Services that show nothing that stays call it at once.
  virtual void alertUntilClosed(const QString& title, const QString& message, const QString& details,
                                std::function<void()> closed) {
    alert(title, message, details);
    if (closed) closed();
  }
  // Says something worth knowing that needs no answer: shown without holding up any window.
  // Services that show nothing modal anyway say it as an alert.
  virtual void notify(const QString& title, const QString& message) { alert(title, message); }
  // One existing file, or nullopt when cancelled. Never blocks.
  virtual void chooseOpenFile(const QString& filter, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Shows `path` selected in the file manager.
  virtual void reveal(const std::filesystem::path& path) = 0;
  // `done` gets the index of the chosen button, or nullopt when the alert was dismissed.
  virtual void choose(const ChoiceAlert& alert, std::function<void(std::optional<int>)> done) = 0;
  // `done` gets the field's text when accepted, nullopt when cancelled.
  virtual void promptText(const TextPrompt& prompt, std::function<void(std::optional<QString>)> done) = 0;
  // Puts plain text on the clipboard.
  virtual void copyToClipboard(const QString& text) = 0;
  // Hands the link to the desktop. Callers pass only http, https and mailto links.
  virtual void openUrl(const QUrl& url) = 0;
  // `done` gets the chosen files (regular files, several allowed), empty when cancelled.
  virtual void chooseOpenFiles(std::function<void(std::vector<std::filesystem::path>)> done) = 0;
  // Shows an existing folder in the file manager; anything that is not a folder is ignored, so
  // a stored path never gets opened as a file.
  virtual void revealFolder(const std::filesystem::path& folder) = 0;
};

class DesktopUiServices final : public UiServices {
 public:
  explicit DesktopUiServices(QWidget* window = nullptr) : window_(window) {}
  // The window the dialogs are modal to when none of the app's windows is active.
  void setWindow(QWidget* window) override { window_ = window; }
  // The active window of the app (a popup aside), else the window set.
  QWidget* dialogParent() const;
  void chooseSaveFile(const SaveChoice& choice,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
  using UiServices::alert;
  void alert(const QString& title, const QString& message, const QString& details) override;
  void alertUntilClosed(const QString& title, const QString& message, const QString& details,
                        std::function<void()> closed) override;
  void notify(const QString& title, const QString& message) override;
  void chooseOpenFile(const QString& filter, std::function<void(std::optional<std::filesystem::path>)> done) override;
  void reveal(const std::filesystem::path& path) override;
  void choose(const ChoiceAlert& alert, std::function<void(std::optional<int>)> done) override;
  void promptText(const TextPrompt& prompt, std::function<void(std::optional<QString>)> done) override;
  void copyToClipboard(const QString& text) override;
  void openUrl(const QUrl& url) override;
  void chooseOpenFiles(std::function<void(std::vector<std::filesystem::path>)> done) override;
  void revealFolder(const std::filesystem::path& folder) override;

 private:
  QPointer<QWidget> window_;
};

class RecordingUiServices final : public UiServices {
 public:
  struct Alert {
    QString title;
    QString message;
    QString details;
    QWidget* over = nullptr;  // the window set when it was said
    std::function<void()> closed;  // alertUntilClosed's: the user dismisses it
  };
  void setWindow(QWidget* shown) override { window = shown; }
  void chooseSaveFile(const SaveChoice& choice,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
    choices.push_back(choice);
    pending = std::move(done);
  }
  using UiServices::alert;
  void alert(const QString& title, const QString& message, const QString& details) override {
    alerts.push_back({title, message, details, window, {}});
  }
  void alertUntilClosed(const QString& title, const QString& message, const QString& details,
                        std::function<void()> closed) override {
    alerts.push_back({title, message, details, window, std::move(closed)});
  }
  // Dismisses the alert at `index`, as the user's OK would.
  void dismissAlert(size_t index) {
    auto closed = std::move(alerts.at(index).closed);
    alerts.at(index).closed = nullptr;
    if (closed) closed();
  }
  void notify(const QString& title, const QString& message) override {
    notices.push_back({title, message, {}, window, {}});
  }
  void chooseOpenFile(const QString& filter, std::function<void(std::optional<std::filesystem::path>)> done) override {
    openFilters.push_back(filter);
    pending = std::move(done);
  }
  void reveal(const std::filesystem::path& path) override { revealed.push_back(path); }
  void choose(const ChoiceAlert& alert, std::function<void(std::optional<int>)> done) override {
    choiceAlerts.push_back(alert);
    pendingChoice = std::move(done);
  }
  void promptText(const TextPrompt& prompt, std::function<void(std::optional<QString>)> done) override {
    prompts.push_back(prompt);
    pendingPrompt = std::move(done);
  }
  void copyToClipboard(const QString& text) override { copied.push_back(text); }
  void openUrl(const QUrl& url) override { opened.push_back(url); }
  void chooseOpenFiles(std::function<void(std::vector<std::filesystem::path>)> done) override {
    ++openChoices;
    pendingOpen = std::move(done);
  }
  void revealFolder(const std::filesystem::path& folder) override { revealed.push_back(folder); }
  // Closes the open-files chooser with these files (empty: cancelled).
  void answerOpen(std::vector<std::filesystem::path> files) {
    auto done = std::move(pendingOpen);
    pendingOpen = nullptr;
    if (done) done(std::move(files));
  }

  // Closes the open chooser with `file` (nullopt: cancelled).
  void answer(std::optional<std::filesystem::path> file) {
    auto done = std::move(pending);
    pending = nullptr;
    if (done) done(std::move(file));
  }

  // Answers the open choice with a button's index (nullopt: dismissed).
  void answerChoice(std::optional<int> index) {
    auto done = std::move(pendingChoice);
    pendingChoice = nullptr;
    if (done) done(index);
  }
  // Answers the open prompt with a text (nullopt: cancelled).
  void answerPrompt(std::optional<QString> text) {
    auto done = std::move(pendingPrompt);
    pendingPrompt = nullptr;
    if (done) done(std::move(text));
  }
  std::vector<SaveChoice> choices;
  std::vector<ChoiceAlert> choiceAlerts;
  std::vector<TextPrompt> prompts;
  std::function<void(std::optional<int>)> pendingChoice;
  std::function<void(std::optional<QString>)> pendingPrompt;
  std::vector<Alert> alerts;
  std::vector<Alert> notices;
  QWidget* window = nullptr;
  std::vector<QString> copied;
  std::vector<QUrl> opened;
  std::vector<QString> openFilters;
  int openChoices = 0;
  std::function<void(std::vector<std::filesystem::path>)> pendingOpen;
  std::vector<std::filesystem::path> revealed;
  std::function<void(std::optional<std::filesystem::path>)> pending;
};

}  // namespace velta
