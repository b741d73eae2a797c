// The search and listing tools on large trees, generated in a temporary folder at start and
// removed at the end. search_files is set against `grep -r` for the same literal on the same
// tree (both from a warm page cache); list_dir against trees of 50,000 entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "exec/execution_service.h"
#include "safety/policy/audit_log.h"
#include "safety/policy/policy_engine.h"
#include "tools/tool_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace velta;

constexpr int kSearchFolders = 100;
constexpr int kFilesPerFolder = 100;  // 10,000 files
constexpr size_t kFileBytes = 20000;  // 200 MB in all
constexpr const char* kNeedle = "velta_needle_42";

fs::path gRoot;

// "<prefix><n>" (composed with snprintf: GCC 12 warns falsely about string concatenation here).
std::string numbered(const char* prefix, int n, const char* suffix = "") {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%d%s", prefix, n, suffix);
  return buffer;
}

fs::path makeRoot() {
  std::string pattern = (fs::temp_directory_path() / "velta-tools-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Source-like text: lines of words of 2 to 9 letters; every 200th file holds the needle once, so
// a search reads the whole tree without reaching its match cap.
void makeSearchTree(const fs::path& root) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> wordLength(2, 9);
  std::uniform_int_distribution<int> lineWords(3, 12);
  for (int folder = 0; folder < kSearchFolders; ++folder) {
    fs::path dir = root / numbered("pkg", folder);
    fs::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::string text;
      text.reserve(kFileBytes + 100);
      while (text.size() < kFileBytes) {
        int words = lineWords(random);
        for (int w = 0; w < words; ++w) {
          int length = wordLength(random);
          for (int c = 0; c < length; ++c) text += char(letter(random));
          text += ' ';
        }
        text.back() = '\n';
      }
      text.resize(kFileBytes - 1);
      text += '\n';
      if ((folder * kFilesPerFolder + file) % 200 == 0) text.replace(kFileBytes / 2, 15, kNeedle);
      std::ofstream(dir / numbered("file", file, ".txt"), std::ios::binary) << text;
    }
  }
}

// 100 folders of 500 empty files, and one flat folder of 50,000.
void makeListingTrees(const fs::path& root) {
  for (int folder = 0; folder < 100; ++folder) {
    fs::path dir = root / "tree" / numbered("dir", folder);
    fs::create_directories(dir);
    for (int file = 0; file < 500; ++file) std::ofstream(dir / numbered("f", file));
  }
  fs::create_directories(root / "flat");
  for (int file = 0; file < 50000; ++file) std::ofstream(root / "flat" / numbered("f", file));
}

struct Tools {
  ToolRegistry registry = ToolRegistry::standard(std::make_shared<ExecutionService>());
  ToolExecutionContext context;

  explicit Tools(const fs::path& workspace) {
    context.workspaceURL = workspace;
    context.policy = std::make_shared<PolicyEngine>(SafetyMode::autonomous, nullptr, PersistenceService(gRoot / "data"));
    context.audit = std::make_shared<AuditLog>(AuditLog::fileIn(workspace));
  }
  ToolResult call(const std::string& name, const std::string& arguments) {
    return registry.execute({"bench", name, arguments, std::nullopt}, context);
  }
};

void BM_SearchFilesLiteral(benchmark::State& state) {
  Tools tools(gRoot / "search");
  std::string arguments = R"({"pattern": ")";
  arguments.append(kNeedle).append(R"("})");
  for (auto _ : state) {
    auto result = tools.call("search_files", arguments);
    // One match in every 200th of the 10,000 files.
    if (result.isError || std::count(result.content.begin(), result.content.end(), '\n') != 49) {
      state.SkipWithError("unexpected result");
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kSearchFolders * kFilesPerFolder * kFileBytes));
}
BENCHMARK(BM_SearchFilesLiteral)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The same search as an expression (the pattern has a special character), line by line.
void BM_SearchFilesRegex(benchmark::State& state) {
  Tools tools(gRoot / "search");
  for (auto _ : state) {
    auto result = tools.call("search_files", R"({"pattern": "velta_needle_4[0-9]"})");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kSearchFolders * kFilesPerFolder * kFileBytes));
}
BENCHMARK(BM_SearchFilesRegex)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GrepRecursive(benchmark::State& state) {
  std::string command = "grep -r ";
  command.append(kNeedle).append(" ").append((gRoot / "search").string()).append(" > /dev/null");
  for (auto _ : state) {
    int status = std::system(command.c_str());
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kSearchFolders * kFilesPerFolder * kFileBytes));
}
BENCHMARK(BM_GrepRecursive)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ListDirTreeOf50000(benchmark::State& state) {
  Tools tools(gRoot / "list");
  for (auto _ : state) {
    auto result = tools.call("list_dir", R"({"path": "tree"})");
    if (result.content.find("listing truncated at 500") == std::string::npos) state.SkipWithError("no cap");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ListDirTreeOf50000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One folder of 50,000: every name is read and sorted before the first 500 are listed.
void BM_ListDirFlat50000(benchmark::State& state) {
  Tools tools(gRoot / "list");
  for (auto _ : state) {
    auto result = tools.call("list_dir", R"({"path": "flat"})");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ListDirFlat50000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gRoot = makeRoot();
  fs::create_directories(gRoot / "data");
  makeSearchTree(gRoot / "search");
  makeListingTrees(gRoot / "list");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(gRoot, ignored);
  return 0;
}
