#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/recording/media_buffers.hpp"

namespace orvex::testing {

// ---- makers ----

// A BGRA frame of a horizontal gradient that moves with `number`, whose overall brightness also
// grows with `number` (modulo 64), presented at `at`.
VideoFrame gradientFrame(std::int64_t width, std::int64_t height, std::int64_t number,
                         MediaTime at);

// `count` frames of a stereo sine (same on both channels) at `rate` Hz, interleaved, starting at
// frame `start` of the tone (so consecutive calls continue the same wave).
std::vector<float> sineStereo(double frequency, double amplitude, std::int64_t start,
                              std::int64_t count, double rate = 48000);

// Runs the `ffmpeg` program with these arguments (after -hide_banner -loglevel error -y);
// true when it exits with status 0.
bool runFfmpeg(const std::vector<std::string>& arguments);

// ---- readers (libavformat and libavcodec) ----

struct StreamInfo {
  std::string type;   // "video" or "audio"
  std::string codec;  // e.g. "h264", "aac"
  int sampleRate = 0;
  int channels = 0;
  int width = 0;
  int height = 0;
  double firstTime = 0;  // presentation time of the first packet read, in seconds
  std::int64_t packets = 0;
  bool corrupt = false;  // some packet was flagged corrupt
};

struct MediaInfo {
  std::vector<StreamInfo> streams;
  double duration = 0;  // the container's duration in seconds
};

// Opens the file and reads every packet; absent when it cannot be opened or a read fails.
std::optional<MediaInfo> probeMedia(const std::filesystem::path& file);

// Decodes every frame of the file's first video stream; returns the number decoded, or -1 on
// an error. `meanLuma` receives the average luma of each decoded frame.
std::int64_t decodeVideo(const std::filesystem::path& file, std::vector<double>* meanLuma);

struct DecodedAudio {
  int sampleRate = 0;
  int channels = 0;
  double start = 0;          // presentation time of the first decoded sample, in seconds
  std::vector<float> left;   // first channel
  std::vector<float> right;  // second channel (or the first again for mono)
};

// Decodes the first audio stream (the decoder applies the encoder's priming skip); absent on an
// error or without audio.
std::optional<DecodedAudio> decodeAudio(const std::filesystem::path& file);

// Amplitude of the `frequency` component of `samples` (Goertzel), for tone detection.
double toneAmplitude(const std::vector<float>& samples, double frequency, double rate);

// The four-letter types of the file's top-level boxes, in order.
std::vector<std::string> topLevelBoxes(const std::filesystem::path& file);

}  // namespace orvex::testing
