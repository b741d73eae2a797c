#include "state/code_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace velta {
namespace {

bool knownFixedPitch(const QFont& font) { return QFontInfo(font).fixedPitch(); }

QFont chooseCodeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (knownFixedPitch(font)) return font;
  // Common monospaced families first, so the choice does not hang on the database's order.
  QStringList candidates = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Mono"),
                            QStringLiteral("Liberation Mono"), QStringLiteral("Ubuntu Mono"),
                            QStringLiteral("Cousine"), QStringLiteral("Source Code Pro")};
  for (const QString& family : QFontDatabase::families())
    if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family)) candidates.push_back(family);
  for (const QString& family : candidates) {
    if (!QFontDatabase::hasFamily(family)) continue;
    QFont candidate = font;
    candidate.setFamilies({family});
    candidate.setStyleHint(QFont::Monospace);
    if (knownFixedPitch(candidate)) return candidate;
  }
  // Nothing is marked fixed pitch: keep the desktop's choice, which is still meant for code.
  return font;
}

}  // namespace

QFont codeFont() {
  static const QFont chosen = chooseCodeFont();
  return chosen;
}

}  // namespace velta
