#include "kit/recording/finalizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <vector>

#include "kit/recording/aac_encoder.hpp"
#include "kit/recording/audio_mixer.hpp"
#include "kit/recording/audio_normalizer.hpp"
#include "kit/recording/libav.hpp"
#include "platform/files.hpp"

namespace orvex {

const char* FinalizerError::what() const noexcept {
  switch (kind_) {
    case Kind::failed:
      return text_.c_str();
    case Kind::noVideo:
      return "the movie has no video track";
    case Kind::emptyRange:
      return "the range holds no video";
  }
  return "finalizing failed";
}

std::optional<CompressedSample> Finalizer::retime(const CompressedSample& sample, MediaTime by) {
  if (!by.isNumeric()) return std::nullopt;
  auto earlier = [&](const MediaTime& t) -> std::optional<MediaTime> {
    if (!t.isNumeric()) return t;
    const MediaTime offset = by.convertScale(t.timescale);
    std::int64_t value = 0;
    if (!offset.isNumeric() || __builtin_sub_overflow(t.value, offset.value, &value)) {
      return std::nullopt;
    }
    return MediaTime::make(value, t.timescale);
  };
  CompressedSample copy = sample;
  for (TimingInfo& timing : copy.timing) {
    auto pts = earlier(timing.presentationTimeStamp);
    auto dts = earlier(timing.decodeTimeStamp);
    if (!pts || !dts) return std::nullopt;
    timing.presentationTimeStamp = *pts;
    timing.decodeTimeStamp = *dts;
  }
  return copy;
}

namespace {

constexpr int kRate = 48000;
// How far one audio track may run ahead of another before the mix stops waiting for it.
constexpr double kMixLag = 10.0;

// A file-system failure in making the output, as the media layer reports one.
MediaError outputFailure(const std::filesystem::filesystem_error& error) {
  return libav::failure(AVERROR(error.code().value() != 0 ? error.code().value() : EIO));
}

// Written beside `output` and moved over it once whole: never seen (or left after a crash)
// half-written, and private like every file of a draft.
platform::StagedFile stageOutput(const std::filesystem::path& output) try {
  return platform::StagedFile(output, 0600);
} catch (const std::filesystem::filesystem_error& error) {
  throw outputFailure(error);
}

libav::Input openInput(const std::filesystem::path& file) {
  libav::silenceLogs();
  AVFormatContext* raw = nullptr;
  int err = libav::openInputFile(&raw, file);
  if (err < 0) throw libav::failure(err);
  libav::Input input(raw);
  err = avformat_find_stream_info(input.get(), nullptr);
  if (err < 0) throw libav::failure(err);
  return input;
}

std::int64_t ticks(const MediaTime& t, AVRational base) {
  return av_rescale_q(t.value, AVRational{1, t.timescale}, base);
}

// Whether the top-level boxes of an MPEG-4 file chain exactly to its end. A capture cut off
// inside a box (the mirror of a recording that stopped mid-write) fails this, even where the
// demuxer would simply stop early.
bool boxesReachTheEnd(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file, error));
  if (!in || error) return false;
  std::uint64_t at = 0;
  while (at < size) {
    if (size - at < 8) return false;
    unsigned char head[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head), 8)) return false;
    std::uint64_t box = 0;
    for (int i = 0; i < 4; ++i) box = (box << 8) | head[i];
    if (box == 1) {
      if (size - at < 16 || !in.read(reinterpret_cast<char*>(head + 8), 8)) return false;
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | head[i];
    } else if (box == 0) {
      box = size - at;  // the last box runs to the end of the file
    }
    if (box < 8 || box > size - at) return false;
    at += box;
  }
  return true;
}

// Reads the packets of some streams of a file and notices a damaged or cut-off file: the
// demuxer flags a short read as corrupt and simply stops at a sample that lies past the end.
class PacketReader {
 public:
  PacketReader(libav::Input input, std::vector<int> streams)
      : input_(std::move(input)), streams_(std::move(streams)), packet_(libav::makePacket()) {
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
      const bool wanted =
          std::find(streams_.begin(), streams_.end(), static_cast<int>(i)) != streams_.end();
      input_->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
  }

  AVFormatContext* context() const { return input_.get(); }
  const std::optional<std::string>& failure() const { return failure_; }

  // The next packet of a wanted stream; null at the end or after a failure.
  libav::Packet next() {
    if (done_) return nullptr;
    for (;;) {
      av_packet_unref(packet_.get());
      const int err = av_read_frame(input_.get(), packet_.get());
      if (err == AVERROR_EOF) {
        done_ = true;
        checkComplete();
        return nullptr;
      }
      if (err < 0) return fail(err);
      if (std::find(streams_.begin(), streams_.end(), packet_->stream_index) == streams_.end()) {
        continue;
      }
      if (packet_->flags & AV_PKT_FLAG_CORRUPT) return fail(AVERROR_INVALIDDATA);
      libav::Packet out = libav::makePacket();
      av_packet_move_ref(out.get(), packet_.get());
      return out;
    }
  }

 private:
  libav::Packet fail(int err) {
    done_ = true;
    failure_ = libav::describe(err);
    return nullptr;
  }

  void checkComplete() {
    if (std::strstr(input_->iformat->name, "mp4") && !boxesReachTheEnd(input_->url)) {
      failure_ = libav::describe(AVERROR_INVALIDDATA);
      return;
    }
    const std::int64_t size = avio_size(input_->pb);
    if (size < 0) return;
    for (int index : streams_) {
      AVStream* st = input_->streams[index];
      const int count = avformat_index_get_entries_count(st);
      if (count <= 0) continue;
      const AVIndexEntry* last = avformat_index_get_entry(st, count - 1);
      if (last && last->pos + last->size > size) {
        failure_ = libav::describe(AVERROR_INVALIDDATA);
        return;
      }
    }
  }

  libav::Input input_;
  std::vector<int> streams_;
  libav::Packet packet_;
  bool done_ = false;
  std::optional<std::string> failure_;
};

CompressedSample toSample(const AVPacket& packet, AVRational base) {
  CompressedSample sample;
  sample.data.assign(packet.data, packet.data + packet.size);
  sample.keyframe = packet.flags & AV_PKT_FLAG_KEY;
  sample.timing.push_back(TimingInfo{libav::toMediaTime(packet.duration, base),
                                     libav::toMediaTime(packet.pts, base),
                                     libav::toMediaTime(packet.dts, base)});
  return sample;
}

// The video reader: samples as stored, from the keyframe at or before `start` while their
// decode time is before `end` (later samples cannot be needed by earlier ones).
class VideoReader {
 public:
  VideoReader(libav::Input input, int stream, MediaTime start, MediaTime end)
      : reader_(std::move(input), {stream}) {
    AVStream* st = reader_.context()->streams[stream];
    base_ = st->time_base;
    // Seeking only saves reading; the keyframe logic below works from wherever it lands.
    if (start > MediaTime::make(0, 1)) {
      av_seek_frame(reader_.context(), stream, ticks(start, base_), AVSEEK_FLAG_BACKWARD);
    }
    startTicks_ = ticks(start, base_);
    endTicks_ = ticks(end, base_);
  }

  const std::optional<std::string>& failure() const { return reader_.failure(); }
  AVRational base() const { return base_; }

  std::optional<CompressedSample> next() {
    if (!primed_) prime();
    libav::Packet packet;
    if (!ready_.empty()) {
      packet = std::move(ready_.front());
      ready_.pop_front();
    } else {
      packet = held_ ? std::move(held_) : reader_.next();
    }
    if (!packet || ended_) return std::nullopt;
    const std::int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (dts != AV_NOPTS_VALUE && dts >= endTicks_) {
      ended_ = true;
      return std::nullopt;
    }
    return toSample(*packet, base_);
  }

 private:
  // Collects the samples from the last keyframe at or before the start up to the first sample
  // at or after it; samples before the first keyframe could not be decoded and are skipped.
  void prime() {
    primed_ = true;
    for (;;) {
      libav::Packet packet = reader_.next();
      if (!packet) {
        // Nothing shows at or after the start (it lies past the last frame): nothing to copy.
        const AVPacket* last = ready_.empty() ? nullptr : ready_.back().get();
        if (last && last->pts + std::max<std::int64_t>(last->duration, 1) <= startTicks_) {
          ready_.clear();
        }
        break;
      }
      const bool key = packet->flags & AV_PKT_FLAG_KEY;
      const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (key && pts > startTicks_ && !ready_.empty()) {
        held_ = std::move(packet);
        break;
      }
      if (key) ready_.clear();
      if (ready_.empty() && !key) continue;
      ready_.push_back(std::move(packet));
      if (pts >= startTicks_) break;
    }
  }

  PacketReader reader_;
  AVRational base_{};
  std::int64_t startTicks_ = 0;
  std::int64_t endTicks_ = 0;
  bool primed_ = false;
  bool ended_ = false;
  std::deque<libav::Packet> ready_;
  libav::Packet held_;
};

// The audio reader: decodes every audio track, places each on the 48 kHz timeline counted from
// `origin`, sums them, keeps [origin, end) and encodes the mix as AAC packets.
class AudioReader {
 public:
  AudioReader(libav::Input input, std::vector<int> streams, MediaTime origin, MediaTime end)
      : reader_(std::move(input), streams),
        streams_(streams),
        mixer_(static_cast<std::int64_t>(streams.size()), kMixLag) {
    origin_ = origin;
    endFrame_ = (end.convertScale(kRate).value - origin.convertScale(kRate).value);
    AVFormatContext* ctx = reader_.context();
    for (int index : streams_) {
      const AVStream* st = ctx->streams[index];
      const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
      if (!codec) throw FinalizerError::failed("audio");
      libav::CodecContext decoder(avcodec_alloc_context3(codec));
      if (!decoder) throw FinalizerError::failed("audio");
      int err = avcodec_parameters_to_context(decoder.get(), st->codecpar);
      if (err >= 0) {
        decoder->pkt_timebase = st->time_base;
        err = avcodec_open2(decoder.get(), codec, nullptr);
      }
      if (err < 0) throw FinalizerError::failed(libav::describe(err));
      tracks_.push_back(Track{std::move(decoder), std::make_unique<AudioNormalizer>()});
    }
    if (origin > MediaTime::make(0, 1)) {
      av_seek_frame(ctx, -1, ticks(origin, AVRational{1, AV_TIME_BASE}), AVSEEK_FLAG_BACKWARD);
    }
    try {
      encoder_.emplace(Finalizer::audioBitRate);
    } catch (const MediaError& e) {
      throw FinalizerError::failed(e.what());
    }
  }

  AVCodecContext* encoder() const { return encoder_->context(); }
  const std::optional<std::string>& failure() const {
    return failure_ ? failure_ : reader_.failure();
  }

  // The next encoded packet (timestamps in 1/48000 s from the origin); null at the end.
  libav::Packet next() {
    while (packets_.empty() && !finished_) pump();
    if (packets_.empty()) return nullptr;
    libav::Packet packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
  }

 private:
  struct Track {
    libav::CodecContext decoder;
    std::unique_ptr<AudioNormalizer> normalizer;
  };

  // One step: encode one bounded block of the mix when one is due, else read and decode one
  // packet. A long silence before late audio is thus encoded a block at a time, never held.
  void pump() {
    if (auto block = mixer_.take(inputDone_)) return encode(*block);
    if (inputDone_) {
      flushEncoder();
      finished_ = true;
      return;
    }
    libav::Packet packet = reader_.next();
    if (!packet) {
      inputDone_ = true;
      if (!reader_.failure()) {
        for (std::size_t i = 0; i < tracks_.size(); ++i) decode(i, nullptr);
      }
      return;
    }
    const auto at = std::find(streams_.begin(), streams_.end(), packet->stream_index);
    decode(static_cast<std::size_t>(at - streams_.begin()), packet.get());
  }

  void decode(std::size_t track, const AVPacket* packet) {
    AVCodecContext* decoder = tracks_[track].decoder.get();
    int err = avcodec_send_packet(decoder, packet);
    if (err < 0 && err != AVERROR_EOF) return failDecode(err);
    libav::Frame frame = libav::makeFrame();
    for (;;) {
      err = avcodec_receive_frame(decoder, frame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err < 0) return failDecode(err);
      place(track, *frame);
      av_frame_unref(frame.get());
    }
  }

  void failDecode(int err) {
    if (!failure_) failure_ = libav::describe(err);
  }

  void place(std::size_t track, const AVFrame& frame) {
    if (frame.nb_samples <= 0) return;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    AudioSampleBuffer buffer;
    buffer.format.sampleRate = frame.sample_rate;
    buffer.format.channels = frame.ch_layout.nb_channels;
    buffer.format.interleaved = !av_sample_fmt_is_planar(format);
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_FLT:
        buffer.format.sampleType = SampleType::float32;
        break;
      case AV_SAMPLE_FMT_S16:
        buffer.format.sampleType = SampleType::int16;
        break;
      case AV_SAMPLE_FMT_S32:
        buffer.format.sampleType = SampleType::int32;
        break;
      default:
        return failDecode(AVERROR_PATCHWELCOME);
    }
    buffer.frameCount = frame.nb_samples;
    const auto sampleBytes = static_cast<std::size_t>(av_get_bytes_per_sample(format));
    const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    if (buffer.format.interleaved) {
      buffer.data.assign(frame.extended_data[0],
                         frame.extended_data[0] + n * channels * sampleBytes);
    } else {
      buffer.data.resize(n * channels * sampleBytes);
      for (std::size_t c = 0; c < channels; ++c) {
        std::memcpy(buffer.data.data() + c * n * sampleBytes, frame.extended_data[c],
                    n * sampleBytes);
      }
    }
    const AVStream* st = reader_.context()->streams[streams_[track]];
    const std::int64_t pts = frame.best_effort_timestamp;
    std::int64_t position = 0;
    if (pts != AV_NOPTS_VALUE) {
      position = av_rescale_q(pts, st->time_base, AVRational{1, kRate}) -
                 origin_.convertScale(kRate).value;
    }
    auto block = tracks_[track].normalizer->place(buffer, position);
    if (!block) return failDecode(AVERROR_INVALIDDATA);
    // Keep only [origin, end): the mixer drops what lies before its start, we cut the tail.
    const std::int64_t frames = static_cast<std::int64_t>(block->samples.size() / 2);
    if (block->start >= endFrame_) return;
    if (block->start + frames > endFrame_) {
      block->samples.resize(static_cast<std::size_t>(2 * (endFrame_ - block->start)));
    }
    mixer_.add(block->samples, static_cast<std::int64_t>(track), block->start);
  }

  // The encoder plays the writer's audio input: its failures are the writer's.
  void encode(const AudioBlock& block) {
    try {
      encoder_->add(block.samples, block.start, take());
    } catch (const MediaError& e) {
      throw FinalizerError::failed(e.what());
    }
  }

  void flushEncoder() {
    try {
      encoder_->finish(take());
    } catch (const MediaError& e) {
      throw FinalizerError::failed(e.what());
    }
  }

  std::function<void(libav::Packet)> take() {
    return [this](libav::Packet packet) { packets_.push_back(std::move(packet)); };
  }

  PacketReader reader_;
  std::vector<int> streams_;
  std::vector<Track> tracks_;
  AudioMixer mixer_;
  MediaTime origin_;
  std::int64_t endFrame_ = 0;
  std::optional<libav::AacEncoder> encoder_;
  bool inputDone_ = false;
  bool finished_ = false;
  std::deque<libav::Packet> packets_;
  std::optional<std::string> failure_;
};

struct OutputClose {
  void operator()(AVFormatContext* f) const {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputClose>;

std::string writerText(int err) { return err < 0 ? libav::describe(err) : "writer"; }

// The duration of a written file in whole milliseconds, halves away from zero. It is taken from
// the longest track in that track's own time base, which is exact; the container's figure is
// rounded up to whole milliseconds by the MPEG-4 writer (31.25 ms would read as 32).
std::int64_t writtenMilliseconds(const AVFormatContext& file) {
  const AVStream* longest = nullptr;
  for (unsigned i = 0; i < file.nb_streams; ++i) {
    const AVStream* st = file.streams[i];
    if (st->duration == AV_NOPTS_VALUE || st->duration < 0 || st->time_base.den <= 0) continue;
    if (!longest ||
        av_compare_ts(st->duration, st->time_base, longest->duration, longest->time_base) > 0) {
      longest = st;
    }
  }
  if (longest) {
    return av_rescale_rnd(longest->duration, std::int64_t{longest->time_base.num} * 1000,
                          longest->time_base.den, AV_ROUND_NEAR_INF);
  }
  if (file.duration == AV_NOPTS_VALUE) return 0;
  return av_rescale_rnd(file.duration, 1, 1000, AV_ROUND_NEAR_INF);
}

}  // namespace

FinalVideo Finalizer::finalize(const std::filesystem::path& input,
                               const std::filesystem::path& output,
                               std::optional<ClosedRange> range, std::stop_token stop) {
  libav::Input movie = openInput(input);

  int videoIndex = -1;
  std::vector<int> audioIndexes;
  for (unsigned i = 0; i < movie->nb_streams; ++i) {
    const AVStream* st = movie->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && videoIndex < 0) {
      videoIndex = static_cast<int>(i);
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioIndexes.push_back(static_cast<int>(i));
    }
  }
  if (videoIndex < 0) throw FinalizerError::noVideo();

  const MediaTime duration = movie->duration == AV_NOPTS_VALUE
                                 ? MediaTime::make(0, 1)
                                 : MediaTime::make(movie->duration, AV_TIME_BASE);
  MediaTime start = MediaTime::make(0, trimTimescale);
  MediaTime end = duration;
  if (range) {
    start = MediaTime::fromSeconds(std::max(range->lower, 0.0), trimTimescale);
    const MediaTime upper = MediaTime::fromSeconds(range->upper, trimTimescale);
    end = std::min(duration, upper);
  }
  if (!(start.isNumeric() && end.isNumeric()) || end <= start) throw FinalizerError::emptyRange();

  VideoReader video(openInput(input), videoIndex, start, end);
  std::optional<CompressedSample> pending = video.next();
  if (!pending) {
    if (video.failure()) throw FinalizerError::failed(*video.failure());
    throw FinalizerError::emptyRange();
  }
  const MediaTime t0 = pending->timing.front().presentationTimeStamp;
  if (!t0.isNumeric()) throw FinalizerError::failed("video");

  std::optional<AudioReader> audio;
  if (!audioIndexes.empty()) audio.emplace(openInput(input), audioIndexes, t0, end);

  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  platform::StagedFile staged = stageOutput(output);
  AVFormatContext* rawOut = nullptr;
  int err = avformat_alloc_output_context2(&rawOut, nullptr, "mp4", staged.temporary().c_str());
  if (err < 0) throw libav::failure(err);
  Output writer(rawOut);
  const AVStream* sourceVideo = movie->streams[videoIndex];
  AVStream* videoOut = avformat_new_stream(writer.get(), nullptr);
  if (!videoOut) throw libav::failure(AVERROR(ENOMEM));
  err = avcodec_parameters_copy(videoOut->codecpar, sourceVideo->codecpar);
  if (err < 0) throw libav::failure(err);
  videoOut->codecpar->codec_tag = 0;
  videoOut->time_base = sourceVideo->time_base;
  std::size_t matrixSize = 0;
  if (const std::uint8_t* matrix =
          av_stream_get_side_data(sourceVideo, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
    std::uint8_t* copy = av_stream_new_side_data(videoOut, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
    if (!copy) throw libav::failure(AVERROR(ENOMEM));
    std::memcpy(copy, matrix, matrixSize);
  }
  AVStream* audioOut = nullptr;
  if (audio) {
    audioOut = avformat_new_stream(writer.get(), nullptr);
    if (!audioOut) throw libav::failure(AVERROR(ENOMEM));
    err = avcodec_parameters_from_context(audioOut->codecpar, audio->encoder());
    if (err < 0) throw libav::failure(err);
    audioOut->time_base = audio->encoder()->time_base;
  }
  err = avio_open(&writer->pb, staged.temporary().c_str(), AVIO_FLAG_WRITE);
  if (err < 0) throw libav::failure(err);

  AVDictionary* options = nullptr;
  // The movie header goes before the media data, so the file plays while it downloads.
  av_dict_set(&options, "movflags", "+faststart", 0);
  err = avformat_write_header(writer.get(), &options);
  av_dict_free(&options);
  if (err < 0) throw FinalizerError::failed(writerText(err));

  auto appendVideo = [&](const CompressedSample& sample) {
    auto moved = retime(sample, t0);
    if (!moved) throw FinalizerError::failed("writer");
    libav::Packet packet = libav::makePacket();
    int e = av_new_packet(packet.get(), static_cast<int>(moved->data.size()));
    if (e < 0) throw FinalizerError::failed(writerText(e));
    std::memcpy(packet->data, moved->data.data(), moved->data.size());
    const TimingInfo& timing = moved->timing.front();
    packet->pts = ticks(timing.presentationTimeStamp, videoOut->time_base);
    packet->dts = timing.decodeTimeStamp.isNumeric()
                      ? ticks(timing.decodeTimeStamp, videoOut->time_base)
                      : packet->pts;
    packet->duration =
        timing.duration.isNumeric() ? ticks(timing.duration, videoOut->time_base) : 0;
    if (moved->keyframe) packet->flags |= AV_PKT_FLAG_KEY;
    packet->stream_index = videoOut->index;
    e = av_interleaved_write_frame(writer.get(), packet.get());
    if (e < 0) throw FinalizerError::failed(writerText(e));
  };

  // Video and audio go in alternation, one sample of each per pass, so the muxer interleaves
  // them with bounded memory; once one stream is done the other runs alone.
  bool videoDone = false;
  bool audioDone = !audio;
  while (!(videoDone && audioDone)) {
    if (stop.stop_requested()) throw Cancelled();
    if (!videoDone) {
      if (!pending) pending = video.next();
      if (pending) {
        appendVideo(*pending);
        pending.reset();
      } else {
        videoDone = true;
      }
    }
    if (!audioDone) {
      libav::Packet packet = audio->next();
      if (!packet) {
        audioDone = true;
      } else {
        packet->stream_index = audioOut->index;
        av_packet_rescale_ts(packet.get(), audio->encoder()->time_base, audioOut->time_base);
        err = av_interleaved_write_frame(writer.get(), packet.get());
        if (err < 0) throw FinalizerError::failed(writerText(err));
      }
    }
  }
  if (video.failure()) throw FinalizerError::failed(*video.failure());
  if (audio && audio->failure()) throw FinalizerError::failed(*audio->failure());

  err = av_write_trailer(writer.get());
  if (err < 0) throw FinalizerError::failed(writerText(err));
  err = avio_closep(&writer->pb);
  if (err < 0) throw FinalizerError::failed(writerText(err));
  writer.reset();
  try {
    staged.commit();
  } catch (const std::filesystem::filesystem_error& error) {
    throw outputFailure(error);
  }

  libav::Input written = openInput(output);
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(output));
  return FinalVideo{writtenMilliseconds(*written), bytes};
}

}  // namespace orvex
