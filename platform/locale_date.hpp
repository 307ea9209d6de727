#pragma once

#include <string>

namespace orvex::platform {

// An instant as the user's locale writes a date in abbreviated form (abbreviated month name,
// day and year) followed by the time in short form (hours and minutes), in the user's time
// zone; for example "Mar 5, 2024, 9:41 AM" in American English. The instant is given as
// seconds since 1970-01-01T00:00:00Z. Locale and zone come from the process environment
// (LANG/LC_*, TZ) as ICU reads them; an empty text when ICU cannot format.
std::string abbreviatedDateShortTime(double unixSeconds);

}  // namespace orvex::platform
