#include "views/empty_state/agent_empty_state_view.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "state/persona_store.h"
#include "ui/controls/logo_glyph.h"
#include "ui/design/velta_style.h"
#include "ui/icons/velta_icons.h"
#include "ui/shell/app_environment.h"
#include "ui/shell/app_wording.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/symbol_view.h"
#include "views/empty_state/empty_state_rules.h"
#include "views/empty_state/safety_mode_picker.h"
#include "views/panels/model_chip_view.h"

namespace velta {

namespace {

constexpr int kGridMaxWidth = 520;

// "Browse templates" with its symbol, in the accent, without button chrome.
class TemplatesLink : public QAbstractButton {
 public:
  explicit TemplatesLink(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setText("Browse templates");
    setFont(veltaFont(FontFamily::system, 12.5));
    setCursor(Qt::PointingHandCursor);
    setToolTip(toQString(shellWording::browseTemplatesHelp));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {kIcon + 4 + metrics.horizontalAdvance(text()) + 2, std::max(metrics.height(), kIcon) + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor accent = veltaColor(ColorToken::accent, drawsDark(*this));
    const QRect icon(0, (height() - kIcon) / 2, kIcon, kIcon);
    painter.drawPixmap(icon, tintedIcon("square.grid.2x2", accent, icon.size(), devicePixelRatioF()));
    painter.setPen(accent);
    painter.drawText(rect().adjusted(kIcon + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  static constexpr int kIcon = 13;
};

}  // namespace

// ---- SuggestionCard

namespace {
constexpr int kCardPadding = 12;
constexpr int kCardSymbolBox = 20;
constexpr int kCardGap = 8;
}  // namespace

SuggestionCard::SuggestionCard(const EmptyStateSuggestion& suggestion, QWidget* parent)
    : PressableButton(toQString(suggestion.title), parent), symbol_(toQString(suggestion.symbol)) {
  setFont(veltaFont(FontFamily::system, 13));
  setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred, QSizePolicy::PushButton));
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMinimumWidth(10);
}

QRectF SuggestionCard::titleRect(int width) const {
  const double left = kCardPadding + kCardSymbolBox + kCardGap;
  return QRectF(left, kCardPadding, std::max(1.0, width - left - kCardPadding), 10000);
}

int SuggestionCard::heightForWidth(int width) const {
  const QFontMetrics metrics(font());
  const QRect bounds =
      metrics.boundingRect(titleRect(width).toRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
  return std::max(bounds.height(), kCardSymbolBox) + 2 * kCardPadding;
}

QSize SuggestionCard::sizeHint() const {
  const int width = 254;
  return {width, heightForWidth(width)};
}

// The height at the card's usual width: the page's least height is then that of cards of one or
// two lines, and a narrower page is laid out by height for width.
QSize SuggestionCard::minimumSizeHint() const { return {10, heightForWidth(sizeHint().width())}; }

void SuggestionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  painter.translate(centre);
  painter.scale(contentScale(), contentScale());
  painter.translate(-centre);
  const bool dark = drawsDark(*this);
  painter.setPen(QPen(veltaColor(ColorToken::border, dark), 1));
  painter.setBrush(veltaColor(ColorToken::surface, dark));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  const QRectF title = titleRect(width());
  const int iconSide = 17;
  const QRect icon(kCardPadding + (kCardSymbolBox - iconSide) / 2,
                   kCardPadding + (QFontMetrics(font()).height() - iconSide) / 2, iconSide, iconSide);
  painter.drawPixmap(icon, tintedIcon(symbol_, veltaColor(ColorToken::accent, dark), icon.size(), devicePixelRatioF()));
  painter.setPen(veltaColor(ColorToken::textPrimary, dark));
  painter.drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
}

// ---- PersonaChip

PersonaChip::PersonaChip(QWidget* parent) : QToolButton(parent) {
  setPopupMode(QToolButton::InstantPopup);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFont(veltaFont(FontFamily::system, 12.5, QFont::Medium));
  setToolTip(toQString(kPersonaMenuHelp));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PersonaChip::setPersonaName(std::optional<QString> name) {
  name_ = std::move(name);
  updateGeometry();
  update();
}

QString PersonaChip::shownText() const { return name_ ? *name_ : QString("Persona"); }

QSize PersonaChip::sizeHint() const {
  const QFontMetrics metrics(font());
  return {8 + 13 + 4 + metrics.horizontalAdvance(shownText()) + 8, metrics.height() + 8};
}

void PersonaChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = drawsDark(*this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veltaColor(ColorToken::surfaceSecondary, dark));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  const QRect icon(8, (height() - 13) / 2, 13, 13);
  painter.drawPixmap(icon, tintedIcon("person.crop.circle", veltaColor(ColorToken::accent, dark), icon.size(),
                                      devicePixelRatioF()));
  painter.setPen(veltaColor(textToken(), dark));
  // Plain text: a name that looks like markup shows as typed.
  const QRect text = rect().adjusted(8 + 13 + 4, 0, -8, 0);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(shownText(), Qt::ElideRight, text.width()));
}

// ---- AgentEmptyStateView

AgentEmptyStateView::AgentEmptyStateView(AppEnvironment& environment, EmptyStateData data,
                                         EmptyStateCallbacks callbacks, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      personas_(environment.personas()),
      data_(std::move(data)),
      callbacks_(std::move(callbacks)) {
  setObjectName("AgentEmptyStateView");
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(24, 0, 24, 0);
  page->setSpacing(20);
  page->addStretch(1);
  page->addWidget(new AgentVGlyph(88, veltaColor(ColorToken::accent, drawsDark(*this))), 0, Qt::AlignHCenter);

  auto* headline = new QVBoxLayout;
  headline->setSpacing(4);
  question_ = new QLabel(toQString(shellWording::emptyStateQuestion));
  question_->setTextFormat(Qt::PlainText);
  question_->setFont(VeltaFont::title());
  question_->setAlignment(Qt::AlignCenter);
  subline_ = new QLabel(toQString(kEmptyStateSubline));
  subline_->setTextFormat(Qt::PlainText);
  subline_->setFont(veltaFont(FontFamily::system, 13.5));
  subline_->setAlignment(Qt::AlignCenter);
  subline_->setWordWrap(true);
  headline->addWidget(question_);
  headline->addWidget(subline_);
  page->addLayout(headline);

  controls_ = new QHBoxLayout;
  controls_->setSpacing(12);
  controls_->addStretch(1);
  picker_ = new SafetyModePicker(data_.mode, [this](SafetyMode mode) {
    if (const auto select = callbacks_.onSafetyMode) select(mode);
  });
  controls_->addWidget(picker_, 0, Qt::AlignVCenter);
  personaChip_ = new PersonaChip;
  personaMenu_ = new QMenu(personaChip_);
  personaChip_->setMenu(personaMenu_);
  controls_->addWidget(personaChip_, 0, Qt::AlignVCenter);
  controls_->addStretch(1);
  page->addLayout(controls_);
  placeModelChip();

  if (callbacks_.onBrowseTemplates) {
    link_ = new TemplatesLink;
    connect(link_, &QAbstractButton::clicked, this, [this] {
      if (const auto browse = callbacks_.onBrowseTemplates) browse();
    });
    page->addWidget(link_, 0, Qt::AlignHCenter);
  }

  grid_ = new QWidget;
  grid_->setMaximumWidth(kGridMaxWidth);
  QSizePolicy gridPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  gridPolicy.setHeightForWidth(true);
  grid_->setSizePolicy(gridPolicy);
  auto* cards = new QGridLayout(grid_);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setHorizontalSpacing(12);
  cards->setVerticalSpacing(12);
  cards->setColumnStretch(0, 1);
  cards->setColumnStretch(1, 1);
  cards->setColumnMinimumWidth(0, 10);
  cards->setColumnMinimumWidth(1, 10);
  int position = 0;
  for (const EmptyStateSuggestion& suggestion : emptyStateSuggestions()) {
    auto* card = new SuggestionCard(suggestion);
    const std::string prompt(suggestion.prompt);
    connect(card, &QAbstractButton::clicked, this, [this, prompt] {
      if (const auto suggest = callbacks_.onSuggestion) suggest(prompt);
    });
    cards->addWidget(card, position / 2, position % 2);
    cards_.push_back(card);
    ++position;
  }
  // Centred, as wide as the page up to its cap: the spacers take only what the grid leaves.
  auto* gridRow = new QHBoxLayout;
  gridRow->addStretch(1);
  gridRow->addWidget(grid_, 1000);
  gridRow->addStretch(1);
  page->addLayout(gridRow);
  page->addStretch(2);

  connect(&personas_, &PersonaStore::personasChanged, this, &AgentEmptyStateView::rebuildPersonaMenu);
  rebuildPersonaMenu();
  setData(data_);
  restyle();
}

void AgentEmptyStateView::placeModelChip() {
  if (auto* chip = qobject_cast<ModelChipView*>(chip_.data())) {
    chip->setModel(data_.model);
    return;
  }
  chip_ = new ModelChipView(environment_, data_.model, [this](const AIModel& model) {
    if (const auto choose = callbacks_.onModel) choose(model);
  });
  controls_->insertWidget(1, chip_, 0, Qt::AlignVCenter);
}

void AgentEmptyStateView::setData(EmptyStateData data) {
  const bool modelChanged = !(data.model == data_.model);
  data_ = std::move(data);
  if (modelChanged) placeModelChip();
  picker_->setMode(data_.mode);
  personaChip_->setPersonaName(data_.personaName ? std::optional<QString>(toQString(*data_.personaName))
                                                 : std::nullopt);
}

void AgentEmptyStateView::rebuildPersonaMenu() {
  personaMenu_->clear();
  QAction* none = personaMenu_->addAction("None");
  connect(none, &QAction::triggered, this, [this] {
    if (const auto choose = callbacks_.onPersona) choose(std::nullopt);
  });
  personaMenu_->addSeparator();
  const QColor tint = veltaColor(ColorToken::textPrimary, drawsDark(*this));
  for (const Persona& persona : personas_.personas()) {
    QAction* entry = personaMenu_->addAction(themedIcon(toQString(persona.symbolName), tint, QSize(16, 16)),
                                             toQString(menuActionText(persona.name)));
    connect(entry, &QAction::triggered, this, [this, persona] {
      if (const auto choose = callbacks_.onPersona) choose(persona);
    });
  }
  personaChip_->setVisible(callbacks_.onPersona && !personas_.personas().empty());
}

void AgentEmptyStateView::restyle() {
  const bool dark = drawsDark(*this);
  QPalette question = question_->palette();
  question.setColor(QPalette::WindowText, veltaColor(ColorToken::textPrimary, dark));
  question_->setPalette(question);
  QPalette subline = subline_->palette();
  subline.setColor(QPalette::WindowText, veltaColor(ColorToken::textSecondary, dark));
  subline_->setPalette(subline);
}

void AgentEmptyStateView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    restyle();
    rebuildPersonaMenu();
  }
  QWidget::changeEvent(event);
}

void AgentEmptyStateView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), veltaColor(ColorToken::background, drawsDark(*this)));
}

}  // namespace velta
