/*
 * Starts from the struct's defaults and replaces only the timeout; a given 0 counts.
 */
#include "exec/execution_types.h"

namespace velta {

ExecutionConfiguration ExecutionConfiguration::standard(std::optional<double> perCommandTimeout) {
  ExecutionConfiguration configuration;
  if (perCommandTimeout) configuration.defaultTimeout = *perCommandTimeout;
  return configuration;
}

}  // namespace velta
