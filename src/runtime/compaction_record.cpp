/*
 * Turns a CompactionRecord into JSON and back, using the same seven keys in both directions.
 */
#include "runtime/compaction_record.h"

namespace velta {

using coding::put;
using coding::required;

// Values fill the struct by position, so they must follow its field order; two swapped int64_t
// fields would still compile.
CompactionRecord CompactionRecord::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<Uuid>(json, "id"),
          required<Date>(json, "timestamp"),
          required<int64_t>(json, "beforeTokens"),
          required<int64_t>(json, "afterTokens"),
          required<int64_t>(json, "summarizedSteps"),
          required<int64_t>(json, "throughStep"),
          required<std::string>(json, "summary")};
}

Json CompactionRecord::toJSON() const {
  Json json = Json::object();
  put(json, "id", id);
  put(json, "timestamp", timestamp);
  put(json, "beforeTokens", beforeTokens);
  put(json, "afterTokens", afterTokens);
  put(json, "summarizedSteps", summarizedSteps);
  put(json, "throughStep", throughStep);
  put(json, "summary", summary);
  return json;
}

}  // namespace velta
