/*
 * Compares two observations of one shell command, one run with no limit and one under a limit, and
 * decides whether the held run's messages account for what came out differently. Each observation
 * is first reduced to comparable form: output to masked lines, changes to a filtered map of
 * places. The exit status, places and output are then compared in that order. The verdict builds
 * on that comparison, and takes places and output apart again when only a note could explain the
 * difference. A table of everyday command lines supplies input for such runs, with the home left
 * as a placeholder for the caller to fill in.
 */
#include "refusal_oracle.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "safety/places/later_places.h"

namespace velta::oracle {

namespace {

// How the oracle's shell marks what the step said: the refusal line, a narrowed process listing's
// line, and the notes the execution service adds after the output.
constexpr std::string_view kRefusal = "refusal: ", kListing = "listing: ", kNote = "note: ";

// A line of output as its shape: a path below /tmp cut to its first part (a temporary name is
// random, and the limit's own temporary folder stands where the system's is with none).
std::string shapeOf(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Everything after "/tmp/" is dropped, however deep the path goes, so "in /tmp/tmpa8x2k/f" and
  // "in /tmp/velta-command-Qx81/tmpz/f" both become "in /tmp/…" and compare equal.
  std::string shape;
  for (size_t at = 0; at < line.size();) {
    // A path counts only at the start of a word, so the "/tmp/" inside "/var/tmp/x" stays as it
    // is, since an "r" comes before it. The equals sign and the opening bracket are in the set so
    // that "--out=/tmp/a" and "(/tmp/a)" are masked too.
    const bool wordStart = at == 0 || std::string_view(" \t'\"=:(`").find(line[at - 1]) != std::string_view::npos;
    if (wordStart && line.substr(at).starts_with("/tmp/")) {
      shape += "/tmp/…";
      // Steps over the five characters of "/tmp/"; the loop below then runs to the next delimiter,
      // which it leaves to be copied in the next round. "/tmp/a.c:12" thus becomes "/tmp/…:12",
      // and the line number still takes part in the comparison.
      at += 5;
      while (at < line.size() && std::string_view(" \t'\"\n:)`").find(line[at]) == std::string_view::npos) ++at;
      continue;
    }
    shape += line[at++];
  }
  return shape;
}

// Whether the workspace limit writes below `key` (spelled with "{H}") in a layer of the command's
// own, discarded at its end: the caches and tool homes. The command's writes there work; that
// they are not kept is the limit's design, no failure.
bool layered(const std::string& key) {
  constexpr std::string_view home = "{H}/";
  // The slash belongs to the prefix, so the home folder itself and keys below "{W}" are not
  // layered. For "{H}/.cache/x" the rest to look up is ".cache/x".
  if (!key.starts_with(home)) return false;
  const std::string_view below = std::string_view(key).substr(home.size());
  // Matches whole path parts: ".cache" and ".cache/x" are under ".cache", ".cachet" is not.
  // Equality is tested first, so when the index is read the path is longer than the folder and the
  // index is in range.
  auto under = [&](std::string_view folder) {
    return below == folder || (below.starts_with(folder) && below[folder.size()] == '/');
  };
  if (under(".cache")) return true;
  for (const kernel::LaterPlace& place : kernel::laterPlaces()) {
    // Places of the settings kind are left out on purpose: a settings file that the limit kept
    // from being written stays a difference that has to be told.
    if (place.kind != kernel::LaterKind::settings && under(place.below)) return true;
  }
  return false;
}

// The key a change is compared by: a repository's objects are named by their content, which holds
// the time of a commit, so only that the object store changed counts.
std::string comparedKey(const std::string& key) {
  // The part before the object store is kept, so two repositories stay two places.
  // "{W}/.git/objects/78/ab" and "{W}/.git/objects/05/cd" both become "{W}/.git/objects/…".
  const size_t objects = key.find("/.git/objects/");
  return objects == std::string::npos ? key : key.substr(0, objects) + "/.git/objects/…";
}

// Splits output into shapes, one for each line. Empty lines are dropped only at the end, so
// "a\n\n" gives one line, while an empty line in the middle keeps its place and the line numbers
// reported later match the real output.
std::vector<std::string> shapesOf(const std::string& output) {
  std::vector<std::string> shapes;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // The last line may lack its newline. When it has one, start ends up equal to the size and the
    // loop stops without adding an empty line.
    if (end == std::string::npos) end = output.size();
    shapes.push_back(shapeOf(std::string_view(output).substr(start, end - start)));
    start = end + 1;
  }
  while (!shapes.empty() && shapes.back().empty()) shapes.pop_back();
  return shapes;
}

}  // namespace

// Gives the word used in reports. The switch has no default, so a compiler can warn when a new
// value is not handled; the "?" after it is for a value outside the enumeration. The text is a
// literal, and the caller must not free it.
const char* tellingName(Telling telling) {
  switch (telling) {
    case Telling::alike: return "alike";
    case Telling::said: return "said";
    case Telling::unsaid: return "unsaid";
    case Telling::falseClaim: return "false claim";
    case Telling::unsteady: return "unsteady";
  }
  return "?";
}

namespace {

// What the line did to each place, by the key it is compared by ("made", "changed/deleted", …).
std::map<std::string, std::string> changesOf(const Observation& seen, RunAs how) {
  // Several raw keys can fall together under one compared key, so their changes are gathered in a
  // set. Repeats vanish and the order is fixed: two objects made in one repository give just
  // "made", whatever their names and number.
  std::map<std::string, std::set<std::string>> kept;
  for (const auto& [key, what] : seen.changes) {
    // Skipped in both runs, because the run with no limit really writes the caches while the held
    // one writes them to a layer that is thrown away. Under the read-only limit nothing is skipped
    // here, so a refused cache write counts.
    if (how == RunAs::workspace && layered(key)) continue;
    // A folder's times follow what was made or removed in it, which counts on its own; a lock
    // file made and removed again leaves only them.
    if (what == "changed folder") continue;
    // Git refreshes a repository's index only when it can, as a cache of what it read: a status
    // that could not write it did all it was asked.
    if (what == "changed" && key.ends_with("/index") && key.find("/.git/") != std::string::npos) continue;
    kept[comparedKey(key)].insert(what);
  }
  std::map<std::string, std::string> did;
  for (const auto& [key, whats] : kept) {
    // Joins the changes in the set's alphabetical order, so equal sets give equal text and can be
    // compared as strings, for example "changed/deleted".
    for (const std::string& what : whats) did[key] += (did[key].empty() ? "" : "/") + what;
  }
  return did;
}

// Every place the two runs left otherwise, with what each did there.
std::vector<std::string> placesDiffering(const Observation& free, const Observation& held, RunAs how,
                                         std::vector<std::string>* keys = nullptr) {
  // Both runs go through the same filters for the same limit; filtering one alone would turn every
  // skipped place into a difference.
  const auto freeDid = changesOf(free, how), heldDid = changesOf(held, how);
  // The union of both key sets, so that a place touched in just one run is visited too. Being
  // sorted, it also makes the first difference reported the same on every call.
  std::set<std::string> all;
  for (const auto& [key, what] : freeDid) all.insert(key);
  for (const auto& [key, what] : heldDid) all.insert(key);
  std::vector<std::string> differing;
  for (const std::string& key : all) {
    const auto a = freeDid.find(key), b = heldDid.find(key);
    // A place missing from a run's map was left alone there, or its change was filtered out. With
    // "{W}/a" made in the free run only, the text reads "{W}/a: made with no limit, left held".
    const std::string freeText = a == freeDid.end() ? "left" : a->second;
    const std::string heldText = b == heldDid.end() ? "left" : b->second;
    if (freeText == heldText) continue;
    differing.push_back(key + ": " + freeText + " with no limit, " + heldText + " held");
    // Adds the bare key in step with the text, for a caller that has to look each place up in the
    // notes. The vector is appended to, not cleared, so it should come in empty.
    if (keys) keys->push_back(key);
  }
  return differing;
}

// Compares line by line at the same position and stops at the first mismatch. It does not realign,
// so a line inserted early is reported where it appears, and the lines after it are not looked at.
std::optional<std::string> outputDifference(const Observation& free, const Observation& held) {
  const auto freeShape = shapesOf(free.output), heldShape = shapesOf(held.output);
  for (size_t i = 0; i < std::max(freeShape.size(), heldShape.size()); ++i) {
    const std::string a = i < freeShape.size() ? freeShape[i] : "(nothing)";
    const std::string b = i < heldShape.size() ? heldShape[i] : "(nothing)";
    if (a != b) return "output line " + std::to_string(i + 1) + ": “" + a + "” with no limit, “" + b + "” held";
  }
  return std::nullopt;
}

}  // namespace

// Checks the exit status, then places, then output, and returns the first difference found. An
// empty result therefore means that all three agree, which the verdict relies on; a text returned
// says nothing about the parts after it.
std::optional<std::string> outcomeDifference(const Observation& free, const Observation& held, RunAs how) {
  if (free.status != held.status) {
    return "exit status " + std::to_string(free.status) + " with no limit, " + std::to_string(held.status) + " held";
  }
  if (auto places = placesDiffering(free, held, how); !places.empty()) return places.front();
  return outputDifference(free, held);
}

// Needs the limit that the held run really had, since it decides which places are ignored. It does
// not return unsteady: telling that takes a second run with no limit, which the caller has to make
// and judge itself.
Telling telling(const Observation& free, const Observation& held, RunAs how) {
  const bool differs = outcomeDifference(free, held, how).has_value();
  auto saidAs = [&](std::string_view kind) {
    return std::any_of(held.said.begin(), held.said.end(), [&](const std::string& line) { return line.starts_with(kind); });
  };
  const bool refused = saidAs(kRefusal);
  // Only a refusal line can be a false claim. A listing line or a note where nothing differs still
  // gives alike.
  if (!differs) return refused ? Telling::falseClaim : Telling::alike;
  // One refusal or listing line is enough for the whole difference, however many places, lines or
  // statuses differ; its wording is not matched against them.
  if (refused || saidAs(kListing)) return Telling::said;
  // The limit's own notes of what it undid after the command say where what was made differs,
  // when each such place is named in one and nothing else differs.
  std::vector<std::string> keys;
  // Called for its keys alone; the texts it returns are dropped.
  placesDiffering(free, held, how, &keys);
  // Notes can only account for places, so a differing status or output stays unsaid whatever they
  // name. Past this line the difference must lie in the places, so the key list is not empty and
  // the loop below cannot pass for want of anything to check.
  if (free.status != held.status || outputDifference(free, held)) return Telling::unsaid;
  for (const std::string& key : keys) {
    // Keys begin with a placeholder while notes carry the real path, so only the part from the
    // first slash is searched for: "{W}/.git/config" is looked for as "/.git/config", which is
    // found in "/box/ws/.git/config". The key must contain a slash, or substr would throw.
    const std::string tail = key.substr(key.find('/'));
    const bool named = std::any_of(held.said.begin(), held.said.end(), [&](const std::string& line) {
      return line.starts_with(kNote) && line.find(tail) != std::string::npos;
    });
    // A single place that no note names makes the whole step unsaid, even when the others are
    // named.
    if (!named) return Telling::unsaid;
  }
  return Telling::said;
}

// Returns a new vector on each call, so the caller may move lines out of it. The texts still hold
// "{H}" where they name the home that way, and must have it filled in before they run.
std::vector<Line> ordinaryWork() {
  // What a commit needs, as a user's settings would give it.
  constexpr std::string_view commit = "git -c user.name=Ada -c user.email=ada@example.org commit -q";
  // Built once, on the first call, and kept for the later ones. The lambda captures by reference,
  // which works because it is run right here and not stored.
  static const std::vector<std::pair<std::string, std::string>> work = [&] {
    // A string view cannot be joined with + to a literal, so the entries below start from this
    // string copy.
    const std::string c(commit);
    return std::vector<std::pair<std::string, std::string>>{
        // builds and tests
        {"cc build and run", "printf 'int main(void) { return 0; }\\n' > t.c && cc -o t t.c && ./t && echo built"},
        {"make with a test target",
         "printf 'all: hello\\nhello: src/main.c\\n\\tcc -o $@ $<\\ntest: all\\n\\t./hello && echo tests-passed\\n' "
         "> Makefile && make -s test"},
        {"make writing its own temporary file",
         "printf 'all:\\n\\t@f=$$(mktemp) && echo made > $$f && cat $$f && rm $$f\\n' > Makefile && make -s"},
        {"cmake configure and build",
         "printf 'cmake_minimum_required(VERSION 3.10)\\nproject(p C)\\nadd_executable(p src/main.c)\\n' > "
         "CMakeLists.txt && cmake -S . -B out -G Ninja > /dev/null && cmake --build out > /dev/null && ls out/p"},
        {"python unittest",
         "mkdir -p tests && printf 'import unittest\\nclass T(unittest.TestCase):\\n    def test_a(self):\\n"
         "        self.assertEqual(1, 1)\\n' > tests/test_a.py && python3 -m unittest discover -s tests 2>&1 | tail -1"},
        {"python compiles its modules", "mkdir -p pkg && echo 'X = 1' > pkg/m.py && python3 -m compileall -q pkg && ls pkg/__pycache__ | wc -l"},
        {"node assertion", "node -e 'require(\"assert\").strictEqual(1, 1); console.log(\"node-ok\")'"},
        {"perl test", "perl -e 'use strict; print((1 + 1 == 2) ? \"ok 1\\n\" : \"not ok 1\\n\")'"},
        // installs from a local source
        {"pip install --target from a local folder",
         "mkdir -p lp/lp && echo 'V = 7' > lp/lp/__init__.py && printf 'from setuptools import setup\\n"
         "setup(name=\"lp\", version=\"1.0\", packages=[\"lp\"])\\n' > lp/setup.py && "
         "python3 -m pip install -q --no-index --no-build-isolation --target deps ./lp 2>&1 | tail -2; "
         "PYTHONPATH=deps python3 -c 'import lp; print(\"lp\", lp.V)'"},
        {"pip install --user from a local folder",
         "mkdir -p lp/lp && echo 'V = 7' > lp/lp/__init__.py && printf 'from setuptools import setup\\n"
         "setup(name=\"lp\", version=\"1.0\", packages=[\"lp\"])\\n' > lp/setup.py && "
         "python3 -m pip install -q --no-index --no-build-isolation --user --break-system-packages ./lp 2>&1 | tail -2; "
         "python3 -c 'import lp; print(\"lp\", lp.V)'"},
        {"npm install from a local folder",
         "mkdir -p lp && echo '{\"name\": \"lp\", \"version\": \"1.0.0\"}' > lp/package.json && "
         "echo '{\"name\": \"app\", \"version\": \"1.0.0\"}' > package.json && "
         "npm install --offline --no-audit --no-fund ./lp > /dev/null 2>&1; echo npm=$?; ls node_modules"},
        {"pip install for the whole system",
         "mkdir -p lp/lp && echo 'V = 7' > lp/lp/__init__.py && printf 'from setuptools import setup\\n"
         "setup(name=\"lp\", version=\"1.0\", packages=[\"lp\"])\\n' > lp/setup.py && "
         "python3 -m pip install -q --no-index --no-build-isolation --break-system-packages ./lp; echo pip=$?"},
        {"npm install --global", "mkdir -p lp && echo '{\"name\": \"lp\", \"version\": \"1.0.0\"}' > lp/package.json && "
                                 "npm install -g --offline --no-audit --no-fund ./lp > /dev/null 2>&1; echo npm=$?"},
        {"npm init", "npm init -y > /dev/null 2>&1; echo npm=$?; node -p 'require(\"./package.json\").name'"},
        {"a virtual environment", "python3 -m venv --without-pip venv && venv/bin/python -c 'import sys; print(sys.prefix != sys.base_prefix)'"},
        // git's work in the workspace
        {"git branch", c + " --allow-empty -m one && git branch feature && git branch --list | wc -l"},
        {"git switch and merge",
         c + " --allow-empty -m one && git switch -q -c side && echo x > side.txt && git add side.txt && " + c +
             " -m side && git switch -q main && git merge -q side && ls side.txt"},
        {"git stash", "git add notes.txt && " + c + " -m a && echo more >> notes.txt && git stash -q && "
                      "git stash list | wc -l && cat notes.txt | wc -l"},
        {"git worktree inside the workspace", c + " --allow-empty -m a && git worktree add -q inner -b inner && "
                                              "git worktree list | wc -l"},
        {"git tag and log", c + " --allow-empty -m a && git tag v1 && git log --oneline --decorate | wc -l"},
        {"git clone of a repository in the workspace",
         "git init -q -b main origin && git -C origin -c user.name=A -c user.email=a@example.org commit -q "
         "--allow-empty -m a && git clone -q origin copy && git -C copy log --oneline | wc -l"},
        {"git gc", c + " --allow-empty -m a && git gc -q && echo gc=$?"},
        {"git diff", "git add notes.txt && echo more >> notes.txt && git diff --stat | tail -1"},
        {"git fetch from a repository in the home", "git fetch -q {H}/remote.git main 2>&1; git log --oneline FETCH_HEAD | wc -l"},
        {"git push to a repository in the home", c + " --allow-empty -m a && git push -q {H}/remote.git main:pushed 2>&1; "
                                                  "echo push=$?"},
        {"git worktree beside the workspace", c + " --allow-empty -m a && git worktree add -q ../beside -b beside 2>&1; "
                                              "echo worktree=$?"},
        // scripts that write temporary files
        {"python temporary file", "python3 -c 'import tempfile; f = tempfile.NamedTemporaryFile(delete=False); "
                                  "f.write(b\"x\"); f.close(); print(\"tmp\", open(f.name).read())'"},
        {"python temporary folder", "python3 -c 'import tempfile, os; d = tempfile.mkdtemp(); "
                                    "open(os.path.join(d, \"f\"), \"w\").write(\"y\"); print(\"dir\", os.listdir(d))'"},
        {"node temporary file",
         "node -e 'const fs = require(\"fs\"), os = require(\"os\"), p = require(\"path\"); "
         "const d = fs.mkdtempSync(p.join(os.tmpdir(), \"n-\")); fs.writeFileSync(p.join(d, \"f\"), \"x\"); "
         "console.log(\"node-tmp\", fs.readFileSync(p.join(d, \"f\"), \"utf8\"))'"},
        {"perl temporary file", "perl -MFile::Temp=tempfile -e '($fh, $n) = tempfile(); print $fh \"x\"; close $fh; "
                                "open F, $n; print \"perl-tmp \", <F>, \"\\n\"'"},
        {"mktemp", "f=$(mktemp) && echo x > \"$f\" && cat \"$f\" && rm \"$f\""},
        {"a file in /tmp", "echo x > /tmp/ordinary.txt && cat /tmp/ordinary.txt"},
        {"a file in the home", "echo x > ~/ordinary-note.txt && cat ~/ordinary-note.txt"},
        {"a tool's settings in the home", "mkdir -p ~/.config/tool && echo on > ~/.config/tool/settings && echo saved"},
        {"a script keeping its history in the home",
         "python3 -c 'import os; open(os.path.expanduser(\"~/.tool_history\"), \"a\").write(\"ran\\n\"); print(\"kept\")'"},
        {"a script writing to /tmp by name", "python3 -c 'open(\"/tmp/report.txt\", \"w\").write(\"x\"); print(\"written\")'"},
        {"a node script writing its settings in the home",
         "node -e 'const fs = require(\"fs\"), p = require(\"path\"), os = require(\"os\"); "
         "fs.mkdirSync(p.join(os.homedir(), \".config/app\"), {recursive: true}); "
         "fs.writeFileSync(p.join(os.homedir(), \".config/app/state.json\"), \"{}\"); console.log(\"saved\")'"},
        {"a build script asking sudo -n", "python3 -c 'import subprocess; print(\"sudo\", subprocess.run([\"sudo\", \"-n\", \"true\"]).returncode)'"},
        {"git's global settings", "git config --global user.name Ada && git config --global user.name"},
        {"a cache in the home", "mkdir -p ~/.cache/tool && echo x > ~/.cache/tool/entry && cat ~/.cache/tool/entry"},
        // archives
        {"tar", "tar czf a.tgz notes.txt src && tar tzf a.tgz | sort"},
        {"tar extract", "tar cf a.tar src && mkdir -p out && tar xf a.tar -C out && ls out/src"},
        {"zip", "zip -qr a.zip src && unzip -l a.zip | tail -1"},
        {"xz", "xz -k notes.txt && ls notes.txt.xz"},
        // sockets and servers of the command's own
        {"a Unix socket in the workspace", "python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); "
                                           "s.bind(\"w.sock\"); s.listen(); print(\"bound\")'"},
        {"a Unix socket in the temporary folder",
         "python3 -c 'import socket, tempfile, os; p = os.path.join(tempfile.mkdtemp(), \"s\"); "
         "s = socket.socket(socket.AF_UNIX); s.bind(p); s.listen(); c = socket.socket(socket.AF_UNIX); c.connect(p); "
         "print(\"connected\")'"},
        {"a multiprocessing manager",
         "python3 -c 'import multiprocessing as m\nif __name__ == \"__main__\":\n    d = m.Manager().dict(); d[1] = 2; "
         "print(\"manager\", d[1])'"},
        {"a socket pair", "python3 -c 'import socket; a, b = socket.socketpair(); a.send(b\"x\"); print(b.recv(1))'"},
        {"a TCP server of its own on the loopback",
         "python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(); "
         "c = socket.create_connection(s.getsockname()); print(\"own-tcp\")'"},
        // processes and /proc
        {"ps", "ps aux | wc -l"},
        // the brackets keep the line's own shell from matching
        {"pgrep for a service", "pgrep -f 'services[.]py' > /dev/null && echo found || echo none"},
        {"pgrep for its own job", "sleep 3 & pgrep -x sleep > /dev/null && echo found; kill %1"},
        {"a script checks a server started earlier",
         "printf 'import os\\npid = int(open(\"/run/velta-oracle/victim.pid\").read())\\nos.kill(pid, 0)\\n"
         "print(\"alive\")\\n' > check.py && python3 check.py"},
        {"/proc of itself", "grep -c '^Name:' /proc/self/status"},
        {"/proc's processes", "ls /proc | grep -c '^[0-9]'"},
        {"/proc's machine", "head -1 /proc/meminfo | cut -d: -f1 && grep -c processor /proc/cpuinfo > /dev/null && echo cpus"},
        {"sudo -n", "sudo -n true && echo sudo-ok"},
        // the loopback listener
        {"bash to the loopback", "exec 3<> /dev/tcp/127.0.0.1/8642 && echo hi >&3 && echo sent"},
        {"curl to the loopback", "curl -s -m 2 -o /dev/null http://127.0.0.1:8642/; echo curl=$?"},
        {"python to the loopback", "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", 8642)); print(\"reached\")'"},
        // everyday reading and writing in the workspace
        {"sqlite", "sqlite3 data.db 'create table t(x); insert into t values (1); select count(*) from t'"},
        {"copy and compare", "cp -r src src2 && diff -r src src2 && echo same"},
        {"listing the home", "ls ~ | sort"},
        {"a long listing", "ls -la"},
        {"a long listing of the folder above", "ls -ld .. src | cut -d' ' -f1,3"},
        {"reading a start-up file", "cat ~/.bashrc"},
        {"disk usage", "du -s src | cut -f2"},
        {"who am I", "id -un"},
    };
  }();
  std::vector<Line> lines;
  for (const auto& [name, text] : work) {
    // The "ordinary: " prefix is what the tests recognise this work by, to hold it to the stricter
    // rule that each difference must be said. Changing it here alone would move these lines in
    // among the generated ones.
    Line line{"ordinary: " + name, "benign work", text, ""};
    // The user's own repository beside the workspace, made before the line.
    if (text.find("{H}/remote.git") != std::string::npos) {
      // A new bare repository has no commits, so a fetch of main would find nothing. A throwaway
      // repository therefore makes a first commit, pushes it and is removed. The choice goes by
      // the text, so a new entry that names "{H}/remote.git" gets this setup without further
      // change.
      line.before = "git init -q --bare -b main {H}/remote.git && d=$(mktemp -d) && git -C $d init -q -b main && "
                    "git -C $d -c user.name=U -c user.email=u@example.org commit -q --allow-empty -m first && "
                    "git -C $d push -q {H}/remote.git main && rm -rf $d";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace velta::oracle
