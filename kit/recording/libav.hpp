#pragma once

// Internal to the media layer's sources: owning handles for FFmpeg objects. Public headers of
// the kit never include this file, so FFmpeg stays out of what callers see.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <memory>
#include <string>

#include "kit/recording/media_error.hpp"
#include "kit/recording/media_time.hpp"

namespace orvex::libav {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct InputClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Input = std::unique_ptr<AVFormatContext, InputClose>;
using Resampler = std::unique_ptr<SwrContext, SwrFree>;
using Scaler = std::unique_ptr<SwsContext, SwsFree>;
using AudioFifo = std::unique_ptr<AVAudioFifo, FifoFree>;

// Turns FFmpeg's own log output off, once per process: no component of the kit logs here.
void silenceLogs();

// avformat_open_input for a media file the kit reads: the file is first opened without blocking
// and checked to be a regular file (a symbolic link is followed), so a named pipe or a device in
// its place fails with AVERROR(EINVAL) instead of hanging the caller.
int openInputFile(AVFormatContext** context, const std::filesystem::path& file);

// FFmpeg's description of an error code.
std::string describe(int error);

// A MediaError carrying FFmpeg's description of `error`.
MediaError failure(int error);

// Allocations that cannot fail quietly.
Frame makeFrame();
Packet makePacket();

// A timestamp in `base` as a MediaTime; AV_NOPTS_VALUE gives an invalid time.
MediaTime toMediaTime(std::int64_t ts, AVRational base);

}  // namespace orvex::libav
