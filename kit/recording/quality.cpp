#include "kit/recording/quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex {
namespace {

// No output side is longer than this many pixels.
constexpr double maxVideoSide = 4096;
// No output has more pixels than this (4096 x 2304).
constexpr double maxVideoPixels = 9'437'184;

}  // namespace

std::string_view rawValue(Quality quality) {
  switch (quality) {
    case Quality::native:
      return "native";
    case Quality::p1080:
      return "p1080";
    case Quality::p720:
      return "p720";
  }
  return "native";
}

std::optional<Quality> qualityFromRawValue(std::string_view rawValue) {
  for (Quality quality : allQualities) {
    if (orvex::rawValue(quality) == rawValue) return quality;
  }
  return std::nullopt;
}

Size outputSize(Size sourcePixels, Quality quality) {
  // Written as max(2, side) so that a side that is not a number also counts as 2.
  const double w = std::max(2.0, sourcePixels.width);
  const double h = std::max(2.0, sourcePixels.height);
  double q = 1;
  switch (quality) {
    case Quality::native:
      break;
    case Quality::p1080:
      q = std::min(1.0, 1080 / h);
      break;
    case Quality::p720:
      q = std::min(1.0, 720 / h);
      break;
  }
  // The factors are inexact in binary, so the order of these operations decides the rounding at
  // even boundaries (1133 x 824 at p720 gives 988 wide, where exact arithmetic would give 990).
  // Keep it, so that a source always maps to the size it has always mapped to.
  const double s =
      std::min({q, maxVideoSide / w, maxVideoSide / h, std::sqrt(maxVideoPixels / (w * h))});
  return Size{std::max(2.0, 2 * std::floor(s * w / 2)), std::max(2.0, 2 * std::floor(s * h / 2))};
}

std::int64_t videoBitrate(Size size, std::int64_t fps) {
  const double bits = static_cast<double>(fps) * (size.width * size.height) * 0.1;
  // Converting a double outside the 64-bit range (or NaN) to an integer is undefined, so those
  // are decided here: anything not below the cap is the cap.
  if (!(bits < static_cast<double>(maxVideoBitrate))) return maxVideoBitrate;
  constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  if (bits <= lowest) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(bits);
}

}  // namespace orvex
