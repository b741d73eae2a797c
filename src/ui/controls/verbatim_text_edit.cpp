#include "ui/controls/verbatim_text_edit.h"

#include <QMimeData>
#include <QTextDocument>

#include <algorithm>

namespace velta {

namespace {

constexpr QChar kSeparator(0x2029);

// Every character the document turns into a block separator, in the order they come, with
// CR LF taken as one; `shown` gets the text as the document holds it.
std::vector<QString> breaksOf(const QString& text, QString* shown = nullptr) {
  std::vector<QString> breaks;
  if (shown) shown->clear();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      breaks.emplace_back(QStringLiteral("\r\n"));
      ++i;
    } else if (c == u'\n' || c == u'\r' || c == kSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1)) {
      breaks.emplace_back(c);
    } else {
      if (shown) shown->append(c);
      continue;
    }
    if (shown) shown->append(kSeparator);
  }
  return breaks;
}

}  // namespace

VerbatimTextEdit::VerbatimTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(false);
  connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int) {
    changedFrom_ = changedFrom_ < 0 ? position : std::min(changedFrom_, position);
  });
  connect(this, &QPlainTextEdit::textChanged, this, &VerbatimTextEdit::follow);
}

void VerbatimTextEdit::setVerbatimText(const QString& text) {
  breaks_ = breaksOf(text, &shown_);
  pasted_.clear();
  changedFrom_ = -1;
  setPlainText(text);  // follow() then finds the document as expected, or mends what differs
}

QString VerbatimTextEdit::verbatimText() const {
  QString text;
  text.reserve(shown_.size());
  size_t next = 0;
  for (QChar c : shown_) {
    if (c == kSeparator && next < breaks_.size()) {
      text += breaks_[next++];
    } else {
      text += c;
    }
  }
  return text;
}

void VerbatimTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source && source->hasText()) pasted_ = breaksOf(source->text());
  QPlainTextEdit::insertFromMimeData(source);
  pasted_.clear();
}

void VerbatimTextEdit::follow() {
  const QString now = document()->toRawText();
  // The changed stretch: what lies between the common start and the common end, the start
  // taken no later than where the document said the change began.
  qsizetype start = 0;
  const qsizetype limit = std::min(now.size(), shown_.size());
  const qsizetype cap = changedFrom_ >= 0 ? std::min<qsizetype>(changedFrom_, limit) : limit;
  while (start < cap && now[start] == shown_[start]) ++start;
  qsizetype end = 0;
  while (end < limit - start && now[now.size() - 1 - end] == shown_[shown_.size() - 1 - end]) ++end;
  changedFrom_ = -1;

  const auto separators = [](const QString& text, qsizetype from, qsizetype to) {
    return size_t(std::count(text.begin() + from, text.begin() + to, kSeparator));
  };
  const size_t before = separators(shown_, 0, start);
  const size_t removed = separators(shown_, start, shown_.size() - end);
  const size_t added = separators(now, start, now.size() - end);
  const auto at = breaks_.begin() + qsizetype(std::min(before, breaks_.size()));
  breaks_.erase(at, at + qsizetype(std::min(removed, size_t(breaks_.end() - at))));
  std::vector<QString> inserted(added, QStringLiteral("\n"));
  if (pasted_.size() == added) inserted = pasted_;
  breaks_.insert(breaks_.begin() + qsizetype(std::min(before, breaks_.size())), inserted.begin(), inserted.end());
  shown_ = now;
  emit verbatimTextChanged();
}

}  // namespace velta
