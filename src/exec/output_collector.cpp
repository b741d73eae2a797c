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

void OutputCollector::consume(std::string_view bytes, OutputStream which, TimePoint now) {
  Stream& s = stream(which);
  decoded_.clear();
  s.decoder.decode(bytes, decoded_);
  take(s, decoded_, now);
}

void OutputCollector::endOfStream(OutputStream which, TimePoint now) {
  Stream& s = stream(which);
  decoded_.clear();
  s.decoder.finish(decoded_);
  take(s, decoded_, now);
}

void OutputCollector::take(Stream& s, std::string_view text, TimePoint now) {
  if (text.empty()) return;
  if (!s.capture.append(text)) truncated_ = true;
  if (!combined_.append(text)) truncated_ = true;

  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    if (found == nullptr) {
      s.lineBuffer.append(text);
      sendLongLinePiece(s, now);
      return;
    }
    size_t end = size_t(static_cast<const char*>(found) - text.data());
    if (s.lineBuffer.empty()) {
      endLine(s, text.substr(0, end), now);
    } else {
      s.lineBuffer.append(text.substr(0, end));
      endLine(s, s.lineBuffer, now);
      s.lineBuffer.clear();
    }
    text.remove_prefix(end + 1);
  }
}

void OutputCollector::endLine(Stream& s, std::string_view line, TimePoint now) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The rest of a line already sent in pieces: an empty rest is no line of its own.
  if (!(line.empty() && s.lineSentInPieces)) addLine(s, line, now);
  s.lineSentInPieces = false;
}

void OutputCollector::sendLongLinePiece(Stream& s, TimePoint now) {
  if (s.lineBuffer.size() < std::max<size_t>(outputLimit_, 1)) return;
  // A carriage return at the end may be the first half of a line break: it waits.
  size_t keep = s.lineBuffer.back() == '\r' ? 1 : 0;
  size_t send = s.lineBuffer.size() - keep;
  if (send == 0) return;
  addLine(s, std::string_view(s.lineBuffer).substr(0, send), now, true);
  s.lineBuffer.erase(0, send);
  s.lineSentInPieces = true;
}

void OutputCollector::addLine(const Stream& s, std::string_view line, TimePoint now, bool continues) {
  if (!onOutput_) return;
  if (batchLines_ > 0 && batch_.kind != s.kind) sendBatch();
  if (batchLines_ == 0) {
    batch_.kind = s.kind;
    batchStarted_ = now;
  } else {
    batch_.text += '\n';
  }
  batch_.text.append(line);
  ++batchLines_;
  // A continuing piece must be its chunk's last line.
  batch_.lastLineContinues = continues;
  if (continues || batch_.text.size() >= kBatchBytes) sendBatch();
}

void OutputCollector::sendBatch() {
  if (batchLines_ == 0) return;
  onOutput_(batch_);
  batch_.text.clear();
  batch_.lastLineContinues = false;
  batchLines_ = 0;
}

std::optional<OutputCollector::TimePoint> OutputCollector::batchDue() const {
  if (batchLines_ == 0) return std::nullopt;
  return batchStarted_ + kBatchAge;
}

void OutputCollector::sendDueBatch(TimePoint now) {
  if (auto due = batchDue(); due && now >= *due) sendBatch();
}

CollectedOutput OutputCollector::finish() {
  TimePoint now = std::chrono::steady_clock::now();
  endOfStream(OutputStream::standardOutput, now);
  endOfStream(OutputStream::standardError, now);
  for (Stream* s : {&out_, &err_}) {
    if (s->lineBuffer.empty()) continue;
    addLine(*s, s->lineBuffer, now);
    s->lineBuffer.clear();
  }
  sendBatch();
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
