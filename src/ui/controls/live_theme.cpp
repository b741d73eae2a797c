#include "ui/controls/live_theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ui/design/velta_color.h"

namespace velta {
namespace {

constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

ColorUse useOf(QPalette::ColorRole role) {
  switch (role) {
    case QPalette::WindowText:
    case QPalette::Text:
    case QPalette::ButtonText:
    case QPalette::BrightText:
    case QPalette::HighlightedText:
    case QPalette::PlaceholderText:
    case QPalette::ToolTipText:
    case QPalette::Link:
    case QPalette::LinkVisited: return ColorUse::ink;
    default: return ColorUse::fill;
  }
}

// Only the roles a widget holds apart from what it would inherit are its own; the rest follow the
// parent, which is restyled first.
void restylePalette(QWidget& widget, bool dark) {
  const QPalette own = widget.palette();
  const QPalette inherited = widget.parentWidget() && !widget.isWindow() ? widget.parentWidget()->palette()
                                                                          : QApplication::palette(&widget);
  QPalette next;
  bool changed = false;
  for (QPalette::ColorGroup group : kGroups) {
    for (int index = 0; index < QPalette::NColorRoles; ++index) {
      const auto role = QPalette::ColorRole(index);
      if (role == QPalette::NoRole) continue;
      const QColor color = own.color(group, role);
      if (color == inherited.color(group, role)) continue;
      const QColor followed = followTheme(color, dark, useOf(role));
      changed |= followed != color;
      next.setColor(group, role, followed);
    }
  }
  if (changed) widget.setPalette(next);
}

QString followedStyleSheet(const QString& sheet, bool dark) {
  if (sheet.isEmpty()) return sheet;
  static const QRegularExpression hex(QStringLiteral("#[0-9A-Fa-f]{6}\\b"));
  QString next;
  qsizetype from = 0;
  for (auto it = hex.globalMatch(sheet); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    next += sheet.mid(from, match.capturedStart() - from);
    const QColor color(match.captured());
    // The property the colour is given to: "color" and "selection-color" are ink.
    const qsizetype colon = sheet.lastIndexOf(QLatin1Char(':'), match.capturedStart());
    const qsizetype start = std::max({sheet.lastIndexOf(QLatin1Char(';'), colon),
                                      sheet.lastIndexOf(QLatin1Char('{'), colon),
                                      sheet.lastIndexOf(QLatin1Char('\n'), colon)}) +
                            1;
    const QString property = colon < 0 ? QString() : sheet.mid(start, colon - start).trimmed();
    const bool ink = property == QLatin1String("color") || property == QLatin1String("selection-color");
    const QColor followed = followTheme(color, dark, ink ? ColorUse::ink : ColorUse::fill);
    next += followed == color ? match.captured() : followed.name();
    from = match.capturedEnd();
  }
  next += sheet.mid(from);
  return next;
}

// Text already shown (tool output, previews) keeps its formats; their token colours move along.
void restyleDocument(QTextDocument& document, bool dark) {
  struct Change {
    int from, length;
    QTextCharFormat format;
  };
  std::vector<Change> changes;
  std::vector<std::pair<int, QColor>> blockChanges;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      QTextCharFormat change;
      for (int property : {int(QTextFormat::ForegroundBrush), int(QTextFormat::BackgroundBrush)}) {
        if (!format.hasProperty(property)) continue;
        const QBrush brush = format.brushProperty(property);
        if (brush.style() != Qt::SolidPattern) continue;
        const ColorUse use = property == int(QTextFormat::ForegroundBrush) ? ColorUse::ink : ColorUse::fill;
        const QColor followed = followTheme(brush.color(), dark, use);
        if (followed != brush.color()) change.setProperty(property, QBrush(followed));
      }
      if (!change.properties().isEmpty()) changes.push_back({fragment.position(), fragment.length(), change});
    }
    if (block.blockFormat().hasProperty(QTextFormat::BackgroundBrush)) {
      const QColor color = block.blockFormat().background().color();
      const QColor followed = followTheme(color, dark);
      if (followed != color) blockChanges.emplace_back(block.position(), followed);
    }
  }
  if (changes.empty() && blockChanges.empty()) return;
  // A read-only view's undo history holds nothing worth keeping; recolouring must not add to it.
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  QTextCursor cursor(&document);
  for (const Change& change : changes) {
    cursor.setPosition(change.from);
    cursor.setPosition(change.from + change.length, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(change.format);
  }
  for (const auto& [position, color] : blockChanges) {
    cursor.setPosition(position);
    QTextBlockFormat format;
    format.setBackground(color);
    cursor.mergeBlockFormat(format);
  }
  document.setUndoRedoEnabled(undo);
}

// A label showing an icon drawn in one token colour gets it drawn again in the token's new value,
// its shape kept; pictures of more colours stay as they are. Icons are mostly soft edges, so the
// colour is read from the most opaque pixels, within what premultiplied storage rounds away.
void restyleLabelPixmap(QLabel& label, bool dark) {
  const QPixmap pixmap = label.pixmap();
  if (pixmap.isNull() || pixmap.width() * pixmap.height() > 256 * 256) return;
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  constexpr int kOpaqueEnough = 160;
  constexpr int kRounding = 6;
  QRgb strongest = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) > qAlpha(strongest)) strongest = line[x];
    }
  }
  if (qAlpha(strongest) < kOpaqueEnough) return;
  auto near = [](QRgb a, QRgb b, int slack) {
    return std::abs(qRed(a) - qRed(b)) <= slack && std::abs(qGreen(a) - qGreen(b)) <= slack &&
           std::abs(qBlue(a) - qBlue(b)) <= slack;
  };
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) >= kOpaqueEnough && !near(line[x], strongest, kRounding)) return;
    }
  }
  std::optional<QColor> drawnIn;
  for (int r = -2; r <= 2 && !drawnIn; ++r) {
    for (int g = -2; g <= 2 && !drawnIn; ++g) {
      for (int b = -2; b <= 2 && !drawnIn; ++b) {
        const QColor candidate(std::clamp(qRed(strongest) + r, 0, 255), std::clamp(qGreen(strongest) + g, 0, 255),
                               std::clamp(qBlue(strongest) + b, 0, 255));
        if (tokenOfColor(candidate)) drawnIn = candidate;
      }
    }
  }
  if (!drawnIn) return;
  const QColor followed = followTheme(*drawnIn, dark, ColorUse::ink);
  if (followed == *drawnIn) return;
  QPixmap next = pixmap;
  QPainter painter(&next);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(next.size()) / next.devicePixelRatio()), followed);
  painter.end();
  label.setPixmap(next);
}

}  // namespace

bool appDrawsDark() { return QApplication::palette().color(QPalette::Window).lightnessF() < 0.5; }

void restyleWidget(QWidget& widget, bool dark) {
  // A style sheet's rules set palette colours over the palette the widget had when polished; take
  // them off first, so the widget's own colours are restyled, and put them on again over those.
  QStyle* style = widget.style();
  const bool sheetStyled = style->inherits("QStyleSheetStyle");
  if (sheetStyled) style->unpolish(&widget);
  restylePalette(widget, dark);
  const QString sheet = followedStyleSheet(widget.styleSheet(), dark);
  if (sheet != widget.styleSheet()) {
    widget.setStyleSheet(sheet);
  } else if (sheetStyled) {
    style->polish(&widget);
  }
  // Only text the user does not edit: an editor's own text is drawn in its palette's colours.
  if (auto* edit = qobject_cast<QTextEdit*>(&widget); edit && edit->isReadOnly())
    restyleDocument(*edit->document(), dark);
  if (auto* edit = qobject_cast<QPlainTextEdit*>(&widget); edit && edit->isReadOnly())
    restyleDocument(*edit->document(), dark);
  if (auto* label = qobject_cast<QLabel*>(&widget)) restyleLabelPixmap(*label, dark);
  const QObjectList children = widget.children();
  for (QObject* child : children) {
    if (auto* childWidget = qobject_cast<QWidget*>(child)) restyleWidget(*childWidget, dark);
  }
  widget.update();
}

void restyleWindows(bool dark) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Windows inside a window are reached through their parent.
    if (!window->parentWidget()) restyleWidget(*window, dark);
  }
}

}  // namespace velta
