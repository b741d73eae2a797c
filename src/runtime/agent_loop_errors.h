// RunCancelled: thrown inside the agent loop when a wait or a model turn gives up because the
// run was stopped. It never leaves the loop: the step loop turns it into the cancelled outcome.
#pragma once

#include <exception>

namespace velta {

class RunCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "The run was cancelled."; }
};

}  // namespace velta
