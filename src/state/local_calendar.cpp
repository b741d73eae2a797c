#include "state/local_calendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <string>

namespace velta {

namespace {

constexpr int64_t kDayMillis = 86'400'000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalCalendar::LocalCalendar(std::unique_ptr<icu::TimeZone> zone) : zone_(std::move(zone)) {}

LocalCalendar LocalCalendar::system() { return LocalCalendar(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())); }

LocalCalendar LocalCalendar::named(std::string_view zoneID) {
  icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(zoneID.data(), int32_t(zoneID.size())));
  return LocalCalendar(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id)));
}

LocalCalendar::LocalCalendar(const LocalCalendar& other) : zone_(other.zone_->clone()) {}

LocalCalendar& LocalCalendar::operator=(const LocalCalendar& other) {
  if (this != &other) zone_.reset(other.zone_->clone());
  return *this;
}

LocalCalendar::~LocalCalendar() = default;

int64_t LocalCalendar::wallMillis(Date date) const {
  int64_t utc = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone_->getOffset(double(utc), false, raw, dst, status);
  if (U_FAILURE(status)) return utc;
  return utc + raw + dst;
}

int64_t LocalCalendar::dayNumber(Date date) const { return floorDiv(wallMillis(date), kDayMillis); }

int64_t LocalCalendar::wholeDaysBetween(Date from, Date to) const {
  int64_t a = wallMillis(from);
  int64_t b = wallMillis(to);
  int64_t days = floorDiv(b, kDayMillis) - floorDiv(a, kDayMillis);
  int64_t timeA = a - floorDiv(a, kDayMillis) * kDayMillis;
  int64_t timeB = b - floorDiv(b, kDayMillis) * kDayMillis;
  // A day counts only once its time of day is reached again.
  if (days > 0 && timeB < timeA) --days;
  if (days < 0 && timeB > timeA) ++days;
  return days;
}

}  // namespace velta
