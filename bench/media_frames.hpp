#pragma once

// Raw material for the media comparisons: the same frames go to the kit and to the ffmpeg
// program.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/recording/media_buffers.hpp"

namespace orvex::bench {

// A cycle of BGRA frames of a diagonal gradient that moves from frame to frame, the frame
// number in its brightness.
inline std::vector<VideoFrame> gradientCycle(std::int64_t width, std::int64_t height, int count) {
  std::vector<VideoFrame> frames;
  for (int n = 0; n < count; ++n) {
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.strides = {width * 4};
    frame.planes.emplace_back(static_cast<std::size_t>(width * height * 4));
    std::uint8_t* p = frame.planes[0].data();
    for (std::int64_t y = 0; y < height; ++y) {
      for (std::int64_t x = 0; x < width; ++x) {
        const auto v = static_cast<std::uint8_t>((x + y + n * 8) / 4 + n);
        *p++ = v;
        *p++ = static_cast<std::uint8_t>(v ^ (y & 0x3f));
        *p++ = static_cast<std::uint8_t>(255 - v);
        *p++ = 255;
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// 10 ms of a stereo 440 Hz tone at 48 kHz starting at frame `at`.
inline std::vector<float> toneBlock(std::int64_t at) {
  std::vector<float> out(960);
  for (std::int64_t i = 0; i < 480; ++i) {
    const auto v =
        static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * static_cast<double>(at + i) / 48000));
    out[static_cast<std::size_t>(2 * i)] = out[static_cast<std::size_t>(2 * i + 1)] = v;
  }
  return out;
}

}  // namespace orvex::bench
