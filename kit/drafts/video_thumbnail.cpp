#include "kit/drafts/video_thumbnail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "kit/recording/image_codec.hpp"
#include "kit/recording/libav.hpp"
#include "kit/recording/pixel_image.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {
namespace fs = std::filesystem;

namespace {

// The thumbnail's time is expressed on this clock, as media times usually are.
constexpr int timescale = 600;

using FramePtr = libav::Frame;

[[noreturn]] void unreadable(const fs::path& video, const std::string& what) {
  throw VideoThumbnailError("cannot make a thumbnail of " + video.string() + ": " + what);
}

std::string averror(int code) { return libav::describe(code); }

// Seconds of the whole asset, NaN when the container does not say.
double durationSeconds(const AVFormatContext& format, const AVStream& stream) {
  if (format.duration != AV_NOPTS_VALUE) {
    return static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  if (stream.duration != AV_NOPTS_VALUE)
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  return std::numeric_limits<double>::quiet_NaN();
}

// Clockwise quarter turns (0 to 3) that make the stored picture upright.
int quarterTurns(const AVStream& stream) {
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  // The matrix states the counter-clockwise turn of the picture; undoing it is clockwise.
  const double counterClockwise = av_display_rotation_get(matrix);
  if (std::isnan(counterClockwise)) return 0;
  const long turns = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

// Decodes forward from the current position to the first frame at or after `target` (in the
// stream's time base); the last frame decoded when the stream ends first.
FramePtr decodeFrameAt(AVFormatContext& format, AVCodecContext& decoder, int streamIndex,
                       std::int64_t target, const fs::path& video) {
  libav::Packet packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr chosen(av_frame_alloc());
  if (!packet || !frame || !chosen) unreadable(video, "out of memory");
  bool haveFrame = false;
  bool draining = false;
  for (;;) {
    int status = avcodec_receive_frame(&decoder, frame.get());
    if (status == 0) {
      av_frame_unref(chosen.get());
      av_frame_move_ref(chosen.get(), frame.get());
      haveFrame = true;
      const std::int64_t time = chosen->best_effort_timestamp;
      if (time != AV_NOPTS_VALUE && time >= target) break;
      continue;
    }
    if (status == AVERROR_EOF) break;
    if (status != AVERROR(EAGAIN)) unreadable(video, averror(status));
    if (draining) break;
    status = av_read_frame(&format, packet.get());
    if (status < 0) {
      // End of input (or a read fault past what decoded): flush the decoder's last frames.
      draining = true;
      avcodec_send_packet(&decoder, nullptr);
      continue;
    }
    if (packet->stream_index == streamIndex) {
      int sent = avcodec_send_packet(&decoder, packet.get());
      // A damaged packet in the middle is skipped; the decoder resumes at the next one.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av_packet_unref(packet.get());
        unreadable(video, averror(sent));
      }
    }
    av_packet_unref(packet.get());
  }
  if (!haveFrame) unreadable(video, "no frame could be decoded");
  return chosen;
}

// Largest size within `bound` that keeps at least one pixel.
int fitted(double length, double bound) {
  double value = std::round(length);
  if (std::isfinite(bound)) value = std::min(value, std::floor(bound));
  return static_cast<int>(std::max(1.0, value));
}

// The frame scaled to width × height in the image layout the encoders take (opaque, so the
// premultiplied layout holds plain colour).
PixelImage scaleToPixels(const AVFrame& frame, int width, int height, const fs::path& video) {
  auto image = PixelImage::make(width, height);
  if (!image) unreadable(video, "the picture is too large");
  libav::Scaler scaler(sws_getContext(frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), width, height,
                                      AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) unreadable(video, "unsupported picture format");
  // Decoders tag the colour matrix and range; converting without them shifts colours.
  const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
  const int fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(matrix), fullRange,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  std::uint8_t* planes[4] = {image->data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(image->bytesPerRow()), 0, 0, 0};
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
      height) {
    unreadable(video, "the picture could not be converted");
  }
  return *std::move(image);
}

PixelImage turnClockwise(const PixelImage& source, int turns) {
  if (turns == 0) return source;
  const bool sideways = turns % 2 == 1;
  const std::int64_t w = source.width();
  const std::int64_t h = source.height();
  PixelImage out = *PixelImage::make(sideways ? h : w, sideways ? w : h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      std::int64_t tx = x;
      std::int64_t ty = y;
      switch (turns) {
        case 1:
          tx = h - 1 - y;
          ty = x;
          break;
        case 2:
          tx = w - 1 - x;
          ty = h - 1 - y;
          break;
        case 3:
          tx = y;
          ty = w - 1 - x;
          break;
      }
      out.setPixel(tx, ty, source.pixel(x, y));
    }
  }
  return out;
}

[[noreturn]] void cannotWrite(const fs::path& to) {
  // The same error as the image thumbnail writer's.
  throw fs::filesystem_error("fileWriteUnknown", to, std::make_error_code(std::errc::io_error));
}

}  // namespace

void makeVideoThumbnail(const fs::path& video, const fs::path& to, double maxWidth) {
  // Failures are reported by what this throws; FFmpeg's own messages would go to stderr.
  libav::silenceLogs();
  AVFormatContext* opened = nullptr;
  int status = libav::openInputFile(&opened, video);
  if (status < 0) unreadable(video, averror(status));
  libav::Input format(opened);
  status = avformat_find_stream_info(format.get(), nullptr);
  if (status < 0) unreadable(video, averror(status));

  const AVCodec* codec = nullptr;
  const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (streamIndex < 0 || codec == nullptr) unreadable(video, "no video track");
  AVStream& stream = *format->streams[streamIndex];

  libav::CodecContext decoder(avcodec_alloc_context3(codec));
  if (!decoder) unreadable(video, "out of memory");
  status = avcodec_parameters_to_context(decoder.get(), stream.codecpar);
  if (status >= 0) status = avcodec_open2(decoder.get(), codec, nullptr);
  if (status < 0) unreadable(video, averror(status));

  // Not-a-number compares false, so an unknown length also takes the first frame.
  const double seconds = durationSeconds(*format, stream) >= 1.0 ? 1.0 : 0.0;
  const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  const std::int64_t target = start + av_rescale_q(static_cast<std::int64_t>(seconds * timescale),
                                                   AVRational{1, timescale}, stream.time_base);
  if (seconds > 0 && av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0) {
    avcodec_flush_buffers(decoder.get());
  }
  FramePtr frame = decodeFrameAt(*format, *decoder, streamIndex, target, video);

  // The picture as shown: pixel aspect applied, then turned upright.
  AVRational aspect = frame->sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = stream.sample_aspect_ratio;
  double shownWidth = frame->width;
  if (aspect.num > 0 && aspect.den > 0) shownWidth *= av_q2d(aspect);
  const double shownHeight = frame->height;
  const int turns = quarterTurns(stream);
  const bool sideways = turns % 2 == 1;
  const double uprightWidth = sideways ? shownHeight : shownWidth;
  const double uprightHeight = sideways ? shownWidth : shownHeight;

  double scale = 1.0;
  double widthBound = std::numeric_limits<double>::infinity();
  double heightBound = widthBound;
  if (maxWidth > 0) {
    widthBound = maxWidth;
    heightBound = 4 * maxWidth;
    scale = std::min({1.0, widthBound / uprightWidth, heightBound / uprightHeight});
  }
  const int outWidth = fitted(uprightWidth * scale, widthBound);
  const int outHeight = fitted(uprightHeight * scale, heightBound);

  const PixelImage picture = scaleToPixels(*frame, sideways ? outHeight : outWidth,
                                           sideways ? outWidth : outHeight, video);
  // Encoded whole first, then written through a temporary file: a failure or a crash leaves the
  // target as it was.
  auto jpeg = encode(turnClockwise(picture, turns), ImageType::jpeg, imageThumbnailQuality);
  if (!jpeg) cannotWrite(to);
  try {
    platform::writeFileAtomically(to, *jpeg, 0600);
  } catch (const fs::filesystem_error&) {
    cannotWrite(to);
  }
}

}  // namespace orvex
