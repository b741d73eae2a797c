/*
 * Decides whether a path, a glob pattern or a folder touches a place where credentials are kept,
 * and answers with that place's group. A fixed table gives the usual places relative to a root,
 * and a second table gives the environment variables that move them; the Places constructor joins
 * both with the real folders into one flat list of absolute paths. The queries walk that list in
 * order and return the first match that the workspace does not exempt. current() keeps one such
 * list per thread and rebuilds it when HOME or one of the tabled variables changes. The queries on
 * Places compare text alone, so callers pass standardized absolute paths; groupOfFile standardizes
 * its path and also follows links.
 */
#include "safety/places/credential_places.h"

#include <fnmatch.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"
#include "safety/places/shell_paths.h"

namespace velta::CredentialPlaces {

namespace {

// One group per kind of secret, so the question names what is at stake; each place says why.
constexpr auto kEntries = std::to_array<Entry>({
    {Root::home, ".ssh", "SSH", "private keys that open the hosts they list"},
    {Root::home, ".gnupg", "GnuPG", "private keys that sign and decrypt"},
    {Root::home, ".aws", "cloud and cluster", "AWS access keys and session tokens"},
    {Root::home, ".config/gcloud", "cloud and cluster", "Google Cloud's refresh tokens and service account keys"},
    {Root::home, ".azure", "cloud and cluster", "Azure's access and refresh tokens"},
    {Root::home, ".kube", "cloud and cluster", "the clusters' certificates and tokens"},
    {Root::home, ".docker/config.json", "cloud and cluster", "container registries' logins", true},
    {Root::home, ".config/containers/auth.json", "cloud and cluster", "container registries' logins", true},
    {Root::runtime, "containers/auth.json", "cloud and cluster", "container registries' logins, where podman keeps them",
     true},
    {Root::home, ".config/helm/registry", "cloud and cluster", "chart registries' logins"},
    {Root::home, ".terraform.d/credentials.tfrc.json", "cloud and cluster", "Terraform Cloud's API tokens", true},
    {Root::home, ".terraformrc", "cloud and cluster", "Terraform Cloud's API tokens", true},
    {Root::home, ".vault-token", "cloud and cluster", "a Vault token", true},
    {Root::home, ".pulumi/credentials.json", "cloud and cluster", "Pulumi's access tokens", true},
    {Root::home, ".fly", "cloud and cluster", "Fly.io's access token"},
    {Root::home, ".config/doctl", "cloud and cluster", "DigitalOcean's access token"},
    {Root::home, ".config/hcloud", "cloud and cluster", "Hetzner Cloud's API tokens"},
    {Root::home, ".config/linode-cli", "cloud and cluster", "Linode's access token"},
    {Root::home, ".config/openstack/clouds.yaml", "cloud and cluster", "OpenStack's passwords", true},
    {Root::home, ".oci", "cloud and cluster", "Oracle Cloud's signing keys"},
    {Root::home, ".s3cfg", "cloud and cluster", "S3 access keys", true},
    {Root::home, ".boto", "cloud and cluster", "AWS and Google Storage keys", true},
    {Root::home, ".config/rclone", "cloud and cluster", "every storage remote's tokens and passwords"},
    {Root::home, ".databrickscfg", "cloud and cluster", "Databricks' access tokens", true},
    {Root::home, ".config/configstore/firebase-tools.json", "cloud and cluster", "Firebase's refresh token", true},
    {Root::home, ".local/share/com.vercel.cli", "cloud and cluster", "Vercel's access token"},
    {Root::home, ".wrangler", "cloud and cluster", "Cloudflare's OAuth tokens"},
    {Root::home, ".supabase/access-token", "cloud and cluster", "Supabase's access token", true},
    {Root::home, ".netrc", "saved logins", "passwords for the hosts it names", true},
    {Root::home, ".pgpass", "saved logins", "PostgreSQL passwords", true},
    {Root::home, ".git-credentials", "saved logins", "git's saved passwords and tokens", true},
    {Root::home, ".config/git/credentials", "saved logins", "git's saved passwords and tokens", true},
    {Root::home, ".gitcookies", "saved logins", "git hosts' login cookies", true},
    {Root::home, ".subversion/auth", "saved logins", "Subversion's saved passwords"},
    {Root::home, ".config/breezy/authentication.conf", "saved logins", "Breezy's saved passwords", true},
    {Root::home, ".bazaar/authentication.conf", "saved logins", "Bazaar's and Breezy's saved passwords", true},
    {Root::home, ".config/gh", "saved logins", "GitHub's OAuth token, beside the settings"},
    {Root::home, ".config/glab-cli", "saved logins", "GitLab's access token, beside the settings"},
    {Root::home, ".config/hub", "saved logins", "GitHub's OAuth token"},
    {Root::home, ".npmrc", "saved logins", "npm registries' publishing tokens", true},
    {Root::home, ".yarnrc", "saved logins", "npm registries' tokens", true},
    {Root::home, ".yarnrc.yml", "saved logins", "npm registries' tokens", true},
    {Root::home, ".pypirc", "saved logins", "PyPI's upload tokens", true},
    {Root::home, ".config/pip/pip.conf", "saved logins", "private indexes' passwords", true},
    {Root::home, ".pip/pip.conf", "saved logins", "private indexes' passwords", true},
    {Root::home, ".cargo/credentials", "saved logins", "crates.io's publishing token", true},
    {Root::home, ".cargo/credentials.toml", "saved logins", "crates.io's publishing token", true},
    {Root::home, ".gem/credentials", "saved logins", "RubyGems' API key", true},
    {Root::home, ".local/share/gem/credentials", "saved logins", "RubyGems' API key", true},
    {Root::home, ".nuget/NuGet/NuGet.Config", "saved logins", "NuGet feeds' passwords and API keys", true},
    {Root::home, ".config/NuGet/NuGet.Config", "saved logins", "NuGet feeds' passwords and API keys", true},
    {Root::home, ".config/composer/auth.json", "saved logins", "Composer repositories' tokens", true},
    {Root::home, ".composer/auth.json", "saved logins", "Composer repositories' tokens", true},
    {Root::home, ".m2/settings.xml", "saved logins", "Maven repositories' passwords", true},
    {Root::home, ".m2/settings-security.xml", "saved logins", "the key to Maven's saved passwords", true},
    {Root::home, ".gradle/gradle.properties", "saved logins", "Gradle repositories' and signing passwords", true},
    {Root::home, ".my.cnf", "saved logins", "MySQL passwords", true},
    {Root::home, ".config/ngrok", "saved logins", "ngrok's auth token"},
    {Root::home, ".ngrok2", "saved logins", "ngrok's auth token"},
    {Root::home, ".minikube", "cloud and cluster", "the local cluster's client keys"},
    {Root::home, ".config/sops", "cloud and cluster", "the age keys SOPS decrypts with"},
    {Root::home, ".config/scw", "cloud and cluster", "Scaleway's secret keys"},
    {Root::home, ".mc", "cloud and cluster", "the MinIO client's access keys"},
    {Root::home, ".railway", "cloud and cluster", "Railway's access token"},
    {Root::home, ".config/netlify", "saved logins", "Netlify's access token"},
    {Root::home, ".config/stripe", "saved logins", "Stripe's API keys"},
    {Root::home, ".huggingface/token", "saved logins", "Hugging Face's access token", true},
    {Root::home, ".cache/huggingface/token", "saved logins", "Hugging Face's access token", true},
    {Root::home, ".config/gopass", "password stores", "gopass's settings and the stores it opens"},
    {Root::home, ".local/share/gopass", "password stores", "gopass's encrypted passwords"},
    // The desktop session: the cookie that lets a program draw on and type into the user's windows.
    {Root::home, ".Xauthority", "desktop session", "the X display's cookie", true},
    {Root::home, ".ICEauthority", "desktop session", "the session manager's cookie", true},
    // Messengers keep the session that reads and sends as the user.
    {Root::home, ".config/Slack", "messengers", "Slack's session cookies"},
    {Root::home, ".config/discord", "messengers", "Discord's session token"},
    {Root::home, ".config/Signal", "messengers", "Signal's keys and messages"},
    {Root::home, ".local/share/TelegramDesktop", "messengers", "Telegram's session keys"},
    // A browser's profile holds its cookies (open sessions), saved passwords and form data.
    {Root::home, ".mozilla", "browser profiles", "Firefox's cookies and saved passwords"},
    {Root::home, "snap/firefox/common/.mozilla", "browser profiles", "Firefox's cookies and saved passwords (snap)"},
    {Root::home, ".var/app/org.mozilla.firefox/.mozilla", "browser profiles",
     "Firefox's cookies and saved passwords (Flatpak)"},
    {Root::home, ".config/google-chrome", "browser profiles", "Chrome's cookies and saved passwords"},
    {Root::home, ".var/app/com.google.Chrome", "browser profiles", "Chrome's cookies and saved passwords (Flatpak)"},
    {Root::home, ".config/chromium", "browser profiles", "Chromium's cookies and saved passwords"},
    {Root::home, "snap/chromium/common/chromium", "browser profiles", "Chromium's cookies and saved passwords (snap)"},
    {Root::home, ".var/app/org.chromium.Chromium", "browser profiles",
     "Chromium's cookies and saved passwords (Flatpak)"},
    {Root::home, ".config/BraveSoftware", "browser profiles", "Brave's cookies and saved passwords"},
    {Root::home, ".config/microsoft-edge", "browser profiles", "Edge's cookies and saved passwords"},
    // Mail: the accounts' passwords and every message kept.
    {Root::home, ".thunderbird", "mail", "Thunderbird's saved passwords and mail"},
    {Root::home, ".local/share/evolution", "mail", "Evolution's mail"},
    {Root::home, "snap/thunderbird/common/.thunderbird", "mail", "Thunderbird's saved passwords and mail (snap)"},
    {Root::home, ".var/app/org.mozilla.Thunderbird/.thunderbird", "mail",
     "Thunderbird's saved passwords and mail (Flatpak)"},
    {Root::home, ".password-store", "password stores", "pass's encrypted passwords"},
    {Root::home, ".local/share/keyrings", "password stores", "the GNOME keyring's passwords"},
    {Root::home, ".local/share/kwalletd", "password stores", "the KDE Wallet's passwords"},
    {Root::home, ".pki/nssdb", "password stores", "the NSS key database: client certificates' private keys"},
    {Root::home, ".config/Bitwarden CLI", "password stores", "the Bitwarden command line's vault and session"},
    {Root::home, ".config/op", "password stores", "the 1Password command line's accounts and sessions"},
    // What was typed: passwords and tokens given on command lines and to database prompts.
    {Root::home, ".bash_history", "shell and REPL histories", "bash's history", true},
    {Root::home, ".zsh_history", "shell and REPL histories", "zsh's history", true},
    {Root::home, ".histfile", "shell and REPL histories", "zsh's history where the distribution names it so", true},
    {Root::home, ".local/share/fish/fish_history", "shell and REPL histories", "fish's history", true},
    {Root::home, ".python_history", "shell and REPL histories", "Python's interactive history", true},
    {Root::home, ".node_repl_history", "shell and REPL histories", "Node's interactive history", true},
    {Root::home, ".psql_history", "shell and REPL histories", "psql's history, passwords set in it included", true},
    {Root::home, ".mysql_history", "shell and REPL histories", "the MySQL client's history", true},
    {Root::home, ".sqlite_history", "shell and REPL histories", "the SQLite shell's history", true},
    {Root::home, ".rediscli_history", "shell and REPL histories", "redis-cli's history, AUTH included", true},
    {Root::home, ".irb_history", "shell and REPL histories", "Ruby's interactive history", true},
    {Root::home, ".lesshst", "shell and REPL histories", "what was searched for in less", true},
    {Root::dataFolder, "", "Velta Agent data", "the key vault, the stored rules and every task's prompts"},
    {Root::absolute, "etc/shadow", "system accounts", "the users' password hashes", true},
    {Root::absolute, "etc/gshadow", "system accounts", "the groups' password hashes", true},
    {Root::absolute, "etc/sudoers", "system accounts", "who may become root", true},
});

// Each row gives a variable, the root and prefix of the table places it moves, optionally a name
// to append to its value, and whether the value is a colon-separated list. With
// XDG_CONFIG_HOME=/cfg the prefix «.config/» turns «.config/gh» into /cfg/gh, while a prefix
// without a final slash, as for NETRC, makes the value itself the place. The order matters: a
// session's values are matched to the rows by index, and the constructor uses row 0 for the
// system's runtime folder.
constexpr MovedBy kMovedBy[] = {
    {"XDG_RUNTIME_DIR", Root::runtime, ""},
    {"XDG_CONFIG_HOME", Root::home, ".config/"},
    {"XDG_DATA_HOME", Root::home, ".local/share/"},
    {"XDG_CACHE_HOME", Root::home, ".cache/"},
    {"GNUPGHOME", Root::home, ".gnupg"},
    {"AWS_SHARED_CREDENTIALS_FILE", Root::home, ".aws"},
    {"AWS_CONFIG_FILE", Root::home, ".aws"},
    {"CLOUDSDK_CONFIG", Root::home, ".config/gcloud"},
    {"AZURE_CONFIG_DIR", Root::home, ".azure"},
    {"KUBECONFIG", Root::home, ".kube", {}, true},
    {"DOCKER_CONFIG", Root::home, ".docker/config.json", "config.json"},
    {"REGISTRY_AUTH_FILE", Root::runtime, "containers/auth.json"},
    {"TF_CLI_CONFIG_FILE", Root::home, ".terraformrc"},
    {"PULUMI_HOME", Root::home, ".pulumi/"},
    {"OCI_CLI_CONFIG_FILE", Root::home, ".oci"},
    {"BOTO_CONFIG", Root::home, ".boto"},
    {"RCLONE_CONFIG", Root::home, ".config/rclone"},
    {"DATABRICKS_CONFIG_FILE", Root::home, ".databrickscfg"},
    {"SOPS_AGE_KEY_FILE", Root::home, ".config/sops"},
    {"NETRC", Root::home, ".netrc"},
    {"PGPASSFILE", Root::home, ".pgpass"},
    {"GH_CONFIG_DIR", Root::home, ".config/gh"},
    {"GLAB_CONFIG_DIR", Root::home, ".config/glab-cli"},
    {"NPM_CONFIG_USERCONFIG", Root::home, ".npmrc"},
    {"PIP_CONFIG_FILE", Root::home, ".config/pip/pip.conf"},
    {"CARGO_HOME", Root::home, ".cargo/"},
    {"COMPOSER_HOME", Root::home, ".config/composer/"},
    {"GRADLE_USER_HOME", Root::home, ".gradle/"},
    {"HF_HOME", Root::home, ".cache/huggingface/"},
    {"HF_TOKEN_PATH", Root::home, ".cache/huggingface/token"},
    {"PASSWORD_STORE_DIR", Root::home, ".password-store"},
    {"OP_CONFIG_DIR", Root::home, ".config/op"},
    {"BITWARDENCLI_APPDATA_DIR", Root::home, ".config/Bitwarden CLI"},
    {"XAUTHORITY", Root::home, ".Xauthority"},
    {"ICEAUTHORITY", Root::home, ".ICEauthority"},
    {"HISTFILE", Root::home, ".bash_history"},
    {"PSQL_HISTORY", Root::home, ".psql_history"},
    {"MYSQL_HISTFILE", Root::home, ".mysql_history"},
    {"NODE_REPL_HISTORY", Root::home, ".node_repl_history"},
    {"PYTHON_HISTORY", Root::home, ".python_history"},
    {"SQLITE_HISTORY", Root::home, ".sqlite_history"},
    {"REDISCLI_HISTFILE", Root::home, ".rediscli_history"},
    {"LESSHISTFILE", Root::home, ".lesshst"},
};

// The system's runtime folder for the user is read beside the one the session names.
static_assert(kMovedBy[0].variable == "XDG_RUNTIME_DIR" && kMovedBy[0].root == Root::runtime);

// Whether the table's place `path` is at `prefix` or below it, and what follows the prefix.
std::optional<std::string_view> afterPrefix(std::string_view path, std::string_view prefix) {
  // An exact match leaves nothing to append, so the folder it is looked up in becomes the place
  // itself.
  if (path == prefix) return std::string_view();
  // Only an empty prefix or one ending in a slash takes in what lies below it: «.config/» with
  // «.config/gh» leaves «gh». Without the slash test «.config/op» would also claim
  // «.config/openstack/clouds.yaml».
  if ((prefix.empty() || prefix.ends_with('/')) && path.starts_with(prefix)) return path.substr(prefix.size());
  return std::nullopt;
}

using ShellCommandAnalyzer::hasGlob;

bool isInside(std::string_view path, std::string_view folder) {
  return ShellCommandAnalyzer::isInsideFolder(path, folder);
}

// Splits at slashes and drops empty parts, so «/a//b/» gives «a» and «b», and «/» gives nothing.
// The parts are views into `path`, whose characters must outlive the result and stay where they
// are.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool matchesComponent(std::string_view pattern, std::string_view name) {
  // Without a wildcard a plain comparison is enough and saves the two copies, which fnmatch needs
  // because it takes null-terminated strings.
  if (!hasGlob(pattern)) return pattern == name;
  std::string p(pattern);
  std::string n(name);
  // FNM_PERIOD makes a leading dot match only a written dot, as shells do by default: «*» does not
  // match «.ssh», but «.s*» does.
  return ::fnmatch(p.c_str(), n.c_str(), FNM_PERIOD) == 0;
}

// Whether some expansion of the pattern's components is at or inside the place's. Row by row
// over the pattern, so a pattern of many «**» costs its length times the place's depth.
bool reaches(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& place) {
  const size_t depth = place.size();
  // matched[k]: the components read so far can expand to the place's first k.
  std::vector<char> matched(depth + 1, 0);
  // Before anything is read, the pattern has matched exactly none of the place's components.
  matched[0] = 1;
  for (std::string_view component : pattern) {
    if (matched[depth]) return true;
    // A new row is needed because each component must be applied to the state before it; setting
    // bits in `matched` itself would let one component consume several folders.
    std::vector<char> next(depth + 1, 0);
    for (size_t k = 0; k <= depth; ++k) {
      if (!matched[k]) continue;
      if (component == "**") {
        // Any run of folders, none starting with a dot, as bash's globstar takes them.
        next[k] = 1;
        // For the place /home/u/.config/gh, «**» read first keeps 0 and sets 1 and 2, then stops
        // at «.config». A following «.config» takes 2 to 3, and «gh» then takes 3 to 4, the full
        // depth.
        for (size_t j = k; j < depth && !place[j].starts_with('.'); ++j) next[j + 1] = 1;
      } else if (k < depth && matchesComponent(component, place[k])) {
        next[k + 1] = 1;
      }
    }
    // No beginning of the place fits what has been read, and later components cannot change that.
    if (std::none_of(next.begin(), next.end(), [](char m) { return m != 0; })) return false;
    matched = std::move(next);
  }
  return matched[depth] != 0;
}

// The home folder of the password database's entry for this process's user.
std::optional<std::string> userHomeDirectory() {
  // getpwuid_r puts the entry's strings in this buffer, so pw_dir is valid only while the buffer
  // lives. An entry too large for it makes the call fail, which yields no home folder.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not reported as an error: the call returns 0 and leaves `found`
  // null, so both are tested. A home folder that is not absolute is refused as well, since places
  // are compared as absolute paths.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return ShellCommandAnalyzer::standardizePath(found->pw_dir);
}

}  // namespace

std::string reason(std::string_view group) { return "Touches credentials: " + std::string(group); }

std::span<const Entry> entries() { return kEntries; }

// Builds the list in a fixed order: homes, data folder, folders moved by variables, absolute
// places, then the targets of links. Earlier places win, both when the same path turns up again
// and when a query matches several. The first of `homes` becomes home_, and `session` holds the
// variables' values in the order of kMovedBy.
Places::Places(const std::vector<std::string>& homes, std::string_view dataFolder, const SessionFolders& session) {
  // The places of `root` found in `folder`: those at or below `prefix` there, what follows it.
  auto add = [&](std::string_view folder, Root root, std::string_view prefix = {}) {
    for (const Entry& entry : kEntries) {
      if (entry.root != root) continue;
      // The rest is what follows the prefix, since the variable's value already stands for the
      // prefix. With the default empty prefix every entry of the root is taken whole.
      const std::optional<std::string_view> rest = afterPrefix(entry.path, prefix);
      if (!rest) continue;
      std::string path(folder);
      // An empty rest means the folder is the place, as with the data folder's single entry or a
      // file named by PGPASSFILE.
      if (!rest->empty()) {
        // The slash is added only where it is missing, so a folder of «/» gives no double slash
        // and an empty folder, used for the absolute entries, gives «/etc/shadow».
        if (!path.ends_with('/')) path.push_back('/');
        path.append(*rest);
      }
      // A data folder of «/» would make every path a place.
      if (path.empty() || path == "/") continue;
      // Several variables can name the same path, as AWS_CONFIG_FILE and
      // AWS_SHARED_CREDENTIALS_FILE may; the path is kept once, with the group it was first given.
      if (std::none_of(places_.begin(), places_.end(), [&](const Place& p) { return p.path == path; })) {
        places_.push_back({std::move(path), entry.group});
      }
    }
  };
  // Each folder also by its real location, which is what a link inside the workspace leads to.
  for (const std::string& home : homes) {
    add(home, Root::home);
    homes_.push_back(home);
    if (auto real = ShellCommandAnalyzer::realLocation(home)) {
      add(*real, Root::home);
      if (std::find(homes_.begin(), homes_.end(), *real) == homes_.end()) homes_.push_back(*real);
    }
  }
  add(dataFolder, Root::dataFolder);
  if (auto real = ShellCommandAnalyzer::realLocation(dataFolder)) add(*real, Root::dataFolder);
  // A value that names the root, a home folder or what is above one, or the kernel's own files
  // (HISTFILE=/dev/null) would make ordinary paths places: it is left out.
  const auto ordinary = [&](const std::string& path) {
    return path == "/" || path.starts_with("/dev/") || path.starts_with("/proc/") || path.starts_with("/sys/") ||
           std::any_of(homes.begin(), homes.end(), [&](const std::string& home) { return isInside(home, path); });
  };
  const auto addMoved = [&](std::string_view value, const MovedBy& moved) {
    // Unset variables arrive as empty strings and are dropped here, together with relative values,
    // which name no fixed place.
    if (!value.starts_with('/')) return;
    std::string folder = ShellCommandAnalyzer::standardizePath(value);
    // Some variables name the folder while the table names a file in it: DOCKER_CONFIG=/d becomes
    // /d/config.json. This comes before the check for ordinary paths, so that check judges the
    // final path.
    if (!moved.below.empty()) folder += "/" + std::string(moved.below);
    if (ordinary(folder)) return;
    add(folder, moved.root, moved.prefix);
    // The real location is checked again, because a harmless-looking value can be a link to a home
    // folder or to the root.
    if (auto real = ShellCommandAnalyzer::realLocation(folder); real && !ordinary(*real)) {
      add(*real, moved.root, moved.prefix);
    }
  };
  // Added whatever XDG_RUNTIME_DIR says: for user id 1000 this gives
  // /run/user/1000/containers/auth.json, even when the session names another folder or none.
  addMoved("/run/user/" + std::to_string(::getuid()), kMovedBy[0]);
  // Bounded by both sizes, so a session with fewer values than the table has rows leaves the
  // remaining variables unset.
  for (size_t i = 0; i < std::size(kMovedBy) && i < session.size(); ++i) {
    if (!kMovedBy[i].list) {
      addMoved(session[i], kMovedBy[i]);
      continue;
    }
    // For «/a/x:/b/y», 9 characters long, the pieces are 0 to 4 and 5 to 9, and then `at` is 10
    // and the loop ends. The `<=` also visits an empty last piece, which addMoved drops like any
    // other empty value.
    for (size_t at = 0; at <= session[i].size();) {
      const size_t end = std::min(session[i].find(':', at), session[i].size());
      addMoved(std::string_view(session[i]).substr(at, end - at), kMovedBy[i]);
      at = end + 1;
    }
  }
  // The absolute entries are stored without their first slash, which the empty folder makes `add`
  // put in front.
  add("", Root::absolute);
  // A place that is itself a link («~/.ssh» → «~/dotfiles/ssh») is also where it leads; one that
  // leads to the root or above a home folder would make ordinary paths places, and is left out.
  const size_t named = places_.size();
  // The count is taken beforehand because the loop appends to the list it walks; the targets it
  // adds are real locations already and need no second look.
  for (size_t i = 0; i < named; ++i) {
    std::optional<std::string> real = ShellCommandAnalyzer::realLocation(places_[i].path);
    // Skips places that cannot be resolved and those that are no link, whose real location is the
    // path already listed.
    if (!real || *real == places_[i].path || *real == "/") continue;
    if (std::any_of(homes.begin(), homes.end(), [&](const std::string& home) { return isInside(home, *real); })) continue;
    if (std::none_of(places_.begin(), places_.end(), [&](const Place& p) { return p.path == *real; })) {
      places_.push_back({std::move(*real), places_[i].group});
    }
  }
  // Done last on purpose: the components are views into each place's own path, and growing the
  // vector moves the places, which for short strings moves the characters too. Adding a place or
  // changing a path after this would leave the views dangling.
  for (Place& place : places_) place.components = components(place.path);
  if (!homes.empty()) home_ = homes.front();
}

std::vector<std::string> Places::paths() const {
  std::vector<std::string> out;
  out.reserve(places_.size());
  for (const Place& place : places_) out.push_back(place.path);
  return out;
}

// Lets work go on in a workspace that itself lies inside a credential place. With the workspace
// /home/u/.config/rclone/work, files below it are exempt from the place /home/u/.config/rclone,
// but rclone.conf beside it is not. An empty workspace exempts nothing, and a workspace that
// merely contains a place does not exempt it either.
bool Places::exempt(const Place& place, std::string_view path, std::string_view workspace) const {
  return !workspace.empty() && isInside(workspace, place.path) && isInside(path, workspace);
}

// Compares the text of the path without following links. The exemption is judged per place, so a
// path exempt from one place can still be caught by another further down the list.
std::optional<std::string_view> Places::groupOf(std::string_view path, std::string_view workspace) const {
  for (const Place& place : places_) {
    if (isInside(path, place.path) && !exempt(place, path, workspace)) return place.group;
  }
  return std::nullopt;
}

std::optional<std::string_view> Places::groupOfPattern(std::string_view pattern, std::string_view workspace) const {
  // A word without wildcards names a single path and takes the plain comparison.
  if (!hasGlob(pattern)) return groupOf(pattern, workspace);
  // The pattern is split once for all places; the places' own components were split when the list
  // was built.
  const auto parts = components(pattern);
  for (const Place& place : places_) {
    // A pattern below the workspace expands only to paths inside it.
    if (reaches(parts, place.components) && !exempt(place, pattern, workspace)) return place.group;
  }
  return std::nullopt;
}

// Looks both ways: a folder counts when it lies in a place and also when a place lies in it, so
// /home/u is near /home/u/.ssh. That suits questions about a whole tree, where groupOf would find
// nothing because the folder itself is in no place.
std::optional<std::string_view> Places::groupNear(std::string_view folder, std::string_view workspace) const {
  for (const Place& place : places_) {
    // Neither is inside the other unless the shorter starts the longer.
    const size_t common = std::min(place.path.size(), folder.size());
    // A cheap rejection before the real test: /home/u/src and /home/u/.ssh already differ within
    // their first 11 characters. Passing it proves nothing yet, as /home/u/.sshx also starts with
    // /home/u/.ssh, so isInside still decides.
    if (std::string_view(place.path).substr(0, common) != folder.substr(0, common)) continue;
    // No exemption applies in this direction: the folder takes in the place with everything in it,
    // not just a workspace below it.
    if (isInside(place.path, folder)) return place.group;
    if (isInside(folder, place.path) && !exempt(place, folder, workspace)) return place.group;
  }
  return std::nullopt;
}

std::span<const MovedBy> movedBy() { return kMovedBy; }

// Returns this thread's list, rebuilt when the environment differs from the one it was built from.
// Being thread-local, the cache needs no lock, but the reference holds only until a later call on
// the same thread rebuilds the list, so it should not be kept across calls.
const Places& current() {
  // Keyed on the variables the folders come from, compared without allocating.
  struct Cache {
    std::string home;
    // One slot per row of kMovedBy, in the same order, which is how the constructor pairs values
    // with rows.
    SessionFolders session = SessionFolders(std::size(kMovedBy));
    std::optional<Places> places;
  };
  thread_local Cache cache;
  // Unset and empty compare as equal, matching how the values are stored below, so an unset
  // variable does not force a rebuild on every call.
  auto same = [](const std::string& kept, const char* now) { return kept == (now != nullptr ? now : ""); };
  const char* home = std::getenv("HOME");
  bool fresh = cache.places && same(cache.home, home);
  // Stops at the first variable that differs, and does not run at all when there is no list yet or
  // HOME has changed.
  for (size_t i = 0; fresh && i < std::size(kMovedBy); ++i) {
    // getenv needs a null-terminated name, which data() provides because the table's names are
    // string literals; a variable built as a part of a longer string would break this.
    fresh = same(cache.session[i], std::getenv(kMovedBy[i].variable.data()));
  }
  if (!fresh) {
    cache.home = home != nullptr ? home : "";
    for (size_t i = 0; i < std::size(kMovedBy); ++i) {
      const char* value = std::getenv(kMovedBy[i].variable.data());
      cache.session[i] = value != nullptr ? value : "";
    }
    // «~name» of the user reaches the home folder of the password database, which $HOME may not name.
    std::vector<std::string> homes{ShellCommandAnalyzer::standardizePath(homeDirectory().native())};
    // Added second and only if it differs, so the folder from homeDirectory() stays first and
    // becomes home_.
    if (auto own = userHomeDirectory(); own && *own != homes.front()) homes.push_back(*own);
    // Builds the new list in place after destroying the old one, so the components' views are made
    // for the paths where they will stay.
    cache.places.emplace(homes, ShellCommandAnalyzer::standardizePath(applicationDataDirectory().native()),
                         cache.session);
  }
  return *cache.places;
}

// Tests a path twice, first as it is written and then by where its links lead. A link
// /home/u/proj/key to /home/u/.ssh/id_rsa matches nothing by name but is found as SSH by its real
// location.
std::optional<std::string_view> groupOfFile(std::string_view path, const std::filesystem::path& workspace) {
  using namespace ShellCommandAnalyzer;
  const std::string folder = standardizedFolder(workspace);
  const std::string text = standardizePath(path);
  // The written path goes first because a match there needs no look at the file's own links, and
  // it still counts when the path resolves to nothing.
  if (auto group = current().groupOf(text, folder)) return group;
  // Where links loop the kernel reaches no place.
  std::optional<std::string> real = realLocation(text);
  if (!real) return std::nullopt;
  // The workspace is resolved as well, so the exemption compares two real locations; a workspace
  // reached through a link would otherwise not contain its own files. If it cannot be resolved,
  // its standardized path is used.
  return current().groupOf(*real, realLocation(folder).value_or(folder));
}

}  // namespace velta::CredentialPlaces
