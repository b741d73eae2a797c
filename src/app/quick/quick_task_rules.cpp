/*
 * Answers the quick-task panel's questions from plain values, with no widget touched and no state
 * kept between calls. The view passes its prompt, running flag and effective model to
 * decideQuickStart and acts on the kind that comes back. Its run area compares successive
 * fingerprints to notice new output.
 */
#include "app/quick/quick_task_rules.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "model/provider_error.h"
#include "platform/text.h"

namespace velta {

bool isQuickTaskKey(int key, Qt::KeyboardModifiers modifiers) {
  return key == Qt::Key_Space && modifiers.testFlag(Qt::AltModifier);
}

// The area's own offset counts, so a second screen works: 1920 x 1080 at (1920, 0) with a 640
// panel has its centre at 2880 and gives (2560, 324).
QPoint quickPanelOrigin(const QRect& available, int panelWidth) {
  const double centre = available.x() + available.width() / 2.0;
  return {static_cast<int>(centre - panelWidth / 2.0), available.y() + static_cast<int>(0.3 * available.height())};
}

std::vector<uint16_t> hotKeyGrabMasks(const HotKeyModifierMasks& masks) {
  std::vector<uint16_t> result;
  const uint16_t held[] = {masks.shift, masks.control, masks.super};
  const uint16_t locks[] = {0, masks.capsLock, masks.numLock, static_cast<uint16_t>(masks.capsLock | masks.numLock)};
  // Each bit of subset switches one entry of held: 5 is binary 101, so Shift and Super join Alt.
  for (unsigned subset = 0; subset < 8; ++subset) {
    uint16_t also = 0;
    for (unsigned i = 0; i < 3; ++i) {
      if (subset & (1u << i)) also |= held[i];
    }
    for (uint16_t lock : locks) {
      const auto mask = static_cast<uint16_t>(masks.alt | also | lock);
      // With numLock 0 the four lock values collapse to two, leaving 16 masks instead of 32 when
      // the others are distinct bits.
      if (std::find(result.begin(), result.end(), mask) == result.end()) result.push_back(mask);
    }
  }
  return result;
}

namespace {

int64_t graphemeCount(const std::string& text) {
  const QString string = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  int64_t count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

}  // namespace

int64_t quickRunFingerprint(const std::vector<RunEntry>& entries, bool hasOutcome) {
  // Two entries, a last step reading "Hello" with one invocation, and an outcome give 26 + 5 + 1 +
  // 1 = 33. The sum is not negative, so the view's initial -1 differs from it.
  int64_t value = 13 * static_cast<int64_t>(entries.size());
  if (!entries.empty()) {
    if (const LiveStep* step = entries.back().step()) {
      value += graphemeCount(step->text) + static_cast<int64_t>(step->invocations.size());
    }
  }
  return value + (hasOutcome ? 1 : 0);
}

QuickKeyNotice quickKeyNotice(std::string_view refusal, bool trayMenu) {
  const std::string ways = trayMenu ? "Task › Quick Task, or Quick Task in the tray menu" : "Task › Quick Task";
  QuickKeyNotice notice;
  notice.title = "Alt+Space does not open the quick-task panel";
  notice.message = "Velta Agent could not take Alt+Space for the desktop (" + std::string(refusal) +
                   "). Open the quick-task panel with " + ways + ". Settings › Shortcuts keeps this note.";
  notice.errorLine = "Velta Agent: Alt+Space does not open the quick-task panel (" + std::string(refusal) +
                     "); use " + ways + ".";
  return notice;
}

QuickStartDecision decideQuickStart(std::string_view input, bool running, const std::optional<AIModel>& model,
                                    const std::function<bool(ProviderID)>& hasKey) {
  const std::string prompt = trimWhitespaceAndNewlines(input);
  // Checked first, so Return on a blank field or during a run raises no error.
  if (prompt.empty() || running) return {};
  // Must precede the key check, which dereferences the model.
  if (!model || !model->agentCapable()) return {QuickStartDecision::Kind::refuse, std::string(quickTaskWording::noModel), {}};
  if (!hasKey(model->provider)) {
    return {QuickStartDecision::Kind::refuse, ProviderError::missingAPIKey(model->provider).what(), {}};
  }
  return {QuickStartDecision::Kind::start, {}, prompt};
}

}  // namespace velta
