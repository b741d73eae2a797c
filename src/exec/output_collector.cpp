#include "exec/output_collector.h"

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
      return;
    }
    size_t end = size_t(static_cast<const char*>(found) - text.data());
    if (s.lineBuffer.empty()) {
      emit(s, text.substr(0, end));
    } else {
      s.lineBuffer.append(text.substr(0, end));
      emit(s, s.lineBuffer);
      s.lineBuffer.clear();
    }
    text.remove_prefix(end + 1);
  }
}

void OutputCollector::emit(const Stream& s, std::string_view line) {
  if (!onOutput_) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
