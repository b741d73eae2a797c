#include "views/settings/providers_settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/controls/styled_controls.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "views/settings/settings_rules.h"
#include "views/settings/settings_widgets.h"

namespace velta {

namespace settings {

// The key's status as a dot: grey unset, ringed grey saved, green verified, red failed, and a
// turning arc while a test runs.
class KeyStatusIndicator final : public QWidget {
 public:
  explicit KeyStatusIndicator(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(12, 12);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }
  void setKind(KeyStatus::Kind kind) {
    kind_ = kind;
    if (kind == KeyStatus::Kind::testing && !animationsJumpToEnd()) timer_.start();
    else timer_.stop();
    update();
  }
  KeyStatus::Kind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(*this);
    const QRectF dot(2, 2, 8, 8);
    if (kind_ == KeyStatus::Kind::testing) {
      painter.setPen(QPen(veltaColor(ColorToken::textSecondary, dark), 1.5, Qt::SolidLine, Qt::RoundCap));
      painter.drawArc(QRectF(1.5, 1.5, 9, 9), -angle_ * 16, 270 * 16);
      return;
    }
    StatusDot::Status status = StatusDot::Status::unset;
    if (kind_ == KeyStatus::Kind::verified) status = StatusDot::Status::verified;
    if (kind_ == KeyStatus::Kind::failed) status = StatusDot::Status::failed;
    painter.setPen(Qt::NoPen);
    painter.setBrush(veltaColor(StatusDot::colorToken(status), dark));
    painter.drawEllipse(dot);
    if (kind_ == KeyStatus::Kind::saved) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(veltaColor(ColorToken::textSecondary, dark), 1));
      painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

 private:
  KeyStatus::Kind kind_ = KeyStatus::Kind::unset;
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace settings

using namespace settings;

struct ProvidersSettingsTab::Row {
  QLabel* symbol = nullptr;
  QLabel* name = nullptr;
  KeyStatusIndicator* indicator = nullptr;
  std::unique_ptr<BadgeSlot> badge;
  QLabel* detail = nullptr;
  QLineEdit* field = nullptr;
  QPushButton* test = nullptr;
  QToolButton* remove = nullptr;
};

ProvidersSettingsTab::ProvidersSettingsTab(KeyVaultStore& vault, ObservableModelCatalog& catalog,
                                           EnvironmentLookup environment, QWidget* parent)
    : QWidget(parent), vault_(vault), catalog_(catalog), environment_(std::move(environment)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  scroll->setWidget(content);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(8);

  caption_ = captionLabel(
      "Keys are stored in the encrypted vault (AES-256-GCM, bound to this computer). Environment variables, "
      "when set, take precedence at run time.");
  stack->addWidget(caption_);

  const std::vector<ProviderID> providers = builtInProviders();
  for (size_t i = 0; i < providers.size(); ++i) {
    const ProviderID provider = providers[i];
    auto* row = new Row;
    rows_[provider] = row;
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->setContentsMargins(0, 4, 0, 4);

    row->symbol = new QLabel;
    row->symbol->setFixedWidth(22);
    row->symbol->setAlignment(Qt::AlignCenter);
    line->addWidget(row->symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    row->name = new QLabel(QString::fromUtf8(providerDisplayName(provider).data()));
    row->name->setFont(veltaFont(FontFamily::system, 13, QFont::Medium));
    title->addWidget(row->name);
    row->indicator = new KeyStatusIndicator;
    title->addWidget(row->indicator);
    row->badge = std::make_unique<BadgeSlot>(*title, 2);
    title->addStretch();
    texts->addLayout(title);
    row->detail = new QLabel;
    row->detail->setFont(VeltaFont::caption());
    row->detail->setTextFormat(Qt::PlainText);
    row->detail->setMinimumWidth(1);
    texts->addWidget(row->detail);
    line->addLayout(texts, 1);

    row->field = new QLineEdit;
    row->field->setEchoMode(QLineEdit::Password);
    row->field->setFont(veltaFont(FontFamily::fixedPitch, 11));
    row->field->setFixedWidth(200);
    row->field->setContextMenuPolicy(Qt::NoContextMenu);
    line->addWidget(row->field);
    connect(row->field, &QLineEdit::returnPressed, this, [this, provider] { saveDraft(provider); });
    connect(row->field, &QLineEdit::textChanged, this, [this, provider] { updateRow(provider); });

    row->test = new QPushButton("Test");
    row->test->setFont(veltaFont(FontFamily::system, 11));
    line->addWidget(row->test);
    connect(row->test, &QPushButton::clicked, this, [this, provider] { test(provider); });

    row->remove = new QToolButton;
    row->remove->setAutoRaise(true);
    row->remove->setToolTip("Delete key from the vault");
    QSizePolicy keepPlace = row->remove->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);  // the fields stay in one column
    row->remove->setSizePolicy(keepPlace);
    line->addWidget(row->remove);
    connect(row->remove, &QToolButton::clicked, this, [this, provider] { vault_.deleteKey(provider); });

    stack->addLayout(line);
    if (i + 1 < providers.size()) stack->addWidget(new VeltaHairline);
  }
  stack->addStretch();

  connect(&vault_, &KeyVaultStore::statusesChanged, this, &ProvidersSettingsTab::refresh);
  connect(&vault_, &KeyVaultStore::redactedKeysChanged, this, &ProvidersSettingsTab::refresh);
  refresh();
}

ProvidersSettingsTab::~ProvidersSettingsTab() {
  for (auto& [provider, row] : rows_) delete row;
}

void ProvidersSettingsTab::saveDraft(ProviderID provider) {
  QLineEdit* field = rows_.at(provider)->field;
  const std::string draft = field->text().toStdString();
  if (!draftIsStored(draft)) return;
  vault_.setKey(draft, provider);
  field->clear();
}

void ProvidersSettingsTab::test(ProviderID provider) {
  const bool hadDraft = draftIsStored(rows_.at(provider)->field->text().toStdString());
  saveDraft(provider);
  // A draft the vault could not keep must not be tested as if saved: the old key would answer.
  if (hadDraft) {
    auto status = vault_.statuses().find(provider);
    if (status != vault_.statuses().end() && status->second.kind == KeyStatus::Kind::failed) return;
  }
  vault_.testKey(provider, catalog_.catalog());
}

void ProvidersSettingsTab::refresh() {
  tintText(*caption_, tokenColor(*this, ColorToken::textTertiary));
  for (auto& [provider, row] : rows_) updateRow(provider);
}

void ProvidersSettingsTab::updateRow(ProviderID provider) {
  Row& row = *rows_.at(provider);
  const bool hasKey = vault_.hasKey(provider);
  auto redactedEntry = vault_.redactedKeys().find(provider);
  const std::string redacted = redactedEntry != vault_.redactedKeys().end() ? redactedEntry->second : std::string();
  auto statusEntry = vault_.statuses().find(provider);
  const KeyStatus status = statusEntry != vault_.statuses().end() ? statusEntry->second : KeyStatus::unset();

  setSymbol(*row.symbol, QString::fromUtf8(providerSymbolName(provider).data()), tokenColor(*this, ColorToken::accent), 14);
  tintText(*row.name, tokenColor(*this, ColorToken::textPrimary));
  row.indicator->setKind(status.kind);

  if (std::optional<std::string_view> variable = activeEnvironmentKey(provider, environment_)) {
    row.badge->set("env: " + QString::fromUtf8(variable->data(), qsizetype(variable->size())),
                   tokenColor(*this, ColorToken::success),
                   "An environment variable provides this key; it takes precedence over the vault.");
  } else {
    row.badge->clear();
  }

  const StatusDetail detail = statusDetail(status, redacted);
  const ColorToken tone = detail.tone == DetailTone::success ? ColorToken::success
                          : detail.tone == DetailTone::danger ? ColorToken::danger
                                                              : ColorToken::textTertiary;
  QString text = QString::fromStdString(detail.text);
  QString oneLine = text;
  oneLine.replace('\n', ' ');
  row.detail->setText(QFontMetrics(row.detail->font()).elidedText(oneLine, Qt::ElideRight, 300));
  row.detail->setToolTip(status.kind == KeyStatus::Kind::failed ? text : QString());
  tintText(*row.detail, tokenColor(*this, tone));

  row.field->setPlaceholderText(hasKey ? QString::fromStdString(redacted) : QStringLiteral("API key"));
  row.test->setEnabled(testEnabled(hasKey, row.field->text().toStdString()));
  row.remove->setIcon(themedIcon("trash", tokenColor(*this, ColorToken::danger), QSize(11, 11)));
  row.remove->setVisible(hasKey);
}

QLineEdit* ProvidersSettingsTab::keyField(ProviderID provider) const { return rows_.at(provider)->field; }
QPushButton* ProvidersSettingsTab::testButton(ProviderID provider) const { return rows_.at(provider)->test; }
QToolButton* ProvidersSettingsTab::deleteButton(ProviderID provider) const { return rows_.at(provider)->remove; }
QLabel* ProvidersSettingsTab::detailLabel(ProviderID provider) const { return rows_.at(provider)->detail; }
QWidget* ProvidersSettingsTab::environmentBadge(ProviderID provider) const { return rows_.at(provider)->badge->widget(); }

}  // namespace velta
