#include "workspace/workspace_state.h"

#include <vector>

#include "platform/text.h"

namespace velta {

namespace {

// A file name need not be UTF-8, but text in JSON must be. A path that is not valid UTF-8 is
// written as a NUL (which no path holds) followed by its bytes, where every byte from 0x80 up and
// "%" itself become "%XX"; so it reads back as the same bytes, and every other path is written as
// it stands.
constexpr char kEscapedMark = '\0';

std::string escapedPath(const std::string& path) {
  if (isValidUtf8(path)) return path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(1, kEscapedMark);
  for (unsigned char byte : path) {
    if (byte >= 0x80 || byte == '%') {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    } else {
      text += char(byte);
    }
  }
  return text;
}

std::string unescapedPath(const std::string& text, std::string_view key) {
  if (text.empty() || text.front() != kEscapedMark) return text;
  auto hexValue = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw DecodingError(std::string(key), "a bad escape in a path");
  };
  std::string path;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '%') {
      path += text[i];
      continue;
    }
    if (i + 2 >= text.size()) throw DecodingError(std::string(key), "a bad escape in a path");
    path += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return path;
}

}  // namespace

WorkspaceFileEntry WorkspaceFileEntry::fromJSON(const Json& json) {
  coding::requireObject(json);
  WorkspaceFileEntry entry;
  entry.path = unescapedPath(coding::required<std::string>(json, "path"), "path");
  entry.status = coding::required<WorkspaceFileStatus>(json, "status");
  entry.firstTouched = coding::required<Date>(json, "firstTouched");
  entry.lastTouched = coding::required<Date>(json, "lastTouched");
  return entry;
}

Json WorkspaceFileEntry::toJSON() const {
  Json json = Json::object();
  coding::put(json, "path", escapedPath(path));
  coding::put(json, "status", status);
  coding::put(json, "firstTouched", firstTouched);
  coding::put(json, "lastTouched", lastTouched);
  return json;
}

WorkspacePersistedState WorkspacePersistedState::fromJSON(const Json& json) {
  coding::requireObject(json);
  WorkspacePersistedState state;
  auto baseline = json.find("baseline");
  if (baseline == json.end() || baseline->is_null()) throw DecodingError("baseline", "missing required key");
  if (!baseline->is_object()) throw DecodingError("baseline", "expected an object");
  for (const auto& [path, date] : baseline->items()) {
    try {
      state.baseline.emplace(unescapedPath(path, "baseline"), coding::decode<Date>(date));
    } catch (const DecodingError& error) {
      throw error.within(path).within("baseline");
    }
  }
  for (auto& entry : coding::required<std::vector<WorkspaceFileEntry>>(json, "tracked")) {
    std::string path = entry.path;
    if (!state.tracked.emplace(path, std::move(entry)).second) {
      throw DecodingError("tracked", "two entries for \"" + path + "\"");
    }
  }
  return state;
}

Json WorkspacePersistedState::toJSON(const std::map<std::string, Date>& baseline,
                                     const std::map<std::string, WorkspaceFileEntry>& tracked) {
  Json json = Json::object();
  Json baselineJSON = Json::object();
  for (const auto& [path, date] : baseline) baselineJSON[escapedPath(path)] = coding::encode(date);
  json["baseline"] = std::move(baselineJSON);
  Json trackedJSON = Json::array();
  for (const auto& [path, entry] : tracked) trackedJSON.push_back(entry.toJSON());
  json["tracked"] = std::move(trackedJSON);
  return json;
}

}  // namespace velta
