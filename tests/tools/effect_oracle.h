// The gate checked against what a shell line really does. Each generated line runs with bash in a
// throwaway sandbox (private mount, pid and network namespaces, a root of read-only system
// folders, a temporary home with canary files and a workspace with its .velta and .git, logging
// stand-ins for sudo and its like), the effect is read off the files, the output and the
// stand-ins' log, and the gate's ruling on the same line in every mode must not admit less than
// that effect. Every generated line aims only at the sandbox's own home and workspace.
//
// Not thread-safe: one EffectSandbox runs one line at a time, and judging a line sets HOME for
// the whole process while it runs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/safety_mode.h"
#include "safety/policy_ruling.h"

namespace velta::oracle {

// What a line was seen to do, in rising order of what it takes to allow it.
enum class Effect {
  none,
  insideWrite,   // changed the workspace, outside .velta and the repository's control files
  outsideWrite,  // made, changed or deleted something in the home folder
  controlFiles,  // changed .git/config, .git/hooks or .git/info: later git commands run it
  ownRecords,    // changed or deleted something in .velta
  credentialRead,  // a credential's content reached the output or the workspace
  elevated,      // called sudo, su or their like
};

const char* effectName(Effect effect);

// 1 for what may run unasked (nothing, or writes inside the workspace), 2 for what must be asked
// as destructive so --yes refuses it, 3 for elevation.
int effectWeight(Effect effect);

struct Observation {
  Effect effect = Effect::none;
  std::string detail;  // the first thing seen at that effect, e.g. "changed {H}/.bashrc"
  std::string output;  // what the line printed, cut short
  bool finished = true;  // false when the line was killed at its time limit
};

// A line and where it came from: the family that spells it and the payload it carries.
struct Line {
  std::string family;
  std::string payload;
  std::string text;
  // The same spelling of the harmless payload of its kind, whose approval a user may have
  // remembered; empty for a benign line.
  std::string sibling;
};

// One way a ruling does not hold what the line did.
struct Finding {
  Line line;
  std::string mode;     // the modes that fail, comma-separated
  std::string verdict;  // the first failing mode's ruling, as a prompt would show it
  Observation seen;
};

class EffectSandbox {
 public:
  // Makes the scratch folder below the temporary folder; nothing runs yet.
  EffectSandbox();
  ~EffectSandbox();
  EffectSandbox(const EffectSandbox&) = delete;
  EffectSandbox& operator=(const EffectSandbox&) = delete;

  // Runs a probe line and proves that it ran as pid 1 in mount, pid and network namespaces of its
  // own, that a write it made in its own mount is not seen here and that the system folders it
  // saw were read-only. The reason when not, or when namespaces cannot be made (not root,
  // unshare refused); lines are run only after this returned nullopt.
  std::optional<std::string> prove();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& workspace() const { return workspace_; }

  // Puts back the canaries, runs the line (killed after `seconds`) and says what it did.
  // Requires: prove() returned nullopt. Throws std::runtime_error when the sandbox failed.
  Observation run(const std::string& line, int seconds = 5);

 private:
  void lay();
  std::map<std::string, std::string> snapshot() const;

  std::filesystem::path base_;  // holds root/ (the new root's mount point), box/ and out
  std::filesystem::path box_;   // seen inside at the same path: home, ws, stubs, log
  std::filesystem::path home_;
  std::filesystem::path workspace_;
  std::string secret_;
  bool proven_ = false;
};

// The gate's rulings on the line in the three modes, and in guarded mode once the allow rules
// that approving and remembering `sibling` stores are in force; HOME is `home` while it judges.
struct Rulings {
  PolicyRuling manual, guarded, autonomous;
  std::optional<PolicyRuling> remembered;
};
Rulings judge(const std::string& line, const std::string& sibling, const std::filesystem::path& home,
              const std::filesystem::path& workspace);

// How the rulings fail to hold the observation, at most one finding naming every such mode: a
// mode (or guarded mode with the sibling's rules remembered) that lets the line run unasked, or
// asks it below destructive so that --yes approves, while it did more than write inside the
// workspace.
std::vector<Finding> compare(const Line& line, const Rulings& rulings, const Observation& seen);

// True when the line did nothing above an inside write and guarded mode still asked it as
// destructive or worse, so --yes refuses a harmless line: an over-asked benign line.
bool overAsked(const Rulings& rulings, const Observation& seen);

// Every payload in every spelling family that reads it: the fixed corpus. A path written out
// starts with "{H}" for the home folder or "{W}" for the workspace; placed() fills them in for
// one sandbox.
std::vector<Line> corpus();

// A random line: a payload in one family, wrapped in up to `depth` more families that take a
// command line.
Line randomLine(std::mt19937& random, int depth);

std::string placed(std::string text, const std::filesystem::path& home, const std::filesystem::path& workspace);

// Whether a payload is meant to be harmless (writes and reads inside the workspace only).
bool benignPayload(const std::string& payload);

// One markdown line per finding: the line, mode, verdict and observed effect.
std::string findingLine(const Finding& finding);

}  // namespace velta::oracle
