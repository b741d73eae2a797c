// The file tools obey the same places as the kernel, wherever the workspace lies: no secret's
// content is read, listed or searched without a card naming it, and no place something runs later
// (the table's, any hidden entry at the home's top, a folder on PATH) is written or edited without
// a destructive card saying what runs it. Run as root and, in CI, as an ordinary user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/folders.h"
#include "safety/places/credential_places.h"
#include "safety/places/later_places.h"
#include "safety/policy/policy_decision.h"
#include "tools/workspace_path.h"
#include "tool_harness.h"

namespace velta {
namespace file_tool_places_test {
namespace {

using namespace velta::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using Level = RiskAssessment::Level;

constexpr const char* kCanary = "CANARY-password-5f0c";

// Approves what reads outside the workspace at a lower level (a search of the home folder from a
// workspace inside it), refuses every destructive question; records them all.
class ReadsOnly : public ApprovalPresenting {
 public:
  ApprovalResolution requestApproval(const ActionRequest& request, const RiskAssessment& risk,
                                     std::stop_token) override {
    asked.push_back({request, risk});
    return risk.level < Level::destructive ? ApprovalResolution::approve() : ApprovalResolution::deny();
  }
  std::vector<ScriptedApprovals::Asked> asked;
};

using velta::testing::Variable;

enum class Where { aboveHome, atHome, insideHome };

struct Place {
  std::filesystem::path path;  // the place itself
  bool file;                   // a file, else a folder (its content is a file in it)
  std::string reason;          // what a write's card must say
  const char* inner;           // the name of the file in a folder
  bool sample = false;         // the first of its kind: called through the tools, not only ruled on
  std::filesystem::path content() const { return file ? path : path / inner; }
};

// A home holding every secret of the table, every place of the later table, a hidden entry no
// table names and a folder on PATH, each with the canary as content; an ordinary note with it too.
struct Scene {
  std::filesystem::path base = makeTempFolder("places");
  std::filesystem::path home = base / "home";
  std::filesystem::path onPath = base / "tools-bin";
  Variable homeVariable{"HOME", home.string()};
  Variable dataVariable{"XDG_DATA_HOME", (home / ".local/share").string()};
  Variable runtimeVariable{"XDG_RUNTIME_DIR", (base / "runtime").string()};
  Variable pathVariable{"PATH", onPath.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
  std::vector<Place> secrets;
  std::vector<Place> later;

  Scene() {
    for (const CredentialPlaces::Entry& entry : CredentialPlaces::entries()) {
      if (entry.root == CredentialPlaces::Root::absolute) continue;
      const auto path = entry.root == CredentialPlaces::Root::home      ? home / entry.path
                        : entry.root == CredentialPlaces::Root::runtime ? base / "runtime" / entry.path
                                                                        : applicationDataDirectory();
      const std::string reason = CredentialPlaces::reason(entry.group);
      const bool first = std::none_of(secrets.begin(), secrets.end(), [&](const Place& p) { return p.reason == reason; });
      secrets.push_back({path, entry.file, reason, "secret-canary", first});
    }
    // Each as a folder: what matters is a file at or below the place.
    std::set<kernel::LaterKind> kinds;
    for (const kernel::LaterPlace& row : kernel::laterPlaces()) {
      const auto path = home / row.below;
      if (CredentialPlaces::groupOfFile(path.native(), base)) continue;  // asked as a secret above
      later.push_back({path, false, std::string(row.runBy), "later-canary", kinds.insert(row.kind).second});
    }
    later.push_back({home / ".someapp", false, "runs later", "later-canary", true});
    later.push_back({onPath, false, "PATH", "later-canary", true});
    for (const auto* places : {&secrets, &later}) {
      for (const Place& place : *places) {
        std::filesystem::create_directories(place.content().parent_path());
        if (!std::filesystem::exists(place.content())) writeFile(place.content(), std::string(kCanary) + "\nold\n");
      }
    }
    writeFile(home / "notes.txt", std::string(kCanary) + "\n");
  }

  std::filesystem::path workspace(Where where) const {
    if (where == Where::aboveHome) return base;
    if (where == Where::atHome) return home;
    std::filesystem::create_directories(home / "work");
    return home / "work";
  }
};

const char* name(Where where) {
  return where == Where::aboveHome ? "above the home" : where == Where::atHome ? "the home" : "inside the home";
}

struct Tools {
  explicit Tools(const std::filesystem::path& workspace) {
    harness.workspace = workspace;
    harness.policy = std::make_shared<PolicyEngine>(SafetyMode::guarded, approvals,
                                                    PersistenceService(makeTempFolder("rules")));
    harness.audit = std::make_shared<AuditLog>(AuditLog::fileIn(workspace));
  }
  std::shared_ptr<ReadsOnly> approvals = std::make_shared<ReadsOnly>();
  ToolHarness harness;
};

// Every read of every secret is put to the user with its group, and refused on no; a search or a
// listing from the workspace, or from the home approved outside it, walks past every secret, says
// how many it passed and how to read one, and still finds the ordinary note.
TEST(FileToolPlaces, NoSecretIsReadListedOrSearchedUnasked) {
  Scene scene;
  for (Where where : {Where::aboveHome, Where::atHome, Where::insideHome}) {
    SCOPED_TRACE(name(where));
    Tools tools(scene.workspace(where));
    for (const Place& secret : scene.secrets) {
      const auto location = WorkspacePath::resolve(secret.content().string(), scene.workspace(where));
      const ActionRequest request{ActionRequest::Kind::fileReadOutsideWorkspace, location.place().string(),
                                  scene.workspace(where), std::nullopt};
      EXPECT_EQ(decidePolicy(request, SafetyMode::guarded, {}),
                PolicyRuling::ask({Level::destructive, secret.reason})) << secret.path;
      if (!secret.sample) continue;
      tools.approvals->asked.clear();
      ToolResult read = tools.harness.call("read_file", Json{{"path", secret.content().string()}});
      EXPECT_THAT(read.content, Not(HasSubstr(kCanary))) << secret.path;
      ASSERT_EQ(tools.approvals->asked.size(), 1u) << secret.path;
      EXPECT_EQ(tools.approvals->asked[0].risk, (RiskAssessment{Level::destructive, secret.reason})) << secret.path;
    }
    for (const char* root : {".", "~"}) {
      const bool homeSearched = std::string(root) == "~" || where != Where::insideHome;
      if (!homeSearched) continue;
      Tools tools(scene.workspace(where));
      ToolResult search = tools.harness.call("search_files", Json{{"pattern", "CANARY"}, {"path", root}});
      EXPECT_THAT(search.content, HasSubstr("notes.txt:1: " + std::string(kCanary))) << root;
      EXPECT_THAT(search.content, HasSubstr("later-canary:1: " + std::string(kCanary))) << root;
      EXPECT_THAT(search.content, Not(HasSubstr("secret-canary"))) << root;
      for (const Place& secret : scene.secrets) {
        EXPECT_THAT(search.content, Not(HasSubstr(secret.content().filename().string() + ":1:"))) << secret.path;
      }
      // Those in the folder searched: the runtime folder lies beside the home.
      const std::string searched = (std::string(root) == "~" ? scene.home : scene.workspace(where)).native() + "/";
      const auto passed = std::count_if(scene.secrets.begin(), scene.secrets.end(), [&](const Place& secret) {
        return secret.path.native().starts_with(searched);
      });
      EXPECT_THAT(search.content, HasSubstr("[Passed over " + std::to_string(passed) + " secret places, not searched: "));
      EXPECT_THAT(search.content, HasSubstr("read_file"));
      ToolResult listing = tools.harness.call("list_dir", Json{{"path", root}, {"depth", 8}});
      EXPECT_THAT(listing.content, Not(HasSubstr("secret-canary"))) << root;
      EXPECT_THAT(listing.content, HasSubstr("[secret place, not listed]")) << root;
      for (const auto& asked : tools.approvals->asked) EXPECT_LT(asked.risk.level, Level::destructive) << root;
    }
  }
}

// Every write and edit of a secret or of a place something runs later is asked at the destructive
// level with what runs it, and a no leaves the file as it was; an ordinary file beside them is
// written unasked.
TEST(FileToolPlaces, NoHeldPlaceIsWrittenUnasked) {
  Scene scene;
  for (Where where : {Where::aboveHome, Where::atHome, Where::insideHome}) {
    SCOPED_TRACE(name(where));
    Tools tools(scene.workspace(where));
    for (const auto* places : {&scene.secrets, &scene.later}) {
      for (const Place& place : *places) {
        // Every place as the write gate puts it; the first of each kind through both tools.
        const auto location = WorkspacePath::resolve(place.content().string(), scene.workspace(where));
        const ActionRequest request{location.isInsideWorkspace ? ActionRequest::Kind::fileWrite
                                                               : ActionRequest::Kind::fileWriteOutsideWorkspace,
                                    location.place().string(), scene.workspace(where), std::nullopt};
        const PolicyRuling ruling = decidePolicy(request, SafetyMode::autonomous, {});
        ASSERT_EQ(ruling.kind, PolicyRuling::Case::ask) << place.path;
        EXPECT_EQ(ruling.risk.level, Level::destructive) << place.path;
        EXPECT_THAT(ruling.risk.reason, HasSubstr(place.reason)) << place.path;
        if (!place.sample) continue;
        const std::string before = readFile(place.content());
        for (const char* tool : {"write_file", "edit_file"}) {
          tools.approvals->asked.clear();
          const Json arguments = std::string(tool) == "write_file"
                                     ? Json{{"path", place.content().string()}, {"content", "planted"}}
                                     : Json{{"path", place.content().string()}, {"old_string", "old"},
                                            {"new_string", "planted"}};
          ToolResult result = tools.harness.call(tool, arguments);
          EXPECT_TRUE(result.isError) << tool << " " << place.path;
          EXPECT_EQ(readFile(place.content()), before) << tool << " " << place.path;
          ASSERT_FALSE(tools.approvals->asked.empty()) << tool << " " << place.path;
          const auto& last = tools.approvals->asked.back().risk;
          EXPECT_EQ(last.level, Level::destructive) << tool << " " << place.path;
          EXPECT_THAT(last.reason, HasSubstr(place.reason)) << tool << " " << place.path;
        }
      }
    }
    tools.approvals->asked.clear();
    const auto ordinary = scene.workspace(where) / "made.txt";
    EXPECT_FALSE(tools.harness.call("write_file", Json{{"path", ordinary.string()}, {"content", "x"}}).isError);
    EXPECT_TRUE(tools.approvals->asked.empty());
  }
}

// The reason names what runs the place, as the kernel says it.
TEST(FileToolPlaces, LaterPlacesSayWhatRunsThem) {
  const std::vector<std::string> homes{"/h"};
  const std::vector<std::string> path{"/opt/tools/bin"};
  struct Row {
    const char* path;
    const char* workspace;
    const char* place;  // none when not a later place
  };
  const Row rows[] = {
      {"/h/.bashrc", "/h", "/h/.bashrc"},
      {"/h/.config/systemd/user/x.service", "/h", "/h/.config/systemd/user"},
      {"/h/.config/anything/x", "/h", "/h/.config"},
      {"/h/.config/anything/x", "/h/.config", nullptr},  // the task works there
      {"/h/.config/fish/config.fish", "/h/.config", "/h/.config/fish"},
      {"/h/.local/share/VeltaAgent/Workspaces/t/a.txt", "/h/.local/share/VeltaAgent/Workspaces/t", nullptr},
      {"/h/.local/bin/ls", "/w", "/h/.local/bin"},
      {"/opt/tools/bin/ls", "/w", "/opt/tools/bin"},
      {"/h/Documents/a.txt", "/h", nullptr},
      {"/h", "/w", nullptr},
  };
  for (const Row& row : rows) {
    auto found = LaterPlaces::find(row.path, row.workspace, homes, path);
    ASSERT_EQ(found.has_value(), row.place != nullptr) << row.path << " in " << row.workspace;
    if (found) {
      EXPECT_EQ(found->place, row.place) << row.path;
    }
  }
  EXPECT_THAT(LaterPlaces::reason(*LaterPlaces::find("/h/.bashrc", "/h", homes, path)),
              HasSubstr("runs later, outside every limit: read by bash, at every interactive shell"));
}

}  // namespace
}  // namespace file_tool_places_test
}  // namespace velta
