#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kit/recording/geometry.hpp"

namespace orvex {

// The output presets of a capture. Each case has a text raw value ("native", "p1080", "p720")
// under which it is stored and exchanged.
enum class Quality {
  native,  // the source height stays; only the side and pixel caps apply
  p1080,   // at most 1080 pixels high
  p720,    // at most 720 pixels high
};

// Every case, in the order above.
inline constexpr std::array<Quality, 3> allQualities = {Quality::native, Quality::p1080,
                                                        Quality::p720};

// The upper bound of `videoBitrate`, in bits per second.
inline constexpr std::int64_t maxVideoBitrate = 3'000'000;

// The raw value of `quality`: "native", "p1080" or "p720".
std::string_view rawValue(Quality quality);

// The case whose raw value is exactly `rawValue` (case-sensitive), or nothing for any other text.
std::optional<Quality> qualityFromRawValue(std::string_view rawValue);

// The encoder's frame size for a source of `sourcePixels` at `quality`: both sides scaled by one
// factor that never enlarges, keeps each side within 4096 and the area within 4096 x 2304
// pixels, and each side rounded down to an even whole number of at least 2. Source sides below
// 2 count as 2. Never fails.
Size outputSize(Size sourcePixels, Quality quality);

// The encoder's bit rate for frames of `size` at `fps` frames per second: 0.1 bit per pixel per
// frame, truncated toward zero, and never above `maxVideoBitrate`. A product that is not a
// number, or too large for 64 bits, gives `maxVideoBitrate`; one below the 64-bit range gives
// the smallest 64-bit value. Never fails.
std::int64_t videoBitrate(Size size, std::int64_t fps);

}  // namespace orvex
