// The places where the user's credentials live: keys, tokens, saved logins, browser profiles, mail,
// password stores, histories, this program's own data (the key vault, every task's prompts) and the
// system's password files. The table names places, not file names: a copied key inside a
// project is no credential place. Pure functions over path texts; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta::CredentialPlaces {

// "Touches credentials: <group>": the reason every such action is asked with.
std::string reason(std::string_view group);

// `runtime`: the user's runtime folder, where session services keep what lasts until logout.
enum class Root { home, absolute, dataFolder, runtime };

// One place of the table.
struct Entry {
  Root root;
  std::string_view path;   // below the root, without a leading slash; empty for the root itself
  std::string_view group;  // the kind of secret, as the question names it
  std::string_view why;    // what it holds that makes it a secret
  bool file = false;       // a file, not a folder: how it is made where it is missing
};

// The whole table, in the order places are matched.
std::span<const Entry> entries();

// What a variable of the session moves, read where the tools read it: the places of `root` at
// `prefix` (or, for a prefix that ends in «/» or is empty, below it) lie at its value instead,
// `below` the value where it names their folder; a `list` holds paths as PATH does. Among them the
// runtime folder ($XDG_RUNTIME_DIR, besides /run/user/<uid>, which the system makes), the folders
// ~/.config, ~/.local/share and ~/.cache ($XDG_CONFIG_HOME…), and each tool's own ($GNUPGHOME,
// $KUBECONFIG, $DOCKER_CONFIG…).
struct MovedBy {
  std::string_view variable;
  Root root;
  std::string_view prefix;
  std::string_view below = {};
  bool list = false;
};
std::span<const MovedBy> movedBy();

// The values of movedBy()'s variables, in its order (empty: not set).
using SessionFolders = std::vector<std::string>;

// The places of one user; built once and then only read.
class Places {
 public:
  // The places below the home folders, the data folder of this program and the session's folders,
  // all absolute and standardised, and below their real locations when links lead to them (reads
  // the file system).
  Places(const std::vector<std::string>& homes, std::string_view dataFolder, const SessionFolders& session = {});
  Places(const Places&) = delete;  // the places' components point into their paths
  Places& operator=(const Places&) = delete;

  // The group of the first place the absolute, standardised `path` is at or inside; none.
  // `workspace` (standardised) lies inside a place when the program keeps tasks there: what is
  // inside the workspace is then not that place's.
  std::optional<std::string_view> groupOf(std::string_view path, std::string_view workspace) const;

  // The same for a path whose components may hold glob patterns («*», «?», «[…]», «**» for any
  // run of folders not starting with a dot): the group of a place one of its expansions is at
  // or inside.
  std::optional<std::string_view> groupOfPattern(std::string_view pattern, std::string_view workspace) const;

  // The group of a place at, inside or above the folder: what a path that continues `folder`
  // with a value only known at run time may name.
  std::optional<std::string_view> groupNear(std::string_view folder, std::string_view workspace) const;

  // The standardised home folder the places were made for first ($HOME for current()).
  const std::string& home() const { return home_; }

  // Every home folder the places were made for, each also by its real location.
  const std::vector<std::string>& homes() const { return homes_; }

  // Every place, by its path and by where its links lead: what a contained command may not read.
  std::vector<std::string> paths() const;

 private:
  struct Place {
    std::string path;
    std::string_view group;
    std::vector<std::string_view> components;  // of `path`, filled once all places are made
  };
  bool exempt(const Place& place, std::string_view path, std::string_view workspace) const;

  std::string home_;
  std::vector<std::string> homes_;
  std::vector<Place> places_;
};

// The places for the current user: $HOME, the home folder of the password database, this
// program's data folder and the session's folders as the environment gives them now. Cached per
// thread until one of those variables changes.
const Places& current();

// The group of the current user's place that a file tool's absolute path is at or inside, by
// its text or by where its links lead. Reads the file system.
std::optional<std::string_view> groupOfFile(std::string_view path, const std::filesystem::path& workspace);

}  // namespace velta::CredentialPlaces
