// Texts shown in buttons, group boxes, tabs, menus and actions, where Qt reads a single "&" as the
// mark of a keyboard mnemonic and hides it. Every such text of the app goes through
// `literalText`, so an "&" in a label or a title shows as "&".
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace velta {

// `text` with each "&" doubled: Qt shows it as one "&" and makes no mnemonic of it (the menus'
// rule, `menuActionText`, for Qt's strings).
QString literalText(const QString& text);

// Whether Qt would hide an "&" of `text` that was meant to show: a single "&" not followed by a
// letter or digit, or inside a word. A leading "&File" or "Save &As" is a mnemonic on purpose.
bool losesAmpersand(const QString& text);

// The texts of `widget` and everything in it (button texts, group box titles, tab labels, the
// actions of menus and tool buttons) that would lose an "&".
QStringList textsLosingAmpersand(const QWidget& widget);

}  // namespace velta
