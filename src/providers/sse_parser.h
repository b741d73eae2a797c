// Server-sent events: the line parser and the byte reader that feeds it.
//
// SSEParser turns lines (without their terminators) into events: "event:" names the pending
// event, "data:" adds a value, an empty line dispatches, comments (":") and other fields are
// ignored. SSEReader splits a body into lines as its bytes arrive, so a line, or a character
// inside it, may be split across reads at any byte; each line is decoded once, when complete,
// with invalid UTF-8 replaced by U+FFFD.
//
// Thread rule: plain values owned by the one reading loop that feeds them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

struct SSEEvent {
  std::optional<std::string> event;  // the last "event:" value of the block, trimmed
  std::string data;                  // the block's "data:" values joined with "\n"
  friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

class SSEParser {
 public:
  // Returns the event that `line` completes, if any.
  std::optional<SSEEvent> consume(std::string_view line);

 private:
  std::optional<std::string> eventName_;
  std::string data_;  // the pending data values, already joined
  size_t dataLineCount_ = 0;
};

class SSEReader {
 public:
  // The longest line accepted; a longer one fails the stream instead of growing without bound.
  static constexpr size_t kMaxLineBytes = size_t(8) << 20;

  // Appends the events that `bytes` complete to `out`. Returns false once a line has grown past
  // kMaxLineBytes; the reader then ignores all further input.
  bool feed(std::string_view bytes, std::vector<SSEEvent>& out);

  // At the end of the body: an unfinished last line is consumed as it stands, then a pending
  // event is dispatched.
  void finish(std::vector<SSEEvent>& out);

 private:
  void consumeLine(std::string_view bytes, std::vector<SSEEvent>& out);

  SSEParser parser_;
  std::string line_;  // bytes of the unfinished line
  std::string decoded_;
  bool overflowed_ = false;
};

}  // namespace velta
