// RiskAssessment: how risky an action is, with one sentence for the user that approval prompts
// show and decisions record. A plain value; safe to copy between threads.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "model/json_coding.h"

namespace velta {

struct RiskAssessment {
  // Declared in order of rising risk, so levels compare with < and combine with std::max.
  enum class Level { safe, mutating, destructive, elevated };

  Level level = Level::safe;
  std::string reason;

  friend bool operator==(const RiskAssessment&, const RiskAssessment&) = default;
};

template <>
struct EnumNames<RiskAssessment::Level> {
  static constexpr std::array<std::string_view, 4> names{"safe", "mutating", "destructive",
                                                         "elevated"};
};

}  // namespace velta
