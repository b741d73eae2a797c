// The user's stored allow and deny rules, as kept in "policy-rules.json" under the persistence
// root. Plain values; safe to copy between threads.
//
// A rule of kind "bash" is a command prefix in whole words ("brew list" covers
// "brew list --versions"); it is the only kind any ruling consults. Rules of other kinds stay in
// the file untouched.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "model/json_coding.h"

namespace velta {

struct StoredPolicyRule {
  std::string kind;
  std::string pattern;

  // Both keys are required.
  static StoredPolicyRule fromJSON(const Json& json);
  Json toJSON() const;
  // Exact texts, no trimming or case folding.
  friend bool operator==(const StoredPolicyRule&, const StoredPolicyRule&) = default;
};

struct StoredPolicyRules {
  std::vector<StoredPolicyRule> allow;  // in insertion order
  std::vector<StoredPolicyRule> deny;

  // Both keys are required; a document lacking either does not decode.
  static StoredPolicyRules fromJSON(const Json& json);
  Json toJSON() const;
  friend bool operator==(const StoredPolicyRules&, const StoredPolicyRules&) = default;
};

// The rules file's name, directly in the persistence root.
inline constexpr const char* kPolicyRulesFileName = "policy-rules.json";

}  // namespace velta

template <>
struct std::hash<velta::StoredPolicyRule> {
  size_t operator()(const velta::StoredPolicyRule& rule) const noexcept {
    size_t h = std::hash<std::string>{}(rule.kind);
    return h ^ (std::hash<std::string>{}(rule.pattern) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
