// The rules behind the plan panel, the terminal drawer and the file preview: meter bars and
// texts, the clock, exit codes and colours, the tabs and their reloads, and what the preview
// shows for the files a workspace can hold.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/iso_date.h"
#include "support/test_support.h"
#include "views/panels/panel_rules.h"

namespace velta::testing {
namespace panel_rules_test {
namespace {

using namespace std::chrono_literals;

// The bar holds the value cut to the budget, the budget with 0 turned into 1, and the warning
// flag. The warning needs strictly more than 85 percent: 43 of 50 is 0.86 and warns, 17 of 20 is
// exactly 0.85 and does not.
TEST(PanelRules, MeterBarsCapTheValueAndWarnPast85Percent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double value, total;
    MeterBar bar;
  };
  const Case cases[] = {
      {"43 of 50 warns", 43, 50, {43, 50, true}},
      {"42 of 50 does not", 42, 50, {42, 50, false}},
      {"exactly 85 % does not", 17, 20, {17, 20, false}},
      {"past the budget: full bar", 55, 50, {50, 50, true}},
      {"total 0 counts as 1", 5, 0, {0, 1, true}},
      {"nothing of nothing", 0, 0, {0, 1, false}},
      {"total 1 stays 1", 1, 1, {1, 1, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meterBar(c.value, c.total), c.bar) << c.name;
  }
  EXPECT_DOUBLE_EQ(meterBar(55, 50).fraction(), 1.0);
  EXPECT_DOUBLE_EQ(meterBar(5, 0).fraction(), 0.0);
  // A budget that is no number draws a bar of total 1 and never fails.
  const MeterBar odd = meterBar(600, nan);
  EXPECT_EQ(odd.total, 1);
  EXPECT_GE(odd.fraction(), 0.0);
  EXPECT_LE(odd.fraction(), 1.0);
  // NaN compares false with everything, so a plain minimum could let it through; the fraction
  // still has to come out as 0.
  EXPECT_EQ(meterBar(nan, 50).fraction(), 0.0);
}

TEST(PanelRules, MeterTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Token counts below 1000 are written in full and larger ones in thousands, so 12345 reads 12K.
  // Times are cut down to whole minutes: 119 seconds is 1m. Infinite, NaN and oversized times turn
  // into a dash, each side judged by itself. The budget of 9.3e18 minutes lies just past the
  // largest signed 64-bit integer.
  const std::pair<std::string, std::string> cases[] = {
      {tokensMeterText(999, 500000), "999/500K"},
      {tokensMeterText(1000, 12345), "1K/12K"},
      {tokensMeterText(0, 0), "0/0"},
      {stepsMeterText(55, 50), "55/50"},
      {timeMeterText(0, 1800), "0m/30m"},
      {timeMeterText(59, 1800), "0m/30m"},
      {timeMeterText(119, 1800), "1m/30m"},
      {timeMeterText(1800, 1800), "30m/30m"},
      {timeMeterText(60, nan), "1m/—"},
      {timeMeterText(inf, -inf), "—/—"},
      {timeMeterText(1e300, 9.3e18 * 60), "—/—"},
      {timeMeterText(-1, 1800), "0m/30m"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// Elapsed time stays between 0 and the budget: an hour against 1800 seconds gives 1800, and a
// missing start gives 0. A NaN budget sets no cap, so 90 stays 90.
TEST(PanelRules, ElapsedTimeIsCappedAndTheClockMovesOnlyWhileRunning) {
  const Date start = *parseISO8601("2026-12-13T10:00:00Z");
  EXPECT_EQ(elapsedSeconds(std::nullopt, start + 1h, 1800), 0);
  EXPECT_EQ(elapsedSeconds(start, start + 90s, 1800), 90);
  EXPECT_EQ(elapsedSeconds(start, start + 1h, 1800), 1800);
  EXPECT_EQ(elapsedSeconds(start, start + 90s, std::numeric_limits<double>::quiet_NaN()), 90);
  EXPECT_EQ(elapsedSeconds(start, start - 150s, 1800), 0);  // a panel's time before the run's start

  // A finished run is measured to its own end; a running one, or one without an end, to the panel's time.
  const struct {
    std::optional<Date> ended;
    bool running;
    Date until;
  } untils[] = {{start + 1s, false, start + 1s}, {start + 1s, true, start + 3min}, {std::nullopt, false, start + 3min}};
  for (const auto& u : untils) EXPECT_EQ(meteredUntil(start + 3min, u.ended, u.running), u.until);

  // A tick moves the stored time only during a run; otherwise the old time comes back.
  EXPECT_EQ(timeAfterTick(start, start + 5s, true), start + 5s);
  EXPECT_EQ(timeAfterTick(start, start + 5s, false), start);
}

TEST(PanelRules, PlanCountNeedsItems) {
  TaskPlan plan;
  // No plan and a plan without items both yield no text, so "0/0" does not come up.
  EXPECT_EQ(planCountText(std::nullopt), std::nullopt);
  EXPECT_EQ(planCountText(plan), std::nullopt);
  for (int i = 0; i < 7; ++i)
    plan.items.push_back(PlanItem{Uuid(), "Step", i < 3 ? PlanItemStatus::done : PlanItemStatus::pending, {}});
  EXPECT_EQ(planCountText(plan), "3/7");
}

TEST(PanelRules, ExitCodesAndLineColours) {
  const std::tuple<int32_t, const char*, ColorToken> codes[] = {
      {0, "exit 0", ColorToken::success},
      {1, "exit 1", ColorToken::danger},
      {-1, "exit -1", ColorToken::danger},
      {127, "exit 127", ColorToken::danger},
  };
  for (const auto& [code, text, color] : codes) {
    EXPECT_EQ(exitCodeText(code), text);
    EXPECT_EQ(exitCodeColor(code), color) << code;
  }
  const std::pair<TerminalLine::Kind, ColorToken> kinds[] = {
      {TerminalLine::Kind::command, ColorToken::accent},      {TerminalLine::Kind::stdout_, ColorToken::textPrimary},
      {TerminalLine::Kind::stderr_, ColorToken::danger},      {TerminalLine::Kind::note, ColorToken::textSecondary},
      {TerminalLine::Kind::meta, ColorToken::textTertiary},
  };
  for (const auto& [kind, color] : kinds) EXPECT_EQ(terminalLineColor(kind), color);
}

TEST(PanelRules, TabsByTitleAndWhatTheyReload) {
  const std::tuple<DrawerTab, const char*, DrawerReload> tabs[] = {
      {DrawerTab::live, "Live", DrawerReload::none},
      {DrawerTab::audit, "Audit Log", DrawerReload::audit},
      {DrawerTab::files, "Files", DrawerReload::workspace},
  };
  for (const auto& [tab, title, reload] : tabs) {
    EXPECT_EQ(drawerTabTitle(tab), title);
    EXPECT_EQ(drawerTabFromTitle(title), tab);
    EXPECT_EQ(reloadFor(tab), reload);
  }
  // The lookup is exact: a different case, a missing word or a trailing space each makes it fail.
  for (const char* other : {"", "live", "Audit", "Files "}) EXPECT_EQ(drawerTabFromTitle(other), std::nullopt) << other;
}

TEST(PanelRules, WorkspaceEntryPathsStayBelowTheFolder) {
  const std::filesystem::path root("/home/user/project");
  EXPECT_EQ(workspaceEntryPath(root, "src/main.cpp").native(), "/home/user/project/src/main.cpp");
  // An entry that looks absolute is still read inside the workspace, never at the root it names.
  EXPECT_EQ(workspaceEntryPath(root, "/etc/passwd").native(), "/home/user/project//etc/passwd");
}

TEST(PanelRules, PreviewContents) {
  const auto root = makeTempFolder("preview");
  const std::string cut = "\n" + std::string(PreviewTexts::truncated);
  const std::string exact(kPreviewBytes, 'a');
  // "é" is two bytes; its first byte is the last one shown.
  const std::string split = std::string(kPreviewBytes - 1, 'b') + "é";
  std::filesystem::create_directories(root / "sub" / "folder");
  writeFile(root / "empty.txt", "");
  writeFile(root / "exact.txt", exact);
  // One byte over the limit is enough to bring the marker; exactly at the limit there is none.
  writeFile(root / "over.txt", exact + "z");
  writeFile(root / "latin1.txt", "caf\xE9 cr\xE8me");
  writeFile(root / "split.txt", split);
  writeFile(root / "sub" / "nested.txt", "line 1\nline 2\n");
  // A link to a regular file inside the workspace is followed, while the one to a device below
  // counts as unreadable.
  std::filesystem::create_symlink(root / "sub" / "nested.txt", root / "link.txt");
  std::filesystem::create_symlink("/dev/zero", root / "zero");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  const std::string unreadable(PreviewTexts::unreadable);
  const std::pair<const char*, std::string> cases[] = {
      {"missing.txt", unreadable},
      {"sub/folder", unreadable},
      {"empty.txt", ""},
      {"exact.txt", exact},
      {"over.txt", exact + cut},
      {"latin1.txt", "caf\uFFFD cr\uFFFDme"},
      {"split.txt", std::string(kPreviewBytes - 1, 'b') + "\uFFFD" + cut},
      {"sub/nested.txt", "line 1\nline 2\n"},
      {"link.txt", "line 1\nline 2\n"},
      {"zero", unreadable},
      {"fifo", unreadable},  // returns at once: never waits for a writer
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(previewContents(root, path), expected) << path;
  // Without a root the answer is a text of its own, even for a name that exists in the folder.
  EXPECT_EQ(previewContents(std::nullopt, "exact.txt"), PreviewTexts::workspaceUnavailable);
}

}  // namespace
}  // namespace panel_rules_test
}  // namespace velta::testing
