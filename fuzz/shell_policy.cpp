// The policy gate on shell command lines: the first byte picks the safety mode, the rest is the
// line. Whatever the line, the gate must answer without crashing or throwing, in time, and every
// ruling must carry its reason.
#include <cstddef>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "safety/policy/policy_engine.h"

namespace {

namespace fs = std::filesystem;
using velta::ActionRequest;
using velta::PolicyEngine;
using velta::PolicyRuling;
using velta::SafetyMode;

fs::path gRoot;
fs::path gWorkspace;

void removeRoot() {
  std::error_code ignored;
  fs::remove_all(gRoot, ignored);
}

// A scratch folder holding the workspace and the data root. The workspace has links that leave
// it, climb to its parent, come back to itself and loop, the shapes its link checks must survive.
void makeFolders() {
  std::string pattern = (fs::temp_directory_path() / "velta-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  gRoot = pattern;
  std::atexit(removeRoot);
  gWorkspace = gRoot / "ws";
  fs::create_directories(gWorkspace / "sub" / "deeper");
  fs::create_directories(gRoot / "outside");
  fs::create_symlink(gRoot / "outside", gWorkspace / "out");
  fs::create_symlink("/", gWorkspace / "root");
  fs::create_symlink("..", gWorkspace / "up");
  fs::create_symlink(".", gWorkspace / "here");
  fs::create_symlink(gWorkspace, gWorkspace / "sub" / "back");
  fs::create_symlink("loop", gWorkspace / "loop");
  fs::create_symlink("ping", gWorkspace / "pong");
  fs::create_symlink("pong", gWorkspace / "ping");
  // The agent's records, a repository's control files and a file with a second name outside.
  fs::create_directories(gWorkspace / ".velta");
  fs::create_directories(gWorkspace / ".git" / "hooks");
  std::FILE* file = std::fopen((gWorkspace / ".velta" / "audit.jsonl").c_str(), "w");
  if (file != nullptr) std::fclose(file);
  file = std::fopen((gWorkspace / "shared.txt").c_str(), "w");
  if (file != nullptr) std::fclose(file);
  std::error_code ignored;
  fs::create_hard_link(gWorkspace / "shared.txt", gRoot / "outside" / "shared.txt", ignored);
}

const PolicyEngine& engine(SafetyMode mode) {
  static const auto engines = [] {
    makeFolders();
    velta::PersistenceService persistence(gRoot / "data");
    std::array<std::unique_ptr<PolicyEngine>, 3> made;
    for (auto each : velta::allSafetyModes()) {
      made[size_t(each)] = std::make_unique<PolicyEngine>(each, nullptr, persistence);
      // Remembered rules bring the rule matching into every ruling.
      made[size_t(each)]->addAllowRule({"bash", "git push"});
      made[size_t(each)]->addAllowRule({"bash", "make"});
      made[size_t(each)]->addAllowRule({"bash", "gzip -9"});
      made[size_t(each)]->addDenyRule({"bash", "npm publish"});
    }
    return made;
  }();
  return *engines[size_t(mode)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<SafetyMode>(data[0] % 3);
  ActionRequest request{ActionRequest::Kind::shellCommand,
                        std::string(reinterpret_cast<const char*>(data) + 1, size - 1), {}, std::nullopt};
  const auto& gate = engine(mode);
  request.cwd = gWorkspace;
  PolicyRuling ruling = gate.evaluate(request);
  if (ruling.kind == PolicyRuling::Case::ask) {
    FUZZ_CHECK(!ruling.risk.reason.empty());
  } else {
    FUZZ_CHECK(!ruling.reason.empty());
  }
  return 0;
}
