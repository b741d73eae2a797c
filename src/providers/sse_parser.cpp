#include "providers/sse_parser.h"

#include <cstring>

#include "platform/text.h"

namespace velta {

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<SSEEvent> SSEParser::consume(std::string_view line) {
  if (line.empty()) {
    if (dataLineCount_ == 0 && !eventName_) return std::nullopt;
    SSEEvent event{std::move(eventName_), std::move(data_)};
    eventName_.reset();
    data_.clear();
    dataLineCount_ = 0;
    if (event.data.empty() && !event.event) return std::nullopt;
    return event;
  }
  if (line.front() == ':') return std::nullopt;
  if (line.starts_with("event:")) {
    eventName_ = std::string(trimSpacesAndTabs(line.substr(6)));
    return std::nullopt;
  }
  if (line.starts_with("data:")) {
    std::string_view value = line.substr(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (dataLineCount_++ > 0) data_ += '\n';
    data_.append(value);
  }
  return std::nullopt;
}

bool SSEReader::feed(std::string_view bytes, std::vector<SSEEvent>& out) {
  if (overflowed_) return false;
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      if (line_.size() + bytes.size() > kMaxLineBytes) {
        overflowed_ = true;
        line_.clear();
        return false;
      }
      line_.append(bytes);
      return true;
    }
    size_t length = size_t(static_cast<const char*>(found) - bytes.data());
    if (line_.size() + length > kMaxLineBytes) {
      overflowed_ = true;
      line_.clear();
      return false;
    }
    std::string_view line = bytes.substr(0, length);
    bytes.remove_prefix(length + 1);
    if (line_.empty()) {
      // The common case: the whole line sits in this read and needs no copy.
      if (line.ends_with('\r')) line.remove_suffix(1);
      consumeLine(line, out);
    } else {
      line_.append(line);
      if (line_.ends_with('\r')) line_.pop_back();
      consumeLine(line_, out);
      line_.clear();
    }
  }
  return true;
}

void SSEReader::finish(std::vector<SSEEvent>& out) {
  if (overflowed_) return;
  if (!line_.empty()) {
    consumeLine(line_, out);
    line_.clear();
  }
  if (auto event = parser_.consume({})) out.push_back(std::move(*event));
}

void SSEReader::consumeLine(std::string_view bytes, std::vector<SSEEvent>& out) {
  std::optional<SSEEvent> event;
  if (isValidUtf8(bytes)) {
    event = parser_.consume(bytes);
  } else {
    decoded_ = repairUtf8(bytes);
    event = parser_.consume(decoded_);
  }
  if (event) out.push_back(std::move(*event));
}

}  // namespace velta
