// The read-only preview of one workspace file: its relative path, its text in a monospaced
// font, "Reveal in File Manager" and "Done" (the default button, so Return closes it). The sheet
// is window-modal and opened with open(); it shows an empty text area until the file, read on a
// worker thread, arrives. A read that lands after the sheet closed is dropped. Main thread only.
#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velta {

class UiServices;

class FilePreviewSheet : public QDialog {
  Q_OBJECT
 public:
  // Starts the read at once.
  FilePreviewSheet(std::string path, std::optional<std::filesystem::path> workspaceRoot, UiServices& services,
                   QWidget* parent = nullptr);

  QLabel* nameLabel() const { return name_; }
  QPlainTextEdit* textArea() const { return text_; }
  QPushButton* revealButton() const { return reveal_; }
  QPushButton* doneButton() const { return done_; }
  bool loaded() const { return loaded_; }

 signals:
  void contentsLoaded();

 private:
  void present(const std::string& contents);

  std::string path_;
  std::optional<std::filesystem::path> workspaceRoot_;
  UiServices& services_;
  bool loaded_ = false;
  QLabel* name_;
  QPlainTextEdit* text_;
  QPushButton* reveal_;
  QPushButton* done_;
};

}  // namespace velta
