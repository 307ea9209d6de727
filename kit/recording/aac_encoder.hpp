#pragma once

// Internal to the media layer's sources (it exposes FFmpeg types).

#include <cstdint>
#include <functional>
#include <span>

#include "kit/recording/libav.hpp"

namespace orvex::libav {

// Sends `frame` (null to drain) to an encoder and hands every packet it returns to `take`, in
// the encoder's time base. Throws MediaError when the encoder fails.
void encode(AVCodecContext* encoder, const AVFrame* frame, const std::function<void(Packet)>& take);

// AAC at 48000 Hz, stereo, fed with interleaved float frames on the 48 kHz frame timeline. The
// track it makes is continuous: gaps between blocks are filled with silence and overlaps are
// dropped. Packets carry times in 1/48000 s (the first one starts before the first sample by
// the encoder's priming).
class AacEncoder {
 public:
  // Throws MediaError when the encoder cannot be opened.
  explicit AacEncoder(std::int64_t bitRate);

  AVCodecContext* context() const { return codec_.get(); }

  // Adds `samples` (interleaved stereo) whose first frame is at `start`.
  void add(std::span<const float> samples, std::int64_t start,
           const std::function<void(Packet)>& take);
  // Encodes what is left and drains the encoder.
  void finish(const std::function<void(Packet)>& take);

 private:
  void push(float* const planes[2], int frames, const std::function<void(Packet)>& take);
  void encodeFrame(int frames, const std::function<void(Packet)>& take);

  CodecContext codec_;
  AudioFifo fifo_;
  std::int64_t fifoStart_ = 0;  // frame of the fifo's first sample
  bool started_ = false;
};

}  // namespace orvex::libav
