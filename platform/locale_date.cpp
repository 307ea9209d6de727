/*
 * Formats a Unix time as a medium-style date followed by a short-style time, using the locale and
 * time zone ICU takes as its defaults.
 */
#include "platform/locale_date.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvex::platform {

std::string abbreviatedDateShortTime(double unixSeconds) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
  if (!format) return {};
  icu::UnicodeString text;
  // UDate counts milliseconds since the epoch, hence the factor of 1000: 1.5 seconds becomes 1500.
  format->format(static_cast<UDate>(unixSeconds * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace orvex::platform
