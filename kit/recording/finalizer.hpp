#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/recording/media_buffers.hpp"
#include "kit/recording/media_time.hpp"

namespace orvex {

// The finalizer's result: what was written.
struct FinalVideo {
  // Duration of the written file in whole milliseconds (halves rounded away from zero).
  std::int64_t durationMs = 0;
  // Size of the written file in bytes.
  std::int64_t bytes = 0;
  bool operator==(const FinalVideo&) const = default;
};

// Why finalizing failed.
class FinalizerError : public std::exception {
 public:
  enum class Kind {
    // A reader or the writer refused or failed; `text()` says what.
    failed,
    // The input has no video track.
    noVideo,
    // The span to copy is empty or holds no video sample.
    emptyRange,
  };

  static FinalizerError failed(std::string text) { return {Kind::failed, std::move(text)}; }
  static FinalizerError noVideo() { return {Kind::noVideo, {}}; }
  static FinalizerError emptyRange() { return {Kind::emptyRange, {}}; }

  Kind kind() const { return kind_; }
  // For `failed`: the error's description, or "video", "audio" or "writer" for the part that
  // failed when it gave none. Empty otherwise.
  const std::string& text() const { return text_; }
  const char* what() const noexcept override;
  bool operator==(const FinalizerError& other) const {
    return kind_ == other.kind_ && text_ == other.text_;
  }

 private:
  FinalizerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Turns a captured movie into the final MPEG-4 file: the first video track copied as it is
// (never decoded), every audio track decoded, summed into one stereo track (a plain sum, clamped)
// and encoded as AAC, cut to an optional range and moved to start at time zero, with the movie
// header before the media data. No state between calls; several may run at once on different
// files.
struct Finalizer {
  // Trim bounds are rounded to this timescale (1/600 s).
  static constexpr std::int32_t trimTimescale = 600;
  // Bit rate of the AAC track.
  static constexpr std::int64_t audioBitRate = 128000;

  // Thrown when the caller's stop token is triggered while finalizing.
  class Cancelled : public std::exception {
   public:
    const char* what() const noexcept override { return "finalizing was cancelled"; }
  };

  // Writes `output` (replacing any file there) from `input`, keeping `range` seconds of it
  // (all of it when absent). The copy starts at the keyframe at or before the range's start;
  // that sample is at time zero in the output. Blocks until done.
  // Throws FinalizerError (see its cases); MediaError when the input cannot be opened or read
  // or the output cannot be made; std::filesystem::filesystem_error when the written file's
  // size cannot be read; Finalizer::Cancelled when `stop` is triggered. A damaged or cut-off
  // input fails instead of giving a shorter file. The output is written beside its name and
  // moved into place only once whole, so a failure leaves no partial file there.
  static FinalVideo finalize(const std::filesystem::path& input,
                             const std::filesystem::path& output, std::optional<ClosedRange> range,
                             std::stop_token stop = {});

  // A copy of `sample` whose presentation times and valid decode times are earlier by `by`
  // (invalid decode times stay invalid; durations are unchanged). Absent when a time cannot be
  // moved (a non-numeric offset).
  static std::optional<CompressedSample> retime(const CompressedSample& sample, MediaTime by);
};

}  // namespace orvex
