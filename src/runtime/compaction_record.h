// CompactionRecord: what one compaction of a run's history did. Sent with the
// compactionPerformed event and kept in the run transcript. JSON keys are the field names, all
// required when read. A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "model/json_coding.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

struct CompactionRecord {
  Uuid id;
  Date timestamp = now();
  int64_t beforeTokens = 0;     // fixed tokens + estimates of the history before
  int64_t afterTokens = 0;      // fixed tokens + estimates of the history after
  int64_t summarizedSteps = 0;  // distinct steps among the summarized entries
  int64_t throughStep = 1;      // the last step the summary covers
  std::string summary;          // the summary body (the model's reply or the mechanical digest)

  static CompactionRecord fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const CompactionRecord&, const CompactionRecord&) = default;
};

}  // namespace velta
