// The text of a notice (an alert or a status line) that lists items: the count, the first few
// items and where the rest are, so that the notice never grows with its list. Every item, one a
// line, goes in `details`, for a scrolling box shown on demand.
//
// Thread rule: plain functions of their arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

struct Notice {
  std::string title;
  std::string message;
  std::string details;  // empty: the message says everything

  friend bool operator==(const Notice&, const Notice&) = default;
};

// How many items a notice shows, and how many characters of each.
inline constexpr size_t kNoticeItemsShown = 5;
inline constexpr size_t kNoticeItemCharacters = 160;

// `heading` (which names the count), the first items cut to their length, then, when there are
// more, "… and <n> more — Show Details lists them all."; then `ending`, when not empty. Every
// item goes into `details` whole once some are left out or cut.
Notice listingNotice(std::string title, std::string_view heading, const std::vector<std::string>& items,
                     std::string_view ending);

// What tells one failure from another: its text with each temporary file's random name
// (".<name>.tmp-<random>") made the same, since every write of a store picks a new one.
std::string failureIdentity(std::string_view text);
// The same of a notice's texts.
std::string failureIdentity(const Notice& notice);

}  // namespace velta
