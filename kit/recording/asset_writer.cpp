/*
 * Turns appended video frames and audio sample buffers into a fragmented MP4 stream, handed to a
 * delegate as one initialization segment followed by separable segments. The caller configures
 * inputs and the delegate, then startWriting opens the encoders and muxer and starts a worker
 * thread. Video appends convert each frame to YUV420P on the calling thread; every append queues
 * an item and blocks while the queue is full. The worker encodes items, cuts a fragment at each
 * interval boundary (opened by a forced keyframe) and hands out the muxer's bytes. Status and the
 * queue are shared under one mutex whose condition variable both sides wait on.
 */
#include "kit/recording/asset_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "kit/recording/aac_encoder.hpp"
#include "kit/recording/libav.hpp"
#include "platform/log.hpp"

namespace orvex {
namespace {

// Video presentation times are converted to this scale in append, so frame times feed the encoder
// unchanged.
constexpr int kVideoTicks = 90000;  // timescale of the video track

// Built once, on first use, and shared by every writer.
const platform::Logger& writerLog() {
  static const platform::Logger log("dev.orvex.mac", "recording");
  return log;
}
// Audio presentation times are converted to this scale, the frame timeline AacEncoder works on.
constexpr int kAudioRate = 48000;

// Where the media data of the first fragment begins: the first top-level `moof` box. Everything
// before it (ftyp, moov) is the initialization segment. Returns the size when there is none.
std::size_t firstFragmentOffset(const Bytes& bytes) {
  // Walks top-level boxes, each opening with a 4-byte big-endian size and a 4-byte type; for
  // example, a 24-byte ftyp at 0 moves the walk to 24.
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = (std::uint64_t{bytes[at]} << 24) | (std::uint64_t{bytes[at + 1]} << 16) |
                         (std::uint64_t{bytes[at + 2]} << 8) | std::uint64_t{bytes[at + 3]};
    // The type is checked before the size, so a moof is found even when its size field would stop
    // the walk.
    if (std::memcmp(&bytes[at + 4], "moof", 4) == 0) return at;
    // A size of 1 means a 64-bit size follows the type; with fewer than 16 bytes left it stays 1
    // and the check below ends the walk.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[at + 8 + i];
    }
    // A size of 0 or 1 or a box running past the data ends the walk, so an incomplete buffer
    // counts as all header.
    if (size < 8 || size > bytes.size() - at) break;
    at += size;
  }
  return bytes.size();
}

// The pts range of the packets a stream wrote since the last fragment; the starting extremes let
// the first packet set both ends, and `any` decides whether the report lists the stream.
struct TrackSpan {
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  bool any = false;
};

}  // namespace

// Everything a writer shares between its caller and its worker thread, grouped below by who may
// touch it.
struct AssetWriter::Engine {
  // The interval in seconds becomes 1/600 s ticks, one second when not finite, clamped to one tick
  // through a day: 2.5 s gives 1500 ticks, and 0.0001 s rounds to 0 and becomes 1.
  explicit Engine(double interval) {
    libav::silenceLogs();
    const double ticks = std::isfinite(interval) ? std::round(interval * 600) : 600;
    intervalTicks = static_cast<std::int64_t>(std::clamp(ticks, 1.0, 600.0 * 86400));
  }

  // ---- configuration (caller, before start) ----
  std::int64_t intervalTicks;  // in 1/600 s
  // Called on the worker thread; hand stops calling it once cancelled.
  Delegate delegate;
  std::optional<VideoSettings> video;
  bool audio = false;

  // ---- shared state ----
  mutable std::mutex mutex;
  // One variable for both directions: the worker waits for items, finishing or cancellation,
  // appenders wait for room or a change of status.
  std::condition_variable changed;
  Status status = Status::unknown;    // guarded by mutex
  std::optional<MediaError> failure;  // guarded by mutex
  // A video item has a frame; an audio item has none, which is how work tells them apart.
  struct Item {
    libav::Frame frame;        // video, already in the encoder's format
    std::vector<float> audio;  // interleaved stereo
    std::int64_t audioStart = 0;
  };
  std::deque<Item> queue;  // guarded by mutex
  // Set by finishWriting; the worker still encodes what is queued before draining.
  bool finishing = false;  // guarded by mutex
  // Atomic because hand reads it without the mutex.
  std::atomic<bool> cancelled{false};
  std::thread worker;

  // ---- caller side of video appends ----
  std::mutex videoMutex;
  // Reused as long as the input's width, height and format match scalerInput.
  libav::Scaler scaler;                                                    // guarded by videoMutex
  std::tuple<std::int64_t, std::int64_t, AVPixelFormat> scalerInput;       // guarded by videoMutex
  // Video times must rise strictly; a frame at or before this is refused.
  std::int64_t lastVideoTicks = std::numeric_limits<std::int64_t>::min();  // guarded by videoMutex

  // ---- worker only (and start) ----
  AVFormatContext* muxer = nullptr;
  AVIOContext* io = nullptr;
  libav::CodecContext videoCodec;
  std::optional<libav::AacEncoder> audioEncoder;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  // Filled by writeOut during muxer writes and flushes.
  Bytes output;  // bytes the muxer wrote since the last segment was handed out
  bool headerDelivered = false;
  bool wroteSinceFlush = false;
  // The segment of the running fragment; -1 until the first cut, which then flushes nothing.
  std::int64_t segmentIndex = -1;
  // The last segment for which a keyframe was requested, so only the first frame of each segment
  // is forced.
  std::int64_t forcedIndex = -1;
  // A video packet's duration is the gap to the next one's pts, so each is written only when its
  // successor arrives.
  libav::Packet pendingVideo;  // held back until the next one gives its duration
  std::int64_t lastVideoDuration = 0;
  // With video, audio waits here until a cut writes the packets belonging before the new segment
  // into the closing fragment.
  std::deque<libav::Packet> audioPackets;  // encoded, not yet muxed
  std::vector<TrackSpan> spans;

  // The worker is stopped first so that it cannot use the muxer after it is freed.
  ~Engine() {
    stopWorker();
    closeMuxer();
  }

  // The custom I/O context and its buffer are freed here besides the muxer, the buffer first.
  void closeMuxer() {
    if (muxer) {
      avformat_free_context(muxer);
      muxer = nullptr;
    }
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // Cancelling and clearing under the mutex wakes the worker's wait so it returns, and gives room
  // to appenders blocked on a full queue.
  void stopWorker() {
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      queue.clear();
    }
    changed.notify_all();
    // Joining from the worker itself (a delegate that cancels) would wait on its own thread, so it
    // is detached instead, which keeps the thread's destructor from terminating the program.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    if (worker.joinable()) worker.detach();
  }

  // Only the first failure while writing is kept; clearing the queue wakes blocked appenders,
  // which then see the new status and return false.
  void fail(const MediaError& error) {
    std::lock_guard lock(mutex);
    if (status == Status::writing) {
      status = Status::failed;
      failure = error;
    }
    queue.clear();
    changed.notify_all();
  }

  // The I/O write callback: appends every byte to output and always reports the whole size as
  // written.
  static int writeOut(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Engine*>(opaque);
    self->output.insert(self->output.end(), data, data + size);
    return size;
  }

  // Opens encoders and muxer. Throws MediaError.
  void open() {
    // A movie needs at least one track.
    if (!video && !audio) throw MediaError(MediaError::Code::libraryFailure, "no inputs");
    int err = avformat_alloc_output_context2(&muxer, nullptr, "mp4", nullptr);
    if (err < 0) throw libav::failure(err);
    // Writes reach writeOut when this 64 KiB buffer fills or on avio_flush.
    constexpr int kIoBuffer = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    if (!buffer) throw libav::failure(AVERROR(ENOMEM));
    // Write-only context whose opaque pointer is this engine, handed back to writeOut.
    io = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Engine::writeOut, nullptr);
    if (!io) {
      av_free(buffer);
      throw libav::failure(AVERROR(ENOMEM));
    }
    muxer->pb = io;
    // Marks pb as the caller's own I/O context.
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;

    if (video) openVideo();
    if (audio) openAudio();

    AVDictionary* options = nullptr;
    // Fragments are cut by us at segment boundaries; the header waits for the first fragment
    // so that the AAC encoder's priming goes into the audio track's edit list instead of
    // delaying the sound; each fragment's offsets are relative to its own moof, so a header
    // followed by any run of later fragments is a playable movie.
    av_dict_set(&options, "movflags", "frag_custom+delay_moov+default_base_moof+skip_trailer", 0);
    err = avformat_write_header(muxer, &options);
    av_dict_free(&options);
    if (err < 0) throw libav::failure(err);
    // One span per stream, indexed by a packet's stream_index.
    spans.assign(muxer->nb_streams, TrackSpan{});
  }

  void openVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw MediaError(MediaError::Code::libraryFailure, "no H.264 encoder");
    videoCodec.reset(avcodec_alloc_context3(codec));
    if (!videoCodec) throw libav::failure(AVERROR(ENOMEM));
    AVCodecContext* c = videoCodec.get();
    c->width = static_cast<int>(video->width);
    c->height = static_cast<int>(video->height);
    // The same format append converts every frame to.
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kVideoTicks};
    c->framerate = AVRational{static_cast<int>(video->framesPerSecond), 1};
    c->bit_rate = video->bitRate;
    c->rc_max_rate = video->bitRate;
    c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(video->bitRate, INT32_MAX));
    // Without B-frames packets come out in presentation order, which the pts differences in
    // takeVideoPacket rely on.
    c->max_b_frames = 0;
    // Keyframes come at segment boundaries; a long GOP keeps the encoder from adding others.
    c->gop_size = static_cast<int>(
        std::clamp<std::int64_t>(video->framesPerSecond * intervalTicks / 600 * 4, 1, 10000));
    // Codec parameters go into the track header as extradata rather than in each keyframe.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    int err = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (err < 0) throw libav::failure(err);
    videoStream = avformat_new_stream(muxer, nullptr);
    if (!videoStream) throw libav::failure(AVERROR(ENOMEM));
    err = avcodec_parameters_from_context(videoStream->codecpar, c);
    if (err < 0) throw libav::failure(err);
    // Muxer writes may adjust a stream's time base in the header, which is why packets are
    // rescaled to it when sent.
    videoStream->time_base = c->time_base;
  }

  void openAudio() {
    audioEncoder.emplace(audioBitRate);
    audioStream = avformat_new_stream(muxer, nullptr);
    if (!audioStream) throw libav::failure(AVERROR(ENOMEM));
    const int err = avcodec_parameters_from_context(audioStream->codecpar, audioEncoder->context());
    if (err < 0) throw libav::failure(err);
    // The encoder's base, 1/48000.
    audioStream->time_base = audioEncoder->context()->time_base;
  }

  // ---- worker ----

  // The worker thread's boundary: whatever the work (or the delegate) throws fails this writer
  // alone, with one log line that carries no text of the exception.
  void run() {
    try {
      work();
    } catch (...) {
      // Rethrowing sorts the exception by type; the outer catch covers failures while building the
      // error or logging.
      try {
        try {
          throw;
        } catch (const MediaError& error) {
          fail(error);
        } catch (const std::exception& error) {
          fail(MediaError(MediaError::Code::libraryFailure, error.what()));
        } catch (...) {
          fail(MediaError(MediaError::Code::libraryFailure, "the writer's worker failed"));
        }
        writerLog().error("the writer's worker failed; its file stops here");
      } catch (...) {
        // Memory is too short even for the error: the writer still fails, without a reason.
        std::lock_guard lock(mutex);
        // Failed without a stored error, since building one could fail again.
        if (status == Status::writing) status = Status::failed;
        queue.clear();
        changed.notify_all();
      }
    }
  }

  void work() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex);
        // Wakes on cancellation, a queued item or finishing.
        changed.wait(lock, [&] { return cancelled || !queue.empty() || finishing; });
        // After failure or cancellation the queue is left and drain never runs, so no last
        // fragment is delivered.
        if (cancelled || status != Status::writing) return;
        // Reached only when finishing with nothing left, which leads to drain.
        if (queue.empty()) break;  // finishing
        item = std::move(queue.front());
        queue.pop_front();
      }
      // An item was removed, so an appender waiting for room may proceed.
      changed.notify_all();
      if (item.frame) {
        encodeVideo(item.frame.get());
      } else {
        audioEncoder->add(item.audio, item.audioStart,
                          [this](libav::Packet p) { takeEncodedAudio(std::move(p)); });
      }
    }
    drain();
    std::lock_guard lock(mutex);
    // A writer failed or cancelled meanwhile keeps that status.
    if (status == Status::writing) status = Status::completed;
    changed.notify_all();
  }

  // Rounds down, negatives included: with 1200 ticks, 270000 at 1/90000 is 1800 ticks, segment 1;
  // -1 tick gives -((1 + 1199) / 1200) = -1.
  std::int64_t segmentOf(std::int64_t ts, AVRational base) const {
    // floor(ts·base / interval) with the interval in 1/600 s.
    const std::int64_t t600 =
        av_rescale_q_rnd(ts, base, AVRational{1, 600}, static_cast<AVRounding>(AV_ROUND_DOWN));
    return t600 >= 0 ? t600 / intervalTicks : -((-t600 + intervalTicks - 1) / intervalTicks);
  }

  void encodeVideo(AVFrame* frame) {
    const std::int64_t index = segmentOf(frame->pts, videoCodec->time_base);
    // The first frame of each later segment is forced to a keyframe; the rest are left to the
    // encoder.
    if (index > forcedIndex) {
      frame->pict_type = AV_PICTURE_TYPE_I;  // an IDR frame (forced-idr) opens every segment
      forcedIndex = index;
    } else {
      frame->pict_type = AV_PICTURE_TYPE_NONE;
    }
    sendVideo(frame);
  }

  void sendVideo(const AVFrame* frame) {
    libav::encode(videoCodec.get(), frame, [this](libav::Packet packet) {
      packet->stream_index = videoStream->index;
      // Both bases start as 1/90000, but the stream's may change when the header is written.
      av_packet_rescale_ts(packet.get(), videoCodec->time_base, videoStream->time_base);
      takeVideoPacket(std::move(packet));
    });
  }

  void takeVideoPacket(libav::Packet packet) {
    const std::int64_t index = segmentOf(packet->pts, videoStream->time_base);
    // A cut needs both a keyframe and a later segment; a keyframe within the running segment does
    // not cut.
    const bool opensSegment = (packet->flags & AV_PKT_FLAG_KEY) && index > segmentIndex;
    // The previous packet is written before the cut so it stays in the closing fragment, lasting
    // up to this packet.
    if (pendingVideo) {
      lastVideoDuration = packet->pts - pendingVideo->pts;
      pendingVideo->duration = lastVideoDuration;
      writePacket(std::move(pendingVideo));
    }
    if (opensSegment) {
      cutSegment(index);
    }
    pendingVideo = std::move(packet);
  }

  // Ends the running fragment before the segment `index` begins.
  void cutSegment(std::int64_t index) {
    // The first segment has no fragment before it, so it is only recorded.
    if (segmentIndex >= 0) {
      // Audio of earlier segments joins the closing fragment before it is flushed.
      writeAudioBefore(index);
      flushFragment();
    }
    segmentIndex = index;
  }

  void writeAudioBefore(std::int64_t index) {
    // Stops at the first packet of this segment or later, relying on packets arriving in pts
    // order.
    while (!audioPackets.empty() &&
           segmentOf(audioPackets.front()->pts, audioStream->time_base) < index) {
      writePacket(std::move(audioPackets.front()));
      audioPackets.pop_front();
    }
  }

  void writePacket(libav::Packet packet) {
    // The span grows with every packet written so that the next report covers it.
    TrackSpan& span = spans[packet->stream_index];
    span.earliest = std::min(span.earliest, packet->pts);
    span.end = std::max(span.end, packet->pts + packet->duration);
    span.any = true;
    const int err = av_write_frame(muxer, packet.get());
    if (err < 0) throw libav::failure(err);
    wroteSinceFlush = true;
  }

  void flushFragment() {
    if (!wroteSinceFlush) return;
    // A null packet makes the muxer write out the fragment it holds (frag_custom).
    int err = av_write_frame(muxer, nullptr);
    if (err < 0) throw libav::failure(err);
    avio_flush(muxer->pb);
    if (!headerDelivered && firstFragmentOffset(output) == output.size()) {
      // The muxer's first flush writes only the delayed header; the samples are still queued
      // in it, and a second flush turns them into the first fragment.
      err = av_write_frame(muxer, nullptr);
      if (err < 0) throw libav::failure(err);
      avio_flush(muxer->pb);
    }
    // Write errors are kept in the I/O context rather than returned by each call.
    if (muxer->pb->error < 0) throw libav::failure(muxer->pb->error);
    wroteSinceFlush = false;
    // Lists each stream written since the last flush, numbered from 1 in stream order, with its
    // earliest time and the length to its latest end, then clears its span.
    SegmentReport report;
    for (unsigned i = 0; i < muxer->nb_streams; ++i) {
      TrackSpan& span = spans[i];
      if (!span.any) continue;
      const AVStream* st = muxer->streams[i];
      report.trackReports.push_back(TrackReport{
          static_cast<std::int32_t>(i + 1),
          st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? MediaType::video : MediaType::audio,
          libav::toMediaTime(span.earliest, st->time_base),
          libav::toMediaTime(span.end - span.earliest, st->time_base)});
      span = TrackSpan{};
    }
    deliver(std::move(report));
  }

  // Until the header is out, output splits at the first moof: with a moof at 700 of 900 bytes, 700
  // go out as initialization and 200 as a segment; without a moof all of it is header.
  void deliver(std::optional<SegmentReport> report) {
    Bytes bytes = std::move(output);
    output.clear();
    if (!headerDelivered) {
      const std::size_t split = firstFragmentOffset(bytes);
      Bytes header(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split));
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split));
      if (!header.empty()) {
        headerDelivered = true;
        hand(std::move(header), SegmentType::initialization, std::nullopt);
      }
    }
    if (!bytes.empty()) hand(std::move(bytes), SegmentType::separable, std::move(report));
  }

  void hand(Bytes bytes, SegmentType type, const std::optional<SegmentReport>& report) {
    // Nothing is handed out after cancellation or without a delegate.
    if (cancelled || !delegate) return;
    delegate(std::move(bytes), type, report);
  }

  void takeEncodedAudio(libav::Packet packet) {
    packet->stream_index = audioStream->index;
    av_packet_rescale_ts(packet.get(), audioEncoder->context()->time_base, audioStream->time_base);
    takeAudioPacket(std::move(packet));
  }

  void takeAudioPacket(libav::Packet packet) {
    // Each audio packet may open a segment, since nothing else marks boundaries.
    if (!videoStream) {
      // Without video, audio packets decide where segments begin.
      const std::int64_t index = segmentOf(packet->pts, audioStream->time_base);
      if (index > segmentIndex) cutSegment(index);
      writePacket(std::move(packet));
      return;
    }
    audioPackets.push_back(std::move(packet));
  }

  // Encodes what the encoders still hold and writes the last fragment.
  void drain() {
    // A null frame makes the encoder give up its held packets, which still pass through
    // takeVideoPacket and may cut.
    if (videoCodec) sendVideo(nullptr);
    if (audioEncoder) {
      audioEncoder->finish([this](libav::Packet p) { takeEncodedAudio(std::move(p)); });
    }
    if (pendingVideo) {
      // The last packet has no successor: it takes the previous gap, or else one frame's time,
      // 3000 at 1/90000 for 30 fps.
      pendingVideo->duration =
          lastVideoDuration > 0
              ? lastVideoDuration
              : av_rescale_q(1, AVRational{1, static_cast<int>(video->framesPerSecond)},
                             videoStream->time_base);
      writePacket(std::move(pendingVideo));
    }
    // Audio after the last video frame goes into the last fragment.
    while (!audioPackets.empty()) {
      writePacket(std::move(audioPackets.front()));
      audioPackets.pop_front();
    }
    flushFragment();
    const int err = av_write_trailer(muxer);
    if (err < 0) throw libav::failure(err);
    // Whatever the trailer wrote goes out without a report.
    if (!output.empty()) deliver(std::nullopt);
  }
};

AssetWriter::VideoSettings AssetWriter::VideoSettings::forCapture(Size sourcePixels,
                                                                  Quality quality,
                                                                  std::int64_t fps) {
  const Size size = outputSize(sourcePixels, quality);
  return VideoSettings{static_cast<std::int64_t>(size.width),
                       static_cast<std::int64_t>(size.height), videoBitrate(size, fps), fps};
}

AssetWriter::AssetWriter(double segmentInterval)
    : engine_(std::make_unique<Engine>(segmentInterval)) {}

AssetWriter::~AssetWriter() = default;

// The interval as stored, in 1/600 s.
MediaTime AssetWriter::preferredOutputSegmentInterval() const {
  return MediaTime::make(engine_->intervalTicks, 600);
}

void AssetWriter::setDelegate(Delegate delegate) {
  std::lock_guard lock(engine_->mutex);
  // Ignored once writing has started or ended.
  if (engine_->status == Status::unknown) engine_->delegate = std::move(delegate);
}

bool AssetWriter::addVideoInput(const VideoSettings& settings) {
  std::lock_guard lock(engine_->mutex);
  if (engine_->status != Status::unknown || engine_->video) return false;
  // Sizes must be even for 4:2:0 chroma and at most 16384, the bit rate positive and the frame
  // rate 1 through 1000.
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
      settings.width > 16384 || settings.height > 16384 || settings.bitRate <= 0 ||
      settings.framesPerSecond <= 0 || settings.framesPerSecond > 1000) {
    return false;
  }
  engine_->video = settings;
  return true;
}

bool AssetWriter::addAudioInput() {
  std::lock_guard lock(engine_->mutex);
  if (engine_->status != Status::unknown || engine_->audio) return false;
  engine_->audio = true;
  return true;
}

bool AssetWriter::startWriting() {
  Engine& e = *engine_;
  {
    std::lock_guard lock(e.mutex);
    // Only a writer that has never started may start.
    if (e.status != Status::unknown) return false;
  }
  try {
    // On failure whatever open allocated stays until the destructor's closeMuxer.
    e.open();
  } catch (const MediaError& error) {
    std::lock_guard lock(e.mutex);
    e.status = Status::failed;
    e.failure = error;
    return false;
  }
  std::lock_guard lock(e.mutex);
  e.status = Status::writing;
  // Status is writing before the worker runs, so its first check passes.
  e.worker = std::thread([&e] { e.run(); });
  return true;
}

bool AssetWriter::isReadyForMoreMediaData() const {
  std::lock_guard lock(engine_->mutex);
  // Does not block; append itself waits when the queue is full.
  return engine_->status == Status::writing && engine_->queue.size() < queueCapacity;
}

namespace {

// Whether the planes of `frame` hold all the bytes its size and format promise.
bool wellFormed(const VideoFrame& frame) {
  // BGRA has one plane of 4 bytes a pixel; otherwise two planes, luma at one byte a pixel and
  // interleaved chroma with the width rounded up to even over half the rows rounded up: 1921 x
  // 1081 gives chroma rows of 1922 bytes, 541 of them.
  if (frame.width <= 0 || frame.height <= 0 || frame.width > 16384 || frame.height > 16384) {
    return false;
  }
  const std::size_t planes = frame.format == PixelFormat::bgra ? 1 : 2;
  if (frame.planes.size() < planes || frame.strides.size() < planes) return false;
  for (std::size_t i = 0; i < planes; ++i) {
    const std::int64_t rowBytes = frame.format == PixelFormat::bgra
                                      ? frame.width * 4
                                      : (i == 0 ? frame.width : (frame.width + 1) / 2 * 2);
    const std::int64_t rows = i == 0 ? frame.height : (frame.height + 1) / 2;
    const std::int64_t stride = frame.strides[i];
    if (stride < rowBytes || stride > INT32_MAX) return false;
    // The last row needs only its own bytes, not a whole stride.
    if (static_cast<std::int64_t>(frame.planes[i].size()) < stride * (rows - 1) + rowBytes) {
      return false;
    }
  }
  return true;
}

// A converter from the input's size and format to the encoder's, working in slices on a few
// threads: at 4K one thread alone cannot keep up with the encoder.
libav::Scaler makeScaler(int width, int height, AVPixelFormat source, int outWidth, int outHeight) {
  libav::Scaler scaler(sws_alloc_context());
  if (!scaler) return nullptr;
  SwsContext* c = scaler.get();
  // Half the hardware threads, 1 through 4; a count of 0 gives 1.
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
  if (av_opt_set_int(c, "srcw", width, 0) < 0 || av_opt_set_int(c, "srch", height, 0) < 0 ||
      av_opt_set_int(c, "src_format", source, 0) < 0 ||
      av_opt_set_int(c, "dstw", outWidth, 0) < 0 || av_opt_set_int(c, "dsth", outHeight, 0) < 0 ||
      av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0 ||
      av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) < 0 ||
      av_opt_set_int(c, "threads", threads, 0) < 0 || sws_init_context(c, nullptr, nullptr) < 0) {
    // Any rejected option leaves no converter, and append then refuses the frame.
    return nullptr;
  }
  return scaler;
}

}  // namespace

bool AssetWriter::append(const VideoFrame& frame) {
  Engine& e = *engine_;
  // Checked before any lock is taken.
  if (!e.video || !frame.presentationTime.isNumeric() || !wellFormed(frame)) return false;
  const MediaTime at = frame.presentationTime.convertScale(kVideoTicks);
  if (!at.isNumeric()) return false;

  std::lock_guard videoLock(e.videoMutex);
  // videoMutex stays held to the end, so concurrent video appends queue in time order.
  if (at.value <= e.lastVideoTicks) return false;
  {
    std::unique_lock lock(e.mutex);
    // Blocks while the queue is full; wakes when the worker takes an item or the writer stops.
    e.changed.wait(lock,
                   [&] { return e.status != Status::writing || e.queue.size() < queueCapacity; });
    if (e.status != Status::writing) return false;
  }
  const AVPixelFormat source =
      frame.format == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
  const int width = static_cast<int>(e.video->width);
  const int height = static_cast<int>(e.video->height);
  // Rebuilt whenever the input's size or format changes.
  if (!e.scaler || e.scalerInput != std::tuple(frame.width, frame.height, source)) {
    e.scaler = makeScaler(static_cast<int>(frame.width), static_cast<int>(frame.height), source,
                          width, height);
    e.scalerInput = std::tuple(frame.width, frame.height, source);
  }
  if (!e.scaler) return false;
  // The caller's planes, lent to the converter without a copy.
  libav::Frame input = libav::makeFrame();
  input->width = static_cast<int>(frame.width);
  input->height = static_cast<int>(frame.height);
  input->format = source;
  for (std::size_t i = 0; i < (frame.format == PixelFormat::bgra ? 1u : 2u); ++i) {
    // AVFrame wants non-const data; the read-only flag and no-op free borrow the planes, which
    // this call alone uses.
    auto* data = const_cast<std::uint8_t*>(frame.planes[i].data());
    input->buf[i] = av_buffer_create(
        data, frame.planes[i].size(), [](void*, std::uint8_t*) {}, nullptr,
        AV_BUFFER_FLAG_READONLY);
    if (!input->buf[i]) return false;
    input->data[i] = data;
    input->linesize[i] = static_cast<int>(frame.strides[i]);
  }
  libav::Frame converted = libav::makeFrame();
  converted->width = width;
  converted->height = height;
  converted->format = AV_PIX_FMT_YUV420P;
  // Allocates the converted frame's planes.
  if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
  if (sws_scale_frame(e.scaler.get(), converted.get(), input.get()) < 0) return false;
  converted->pts = at.value;

  // Writing may have stopped while the mutex was released for the conversion.
  std::lock_guard lock(e.mutex);
  if (e.status != Status::writing) return false;
  // Advanced only for a frame that is queued.
  e.lastVideoTicks = at.value;
  Engine::Item item;
  item.frame = std::move(converted);
  e.queue.push_back(std::move(item));
  e.changed.notify_all();
  return true;
}

bool AssetWriter::append(const AudioSampleBuffer& buffer) {
  Engine& e = *engine_;
  // Only the default format is accepted.
  const AudioFormat common{};
  if (!e.audio || buffer.format != common || buffer.frameCount <= 0 ||
      !buffer.presentationTime.isNumeric()) {
    return false;
  }
  const MediaTime at = buffer.presentationTime.convertScale(kAudioRate);
  // data must hold frameCount stereo floats; dividing the size avoids overflowing a product.
  if (!at.isNumeric() ||
      static_cast<std::uint64_t>(buffer.frameCount) > buffer.data.size() / (2 * sizeof(float))) {
    return false;
  }
  Engine::Item item;
  item.audio.resize(static_cast<std::size_t>(buffer.frameCount) * 2);
  // Copied because the worker reads it after the caller's buffer is gone.
  std::memcpy(item.audio.data(), buffer.data.data(), item.audio.size() * sizeof(float));
  item.audioStart = at.value;

  // Audio times are not checked for order; AacEncoder fills gaps and drops overlaps.
  std::unique_lock lock(e.mutex);
  e.changed.wait(lock,
                 [&] { return e.status != Status::writing || e.queue.size() < queueCapacity; });
  if (e.status != Status::writing) return false;
  e.queue.push_back(std::move(item));
  e.changed.notify_all();
  return true;
}

void AssetWriter::finishWriting() {
  Engine& e = *engine_;
  {
    std::lock_guard lock(e.mutex);
    // Also allowed after completion or failure, where it only joins the ended worker.
    if (e.status != Status::writing && e.status != Status::completed &&
        e.status != Status::failed) {
      return;
    }
    e.finishing = true;
  }
  e.changed.notify_all();
  // Blocks until the worker has drained and delivered the last fragment, unless called from the
  // worker.
  if (e.worker.joinable() && e.worker.get_id() != std::this_thread::get_id()) e.worker.join();
}

void AssetWriter::cancelWriting() {
  Engine& e = *engine_;
  {
    std::lock_guard lock(e.mutex);
    // A completed or failed writer keeps its status, but the worker is stopped either way.
    if (e.status == Status::writing || e.status == Status::unknown) e.status = Status::cancelled;
  }
  e.stopWorker();
}

AssetWriter::Status AssetWriter::status() const {
  std::lock_guard lock(engine_->mutex);
  return engine_->status;
}

std::optional<MediaError> AssetWriter::error() const {
  std::lock_guard lock(engine_->mutex);
  return engine_->failure;
}

}  // namespace orvex
