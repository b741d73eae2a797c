// OutputCollector: what becomes of a child process's two output streams. Each piece read from a
// pipe is decoded as UTF-8 (incrementally, so a character split between reads survives), added
// to the capped captures (the stream's own and the combined one) and split into lines; a line
// feed ends a line, and a carriage return just before it is part of the line break. Lines go out
// through the output callback in batches: one chunk holds the lines of one stream that came one
// after another, and goes out once it holds `kBatchBytes`, once its first line is `kBatchAge`
// old (the supervisor asks when, see batchDue), when a line of the other stream comes, and at the
// end. So the lines, their order and their streams are exactly those read, while a flood costs
// one callback per batch instead of one per line. Lines are never capped, but an unfinished line
// that reaches `outputLimit` bytes goes out as it stands (the chunk's last line, marked as
// continuing) and continues in the next chunk, so a command that never writes a line feed cannot
// fill memory.
//
// Thread rule: one thread at a time (the process's supervisor); the callback is called on it and
// may block to hold the command back (its pipes then fill and it waits).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exec/capped_text.h"
#include "exec/utf8_stream_decoder.h"
#include "model/tool_output_chunk.h"

namespace velta {

using OutputCallback = std::function<void(const ToolOutputChunk&)>;

enum class OutputStream { standardOutput, standardError };

struct CollectedOutput {
  std::string stdout_;
  std::string stderr_;
  std::string combinedOutput;  // followed by the truncation note when any capture was cut
  bool wasTruncated = false;
};

class OutputCollector {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A few tens of KB make a flood cheap to pass on and to print; a few ms keep a trickle live.
  static constexpr size_t kBatchBytes = 32 * 1024;
  static constexpr std::chrono::milliseconds kBatchAge{5};

  OutputCollector(size_t outputLimit, OutputCallback onOutput);

  // One piece as read from the stream's pipe at `now`.
  void consume(std::string_view bytes, OutputStream stream, TimePoint now = std::chrono::steady_clock::now());

  // The stream's pipe reached its end: a character left incomplete becomes U+FFFD.
  void endOfStream(OutputStream stream, TimePoint now = std::chrono::steady_clock::now());

  // When the batch held now is due to go out; absent when none is held.
  std::optional<TimePoint> batchDue() const;

  // Sends the batch held now when it is due at `now`.
  void sendDueBatch(TimePoint now);

  // Ends both streams, adds the unfinished last line of standard output, then of standard
  // error, sends what is held and hands over the captures. Call once, last.
  CollectedOutput finish();

  // "\n… [output truncated at <N>KB — full stream was shown live]", N = limit / 1000.
  static std::string truncationNote(size_t outputLimit);

 private:
  struct Stream {
    Utf8StreamDecoder decoder;
    std::string lineBuffer;  // text not yet ended by a line feed
    CappedText capture;
    ToolOutputChunk::Kind kind;
    bool lineSentInPieces = false;  // part of the current line already went out
  };

  Stream& stream(OutputStream which) { return which == OutputStream::standardOutput ? out_ : err_; }
  void take(Stream& stream, std::string_view text, TimePoint now);
  void endLine(Stream& stream, std::string_view line, TimePoint now);
  void sendLongLinePiece(Stream& stream, TimePoint now);
  void addLine(const Stream& stream, std::string_view line, TimePoint now, bool continues = false);
  void sendBatch();

  size_t outputLimit_;
  OutputCallback onOutput_;
  Stream out_;
  Stream err_;
  CappedText combined_;
  bool truncated_ = false;
  std::string decoded_;  // reused between pieces
  // The batch being filled: its lines, how many, and when its first line came. Its text keeps
  // its storage from one batch to the next.
  ToolOutputChunk batch_;
  size_t batchLines_ = 0;
  TimePoint batchStarted_{};
};

}  // namespace velta
