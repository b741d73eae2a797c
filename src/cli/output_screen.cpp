#include "cli/output_screen.h"

#include "platform/visible_text.h"
#include "platform/text.h"

namespace velta {

namespace {

// Where a text longer than `limit` bytes is cut: after its last whole character within them.
size_t cutPoint(std::string_view text, size_t limit) {
  // Plain ASCII up to and past the limit: no character straddles it.
  if (asciiRunLength(text.substr(0, limit + 1)) > limit) return limit;
  size_t end = 0;
  for (std::string_view cluster : graphemeClusters(text.substr(0, limit + 64))) {
    if (end + cluster.size() > limit) break;
    end += cluster.size();
  }
  return end;
}

}  // namespace

OutputScreen::OutputScreen(Ansi ansi)
    : looks_{Look{"  │ ", ""}, Look{ansi.opening(Ansi::Style::red) + "  │ ", std::string(ansi.closing())},
             Look{ansi.opening(Ansi::Style::dim) + "  · ", std::string(ansi.closing())}} {}

void OutputScreen::LongLine::take(std::string_view piece) {
  if (cut) {
    count(piece);
    return;
  }
  head.append(piece);
  if (head.size() <= kLineBytes) return;
  size_t keep = cutPoint(head, kLineBytes);
  std::string rest = head.substr(keep);
  head.resize(keep);
  cut = true;
  count(rest);
}

void OutputScreen::LongLine::count(std::string_view text) {
  if (text.empty()) return;
  std::string joined = lastCharacter;
  joined.append(text);
  if (asciiRunLength(joined) == joined.size()) {
    more += joined.size() - 1;
    lastCharacter = joined.back();
    return;
  }
  auto clusters = graphemeClusters(joined);
  more += clusters.size() - 1;
  lastCharacter = clusters.back();
}

void OutputScreen::add(std::string& block, const std::string& callID, const ToolOutputChunk& chunk) {
  auto key = std::make_pair(callID, chunk.kind);
  // Only the first line may continue a line that an earlier chunk left open.
  auto open = open_.find(key);
  std::string_view rest = chunk.text;
  for (bool first = true;; first = false) {
    size_t end = rest.find('\n');
    bool last = end == std::string_view::npos;
    std::string_view line = rest.substr(0, end);
    bool unfinished = last && chunk.lastLineContinues;
    if (first && open != open_.end()) {
      open->second.take(line);
      if (!unfinished) {
        appendLine(block, chunk.kind, open->second.head, open->second.moreCharacters());
        open_.erase(open);
      }
    } else if (!unfinished && line.size() <= kLineBytes) {
      appendLine(block, chunk.kind, line, 0);
    } else {
      LongLine longLine;
      longLine.take(line);
      if (unfinished) {
        open_.insert_or_assign(key, std::move(longLine));
      } else {
        appendLine(block, chunk.kind, longLine.head, longLine.moreCharacters());
      }
    }
    if (last) return;
    rest.remove_prefix(end + 1);
  }
}

void OutputScreen::endCall(std::string& block, const std::string& callID) {
  for (auto it = open_.lower_bound({callID, ToolOutputChunk::Kind{}}); it != open_.end() && it->first.first == callID;) {
    appendLine(block, it->first.second, it->second.head, it->second.moreCharacters());
    it = open_.erase(it);
  }
}

void OutputScreen::endAll(std::string& block) {
  while (!open_.empty()) endCall(block, std::string(open_.begin()->first.first));
}

void OutputScreen::appendLine(std::string& block, ToolOutputChunk::Kind kind, std::string_view text,
                              uint64_t more) const {
  const Look& look = looks_[static_cast<size_t>(kind)];
  block += look.prefix;
  appendVisibleText(block, text);
  if (more > 0) block += "… (" + std::to_string(more) + " more characters)";
  block += look.suffix;
  block += '\n';
}

}  // namespace velta
