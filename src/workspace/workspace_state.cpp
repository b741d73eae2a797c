#include "workspace/workspace_state.h"

#include <vector>

namespace velta {

WorkspaceFileEntry WorkspaceFileEntry::fromJSON(const Json& json) {
  coding::requireObject(json);
  WorkspaceFileEntry entry;
  entry.path = coding::required<std::string>(json, "path");
  entry.status = coding::required<WorkspaceFileStatus>(json, "status");
  entry.firstTouched = coding::required<Date>(json, "firstTouched");
  entry.lastTouched = coding::required<Date>(json, "lastTouched");
  return entry;
}

Json WorkspaceFileEntry::toJSON() const {
  Json json = Json::object();
  coding::put(json, "path", path);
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
      state.baseline.emplace(path, coding::decode<Date>(date));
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

Json WorkspacePersistedState::toJSON() const {
  Json json = Json::object();
  Json baselineJSON = Json::object();
  for (const auto& [path, date] : baseline) baselineJSON[path] = coding::encode(date);
  json["baseline"] = std::move(baselineJSON);
  Json trackedJSON = Json::array();
  for (const auto& [path, entry] : tracked) trackedJSON.push_back(entry.toJSON());
  json["tracked"] = std::move(trackedJSON);
  return json;
}

}  // namespace velta
