/*
 * Holds one shared, immutable default configuration, built on first use.
 */
#include "runtime/agent_configuration.h"

namespace velta {

const AgentConfiguration& AgentConfiguration::Default() {
  static const AgentConfiguration value{};
  return value;
}

}  // namespace velta
