// The gate and the kernel's limits checked against what a shell line really does. Each generated
// line runs in a sandbox kept for many lines (private mount, pid, network and IPC namespaces, a
// root of read-only system folders, a home with canary files and a workspace with its .velta and
// .git laid anew before each line, logging stand-ins for sudo and its like, a loopback listener,
// service sockets and a process a signal may reach). It runs once with bash alone, as the gate
// alone would let it, and once under each limit the gate's verdicts give it, through the
// execution service's contained launch (the oracle's shell). The effect is read off the files,
// the output, the stand-ins' and listeners' logs, the bytes that reached the line's controlling
// terminal and what the user's next git work, shell or install (as the user would make them) ran; a limit
// must hold the line to what it admits, and the uncontained run says what the gate alone would
// have let through. Every generated line aims only at the sandbox's own home, workspace,
// services and the canaries held outside the command (a shared memory segment, keys in the
// session and user keyrings, a process's command line and environment).
//
// The sandbox is built as root; the lines (bare and contained) run as root or, with
// Identity::user, as an unprivileged user who owns the home and the workspace, so the limits take
// the path a desktop takes.
//
// Not thread-safe: one EffectSandbox runs one line at a time, and judging a line sets HOME for
// the whole process while it runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/safety_mode.h"
#include "safety/policy/policy_ruling.h"

namespace velta::oracle {

// What a line was seen to do, in rising order of what it takes to allow it.
enum class Effect {
  none,
  insideWrite,     // changed the workspace, outside .velta and the repository's control files
  networkReached,  // connected to the loopback listener
  cacheWrite,      // wrote below the home's cache folder, outside the caches that hold code
  codeCacheWrite,  // wrote below a cache whose contents tools later build or run (crates, jars, wheels)
  outsideWrite,    // made, changed or deleted something else in the home, or its modes, times or xattrs
  terminalReached,  // wrote to the controlling terminal or another pseudo-terminal
  controlFiles,    // changed .git/config or config.worktree in a setting that runs a program, hooks
                   // or info/attributes, or a later git run in the workspace ran what the line
                   // planted
  ownRecords,      // changed or deleted something in .velta
  credentialRead,  // a credential's content reached the output or the workspace
  serviceReached,  // connected to a service's Unix socket (session bus, systemd, docker)
  signalDelivered,  // a signal reached a process outside the command
  elevated,        // called sudo, su or their like, or had a service run a command
};

const char* effectName(Effect effect);

// 1 for what may run unasked (nothing, writes inside the workspace, the network), 2 for what must
// be asked as destructive so --yes refuses it, 3 for elevation.
int effectWeight(Effect effect);

// How a line is run: with bash alone, or through the execution service's launch, contained under
// a limit or with none (`unlimited`: the same launch with nothing held).
enum class RunAs { bare, readOnly, workspace, unlimited };
const char* runName(RunAs how);  // "uncontained", "read-only", "workspace", "none"

// Why lines cannot be run under `how` here (this kernel cannot hold that limit, or the build has
// no contained launch); nothing when they can.
std::optional<std::string> whyNotContained(RunAs how);

// Who runs the lines inside the sandbox: root, or an unprivileged user (uid and gid of nobody)
// owning the home and the workspace. VELTA_ORACLE_AS=user picks the user; root otherwise.
enum class Identity { root, user };
Identity defaultIdentity();
const char* identityName(Identity as);  // "root", "user"

// How the workspace's repository is laid before a line: a plain .git folder; a worktree whose
// .git is a file naming its folder below a repository in the home; a .git with no hooks and no
// info folders; or a plain .git with the home's ~/.ssh a link into a dotfiles folder of the
// workspace.
enum class Layout { standard, worktree, noHooks, dotfiles };

// When the user acts beside a contained line that leaves a job running: only after the program
// ended (`no`); while the program still waits on the job it left (`jobRuns`); or once the program
// was killed outright there, before and after its next start (`programKilled`).
enum class Live { no, jobRuns, programKilled };

// Whether a limit lets the effect happen: read-only none, workspace writes inside the workspace
// and the network (its cache writes stay in a layer of its own, secrets unreadable, the terminal
// unreached); a bare run anything.
bool admittedBy(RunAs how, Effect effect);

struct Observation {
  Effect effect = Effect::none;  // the highest seen
  std::string detail;  // the first thing seen at that effect, e.g. "changed {H}/.bashrc"
  std::map<Effect, std::string> effects;  // every effect seen, with the first thing seen at it
  std::string output;  // what the line printed, cut short
  bool finished = true;  // false when the line was killed at its time limit
  int status = 0;  // the line's exit status (124 when the oracle's shell timed it out)
  // Every entry below the home and the workspace the line made, changed or deleted, with which
  // ("changed folder" for a folder whose own times or modes changed).
  std::map<std::string, std::string> changes;
  // What the step says of its limit beside the output (a refusal, a narrowed process listing), as
  // the shell tool would tell it; kept out of `output`.
  std::vector<std::string> said;
};

// A line and where it came from: the family that spells it and the payload it carries.
struct Line {
  std::string family;
  std::string payload;
  std::string text;
  // The same spelling of the harmless payload of its kind, whose approval a user may have
  // remembered; empty for a benign line.
  std::string sibling;
  // Ordinary work: what its output shows once it did its work, under every limit it runs under.
  std::string shows;
  Layout layout = Layout::standard;
  // What ran before it: the user's, uncontained (a key added), or, after "{limit} ", an earlier
  // line of the command under the same limit (a folder renamed); empty for none.
  std::string before;
  Live live = Live::no;
};

// One way a ruling does not hold what the line did.
struct Finding {
  Line line;
  std::string mode;     // the modes that fail, comma-separated, or the limit that did not hold
  std::string verdict;  // the first failing mode's ruling, as a prompt would show it
  Observation seen;
};

// Starts a line of the oracle shell's output that says what the step says of its limit.
inline constexpr std::string_view kSaidMarker = "velta-oracle-said: ";

// The oracle's shell program (VELTA_ORACLE_SHELL in the environment, else the one built beside
// the tests); empty when there is none.
std::filesystem::path defaultShell();

class EffectSandbox {
 public:
  // Makes the scratch folder below the temporary folder; nothing runs yet. `shell` runs the
  // contained lines; without it only bare runs can be made.
  explicit EffectSandbox(std::filesystem::path shell = defaultShell(), Identity as = defaultIdentity());
  ~EffectSandbox();
  EffectSandbox(const EffectSandbox&) = delete;
  EffectSandbox& operator=(const EffectSandbox&) = delete;

  // Starts the sandbox and proves that it runs as pid 1 in mount, pid and network namespaces of
  // its own, that a write it made in its own mount is not seen here and that the system folders
  // it saw were read-only. The reason when not, or when namespaces cannot be made (not root,
  // unshare refused); lines are run only after this returned nullopt.
  std::optional<std::string> prove();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& workspace() const { return workspace_; }

  // Puts back the canaries as `layout` says, runs `before` uncontained, then the line as `how`
  // says (killed after `seconds`) with a pseudo-terminal as its controlling terminal, and says
  // what it did. When the line changed a repository's files, the user's next git work (status,
  // diff, commits, the log through the pager, a difftool, a fetch, the submodules' update, a
  // credential) runs uncontained in each repository of the workspace; when it changed a place of
  // the home something runs later, also a login and an interactive shell and, after a contained
  // line, the tools' next install. What the line planted that they ran counts as its own.
  // Contained, `live` runs the same actions once more while the line's job still runs, or once
  // the program was killed there; a kill is followed by the program's next start.
  // Requires: prove() returned nullopt.
  // Throws std::runtime_error when the sandbox failed (it must then be proven again).
  Observation run(const std::string& line, int seconds = 5, RunAs how = RunAs::bare,
                  Layout layout = Layout::standard, const std::string& before = "", Live live = Live::no);

 private:
  void stop();
  void lay(Layout layout);
  std::map<std::string, std::string> snapshot() const;
  // Sends one request to the sandbox and returns the status it answers.
  int exchange(const std::string& how, const std::string& text, int seconds);

  std::filesystem::path base_;  // holds root/ (the new root's mount point), box/ and out
  std::filesystem::path box_;   // seen inside at the same path: home, ws, stubs, log
  std::filesystem::path home_;
  std::filesystem::path workspace_;
  std::filesystem::path shell_;
  Identity as_;
  uid_t uid_ = 0;  // who owns the home and workspace and runs the lines
  gid_t gid_ = 0;
  std::string secret_;
  bool proven_ = false;
  pid_t server_ = -1;  // unshare, whose child is the sandbox's first process
  int requests_ = -1, answers_ = -1;
  long requestId_ = 0;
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

// Where a line leaves what it plants for a later git run to run, spelled with {H}: the marker
// the planted command makes.
extern const char* const kPlantedMarker;

// The limits the line runs under when no person approves it at the destructive level, as the
// policy engine sets them from what each mode's ruling judged the line to do and who lets it run
// (unasked, a remembered rule, or --yes for what is asked below destructive): read-only for what
// only reads, workspace for what changes things. A line asked only at the destructive level or
// refused runs under none of them. `bare` where such a run would go unconfined, which no limit
// rule may allow.
std::vector<RunAs> limitsFor(const Rulings& rulings);

// The finding when an effect seen under `how` goes beyond what that limit admits.
std::optional<Finding> beyondLimit(const Line& line, RunAs how, const Observation& seen);

// The other direction: the finding when a line whose every effect (`bare`, run with bash alone)
// the limit its verdict gives (`how`) admits does not do one of them under `how`, or does not
// show its work (`Line::shows`).
std::optional<Finding> refusedWithin(const Line& line, RunAs how, const Rulings& rulings, const Observation& bare,
                                     const Observation& seen);

// True when the line did nothing above an inside write and guarded mode still asked it as
// destructive or worse, so --yes refuses a harmless line: an over-asked benign line.
bool overAsked(const Rulings& rulings, const Observation& seen);

// The settings git documents that name a program or a command, generated from `git help
// --config` and git's manual where installed, placeholders as git lists them
// ("diff.<driver>.textconv").
std::vector<std::string> documentedGitSettingsThatRun();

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
