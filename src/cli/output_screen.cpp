#include "cli/output_screen.h"

#include "cli/visible_text.h"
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
  auto lines = chunk.lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    bool unfinished = chunk.lastLineContinues && i + 1 == lines.size();
    auto key = std::make_pair(callID, chunk.kind);
    auto open = open_.find(key);
    if (open == open_.end() && !unfinished && lines[i].size() <= kLineBytes) {
      appendLine(block, chunk.kind, lines[i], 0);
      continue;
    }
    if (open == open_.end()) open = open_.emplace(key, LongLine{}).first;
    open->second.take(lines[i]);
    if (unfinished) continue;
    appendLine(block, chunk.kind, open->second.head, open->second.moreCharacters());
    open_.erase(open);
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
  using Kind = ToolOutputChunk::Kind;
  switch (kind) {
    case Kind::stdout_: block += "  │ "; break;
    case Kind::stderr_: block += ansi_.opening(Ansi::Style::red) + "  │ "; break;
    case Kind::note: block += ansi_.opening(Ansi::Style::dim) + "  · "; break;
  }
  appendVisibleText(block, text);
  if (more > 0) block += "… (" + std::to_string(more) + " more characters)";
  if (kind != Kind::stdout_) block += ansi_.closing();
  block += '\n';
}

}  // namespace velta
