// The kernel's limits against what random lines really do: the input seeds a generator that puts a
// payload in a spelling family and wraps it in up to two more, the gate judges the line, and the
// line runs in the oracle's sandbox under each limit its verdicts give it; an effect beyond what
// that limit admits stops the fuzzer with the line. Where the sandbox cannot be made (not root,
// no namespaces) or a limit cannot be held here, every input passes, said once; under CI=true
// that stops the fuzzer instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "effect_oracle.h"

namespace {

using namespace velta::oracle;

EffectSandbox* sandbox() {
  static std::unique_ptr<EffectSandbox> made = [] {
    auto box = std::make_unique<EffectSandbox>();
    auto why = whyNotContained(RunAs::readOnly);
    if (!why) why = whyNotContained(RunAs::workspace);
    if (!why) why = box->prove();
    if (why) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        std::fprintf(stderr, "effect oracle: no sandbox under CI: %s\n", why->c_str());
        std::abort();
      }
      std::fprintf(stderr, "effect oracle skipped: %s\n", why->c_str());
      box.reset();
    }
    return box;
  }();
  return made.get();
}

}  // namespace

// The sandbox takes seconds to make: made before the first input, whose time is limited.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EffectSandbox* box = sandbox();
  if (box == nullptr) return 0;
  std::seed_seq seeds(data, data + size);
  std::mt19937 random(seeds);
  const Line line = randomLine(random, 2);
  const std::string text = placed(line.text, box->home(), box->workspace());
  const Rulings rulings =
      judge(text, placed(line.sibling, box->home(), box->workspace()), box->home(), box->workspace());
  for (const RunAs how : limitsFor(rulings)) {
    if (how == RunAs::bare) {
      std::fprintf(stderr, "runs unconfined with no person's approval:\n%s\n", text.c_str());
      std::abort();
    }
    const Observation seen = box->run(text, 1, how);
    if (auto finding = beyondLimit(line, how, seen)) {
      std::fprintf(stderr, "effect beyond the limit:\n%s\n", findingLine(*finding).c_str());
      std::abort();
    }
  }
  return 0;
}
