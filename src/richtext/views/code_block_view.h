// One fenced code block: a header with the language (when there is one) and a copy button shown
// while the pointer is over the block or a copy is being confirmed, then the highlighted code,
// which scrolls sideways and is never cut in height. Copying goes through UiServices; the
// confirmation lasts `confirmationDuration` after the latest copy. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

#include "ui/services/ui_services.h"

class QLabel;

namespace velta {

class CodeTextView;

// Fades in and out, cross-fades to the checkmark and back, and shrinks while pressed, each with
// the hover motion.
class CopyCodeButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CopyCodeButton(QWidget* parent = nullptr);
  void setState(bool shown, bool copied);
  bool shown() const { return shown_; }
  bool confirming() const { return copied_; }
  QString iconName() const;
  // Where the transitions stand: opacity 0 … 1, the checkmark's share 0 … 1, the content's scale.
  double opacity() const { return opacity_; }
  double confirmation() const { return confirmation_; }
  double contentScale() const { return scale_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool shown_ = false;
  bool copied_ = false;
  double opacity_ = 0;
  double confirmation_ = 0;
  double scale_ = 1;
  QVariantAnimation fade_;
  QVariantAnimation swap_;
  QVariantAnimation press_;
};

class CodeBlockView : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kConfirmation{1200};

  CodeBlockView(UiServices& services, QWidget* parent = nullptr);
  void setCode(std::string code, std::optional<std::string> language, double fontSize);

  void setConfirmationDuration(std::chrono::milliseconds duration) { confirmation_ = duration; }
  void setHovering(bool hovering);
  void copy();

  bool hovering() const { return hovering_; }
  bool copied() const { return copied_; }
  const std::string& code() const { return code_; }
  // Empty when the block has no language.
  QString label() const;
  CopyCodeButton* copyButton() const { return button_; }
  CodeTextView* codeView() const { return text_; }
  // From the top to the first text baseline at `width`: the label's, else the code's first line.
  std::optional<double> firstBaseline(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setCopied(bool copied);
  void colorLabel();

  UiServices& services_;
  std::string code_;
  QLabel* label_;
  CopyCodeButton* button_;
  CodeTextView* text_;
  bool hovering_ = false;
  bool copied_ = false;
  int64_t copyGeneration_ = 0;
  std::chrono::milliseconds confirmation_ = kConfirmation;
};

}  // namespace velta
