// ISO-8601 internet date-time text, the form every file of the program stores dates in.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velta {

// "2026-12-12T19:04:35Z": UTC, whole seconds (the fraction is dropped, rounding down).
std::string formatISO8601(Date date);

// Reads "YYYY-MM-DDTHH:MM:SSZ" or the same with a "+hh:mm" / "-hh:mm" offset. Fractional seconds,
// lower-case separators, missing parts and out-of-range fields are refused (nullopt).
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace velta
