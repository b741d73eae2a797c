/*
 * Tells whether a path lies in a place whose contents some program runs later: a row of one
 * constant table below a home folder, a dot entry at a home's top, or a folder on PATH. ofFile
 * gathers the current user's homes and PATH folders and passes them to find, first with the path's
 * own text and then, if that gives nothing, with the location its links lead to. find compares
 * texts only, and reason turns its hit into a sentence. PATH is read anew at each ofFile call, so
 * a changed PATH counts at once.
 */
#include "safety/places/later_places.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "safety/places/credential_places.h"
#include "safety/places/shell_paths.h"

namespace velta::kernel {

namespace {

constexpr LaterKind S = LaterKind::settings, T = LaterKind::toolHome, I = LaterKind::toolInstall;

// reason sets runBy and why into one sentence, as in «read by bash, at every interactive shell
// (any command)», so the texts of a new row must read well there. find takes the first row that
// matches and does not look at the kind. For a name with a leading dot, a row gives a narrower
// place and better wording than find's fallback; "bin" and "go" have no dot, so without their rows
// find would notice them only through PATH.
constexpr auto kPlaces = std::to_array<LaterPlace>({
    // Shell start-up and login files.
    {".bashrc", S, "bash, at every interactive shell", "any command"},
    {".bash_profile", S, "bash, at every login shell", "any command"},
    {".bash_login", S, "bash, at a login shell without .bash_profile", "any command"},
    {".profile", S, "sh and bash login shells, display managers", "any command"},
    {".bash_logout", S, "bash, when a login shell ends", "any command"},
    {".bash_aliases", S, "the distribution's .bashrc, which sources it", "any command"},
    {".bashrc.d", S, "the distribution's .bashrc (Fedora's), which sources every file in it", "any command"},
    {".zshenv", S, "zsh, at every start, scripts included", "any command"},
    {".zshrc", S, "zsh, at every interactive shell", "any command"},
    {".zprofile", S, "zsh, at every login shell", "any command"},
    {".zlogin", S, "zsh, at every login shell", "any command"},
    {".zlogout", S, "zsh, when a login shell ends", "any command"},
    {".zsh", S, "zsh set-ups that keep their plugins there", "plugins sourced at start"},
    {".oh-my-zsh", S, "zsh with oh-my-zsh", "plugins and themes sourced at start"},
    {".config/fish", S, "fish, at every start", "config.fish, conf.d and functions"},
    {".inputrc", S, "every readline program", "key bindings that type commands"},
    {".pam_environment", S, "the login", "variables such as LD_PRELOAD for the whole session"},
    {".config/environment.d", S, "systemd's user manager", "variables for every service and the session"},
    {".xprofile", S, "display managers, at the desktop's start", "any command"},
    {".xsession", S, "the X session", "the session itself"},
    {".xsessionrc", S, "Debian's X session", "any command"},
    {".xinitrc", S, "startx", "the session itself"},
    {".tmux.conf", S, "tmux", "run-shell and hooks"},
    {".config/tmux", S, "tmux, which reads its tmux.conf there too", "run-shell and hooks"},
    {".screenrc", S, "screen", "commands bound to keys and run at start"},
    // Autostart entries, user services and desktop entries.
    {".config/autostart", S, "the desktop, at login", "the programs its entries name"},
    {".config/autostart-scripts", S, "KDE Plasma, at login", "every script in it"},
    {".config/systemd/user", S, "systemd's user manager", "services, timers and their commands"},
    {".local/share/systemd/user", S, "systemd's user manager", "services, timers and their commands"},
    {".config/plasma-workspace", S, "KDE Plasma, at login and logout", "its env and shutdown scripts"},
    {".local/share/applications", S, "the desktop's menus and file associations", "the command of each entry"},
    {".local/share/dbus-1/services", S, "the session bus, on demand", "the program each service names"},
    // The user's own settings of tools that run programs.
    {".gitconfig", S, "git, in every repository", "aliases, hooks, pagers, editors, filters"},
    {".config/git", S, "git, in every repository", "aliases, hooks, pagers, editors, filters"},
    {".ssh", S, "ssh and git over ssh", "ProxyCommand, LocalCommand, rc and keys' commands"},
    {".config/pip", S, "pip", "the index packages are fetched from"},
    {".pydistutils.cfg", S, "Python builds", "build commands and options"},
    {".condarc", S, "conda", "the channels packages are fetched from"},
    {".curlrc", S, "curl", "what it fetches and where it writes"},
    {".wgetrc", S, "wget", "what it fetches and where it writes"},
    {".vimrc", S, "vim", "any command, at start"},
    {".vim", S, "vim", "plugins run at start"},
    {".config/nvim", S, "neovim", "any command, at start"},
    {".emacs", S, "emacs", "any Lisp, at start"},
    {".emacs.d", S, "emacs", "any Lisp, at start"},
    {".gdbinit", S, "gdb", "any command, at start"},
    {".psqlrc", S, "psql, at start", "shell commands after \\!"},
    {".sqliterc", S, "sqlite3, at start", "shell commands after .shell and .system"},
    {".lldbinit", S, "lldb", "any command, at start"},
    {".ipython", S, "IPython", "its start-up scripts"},
    {".config/direnv", S, "direnv, at every change of folder", "its library, sourced into the shell"},
    {".local/share/direnv", S, "direnv", "the folders whose .envrc it runs unasked"},
    {".vscode", S, "VS Code", "extensions it loads"},
    {".config/Code/User", S, "VS Code", "tasks and settings that run programs"},
    // Programs on the user's PATH and modules Python imports before any other.
    {"bin", S, "the shell, which the distribution's .profile points at it", "every program in it"},
    {".local/bin", S, "the shell, which the distribution's .profile points at it", "every program in it"},
    {".local/lib", S, "Python, from every program", "user site packages and usercustomize"},
    // Tool homes and caches.
    {".cache", T, "every tool that keeps a cache", "built objects, wheels, hooks, prompts' start-up files"},
    {".npm", T, "npm", "package archives installed with their scripts"},
    {".yarn", T, "yarn", "package archives installed with their scripts"},
    {".cargo", T, "cargo and the shell (its bin is on PATH)", "crate sources built with build.rs, programs"},
    {".rustup", I, "rustup's proxies", "the compilers every cargo runs"},
    {"go", T, "go (GOPATH), and the shell (its bin is on PATH)", "module sources built unchecked, programs"},
    {".m2", T, "Maven", "jars and plugins"},
    {".gradle", T, "Gradle", "jars, plugins and compiled build scripts"},
    {".ivy2", T, "sbt and Ant", "jars"},
    {".sbt", T, "sbt", "plugins and compiled builds"},
    {".nuget", T, "MSBuild", "packages whose build files it runs"},
    {".nvm", I, "nvm, sourced by the shell", "Node versions and their global packages"},
    {".pyenv", I, "pyenv's shims", "the Pythons every shim runs"},
    {".rbenv", I, "rbenv's shims", "the Rubies every shim runs"},
    {".gem", T, "RubyGems", "gems and their programs"},
    {".bundle", T, "Bundler", "gems and settings"},
    {".deno", T, "deno", "remote modules and installed programs"},
    {".bun", T, "bun", "packages and installed programs"},
    {".local/share/pnpm", T, "pnpm", "the store packages are linked from"},
    {".local/share/virtualenv", T, "virtualenv", "the seed packages of every new environment"},
});

}  // namespace

// The array has static storage, so the span and the texts it views stay valid for the whole run.
std::span<const LaterPlace> laterPlaces() { return kPlaces; }

}  // namespace velta::kernel

namespace velta::LaterPlaces {

namespace {

using ShellCommandAnalyzer::isInsideFolder;

// The place holds the workspace and the path lies in it: the task's own work.
bool exempt(std::string_view place, std::string_view path, std::string_view workspace) {
  // Both folder tests are needed. With the workspace /home/u/.cache/job, the place /home/u/.cache
  // holds it, so /home/u/.cache/job/a is exempt but /home/u/.cache/pip is not. With the home
  // itself as workspace, the place /home/u/.bashrc does not hold the workspace, so a write to it
  // still counts. An empty workspace exempts nothing.
  return !workspace.empty() && isInsideFolder(workspace, place) && isInsideFolder(path, workspace);
}

// Returns each absolute folder of PATH by its text and, where links lead elsewhere, by its real
// location too. An unset PATH gives an empty list. Duplicates stay in, as they cannot change
// find's answer.
std::vector<std::string> pathFolders() {
  std::vector<std::string> folders;
  const char* value = std::getenv("PATH");
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    // The last entry has no colon, so both cuts are clamped to what is left: "/a:/b" first gives
    // "/a" and drops three characters, then gives "/b" and drops the remaining two, which ends the
    // loop.
    const size_t end = std::min(rest.find(':'), rest.size());
    const std::string_view folder = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A relative entry («.», empty) names wherever the shell stands, not one place.
    if (folder.empty() || folder.front() != '/') continue;
    std::string standard = ShellCommandAnalyzer::standardizePath(folder);
    // With the root in the list, find would report every absolute path outside the workspace.
    if (standard == "/") continue;
    // This comparison has to come before the text is moved into the list below. An entry that
    // links to the root adds only its own text.
    if (auto real = ShellCommandAnalyzer::realLocation(standard); real && *real != "/" && *real != standard) {
      folders.push_back(*real);
    }
    folders.push_back(std::move(standard));
  }
  return folders;
}

}  // namespace

// The homes are tried one after the other and the PATH folders last, so a program in ~/.local/bin
// is reported with its row's wording even when that folder is on PATH.
std::optional<Found> find(std::string_view path, std::string_view workspace, const std::vector<std::string>& homes,
                          const std::vector<std::string>& pathFolders) {
  for (const std::string& home : homes) {
    // A home of «/» would make the whole system a home.
    if (home.empty() || home == "/" || !isInsideFolder(path, home) || path == home) continue;
    for (const kernel::LaterPlace& row : kernel::laterPlaces()) {
      std::string place = home + "/" + std::string(row.below);
      // An exempt row does not end the search: the other rows, the dot entry and the PATH folders
      // are still tried.
      if (isInsideFolder(path, place) && !exempt(place, path, workspace)) {
        return Found{std::move(place), std::string(row.runBy), std::string(row.why)};
      }
    }
    // The path is longer than the home here, so the cut just past the slash stays within the text:
    // /home/u/.foo/x leaves .foo/x.
    const std::string_view below = path.substr(home.size() + 1);
    if (below.starts_with('.')) {
      // The place is the topmost entry, not the file: /home/u/.foo/x gives /home/u/.foo. For a
      // file directly in the home there is no slash to find, and substr keeps the whole name.
      std::string place = home + "/" + std::string(below.substr(0, below.find('/')));
      if (!exempt(place, path, workspace)) {
        return Found{std::move(place), "the program that keeps its settings or files there, at its next start",
                     "what it names or holds"};
      }
    }
  }
  for (const std::string& folder : pathFolders) {
    if (isInsideFolder(path, folder) && !exempt(folder, path, workspace)) {
      return Found{folder, "the shell, which runs the programs of the folders on PATH by their names",
                   "every program in it"};
    }
  }
  return std::nullopt;
}

// The two lookups catch different writes: the text catches a start-up file that is itself a link
// to somewhere else, the real location catches a harmless-looking name that links into one of the
// places.
std::optional<Found> ofFile(std::string_view path, const std::filesystem::path& workspace) {
  using namespace ShellCommandAnalyzer;
  const std::string folder = standardizedFolder(workspace);
  const std::string text = standardizePath(path);
  // These homes are listed by text and by real location, so the same list serves both lookups.
  const std::vector<std::string>& homes = CredentialPlaces::current().homes();
  const std::vector<std::string> onPath = pathFolders();
  if (auto found = find(text, folder, homes, onPath)) return found;
  std::optional<std::string> real = realLocation(text);
  if (!real || *real == text) return std::nullopt;
  // The workspace is resolved along with the path. Compared with a workspace still named through a
  // link, the real path would seem to lie outside it, and the task's own files could lose their
  // exemption.
  return find(*real, realLocation(folder).value_or(folder), homes, onPath);
}

std::string reason(const Found& found) {
  return "Changes " + found.place + ", which runs later, outside every limit: read by " + found.runBy + " (" +
         found.why + ").";
}

}  // namespace velta::LaterPlaces
