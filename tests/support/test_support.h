// Helpers shared by the test executables.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velta::testing {

// Made by each test executable's main before its tests, removed after them: a fresh folder with
// HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR pointed inside it, and fontconfig at the tests'
// own fonts.
void initSandbox();
void removeSandbox();

// The fresh folder this test process was given; HOME, XDG_DATA_HOME and TMPDIR lie inside it.
const std::filesystem::path& sandboxRoot();

// An environment variable set for one case, put back when it ends.
class Variable {
 public:
  Variable(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Variable() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A new empty folder inside the sandbox, named after `label`.
std::filesystem::path makeTempFolder(const std::string& label);

// Whole contents of a file, or throws.
std::string readFile(const std::filesystem::path& path);
// Every regular file below the folder, one after another, each followed by a line feed.
std::string everyFileUnder(const std::filesystem::path& folder);
void writeFile(const std::filesystem::path& path, const std::string& contents);
// Every entry below `folder` (its path relative to it) with its kind, mode and contents: what the
// user's tools would find there. A file that cannot be read shows as such.
std::map<std::string, std::string> treeOf(const std::filesystem::path& folder);

// What `command` prints on standard output, run by the shell, without its last line feeds.
std::string outputOf(const std::string& command);

// A small disk of its own: a tmpfs mounted on a fresh folder when the process may mount one
// (CI runs as root), unmounted when it goes. fill() takes every free byte, empty() gives them
// back. Without a mount, mounted() is false and the test injects its failure another way.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& label, size_t bytes = 256 * 1024);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& root() const { return root_; }
  void fill();
  void empty();

 private:
  std::filesystem::path root_;
  bool mounted_ = false;
};

}  // namespace velta::testing
