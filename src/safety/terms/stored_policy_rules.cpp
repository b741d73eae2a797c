#include "safety/terms/stored_policy_rules.h"

namespace velta {

using coding::put;
using coding::required;

StoredPolicyRule StoredPolicyRule::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<std::string>(json, "kind"), required<std::string>(json, "pattern")};
}

Json StoredPolicyRule::toJSON() const {
  Json json = Json::object();
  put(json, "kind", kind);
  put(json, "pattern", pattern);
  return json;
}

StoredPolicyRules StoredPolicyRules::fromJSON(const Json& json) {
  coding::requireObject(json);
  return {required<std::vector<StoredPolicyRule>>(json, "allow"),
          required<std::vector<StoredPolicyRule>>(json, "deny")};
}

Json StoredPolicyRules::toJSON() const {
  Json json = Json::object();
  put(json, "allow", allow);
  put(json, "deny", deny);
  return json;
}

}  // namespace velta
