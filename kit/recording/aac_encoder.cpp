/*
 * Encodes interleaved stereo float audio into AAC packets at 48 kHz. add splits the samples into
 * left and right planes, fills gaps in the timeline with silence, and drops samples that overlap
 * audio already queued. It then writes them to an audio FIFO through push, which cuts each full
 * 1024-sample frame out for encodeFrame. encodeFrame stamps each frame with the running sample
 * position fifoStart_ and hands it to encode, which passes every packet to the caller's callback.
 * finish encodes the remainder as a short frame and then drains the encoder, so it belongs after
 * the last add.
 */
#include "kit/recording/aac_encoder.hpp"

#include <algorithm>
#include <vector>

namespace orvex::libav {
namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 1024;  // AAC frame length in samples

}  // namespace

// Sends one frame, or nullptr to start the drain, then passes on every packet the encoder has
// ready. EAGAIN means it wants more input and EOF means the drain is complete, so both end the
// loop normally.
void encode(AVCodecContext* encoder, const AVFrame* frame,
            const std::function<void(Packet)>& take) {
  int err = avcodec_send_frame(encoder, frame);
  if (err < 0) throw failure(err);
  for (;;) {
    Packet packet = makePacket();
    err = avcodec_receive_packet(encoder, packet.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    if (err < 0) throw failure(err);
    take(std::move(packet));
  }
}

AacEncoder::AacEncoder(std::int64_t bitRate) {
  silenceLogs();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) throw MediaError(MediaError::Code::libraryFailure, "no AAC encoder");
  codec_.reset(avcodec_alloc_context3(codec));
  if (!codec_) throw failure(AVERROR(ENOMEM));
  AVCodecContext* c = codec_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kRate;
  av_channel_layout_default(&c->ch_layout, 2);
  c->bit_rate = bitRate;
  // A 1/48000 time base makes pts a count of samples, which is the unit fifoStart_ uses.
  c->time_base = AVRational{1, kRate};
  // MPEG-4 files carry the decoder configuration in the track header.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int err = avcodec_open2(c, codec, nullptr);
  if (err < 0) throw failure(err);
  fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kFrame * 4));
  if (!fifo_) throw failure(AVERROR(ENOMEM));
}

void AacEncoder::add(std::span<const float> samples, std::int64_t start,
                     const std::function<void(Packet)>& take) {
  // samples holds left/right pairs, so one frame here is one pair. A trailing odd value is
  // ignored.
  auto frames = static_cast<std::int64_t>(samples.size() / 2);
  if (!started_) {
    started_ = true;
    fifoStart_ = start;
  }
  // next is the sample position just past everything queued so far, including samples already
  // encoded.
  const std::int64_t next = fifoStart_ + av_audio_fifo_size(fifo_.get());
  std::int64_t skip = 0;
  // Example: with next at 2048 and start at 5000, the 2952-sample gap is filled with silence as
  // 1024, 1024 and 904 samples. With start at 1500 and 1000 frames, skip is 548 and 452 frames
  // remain.
  if (start > next) {
    std::vector<float> silence(kFrame, 0.0f);
    float* const planes[2] = {silence.data(), silence.data()};
    for (std::int64_t gap = start - next; gap > 0; gap -= kFrame) {
      push(planes, static_cast<int>(std::min<std::int64_t>(gap, kFrame)), take);
    }
  } else if (start < next) {
    skip = std::min(frames, next - start);  // what is already there wins
  }
  frames -= skip;
  if (frames <= 0) return;
  std::vector<float> left(static_cast<std::size_t>(frames));
  std::vector<float> right(static_cast<std::size_t>(frames));
  const float* in = samples.data() + 2 * skip;
  for (std::int64_t i = 0; i < frames; ++i) {
    left[static_cast<std::size_t>(i)] = in[2 * i];
    right[static_cast<std::size_t>(i)] = in[2 * i + 1];
  }
  for (std::int64_t done = 0; done < frames;) {
    // Pushes in chunks of up to 16384 samples. After each write, push encodes every full frame, so
    // fewer than 1024 samples stay queued between calls.
    const int n = static_cast<int>(std::min<std::int64_t>(frames - done, kFrame * 16));
    float* const planes[2] = {left.data() + done, right.data() + done};
    push(planes, n, take);
    done += n;
  }
}

void AacEncoder::finish(const std::function<void(Packet)>& take) {
  const int rest = av_audio_fifo_size(fifo_.get());
  // The leftover is encoded as one short frame, not padded, and its pts follows on from the
  // previous frame.
  if (rest > 0) encodeFrame(rest, take);
  encode(codec_.get(), nullptr, take);
}

void AacEncoder::push(float* const planes[2], int frames, const std::function<void(Packet)>& take) {
  void* data[2] = {planes[0], planes[1]};
  if (av_audio_fifo_write(fifo_.get(), data, frames) < frames) throw failure(AVERROR(ENOMEM));
  while (av_audio_fifo_size(fifo_.get()) >= kFrame) encodeFrame(kFrame, take);
}

void AacEncoder::encodeFrame(int frames, const std::function<void(Packet)>& take) {
  Frame frame = makeFrame();
  frame->nb_samples = frames;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = kRate;
  int err = av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
  if (err < 0) throw failure(err);
  err = av_frame_get_buffer(frame.get(), 0);
  if (err < 0) throw failure(err);
  // The FIFO was just found to hold at least this many samples, so a short read is reported as
  // AVERROR_BUG.
  if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), frames) < frames) {
    throw failure(AVERROR_BUG);
  }
  // pts is the position of the frame's first sample. Advancing fifoStart_ by the frames read keeps
  // next in add equal to the end of the queued audio.
  frame->pts = fifoStart_;
  fifoStart_ += frames;
  encode(codec_.get(), frame.get(), take);
}

}  // namespace orvex::libav
