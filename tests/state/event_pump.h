// Waiting, in the state layer's tests, for what a worker posts back to the main thread.
#pragma once

#include <chrono>
#include <functional>

namespace velta::testing {

// Runs the main thread's event loop until `predicate` holds (true) or `timeout` passes (false).
bool pumpUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs everything posted to the main thread before this call (the queue keeps its order).
void pumpPosted();

}  // namespace velta::testing
