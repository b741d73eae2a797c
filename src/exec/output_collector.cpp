#include "exec/output_collector.h"

#include <algorithm>
#include <cstring>

namespace velta {

OutputCollector::OutputCollector(size_t outputLimit, OutputCallback onOutput)
    : outputLimit_(outputLimit),
      onOutput_(std::move(onOutput)),
      out_{{}, {}, CappedText(outputLimit), ToolOutputChunk::Kind::stdout_},
      err_{{}, {}, CappedText(outputLimit), ToolOutputChunk::Kind::stderr_},
      combined_(outputLimit) {}

void OutputCollector::consume(std::string_view bytes, OutputStream which) {
  Stream& s = stream(which);
  decoded_.clear();
  s.decoder.decode(bytes, decoded_);
  take(s, decoded_);
}

void OutputCollector::endOfStream(OutputStream which) {
  Stream& s = stream(which);
  decoded_.clear();
  s.decoder.finish(decoded_);
  take(s, decoded_);
}

void OutputCollector::take(Stream& s, std::string_view text) {
  if (text.empty()) return;
  if (!s.capture.append(text)) truncated_ = true;
  if (!combined_.append(text)) truncated_ = true;

  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    if (found == nullptr) {
      s.lineBuffer.append(text);
      sendLongLinePiece(s);
      return;
    }
    size_t end = size_t(static_cast<const char*>(found) - text.data());
    if (s.lineBuffer.empty()) {
      endLine(s, text.substr(0, end));
    } else {
      s.lineBuffer.append(text.substr(0, end));
      endLine(s, s.lineBuffer);
      s.lineBuffer.clear();
    }
    text.remove_prefix(end + 1);
  }
}

void OutputCollector::endLine(Stream& s, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The rest of a line already sent in pieces: an empty rest is no line of its own.
  if (!(line.empty() && s.lineSentInPieces)) emit(s, line);
  s.lineSentInPieces = false;
}

void OutputCollector::sendLongLinePiece(Stream& s) {
  if (s.lineBuffer.size() < std::max<size_t>(outputLimit_, 1)) return;
  // A carriage return at the end may be the first half of a line break: it waits.
  size_t keep = s.lineBuffer.back() == '\r' ? 1 : 0;
  size_t send = s.lineBuffer.size() - keep;
  if (send == 0) return;
  emit(s, std::string_view(s.lineBuffer).substr(0, send));
  s.lineBuffer.erase(0, send);
  s.lineSentInPieces = true;
}

void OutputCollector::emit(const Stream& s, std::string_view line) {
  if (!onOutput_) return;
  // One chunk object serves every line, so its text keeps its storage between lines.
  chunk_.kind = s.kind;
  chunk_.text.assign(line);
  onOutput_(chunk_);
}

CollectedOutput OutputCollector::finish() {
  endOfStream(OutputStream::standardOutput);
  endOfStream(OutputStream::standardError);
  for (Stream* s : {&out_, &err_}) {
    if (s->lineBuffer.empty()) continue;
    if (onOutput_) onOutput_(ToolOutputChunk{s->kind, std::move(s->lineBuffer)});
    s->lineBuffer.clear();
  }
  CollectedOutput result;
  result.stdout_ = out_.capture.take();
  result.stderr_ = err_.capture.take();
  result.combinedOutput = combined_.take();
  result.wasTruncated = truncated_;
  if (truncated_) result.combinedOutput += truncationNote(outputLimit_);
  return result;
}

std::string OutputCollector::truncationNote(size_t outputLimit) {
  return "\n\u2026 [output truncated at " + std::to_string(outputLimit / 1000) +
         "KB \u2014 full stream was shown live]";
}

}  // namespace velta
