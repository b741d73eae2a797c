// The small button showing the model a task runs with: provider symbol, name, a warning when the
// model is not fit for agent tasks, and a chevron. A click opens a popup below it, kept on the
// screen, holding a fresh model picker; a click outside or Escape closes it without a choice, and
// the click on the chip that closes it does not open it again. A choice closes the popup first
// and then hands the model to onSelect; the chip itself shows what the host sets next.
//
// Thread rule: main thread only.
#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

#include "model/ai_model.h"
#include "ui/controls/styled_controls.h"
#include "views/panels/model_picker_rules.h"
#include "views/panels/model_picker_view.h"

namespace velta {

class AppEnvironment;

// The popup window around one picker: a bordered surface that tells when it goes away.
class ModelPickerPopup : public QFrame {
  Q_OBJECT

 public:
  // `anchor` is the widget a press on which closes the popup without opening it again.
  explicit ModelPickerPopup(QWidget* anchor);

 signals:
  void closed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
};

class ModelChipView : public PressableButton {
  Q_OBJECT

 public:
  ModelChipView(AppEnvironment& environment, std::optional<AIModel> model,
                std::function<void(const AIModel&)> onSelect, QWidget* parent = nullptr);
  ~ModelChipView() override;

  void setModel(std::optional<AIModel> model);
  const std::optional<AIModel>& model() const { return model_; }
  const ModelChipLook& look() const { return look_; }
  // The name as drawn at the chip's width: elided when the host gives less than it asks for.
  QString shownTitle() const;

  bool showingPicker() const { return popup_ != nullptr; }
  ModelPickerPopup* popup() const { return popup_; }
  ModelPickerView* picker() const { return picker_; }
  void openPicker();
  void closePicker();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Geometry {
    QRectF symbol;
    QRectF title;
    QRectF warning;
    QRectF chevron;
  };
  Geometry geometry(double width) const;
  void choose(const AIModel& model);

  AppEnvironment& environment_;
  std::optional<AIModel> model_;
  std::function<void(const AIModel&)> onSelect_;
  ModelChipLook look_;
  QPointer<ModelPickerPopup> popup_;
  QPointer<ModelPickerView> picker_;
};

}  // namespace velta
