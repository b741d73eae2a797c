// Real locations kept from launch to launch: the same answers as realpath(3), and never a stale
// one after a folder on the way changed between two launches; nor a command's view built from them.
#include "exec/kernel/resolved_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "exec/kernel/containment.h"
#include "safety/places/credential_places.h"
#include "safety/places/later_places.h"
#include "support/kernel_lack.h"
#include "support/test_support.h"

namespace velta::kernel {
namespace resolved_places_test {
namespace {

namespace fs = std::filesystem;
using velta::testing::makeTempFolder;
using velta::testing::writeFile;

std::optional<std::string> libcRealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// A tree of folders, files and links of every shape: relative and absolute, chained, to files, to
// folders, dangling, in a loop, and climbing with "..".
fs::path makeTree() {
  const fs::path root = makeTempFolder("ws");
  fs::create_directories(root / "a" / "b" / "c");
  fs::create_directories(root / "x" / "y");
  writeFile(root / "a" / "b" / "c" / "file", "f");
  writeFile(root / "x" / "y" / "other", "o");
  fs::create_symlink("../x", root / "a" / "up");
  fs::create_symlink(root / "a" / "b", root / "x" / "absolute");
  fs::create_symlink("absolute/c", root / "x" / "chained");
  fs::create_symlink("c/file", root / "a" / "b" / "to-file");
  fs::create_symlink("nowhere", root / "a" / "dangling");
  fs::create_symlink("loop2", root / "a" / "loop1");
  fs::create_symlink("loop1", root / "a" / "loop2");
  fs::create_symlink("c/", root / "a" / "b" / "slash");
  return root;
}

TEST(ResolvedPlaces, AnswersAsRealpathDoes) {
  const fs::path root = makeTree();
  const std::vector<std::string> names{"a", "b", "c", "file", "up", "x", "y", "other", "absolute", "chained",
                                       "to-file", "dangling", "loop1", "slash", "..", ".", "missing", ""};
  std::mt19937 random(7);
  ResolveScope scope;
  for (int i = 0; i < 600; ++i) {
    std::string path = root.native();
    const int length = 1 + int(random() % 5);
    for (int part = 0; part < length; ++part) path += "/" + names[random() % names.size()];
    if (random() % 6 == 0) path += "/";
    ASSERT_EQ(keptRealPath(path), libcRealPath(path)) << path;
    ASSERT_EQ(keptRealPath(path), libcRealPath(path)) << path << " (kept)";
  }
}

TEST(ResolvedPlaces, AFolderOnTheWayChangedBetweenLaunchesIsJudgedAnew) {
  const fs::path root = makeTree();
  const std::string place = (root / "a" / "b" / "c" / "file").native();
  const std::string missing = (root / "a" / "b" / "c" / "later").native();
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(place), place);
    ASSERT_EQ(keptRealPath(missing), std::nullopt);
  }
  // Only folders whose times are past the file system's clock tick are trusted at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(place), place);
    ASSERT_EQ(keptRealPath(missing), std::nullopt);
  }
  // Between two launches: the folder "b" on the way becomes a link to another with the same names.
  fs::create_directories(root / "elsewhere" / "c");
  writeFile(root / "elsewhere" / "c" / "file", "e");
  writeFile(root / "elsewhere" / "c" / "later", "l");
  fs::rename(root / "a" / "b", root / "old-b");
  fs::create_directory_symlink(root / "elsewhere", root / "a" / "b");
  {
    ResolveScope launch;
    EXPECT_EQ(keptRealPath(place), (root / "elsewhere" / "c" / "file").native());
    EXPECT_EQ(keptRealPath(missing), (root / "elsewhere" / "c" / "later").native());
  }
  // And a name made where the lookup stopped, in a folder that had long been still.
  fs::remove(root / "a" / "b");
  fs::rename(root / "old-b", root / "a" / "b");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(missing), std::nullopt);
  }
  writeFile(root / "a" / "b" / "c" / "later", "now");
  {
    ResolveScope launch;
    EXPECT_EQ(keptRealPath(missing), missing);
  }
  // A change of modes on the way is a change too.
  ::chmod((root / "a").c_str(), 0700);
  {
    ResolveScope launch;
    EXPECT_EQ(keptRealPath(place), libcRealPath(place));
  }
}

TEST(ResolvedPlaces, NamesMadeWithinALaunchAreSeenOnceSaid) {
  const fs::path root = makeTree();
  const std::string made = (root / "x" / "made").native();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    ResolveScope launch;
    ASSERT_EQ(keptRealPath(made), std::nullopt);
  }
  ResolveScope launch;
  ASSERT_EQ(keptRealPath(made), std::nullopt);
  writeFile(made, "m");
  placesWritten();
  EXPECT_EQ(keptRealPath(made), made);
}


// A command's view, as text, with the command's own folders named by their order: what two
// preparations must agree on.
std::string viewText(const PreparedContainment& prepared, const std::vector<fs::path>& below) {
  std::string text;
  std::map<std::string, std::string> placeOf;  // own folder's name -> the place it serves
  for (const auto& [folder, place] : prepared.ownFolders) placeOf[folder.substr(folder.rfind('/') + 1)] = place;
  auto own = [&](std::string path) {
    // "/proc/self/fd/<n>/<own folder>/…"
    constexpr std::string_view through = "/proc/self/fd/";
    if (path.starts_with(through)) {
      const size_t name = path.find('/', through.size()) + 1;
      const size_t end = std::min(path.find('/', name), path.size());
      path = "<own " + placeOf[path.substr(name, end - name)] + ">" + path.substr(end);
    }
    const std::string temporary = prepared.temporaryFolder.native();
    if (path.starts_with(temporary)) path = "<temporary>" + path.substr(temporary.size());
    return path;
  };
  const kernel::MountView& view = prepared.view;
  for (const auto& place : view.readOnlyMounts) text += "read-only " + own(place) + "\n";
  for (const auto& layer : view.layers) text += "layer " + own(layer.path) + "\n";
  for (const auto& place : view.granted) text += "granted " + own(place) + "\n";
  for (const auto& [place, folder] : view.masks) text += "mask " + own(place) + (folder ? "/" : "") + "\n";
  for (const auto& [place, folder] : view.standIns) text += "stand-in " + own(place) + (folder ? "/" : "") + "\n";
  for (const auto& [place, runBy] : view.laterWatched) text += "watched " + own(place) + " by " + runBy + "\n";
  for (const auto& fixed : view.fixed) {
    text += "fixed " + own(fixed.path) + (fixed.stage.empty() ? "" : " staged") + "\n";
    for (const auto& entry : fixed.entries) {
      text += "  " + fixed.path + "/" + entry.name + " " + std::to_string(int(entry.kind)) + " " + own(entry.source) + "\n";
    }
    for (const auto& name : fixed.ownNames) text += "  own " + fixed.path + "/" + name + "\n";
  }
  // What lies elsewhere (the shared temporary folders) changes with every command.
  std::string mine;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (std::any_of(below.begin(), below.end(), [&](const fs::path& p) { return line.find(p.native()) != std::string::npos; })) {
      mine += line + "\n";
    }
  }
  return mine;
}

// Every place the view decides on below a home: each later place and each secret, and the
// folders on their way.
std::vector<std::string> placesBelowHome() {
  std::set<std::string> places;
  for (const kernel::LaterPlace& place : kernel::laterPlaces()) places.insert(std::string(place.below));
  for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
    if (entry.root == CredentialPlaces::Root::home && !entry.path.empty()) places.insert(std::string(entry.path));
  }
  for (std::string place : std::set<std::string>(places)) {
    for (size_t slash; (slash = place.rfind('/')) != std::string::npos;) places.insert(place = place.substr(0, slash));
  }
  return {places.begin(), places.end()};
}

// The view kept from an earlier launch against the view made anew, after each change a home may
// see between two launches: every place of the later-places table and of the secrets' made as a
// folder, as a file, as a link to a folder elsewhere, or removed, and a change made through a
// linked folder. Each change in a home of its own, all stamped long enough before to be trusted.
TEST(ResolvedPlaces, AViewKeptFromLaunchToLaunchIsTheViewMadeAnew) {
  if (!kernelSupport().mountNamespaces) SKIP_WHERE_LACKING(velta::testing::kernelLacking(ExecutionLimit::workspace));
  enum class Change { folder, file, link, removed, throughLink, none };
  struct Case {
    std::string place;
    Change change;
    fs::path home;
  };
  const std::vector<std::string> places = placesBelowHome();
  std::vector<Case> cases;
  const fs::path elsewhere = makeTempFolder("elsewhere");
  constexpr Change kChanges[] = {Change::folder, Change::file, Change::link, Change::removed, Change::throughLink};
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string& place = places[i];
    // Each place one change, in turn.
    for (size_t k = 0; k < std::size(kChanges); ++k) {
      const Change change = kChanges[k];
      const bool nested = place.find('/') != std::string::npos;
      if (k != i % (nested ? std::size(kChanges) : std::size(kChanges) - 1)) continue;
      Case made{place, change, makeTempFolder("kept-home")};
      fs::create_directories(made.home / "work");
      if (change == Change::removed) {
        fs::create_directories(made.home / place);
      } else if (change == Change::throughLink) {
        // The place's top folder is a link, to a folder in the home or outside it; the change is
        // made where it leads.
        const std::string top = place.substr(0, place.find('/'));
        const fs::path target = (i / std::size(kChanges)) % 2 == 0 ? made.home / ("linked" + top)
                                                                     : elsewhere / (std::to_string(cases.size()) + top);
        fs::create_directories(target);
        fs::create_directory_symlink(target, made.home / top);
      }
      cases.push_back(std::move(made));
    }
  }
  // Homes no change reaches: their views are kept, so the others' are judged by their stamps.
  for (int i = 0; i < 3; ++i) {
    cases.push_back({".config", Change::none, makeTempFolder("kept-home")});
    fs::create_directories(cases.back().home / "work");
  }
  // The commands' temporary folders where no home lies.
  const fs::path temporary = makeTempFolder("kept-tmp");
  auto prepare = [&](const Case& c) {
    std::vector<std::string> environment{"HOME=" + c.home.native(), "PATH=/usr/bin:/bin", "TMPDIR=" + temporary.native()};
    return prepareContainment({ExecutionLimit::workspace, c.home / "work", false}, environment);
  };
  // Stamped once the times of every folder lie seconds back: only then is a kept view trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const Case& c : cases) prepare(c);
  for (const Case& c : cases) {
    const fs::path at = c.home / c.place;
    std::error_code ignored;
    switch (c.change) {
      case Change::folder: fs::create_directories(at); break;
      case Change::file: fs::create_directories(at.parent_path()); writeFile(at, "x"); break;
      case Change::link: {
        const fs::path target = elsewhere / ("t" + std::to_string(&c - cases.data()));
        fs::create_directories(target);
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(target, at);
        break;
      }
      case Change::removed: fs::remove_all(at, ignored); break;
      case Change::throughLink: fs::create_directories(at); break;
      case Change::none: break;
    }
  }
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    const uint64_t reused = laterPlansReused();
    kept.push_back(viewText(prepare(c), {c.home, elsewhere}));
    // A change the view does not depend on may leave it kept too.
    if (c.change == Change::none) {
      EXPECT_EQ(laterPlansReused(), reused + 1) << "an unchanged home's view is kept";
    }
  }
  forgetResolvedPlaces();
  int stale = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string anew = viewText(prepare(cases[i]), {cases[i].home, elsewhere});
    if (kept[i] != anew && ++stale <= 5) {
      ADD_FAILURE() << cases[i].place << " (change " << int(cases[i].change) << "): kept\n"
                    << kept[i] << "\nmade anew\n" << anew;
    }
  }
  EXPECT_EQ(stale, 0) << "of " << cases.size() << " changes";
}

}  // namespace
}  // namespace resolved_places_test
}  // namespace velta::kernel
