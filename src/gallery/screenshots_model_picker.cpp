#include "gallery/screenshots_model_picker.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>

#include "ui/controls/styled_controls.h"
#include "ui/shell/app_environment.h"
#include "views/panels/model_chip_view.h"
#include "views/panels/model_picker_view.h"

namespace velta {

namespace {

// The window background behind the gallery's views.
class GalleryPage : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), veltaColor(ColorToken::background, drawsDark(*this)));
  }
};

// A picker as its popup shows it: the surface inside a one-pixel border.
class PickerFrame : public QWidget {
 public:
  explicit PickerFrame(QWidget* picker) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(picker);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(veltaColor(ColorToken::border, drawsDark(*this)), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

bool save(QWidget& widget, const std::filesystem::path& file) {
  widget.resize(widget.sizeHint());  // adjustSize would hold a window to two thirds of the screen
  widget.show();
  QApplication::processEvents();
  return widget.grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

bool writeModelPickerScreens(const std::filesystem::path& folder, bool dark) {
  QTemporaryDir root;
  AppEnvironment environment({std::filesystem::path(root.path().toStdString()) / "VeltaAgent"});
  const ModelCatalog& catalog = environment.catalog().catalog();
  const auto sonnet = catalog.model("claude-sonnet-5", ProviderID::anthropic);
  const auto sol = catalog.model("gpt-5.6-sol", ProviderID::openai);
  const auto legacy = catalog.model("gpt-4o", ProviderID::openai);
  if (!sonnet || !sol || !legacy) return false;
  environment.vault().setKey("sk-gallery-key-1234", ProviderID::openai);
  environment.settings().setDefaultAgentModel(*sol);
  const std::string suffix = dark ? "dark" : "light";
  bool ok = true;

  GalleryPage pickers;
  auto* row = new QHBoxLayout(&pickers);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(24);
  row->addWidget(new PickerFrame(new ModelPickerView(environment, sonnet, [](const AIModel&) {})), 0, Qt::AlignTop);
  auto* searching = new ModelPickerView(environment, legacy, [](const AIModel&) {});
  searching->searchField().setText("gpt-4");
  row->addWidget(new PickerFrame(searching), 0, Qt::AlignTop);
  ok &= save(pickers, folder / ("model-picker-" + suffix + ".png"));

  AIModel custom = *sonnet;
  custom.provider = ProviderID::custom;
  custom.id = "local-llama";
  custom.displayName = "Workstation Llama 70B Instruct (quantised, local)";
  GalleryPage chips;
  auto* chipRow = new QHBoxLayout(&chips);
  chipRow->setContentsMargins(16, 16, 16, 16);
  chipRow->setSpacing(12);
  chipRow->addWidget(new ModelChipView(environment, std::nullopt, [](const AIModel&) {}));
  chipRow->addWidget(new ModelChipView(environment, sonnet, [](const AIModel&) {}));
  chipRow->addWidget(new ModelChipView(environment, legacy, [](const AIModel&) {}));
  auto* held = new ModelChipView(environment, custom, [](const AIModel&) {});
  held->setMaximumWidth(170);
  chipRow->addWidget(held);
  auto* pressed = new ModelChipView(environment, sol, [](const AIModel&) {});
  pressed->showPressed(true);
  chipRow->addWidget(pressed);
  ok &= save(chips, folder / ("model-chip-" + suffix + ".png"));
  return ok;
}

}  // namespace velta
