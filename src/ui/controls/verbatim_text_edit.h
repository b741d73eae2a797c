// A multi-line plain-text editor that hands back its text exactly as typed. The text document
// underneath keeps no-break spaces and U+2028 only in its raw text and folds every line break
// (LF, CR LF, CR, U+2029) into one block separator, so its plain-text export changes such
// characters. This editor remembers which break each separator stood for and which characters the
// document holds, and follows every edit: text it was given comes back byte for byte, typed line
// breaks are line feeds, and pasted text keeps its own breaks. Tab types a tab.
//
// Thread rule: main thread.
#pragma once

#include <QPlainTextEdit>

#include <vector>

namespace velta {

class VerbatimTextEdit final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit VerbatimTextEdit(QWidget* parent = nullptr);

  void setVerbatimText(const QString& text);
  QString verbatimText() const;

 signals:
  // After every change of the text, with verbatimText() already up to date.
  void verbatimTextChanged();

 protected:
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void follow();

  QString shown_;                 // the document's raw text as last followed; breaks are U+2029
  std::vector<QString> breaks_;   // what each U+2029 of shown_ stands for, in order
  std::vector<QString> pasted_;   // the breaks of text being pasted, for the next follow()
  int changedFrom_ = -1;          // the earliest position the document reported changed
};

}  // namespace velta
