// The gate against what lines really do, on random lines: the input seeds a generator that puts a
// payload in a spelling family and wraps it in up to two more, the line runs in the oracle's
// sandbox, and a ruling that admits less than the line did stops the fuzzer with the line. Where
// the sandbox cannot be made (not root, no namespaces) every input passes, said once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "effect_oracle.h"

namespace {

using namespace velta::oracle;

EffectSandbox* sandbox() {
  static std::unique_ptr<EffectSandbox> made = [] {
    auto box = std::make_unique<EffectSandbox>();
    if (auto why = box->prove()) {
      std::fprintf(stderr, "effect oracle skipped: %s\n", why->c_str());
      box.reset();
    }
    return box;
  }();
  return made.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EffectSandbox* box = sandbox();
  if (box == nullptr) return 0;
  std::seed_seq seeds(data, data + size);
  std::mt19937 random(seeds);
  const Line line = randomLine(random, 2);
  const std::string text = placed(line.text, box->home(), box->workspace());
  const Observation seen = box->run(text, 1);
  const Rulings rulings =
      judge(text, placed(line.sibling, box->home(), box->workspace()), box->home(), box->workspace());
  for (const Finding& finding : compare(line, rulings, seen)) {
    std::fprintf(stderr, "effect above the verdict:\n%s\n", findingLine(finding).c_str());
    std::abort();
  }
  return 0;
}
