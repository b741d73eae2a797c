// LocalCalendar: the user's days in one time zone, as the sidebar's date groups count them.
// Built over an ICU time zone (the system's by default, or a named one for tests). A day is a
// local calendar date; whole days between two instants are counted on the wall clock, the way a
// calendar adds days: from Monday 10:00 to the next Monday 09:59 is 6 days, to 10:00 is 7, also
// across a change of summer time. Plain C++; immutable after construction, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/uversion.h>

#include "platform/clock.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace velta {

class LocalCalendar {
 public:
  // The time zone ICU takes from the system (TZ, else /etc/localtime).
  static LocalCalendar system();
  // An Olson name ("Europe/Berlin"); an unknown name gives UTC.
  static LocalCalendar named(std::string_view zoneID);

  LocalCalendar(const LocalCalendar& other);
  LocalCalendar& operator=(const LocalCalendar& other);
  ~LocalCalendar();

  // The local date of `date` as a day number (days since 1970-01-01, local).
  int64_t dayNumber(Date date) const;

  // The whole days from `from` to `to` on the local wall clock; negative when `from` is later.
  int64_t wholeDaysBetween(Date from, Date to) const;

 private:
  explicit LocalCalendar(std::unique_ptr<icu::TimeZone> zone);
  // Milliseconds since 1970-01-01T00:00 on the local wall clock.
  int64_t wallMillis(Date date) const;

  std::unique_ptr<icu::TimeZone> zone_;
};

}  // namespace velta
