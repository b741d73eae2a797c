// The derived views of the task list: the search filter and the sidebar's date groups.
#include <gtest/gtest.h>

#include "platform/iso_date.h"
#include "state/task_store.h"
#include "state_fixtures.h"

namespace velta {
namespace task_views_test {
namespace {

using testing::at;
using testing::makeTask;

// Dereferences the parse result unchecked, so each literal passed in must be valid ISO 8601; the
// offset in it fixes the instant, whatever zone a test later groups by.
Date iso(const char* text) { return *parseISO8601(text); }

// Flattens the refs to titles in their given order, so comparing the result checks both which
// tasks were kept and how they were sorted. The refs are pointers, so the tasks behind them must
// still be alive here.
std::vector<std::string> titles(const TaskRefs& refs) {
  std::vector<std::string> out;
  for (const AgentTask* t : refs) out.push_back(t->title);
  return out;
}

// The tasks are built out of date order, so the expected lists show the sort as well as the
// filter: at(30), at(20), at(10), at(5) come back newest first.
TEST(TaskSearch, MatchesTitlesAndMessages) {
  std::vector<AgentTask> tasks{makeTask("Tidy downloads", at(10)), makeTask("Quarterly report", at(30)),
                               makeTask("Straße bauen", at(20)), makeTask("İstanbul trip", at(5))};
  TaskMessage message;
  message.text = "please find the INVOICE numbers";
  // Only this message holds the word, in capitals, so the lower-case search "invoice" can succeed
  // only by looking past titles and ignoring case.
  tasks[1].messages.push_back(message);

  struct Case {
    const char* name;
    std::string search;
    std::string locale;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"empty keeps all, newest first", "", "en_US",
       {"Quarterly report", "Straße bauen", "Tidy downloads", "İstanbul trip"}},
      {"spaces and tabs only keep all", " \t  ", "en_US",
       {"Quarterly report", "Straße bauen", "Tidy downloads", "İstanbul trip"}},
      {"trimmed", "\t report ", "en_US", {"Quarterly report"}},
      {"a line break is not trimmed", "report\n", "en_US", {}},
      {"found in a message only", "invoice", "en_US", {"Quarterly report"}},
      {"upper-case word, lower-case title", "TIDY", "en_US", {"Tidy downloads"}},
      {"full case folding", "STRASSE", "en_US", {"Straße bauen"}},
      {"no match", "holiday", "en_US", {}},
      {"Turkish capital dotted I", "istanbul", "tr_TR", {"İstanbul trip"}},
      {"Turkish capital I is dotless", "TRIP", "tr_TR", {}},
      {"elsewhere capital I is i", "TRIP", "en_US", {"İstanbul trip"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(filterTasks(tasks, c.search, c.locale)), c.titles) << c.name;
}

TEST(SidebarGroups, DateGroups) {
  struct Case {
    const char* name;
    const char* zone;
    const char* now;
    const char* updated;
    bool pinned;
    const char* group;
  };
  // The zone sets where a day begins: 23:30Z on 16 June is 01:30 on 17 June in Berlin, so it is
  // today there and yesterday in UTC. The seven-day limit is exclusive and counted in calendar
  // days: from 30 March 10:00, 23 March 10:00 is already older though only 167 hours back. Dates
  // after today fall in the week group.
  const Case cases[] = {
      {"pinned today", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-17T09:00:00+02:00", true, "pinned"},
      {"pinned long ago", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2020-01-01T00:00:00Z", true, "pinned"},
      {"an hour ago", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-17T09:00:00+02:00", false, "today"},
      {"just after midnight", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-17T00:00:30+02:00", false, "today"},
      {"later today", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-17T23:00:00+02:00", false, "today"},
      {"local today, UTC yesterday", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-16T23:30:00Z", false, "today"},
      {"the same instant in UTC", "UTC", "2026-06-17T08:00:00Z", "2026-06-16T23:30:00Z", false, "yesterday"},
      {"yesterday late", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-16T23:59:00+02:00", false, "yesterday"},
      {"yesterday early", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-16T00:00:00+02:00", false, "yesterday"},
      {"two days ago", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-15T12:00:00+02:00", false, "week"},
      {"6 days 23 hours", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-10T11:00:00+02:00", false, "week"},
      {"exactly 7 days", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-10T10:00:00+02:00", false, "older"},
      {"a week ahead", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2026-06-24T10:00:00+02:00", false, "week"},
      {"a year ahead", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2027-06-24T10:00:00+02:00", false, "week"},
      {"years ago", "Europe/Berlin", "2026-06-17T10:00:00+02:00", "2019-02-03T10:00:00Z", false, "older"},
      // Across the spring change of clocks a calendar week is 167 hours.
      {"7 calendar days over summer time", "Europe/Berlin", "2026-03-30T10:00:00+02:00", "2026-03-23T10:00:00+01:00",
       false, "older"},
      {"half an hour short of it", "Europe/Berlin", "2026-03-30T10:00:00+02:00", "2026-03-23T10:30:00+01:00", false,
       "week"},
  };
  for (const auto& c : cases) {
    AgentTask task = makeTask("t", iso(c.updated));
    task.pinned = c.pinned;
    // A named vector rather than a temporary, because the filtered refs and the groups made from
    // them point into it.
    std::vector<AgentTask> tasks{task};
    auto groups = groupForSidebar(filterTasks(tasks, ""), iso(c.now), LocalCalendar::named(c.zone));
    // Stops before the index below when there is no group; a single task must also yield no empty
    // groups beside its own.
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(groups[0].id, c.group) << c.name;
  }
}

TEST(SidebarGroups, FixedOrderTitlesAndNoEmptyGroups) {
  testing::SetClock clock;
  // A fixed clock keeps "today" at 17 June whenever the test runs. It is declared before the
  // store, which is given its address, so it outlives the store.
  clock.current = iso("2026-06-17T10:00:00Z");
  PersistenceService root = testing::freshRoot("groups");
  TaskStore store(root, {.clock = &clock, .calendar = LocalCalendar::named("UTC")});
  EXPECT_TRUE(store.sidebarGroups().empty());

  std::vector<AgentTask> tasks{makeTask("old", iso("2026-01-01T00:00:00Z")), makeTask("today 1", iso("2026-06-17T01:00:00Z")),
                               makeTask("pinned", iso("2026-06-01T00:00:00Z")), makeTask("today 2", iso("2026-06-17T09:00:00Z")),
                               makeTask("older 2", iso("2026-02-01T00:00:00Z"))};
  // By its date, 1 June, this task would be older; the pin takes precedence and moves it to the
  // first group.
  tasks[2].pinned = true;
  store.setTasks(tasks);
  auto groups = store.sidebarGroups();
  std::vector<std::pair<std::string, std::string>> heads;
  for (const auto& g : groups) heads.push_back({g.id, g.title});
  // No task falls in yesterday or the previous week, so those heads are absent rather than shown
  // empty.
  EXPECT_EQ(heads, (std::vector<std::pair<std::string, std::string>>{
                       {"pinned", "Pinned"}, {"today", "Today"}, {"older", "Older"}}));
  EXPECT_EQ(titles(groups[1].tasks), (std::vector<std::string>{"today 2", "today 1"}));
  EXPECT_EQ(titles(groups[2].tasks), (std::vector<std::string>{"older 2", "old"}));

  // The search text narrows the groups as well as the flat list: only the two titles containing
  // "today" remain, so the pinned and older groups disappear.
  store.setSearchText("today");
  EXPECT_EQ(store.sidebarGroups().size(), 1u);
  EXPECT_EQ(titles(store.filteredTasks()), (std::vector<std::string>{"today 2", "today 1"}));
}

TEST(SidebarGroups, YesterdayAndPreviousWeekTitles) {
  // Measured from 17 June 10:00 UTC, the first is 25 hours old, on the previous calendar day, and
  // the second is four days old, within the week.
  std::vector<AgentTask> tasks{makeTask("y", iso("2026-06-16T09:00:00Z")), makeTask("w", iso("2026-06-13T09:00:00Z"))};
  auto groups = groupForSidebar(filterTasks(tasks, ""), iso("2026-06-17T10:00:00Z"), LocalCalendar::named("UTC"));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "Yesterday");
  EXPECT_EQ(groups[1].title, "Previous 7 Days");
}

}  // namespace
}  // namespace task_views_test
}  // namespace velta
