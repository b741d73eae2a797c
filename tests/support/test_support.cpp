#include "support/test_support.h"

#include <sys/mount.h>

#include <cstdio>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velta::testing {

namespace {
std::filesystem::path& rootStorage() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

void initSandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velta-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path root = pattern;
  rootStorage() = root;
  for (const char* sub : {"home", "data", "tmp", "runtime"}) std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  // Under `make test` make exports its own level and flags; a test's sub-make would then print
  // "Entering directory" lines into the logs the tests compare.
  for (const char* name : {"MAKELEVEL", "MAKEFLAGS", "MFLAGS", "MAKEOVERRIDES"}) unsetenv(name);
#ifdef VELTA_TEST_FONTCONFIG
  // Text measures the same on every machine: the tests see only the fonts the project installs,
  // whatever the machine or the user's own FONTCONFIG_FILE says. VELTA_TEST_MACHINE_FONTS keeps
  // the machine's fonts for the test that is about them.
  if (std::getenv("VELTA_TEST_MACHINE_FONTS") == nullptr) setenv("FONTCONFIG_FILE", VELTA_TEST_FONTCONFIG, 1);
#endif
}

void removeSandbox() {
  std::error_code ec;
  if (!rootStorage().empty()) std::filesystem::remove_all(rootStorage(), ec);
}

const std::filesystem::path& sandboxRoot() { return rootStorage(); }

std::filesystem::path makeTempFolder(const std::string& label) {
  static std::atomic<int> counter{0};
  auto path = sandboxRoot() / "tmp" / (label + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
  return path;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string outputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::map<std::string, std::string> treeOf(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status();
    std::string what = std::to_string(int(status.permissions())) + " ";
    if (status.type() == std::filesystem::file_type::symlink) {
      what += "link " + std::filesystem::read_symlink(it->path()).native();
    } else if (status.type() == std::filesystem::file_type::directory) {
      what += "folder";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream contents;
      if (in) contents << in.rdbuf();
      what += in ? "file " + contents.str() : "unreadable";
    }
    tree[std::filesystem::relative(it->path(), folder).native()] = what;
  }
  return tree;
}

std::string everyFileUnder(const std::filesystem::path& folder) {
  std::string all;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) all += readFile(it->path()) + "\n";
  }
  return all;
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << contents;
}

SmallDisk::SmallDisk(const std::string& label, size_t bytes) : root_(makeTempFolder(label)) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  const std::filesystem::path filler = root_ / ".filler";
  FILE* file = std::fopen(filler.c_str(), "ab");
  if (!file) return;
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
  }
  // What a short block left: byte by byte up to the last one.
  std::clearerr(file);
  while (std::fputc('f', file) != EOF && std::fflush(file) == 0) {
  }
  std::fclose(file);
}

void SmallDisk::empty() {
  std::error_code ec;
  std::filesystem::remove(root_ / ".filler", ec);
}

}  // namespace velta::testing
