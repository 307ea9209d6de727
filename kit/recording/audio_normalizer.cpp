/*
 * Converts one audio source's buffers to 48 kHz stereo interleaved float with a libswresample
 * context and positions them on a frame timeline. samples checks format and byte count, rebuilds
 * the resampler only when the format differs from the cached source_, and converts without
 * flushing. place calls samples, snaps the start to cursor_ when close enough, then advances
 * cursor_ by the frames produced.
 */
#include "kit/recording/audio_normalizer.hpp"

#include <cmath>
#include <limits>

#include "kit/recording/libav.hpp"

namespace orvex {

// Defined only here, so the header names no libav type; converter_ owns the one resampler.
struct AudioNormalizer::Converter {
  libav::Resampler context;
};

AudioNormalizer::AudioNormalizer() = default;
AudioNormalizer::~AudioNormalizer() = default;

const AudioFormat& AudioNormalizer::format() {
  static const AudioFormat common{48000, 2, SampleType::float32, true};
  return common;
}

namespace {

AVSampleFormat sampleFormat(const AudioFormat& f) {
  switch (f.sampleType) {
    case SampleType::float32:
      return f.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case SampleType::int16:
      return f.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case SampleType::int32:
      return f.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
  }
  return AV_SAMPLE_FMT_NONE;
}

libav::Resampler makeResampler(const AudioFormat& from) {
  libav::silenceLogs();
  AVChannelLayout in{};
  AVChannelLayout out{};
  av_channel_layout_default(&in, static_cast<int>(from.channels));
  av_channel_layout_default(&out, 2);
  SwrContext* raw = nullptr;
  const int err = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, 48000, &in, sampleFormat(from),
                                      static_cast<int>(from.sampleRate), 0, nullptr);
  libav::Resampler context(raw);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (err < 0 || !context) return nullptr;
  if (from.channels == 1) {
    // A mono source is one voice heard in both ears at its own level; the library would
    // treat it as a centre channel and lower it by 3 dB.
    const double both[2] = {1.0, 1.0};
    // Stride 1 because there is one input channel: the left and right rows each hold one
    // coefficient, 1.0. The matrix must be set before swr_init.
    if (swr_set_matrix(context.get(), both, 1) < 0) return nullptr;
  }
  if (swr_init(context.get()) < 0) return nullptr;
  return context;
}

// The rate must be a whole number from 1 to 1,000,000 (44100.0 passes, 44100.5 fails), and there
// can be at most 64 channels, the size of the plane-pointer array in samples.
bool usable(const AudioFormat& f) {
  return std::isfinite(f.sampleRate) && f.sampleRate >= 1 && f.sampleRate <= 1'000'000 &&
         f.sampleRate == std::floor(f.sampleRate) && f.channels >= 1 && f.channels <= 64;
}

}  // namespace

std::optional<std::vector<float>> AudioNormalizer::samples(const AudioSampleBuffer& buffer) {
  const AudioFormat& f = buffer.format;
  if (!usable(f)) return std::nullopt;
  const std::int64_t n = buffer.frameCount;
  // The frame count must fit an int, the count type that swr_convert takes.
  if (n <= 0 || n > std::numeric_limits<int>::max()) return std::nullopt;
  const std::int64_t sampleBytes = f.bytesPerSample();
  // Compared in unsigned 64-bit, where INT_MAX frames × 64 channels × 4 bytes cannot overflow.
  // Example: 1024 stereo int16 frames need 4096 bytes; extra bytes are allowed.
  if (static_cast<std::uint64_t>(buffer.data.size()) <
      static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(f.channels * sampleBytes)) {
    return std::nullopt;
  }
  // The converter is reset before the rebuild. If the build fails, source_ still records the
  // format, so later buffers of that format return nothing without a retry.
  if (!source_ || *source_ != f) {
    source_ = f;
    converter_.reset();
    if (auto context = makeResampler(f)) {
      converter_ = std::make_unique<Converter>(Converter{std::move(context)});
    }
  }
  if (!converter_) return std::nullopt;

  // Room from the rate ratio: 1024 frames at 44100 Hz give ceil(1114.56) = 1115, plus 32 slack, so
  // 1147 frames or 2294 floats.
  const double capacity = std::ceil(static_cast<double>(n) * 48000.0 / f.sampleRate) +
                          static_cast<double>(capacitySlack);
  if (capacity > std::numeric_limits<int>::max()) return std::nullopt;
  std::vector<float> out(static_cast<std::size_t>(capacity) * 2);
  const std::uint8_t* in[64] = {};
  if (f.interleaved) {
    in[0] = buffer.data.data();
  } else {
    for (std::int64_t c = 0; c < f.channels; ++c) in[c] = buffer.data.data() + c * n * sampleBytes;
  }
  std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
  // Never flushed: the resampler's tail belongs to the next buffer of the same stream.
  const int produced = swr_convert(converter_->context.get(), outPlanes, static_cast<int>(capacity),
                                   in, static_cast<int>(n));
  if (produced < 0) return std::nullopt;
  // produced can be below capacity, even zero; two floats are kept per produced frame.
  out.resize(static_cast<std::size_t>(produced) * 2);
  return out;
}

std::optional<AudioBlock> AudioNormalizer::place(const AudioSampleBuffer& buffer,
                                                 std::int64_t frame) {
  auto converted = samples(buffer);
  if (!converted) return std::nullopt;
  std::int64_t start = frame;
  std::int64_t distance = 0;
  // Snaps only when the subtraction does not overflow. Example: cursor 96000 and frame 96010 give
  // distance -10, so the block starts at 96000; frame 110000 gives -14000 and keeps its own
  // position.
  if (cursor_ && !__builtin_sub_overflow(*cursor_, frame, &distance) && distance >= -snapFrames &&
      distance <= snapFrames) {
    start = *cursor_;
  }
  std::int64_t next = 0;
  const auto frames = static_cast<std::int64_t>(converted->size() / 2);
  // A position at the very end of the range has no next block to snap to.
  cursor_ = __builtin_add_overflow(start, frames, &next) ? std::nullopt
                                                         : std::optional<std::int64_t>(next);
  return AudioBlock{start, std::move(*converted)};
}

}  // namespace orvex
