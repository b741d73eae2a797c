// OutputCollector: what becomes of a child process's two output streams. Each piece read from a
// pipe is decoded as UTF-8 (incrementally, so a character split between reads survives), added
// to the capped captures (the stream's own and the combined one) and split into lines that go
// out at once through the output callback; a line feed ends a line, and a carriage return just
// before it is part of the line break. Lines are never capped, but an unfinished line that
// reaches `outputLimit` bytes goes out as it stands and continues in the next chunk, so a
// command that never writes a line feed cannot fill memory.
//
// Thread rule: one thread at a time (the process's supervisor); the callback is called on it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "exec/capped_text.h"
#include "exec/utf8_stream_decoder.h"
#include "tools/tool_output_chunk.h"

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
  OutputCollector(size_t outputLimit, OutputCallback onOutput);

  // One piece as read from the stream's pipe.
  void consume(std::string_view bytes, OutputStream stream);

  // The stream's pipe reached its end: a character left incomplete becomes U+FFFD.
  void endOfStream(OutputStream stream);

  // Ends both streams, sends the unfinished last line of standard output, then of standard
  // error, and hands over the captures. Call once, last.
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
  void take(Stream& stream, std::string_view text);
  void endLine(Stream& stream, std::string_view line);
  void sendLongLinePiece(Stream& stream);
  void emit(const Stream& stream, std::string_view text);

  size_t outputLimit_;
  OutputCallback onOutput_;
  Stream out_;
  Stream err_;
  CappedText combined_;
  bool truncated_ = false;
  std::string decoded_;  // reused between pieces
  ToolOutputChunk chunk_;  // reused between lines
};

}  // namespace velta
