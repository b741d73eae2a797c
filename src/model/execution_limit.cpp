#include "model/execution_limit.h"

namespace velta {

const char* limitName(ExecutionLimit limit) {
  switch (limit) {
    case ExecutionLimit::readOnly:
      return "read-only";
    case ExecutionLimit::workspace:
      return "workspace";
    case ExecutionLimit::none:
      return "none";
  }
  return "none";
}

ExecutionLimit loosened(ExecutionLimit limit) {
  return limit == ExecutionLimit::readOnly ? ExecutionLimit::workspace : ExecutionLimit::none;
}

}  // namespace velta
