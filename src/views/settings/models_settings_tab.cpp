#include "views/settings/models_settings_tab.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/text.h"
#include "providers/provider_clients.h"
#include "state/qt_text.h"
#include "ui/controls/busy_indicator.h"
#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

using namespace settings;

ModelsSettingsTab::ModelsSettingsTab(ObservableModelCatalog& catalog, KeyVaultStore& vault, AgentSettingsStore& settings,
                                     KeyTestClientFactory makeClient, QWidget* parent)
    : QWidget(parent),
      catalog_(catalog),
      vault_(vault),
      settings_(settings),
      makeClient_(makeClient ? std::move(makeClient) : KeyTestClientFactory([](ProviderID provider) {
        return std::shared_ptr<const ProviderClient>(makeProviderClient(provider));
      })) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  header->addWidget(new QLabel("Provider"));
  picker_ = new QComboBox;
  picker_->setFixedWidth(240);
  for (ProviderID provider : builtInProviders()) picker_->addItem(qs(providerDisplayName(provider)), int(provider));
  header->addWidget(picker_);
  header->addStretch();
  result_ = new QLabel;
  result_->setFont(VeltaFont::caption());
  result_->setTextFormat(Qt::PlainText);
  header->addWidget(result_);
  refreshButton_ = new QPushButton;
  refreshButton_->setFont(veltaFont(FontFamily::system, 11));
  refreshButton_->setAccessibleName("Refresh from API");
  // While a list is fetched the button shows a turning indicator in place of its label.
  auto* busyRow = new QHBoxLayout(refreshButton_);
  busyRow->setContentsMargins(0, 0, 0, 0);
  busy_ = new BusyIndicator(9, 1.5);
  busy_->hide();
  busyRow->addWidget(busy_, 0, Qt::AlignCenter);
  header->addWidget(refreshButton_);
  column->addLayout(header);
  column->addWidget(new VeltaHairline);

  auto* bannerRow = new QHBoxLayout;
  bannerRow->setContentsMargins(12, 4, 12, 4);
  bannerRow->setSpacing(8);
  bannerStar_ = new QLabel;
  bannerRow->addWidget(bannerStar_);
  banner_ = new QLabel;
  banner_->setFont(VeltaFont::caption());
  banner_->setTextFormat(Qt::PlainText);
  bannerRow->addWidget(banner_, 1);
  column->addLayout(bannerRow);
  column->addWidget(new VeltaHairline);

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_ = new QWidget;
  table_->setAutoFillBackground(true);
  scroll->setWidget(table_);
  auto* tableLayout = new QVBoxLayout(table_);
  tableLayout->setContentsMargins(12, 12, 12, 12);
  tableLayout->setSpacing(1);
  auto* rowHolder = new QWidget;
  rows_ = new QVBoxLayout(rowHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(1);
  tableLayout->addWidget(rowHolder);
  unknown_ = captionLabel({});
  unknown_->setContentsMargins(12, 12, 12, 12);
  tableLayout->addWidget(unknown_);
  tableLayout->addStretch();
  column->addWidget(scroll, 1);

  picker_->setCurrentIndex(picker_->findData(int(selected_)));
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) selectProvider(ProviderID(picker_->itemData(index).toInt()));
  });
  connect(refreshButton_, &QPushButton::clicked, this, &ModelsSettingsTab::refreshModels);
  connect(&catalog_, &ObservableModelCatalog::changed, this, &ModelsSettingsTab::refresh);
  connect(&vault_, &KeyVaultStore::redactedKeysChanged, this, &ModelsSettingsTab::updateHeader);
  connect(&settings_, &AgentSettingsStore::settingsChanged, this, &ModelsSettingsTab::refresh);
  refresh();
}

void ModelsSettingsTab::selectProvider(ProviderID provider) {
  selected_ = provider;
  {
    const QSignalBlocker blocker(picker_);
    picker_->setCurrentIndex(picker_->findData(int(provider)));
  }
  refresh();
}

bool ModelsSettingsTab::isDefaultAgentModel(const AIModel& model) const {
  std::optional<AIModel> chosen = settings_.defaultAgentModel(catalog_.catalog());
  return chosen && chosen->id == model.id && chosen->provider == model.provider;
}

void ModelsSettingsTab::refreshModels() {
  if (refreshing_) return;
  refreshing_ = true;
  refreshResult_.reset();
  const ProviderID provider = selected_;
  std::string key;
  try {
    key = vault_.apiKey(provider);
  } catch (const std::exception& e) {
    finishRefresh(std::string(e.what()));
    return;
  }
  updateHeader();
  std::shared_ptr<const ProviderClient> client = makeClient_(provider);
  QPointer<ModelsSettingsTab> tab(this);
  QPointer<ObservableModelCatalog> catalog(&catalog_);
  runOnWorker([=, key = std::move(key)](std::stop_token stop) -> std::function<void()> {
    std::vector<std::string> ids;
    std::optional<std::string> failure;
    try {
      ids = client->listModelIDs(key, stop);
    } catch (const std::exception& e) {
      failure = sanitized(e.what(), key);
    }
    return [=] {
      if (failure) {
        if (tab) tab->finishRefresh(failure);
        return;
      }
      std::optional<std::string> result;
      if (catalog) {
        ModelCatalog::LiveModelIDs live = catalog->catalog().liveModelIDs();
        live[provider] = std::set<std::string>(ids.begin(), ids.end());
        catalog->setLiveModelIDs(std::move(live));
        result = refreshResultText(ids.size(), catalog->catalog().unknownLiveIDs(provider).size());
      }
      if (tab) tab->finishRefresh(result);
    };
  });
}

void ModelsSettingsTab::finishRefresh(std::optional<std::string> result) {
  refreshResult_ = std::move(result);
  refreshing_ = false;
  updateHeader();
}

void ModelsSettingsTab::refresh() {
  updateHeader();
  setSymbol(*bannerStar_, "star.fill", tokenColor(*this, ColorToken::warning), 10);
  banner_->setText(qs(defaultBannerText(settings_.defaultAgentModel(catalog_.catalog()))));
  tintText(*banner_, tokenColor(*this, ColorToken::textSecondary));
  rebuildTable();
}

void ModelsSettingsTab::updateHeader() {
  result_->setVisible(refreshResult_.has_value());
  result_->setText(refreshResult_ ? qs(*refreshResult_) : QString());
  tintText(*result_, tokenColor(*this, ColorToken::textSecondary));
  refreshButton_->setIcon(themedIcon("arrow.clockwise", tokenColor(*this, ColorToken::textPrimary), QSize(12, 12)));
  refreshButton_->setText("Refresh from API");
  // The label keeps the button's width while the indicator stands in for it.
  refreshButton_->setMinimumSize(refreshButton_->sizeHint());
  if (refreshing_) {
    refreshButton_->setIcon(QIcon());
    refreshButton_->setText(QString());
  }
  busy_->setVisible(refreshing_);
  refreshButton_->setEnabled(refreshEnabled(refreshing_, selected_, vault_.hasKey(selected_)));
}

void ModelsSettingsTab::rebuildTable() {
  // Later, not now: the star that was pressed may be the one asking for this rebuild.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  const ModelCatalog& catalog = catalog_.catalog();
  for (const AIModel& model : catalog.models(selected_)) {
    auto* row = new QWidget;
    new HoverHighlight(row, 6);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 3, 8, 3);
    line->setSpacing(8);

    const bool capable = model.agentCapable();
    const bool isDefault = isDefaultAgentModel(model);
    auto* star = new QToolButton;
    star->setAutoRaise(true);
    star->setObjectName("star");
    star->setIcon(themedIcon(isDefault ? "star.fill" : "star",
                                   tokenColor(*this, isDefault ? ColorToken::warning : ColorToken::textTertiary),
                                   QSize(10, 10)));
    star->setCheckable(false);
    star->setProperty("isDefault", isDefault);
    star->setEnabled(capable);
    star->setToolTip(capable ? "Set as the default agent model" : "Not agent-capable \u2014 cannot be the default");
    connect(star, &QToolButton::clicked, this, [this, model] { settings_.setDefaultAgentModel(model); });
    line->addWidget(star);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    auto* name = new QLabel(qs(model.displayName));
    name->setTextFormat(Qt::PlainText);
    name->setFont(veltaFont(FontFamily::system, 12.5));
    tintText(*name, tokenColor(*this, capable ? ColorToken::textPrimary : ColorToken::textSecondary));
    title->addWidget(name);
    if (capable) {
      title->addWidget(badge("Agent", tokenColor(*this, ColorToken::accent), "Verified for deep agentic, multi-step tool use"));
    }
    if (model.isRecommended) title->addWidget(badge("Featured", tokenColor(*this, ColorToken::success)));
    if (model.isLegacy) title->addWidget(badge("Legacy", tokenColor(*this, ColorToken::textSecondary)));
    title->addStretch();
    texts->addLayout(title);
    auto* id = new QLabel(qs(model.id));
    id->setTextFormat(Qt::PlainText);
    id->setFont(veltaFont(FontFamily::fixedPitch, 10));
    tintText(*id, tokenColor(*this, ColorToken::textTertiary));
    texts->addWidget(id);
    line->addLayout(texts, 1);

    auto* tags = new QHBoxLayout;
    tags->setSpacing(4);
    const QColor tagColor = tokenColor(*this, ColorToken::textSecondary);
    if (model.capabilities.tools) tags->addWidget(badge("tools", tagColor));
    if (model.capabilities.vision) tags->addWidget(badge("vision", tagColor));
    if (model.capabilities.reasoning) tags->addWidget(badge("reasoning", tagColor));
    line->addLayout(tags);

    auto* context = new QLabel(qs(model.contextBadge()));
    context->setFont(VeltaFont::caption());
    context->setFixedWidth(64);
    context->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tintText(*context, tagColor);
    line->addWidget(context);

    auto* price = new QLabel(qs(priceText(model.pricing)));
    price->setFont(VeltaFont::caption());
    price->setFixedWidth(100);
    price->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    price->setToolTip("USD per 1M tokens, input / output (estimates)");
    tintText(*price, tokenColor(*this, ColorToken::textTertiary));
    line->addWidget(price);
    rows_->addWidget(row);
  }
  const std::string line = unknownIDsLine(catalog.unknownLiveIDs(selected_));
  unknown_->setText(qs(line));
  unknown_->setVisible(!line.empty());
  tintText(*unknown_, tokenColor(*this, ColorToken::textTertiary));
}

std::vector<QToolButton*> ModelsSettingsTab::starButtons() const {
  std::vector<QToolButton*> stars;
  for (int i = 0; i < rows_->count(); ++i) {
    if (QWidget* row = rows_->itemAt(i)->widget()) stars.push_back(row->findChild<QToolButton*>("star"));
  }
  return stars;
}

}  // namespace velta
