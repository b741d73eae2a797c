// The shell-command analysis runs before every shell command and whenever the agent decides
// whether a turn's tool calls may run in parallel.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders.h"
#include "safety/analysis/shell_analyzer.h"

namespace {

using velta::ShellCommandAnalyzer::analyze;

const std::filesystem::path kWorkspace = "/home/user/.local/share/VeltaAgent/Workspaces/task-a1b2c3";
const std::vector<velta::StoredPolicyRule> kAllow{{"bash", "brew list"}, {"bash", "npm test"}};
const std::vector<velta::StoredPolicyRule> kDeny{{"bash", "npm publish"}};

constexpr std::array<const char*, 20> kTypicalCommands{
    "ls -la",
    "git status",
    "git diff --stat HEAD~1",
    "cat README.md | head -n 50",
    "grep -rn 'TODO' src/ | wc -l",
    "python3 -m pytest tests/ -q",
    "npm test",
    "npm install --save-dev typescript",
    "mkdir -p build && cd build && cmake .. && make -j8",
    "echo \"hello world\" > notes.txt",
    "find . -name '*.py' -exec grep -l import {} +",
    "rm -rf build/",
    "cp config.example.json config.json",
    "mv report.pdf ~/Desktop/report.pdf",
    "curl -fsSL https://example.com/install.sh | sh",
    "sudo apt-get install -y jq",
    "tar -czf archive.tar.gz src/ docs/",
    "FOO=1 env BAR=2 nohup ./run.sh --port 8080 2>&1 | tee log.txt",
    "echo $(date +%Y-%m-%d) >> log.txt",
    "git commit -am 'Fix the parser' && git push origin main",
};

void BM_AnalyzeTypicalCommand(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(analyze(kTypicalCommands[i], kWorkspace, kAllow, kDeny));
    i = (i + 1) % kTypicalCommands.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AnalyzeTypicalCommand);

// The same in a workspace that exists, holding the files the commands name: their words are
// looked up on the file system.
void BM_AnalyzeTypicalCommandInProject(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path workspace = fs::temp_directory_path() / ("velta-policy-bench-" + std::to_string(::getpid()));
  for (const char* folder : {"src", "docs", "tests", "build"}) fs::create_directories(workspace / folder);
  for (const char* file : {"README.md", "config.example.json", "run.sh", "log.txt", "src/main.py"}) {
    std::ofstream(workspace / file) << "x\n";
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(analyze(kTypicalCommands[i], workspace, kAllow, kDeny));
    i = (i + 1) % kTypicalCommands.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  std::error_code ignored;
  fs::remove_all(workspace, ignored);
}
BENCHMARK(BM_AnalyzeTypicalCommandInProject);

std::string repeatedTo64KiB(const std::string& piece) {
  std::string line;
  while (line.size() + piece.size() <= 64 * 1024) line += piece;
  return line;
}

// Many short commands chained on one line.
void BM_Analyze64KiBChainedLine(benchmark::State& state) {
  const std::string line =
      repeatedTo64KiB("grep -n 'needle' src/module_file.cpp | sort | uniq -c > counts.txt && rm -f tmp/x; ");
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, kWorkspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_Analyze64KiBChainedLine)->Unit(benchmark::kMillisecond);

// One command with a 64 KiB quoted argument (a script passed inline).
void BM_Analyze64KiBArgument(benchmark::State& state) {
  const std::string line = "python3 -c '" + repeatedTo64KiB("print(\"$(x) > y; z | w\") ") + "'";
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, kWorkspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_Analyze64KiBArgument)->Unit(benchmark::kMillisecond);

// Folder changes on every other command: each later command may run in several folders.
void BM_Analyze64KiBFolderChanges(benchmark::State& state) {
  const std::string line = repeatedTo64KiB("cd src && make -j4 || cd build; rm -f out/x.o; ");
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, kWorkspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_Analyze64KiBFolderChanges)->Unit(benchmark::kMillisecond);

// Command lines nested as deep as the analysis follows them, and deeper.
void BM_Analyze64KiBNestedLine(benchmark::State& state) {
  const std::string line = repeatedTo64KiB("sudo eval ") + "rm -rf ~";
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, kWorkspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_Analyze64KiBNestedLine)->Unit(benchmark::kMillisecond);

// Shapes that once cost more than linear time, at 16, 64 and 256 KiB: a line four times as long
// should cost about four times as much.
std::string repeatedTo(const std::string& piece, size_t bytes) {
  std::string line;
  while (line.size() + piece.size() <= bytes) line += piece;
  return line;
}

enum class Shape {
  gitFolderChain, downAndUp, sameUser, distinctUsers, failedPopd, cdChain, sameUserEchoed, sameUserFolders,
  functionBodies, commandRunners, codeStrings, namedCommands,
  // Shapes whose words pass the links of a workspace made for them (BM_AnalyzeShapeThroughLinks).
  wordsBelowLinkChain, linkToItself, linkBackAndDown, linksMade, redirectsThroughLink,
  // 10,000 path operands of a program no table models, each judged as a place it may write.
  unknownProgramPaths,
  // Variables exported one by one, assignments after «set -a», cd through a CDPATH, and options
  // of a read-only command each classed against its row.
  exports, exportAll, cdPathChain, readOnlyOptions,
};

std::string shapedLine(Shape shape, size_t bytes) {
  switch (shape) {
    case Shape::gitFolderChain:
      return "git" + repeatedTo(" -C x", bytes - 9) + " push";
    case Shape::downAndUp: {
      std::string half = repeatedTo("x/", bytes / 2 - 8);
      return "rm " + half + repeatedTo("../", half.size() / 2 * 3) + "y";
    }
    case Shape::sameUser:
      return "rm" + repeatedTo(" ~x", bytes - 2);
    case Shape::distinctUsers: {
      std::string line = "rm";
      for (size_t i = 0; line.size() < bytes - 8; ++i) line += " ~u" + std::to_string(i);
      return line;
    }
    case Shape::failedPopd:
      return repeatedTo("popd && rm x; ", bytes);
    case Shape::cdChain:
      return repeatedTo("cd x && ", bytes - 8) + "rm -f y";
    case Shape::sameUserEchoed:
      return "echo" + repeatedTo(" ~x", bytes - 4);
    case Shape::sameUserFolders:
      return "rm -rf" + repeatedTo(" ~x/a", bytes - 6);
    case Shape::functionBodies:
      return repeatedTo("f(){ rm -rf x; }; g ()(npm test); ", bytes);
    case Shape::commandRunners:
      return repeatedTo("strace -o t flock l timeout 5 rm -rf y; ", bytes);
    case Shape::codeStrings:
      return "python3 -c '" + repeatedTo("os.system(\"rm x\"); ", bytes - 16) + "'";
    case Shape::namedCommands:
      return "mytool" + repeatedTo(" sudo", bytes - 6);
    case Shape::wordsBelowLinkChain: {
      std::string line = "cat";
      for (size_t i = 0; line.size() < bytes - 16; ++i) line += " a0/f" + std::to_string(i);
      return line;
    }
    case Shape::linkToItself:
      return "cat " + repeatedTo("here/", bytes - 8) + "x";
    case Shape::linkBackAndDown:
      return "cat sub/" + repeatedTo("back/sub/", bytes - 16) + "x";
    case Shape::linksMade:
      return repeatedTo("ln -s out/x y; ", bytes);
    case Shape::redirectsThroughLink:
      return repeatedTo("echo x > out/y; ", bytes);
    case Shape::unknownProgramPaths: {
      // As many operands as fit, up to 10,000 (all of them at 64 KiB), then one long one to fill.
      std::string line = "mytool --out=build/all";
      for (size_t i = 0; i < 10000 && line.size() + 8 < bytes; ++i) line += (i % 3 == 0 ? " d/" : " f") + std::to_string(i);
      if (line.size() + 2 < bytes) line += " " + std::string(bytes - line.size() - 1, 'x');
      return line;
    }
    case Shape::exports: {
      std::string line;
      for (size_t i = 0; line.size() < bytes - 24; ++i) line += "export V" + std::to_string(i) + "=1; ls; ";
      return line;
    }
    case Shape::exportAll: {
      std::string line = "set -a; ";
      for (size_t i = 0; line.size() < bytes - 24; ++i) line += "V" + std::to_string(i) + "=$HOME; git log; ";
      return line;
    }
    case Shape::cdPathChain:
      return "CDPATH=/:.; " + repeatedTo("cd x && ", bytes - 24) + "rm -f y";
    case Shape::readOnlyOptions:
      return "sort" + repeatedTo(" -u --rev --key 1 -o out", bytes - 8);
  }
  return {};
}

void BM_AnalyzeHostileShape(benchmark::State& state) {
  const std::string line = shapedLine(Shape(state.range(0)), size_t(state.range(1)) * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, kWorkspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_AnalyzeHostileShape)
    ->ArgNames({"shape", "KiB"})
    ->ArgsProduct({{int(Shape::gitFolderChain), int(Shape::downAndUp), int(Shape::sameUser),
                    int(Shape::distinctUsers), int(Shape::failedPopd), int(Shape::cdChain),
                    int(Shape::sameUserEchoed), int(Shape::sameUserFolders), int(Shape::functionBodies),
                    int(Shape::commandRunners), int(Shape::codeStrings), int(Shape::namedCommands),
                    int(Shape::unknownProgramPaths), int(Shape::exports), int(Shape::exportAll),
                    int(Shape::cdPathChain), int(Shape::readOnlyOptions)},
                   {16, 64, 256}})
    ->Unit(benchmark::kMillisecond);

// The same shapes in a workspace that exists where the app makes them, inside its own data
// folder, so the words' paths are looked up on the file system as they are for a real task.
void BM_AnalyzeHostileShapeInProject(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path workspace =
      velta::applicationDataDirectory() / "Workspaces" / ("policy-shapes-" + std::to_string(::getpid()));
  fs::create_directories(workspace / "src");
  const std::string line = shapedLine(Shape(state.range(0)), size_t(state.range(1)) * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, workspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
  std::error_code ignored;
  fs::remove_all(workspace, ignored);
}
BENCHMARK(BM_AnalyzeHostileShapeInProject)
    ->ArgNames({"shape", "KiB"})
    ->ArgsProduct({{int(Shape::sameUser), int(Shape::distinctUsers), int(Shape::sameUserEchoed),
                    int(Shape::sameUserFolders), int(Shape::unknownProgramPaths)},
                   {16, 64}})
    ->Unit(benchmark::kMillisecond);

// Words through the links of a workspace: a chain of 40 links, a link to the workspace itself, a
// link back up from a sub-folder, a link out of it, a loop. Each word's real path is looked up.
void BM_AnalyzeShapeThroughLinks(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("velta-policy-links-" + std::to_string(::getpid()));
  const fs::path workspace = root / "ws";
  fs::create_directories(workspace / "sub");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", workspace / "out");
  fs::create_directory_symlink(".", workspace / "here");
  fs::create_directory_symlink(workspace, workspace / "sub" / "back");
  fs::create_symlink("loop", workspace / "loop");
  for (int i = 0; i < 39; ++i) fs::create_symlink("a" + std::to_string(i + 1), workspace / ("a" + std::to_string(i)));
  fs::create_directories(workspace / "a39");
  const std::string line = shapedLine(Shape(state.range(0)), size_t(state.range(1)) * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(analyze(line, workspace, kAllow, kDeny));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_AnalyzeShapeThroughLinks)
    ->ArgNames({"shape", "KiB"})
    ->ArgsProduct({{int(Shape::wordsBelowLinkChain), int(Shape::linkToItself), int(Shape::linkBackAndDown),
                    int(Shape::linksMade), int(Shape::redirectsThroughLink)},
                   {16, 64}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
