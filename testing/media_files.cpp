/*
 * Builds synthetic media for tests and inspects the files that code under test writes.
 * gradientFrame and sineStereo make input frames and samples, and runFfmpeg drives the ffmpeg
 * program as a child. probeMedia, decodeVideo and decodeAudio open a file through open and
 * openDecoder and read packets until end of file. The decoders send each packet of the chosen
 * stream, drain every frame it yields, then flush with a null packet and drain once more.
 * toneAmplitude measures one frequency in decoded samples, and topLevelBoxes walks box headers
 * straight from the file bytes.
 */
#include "testing/media_files.hpp"

#include <cmath>
#include <fstream>
#include <memory>

#include "kit/recording/libav.hpp"
#include "testing/child_process.hpp"

namespace orvex::testing {

VideoFrame gradientFrame(std::int64_t width, std::int64_t height, std::int64_t number,
                         MediaTime at) {
  VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.format = PixelFormat::bgra;
  frame.strides = {width * 4};
  // One packed plane of width*height*4 bytes; the stride of width*4 means rows carry no padding.
  frame.planes.emplace_back(static_cast<std::size_t>(width * height * 4));
  // base runs 0 to 126 in steps of 2; for example, number 3 gives base 6.
  const int base = static_cast<int>(number % 64) * 2;
  std::uint8_t* p = frame.planes[0].data();
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      // v is at most 126 + 63 = 189, so it fits a byte; B and G take v, R adds y % 32 (at most
      // 220), and alpha stays opaque. For number 3 and x 0, v = 6 + 12 = 18.
      const auto v = static_cast<std::uint8_t>(base + ((x + number * 4) % 64));
      *p++ = v;
      *p++ = v;
      *p++ = static_cast<std::uint8_t>(v + (y % 32));
      *p++ = 255;
    }
  }
  frame.presentationTime = at;
  return frame;
}

std::vector<float> sineStereo(double frequency, double amplitude, std::int64_t start,
                              std::int64_t count, double rate) {
  // Two floats per frame, left then right.
  std::vector<float> out(static_cast<std::size_t>(count) * 2);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto v = static_cast<float>(
        amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(start + i) / rate));
    out[static_cast<std::size_t>(2 * i)] = v;
    out[static_cast<std::size_t>(2 * i + 1)] = v;
  }
  return out;
}

bool runFfmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner",
                                   "-loglevel",       "error",    "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child(argv, ChildProcess::Options{{}, false, false});
  // The child's input is never written, so it is closed at once.
  child.closeInput();
  // A wait that runs out after 60 s yields no status, and that counts as failure.
  auto status = child.wait(std::chrono::seconds(60));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

namespace {

using libav::Input;
using Codec = libav::CodecContext;
using libav::Frame;
using libav::Packet;

Input open(const std::filesystem::path& file) {
  // Silences libav logging for the whole process, including every later call.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return nullptr;
  // The context is wrapped before stream info is read, so the failure return on the next line goes
  // through the wrapper.
  Input input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
  return input;
}

// Null when no decoder exists for the stream's codec id or any setup step fails.
Codec openDecoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  Codec c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) return nullptr;
  // Lets the decoder read packet timestamps in the stream's time base, which decodeAudio relies on
  // for best_effort_timestamp.
  c->pkt_timebase = st->time_base;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

}  // namespace

std::optional<MediaInfo> probeMedia(const std::filesystem::path& file) {
  Input input = open(file);
  if (!input) return std::nullopt;
  MediaInfo info;
  // The container duration is in microseconds (AV_TIME_BASE), so 2500000 becomes 2.5 s; an unknown
  // duration reads as 0.
  info.duration = input->duration == AV_NOPTS_VALUE ? 0 : input->duration / 1e6;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* p = input->streams[i]->codecpar;
    StreamInfo s;
    // A codec type without a name becomes an empty string.
    s.type = av_get_media_type_string(p->codec_type) ? av_get_media_type_string(p->codec_type) : "";
    s.codec = avcodec_get_name(p->codec_id);
    s.sampleRate = p->sample_rate;
    s.channels = p->ch_layout.nb_channels;
    s.width = p->width;
    s.height = p->height;
    // NaN stays when a stream has no packets or its first packet has no pts, which keeps those
    // cases apart from a real time of 0.
    s.firstTime = NAN;
    info.streams.push_back(s);
  }
  Packet packet(av_packet_alloc());
  for (;;) {
    const int err = av_read_frame(input.get(), packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) return std::nullopt;
    StreamInfo& s = info.streams[static_cast<std::size_t>(packet->stream_index)];
    // Only the first packet of each stream is timed; for example, pts 1024 in a 1/48000 time base
    // gives about 0.0213 s.
    if (s.packets++ == 0 && packet->pts != AV_NOPTS_VALUE) {
      s.firstTime = packet->pts * av_q2d(input->streams[packet->stream_index]->time_base);
    }
    if (packet->flags & AV_PKT_FLAG_CORRUPT) s.corrupt = true;
    // The packet is reused by the next read.
    av_packet_unref(packet.get());
  }
  return info;
}

std::int64_t decodeVideo(const std::filesystem::path& file, std::vector<double>* meanLuma) {
  Input input = open(file);
  if (!input) return -1;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return -1;
  Codec codec = openDecoder(input->streams[index]);
  if (!codec) return -1;
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  std::int64_t count = 0;
  // Pulls frames until the decoder wants more input (EAGAIN) or is finished (EOF); any other error
  // fails the whole decode.
  auto drain = [&]() -> bool {
    for (;;) {
      const int err = avcodec_receive_frame(codec.get(), frame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return false;
      ++count;
      if (meanLuma) {
        double sum = 0;
        for (int y = 0; y < frame->height; ++y) {
          // Sums only plane 0, row by row through linesize so that padding is skipped; for a 2x2
          // frame of 10, 20, 30, 40 the mean is 25.
          for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
        }
        meanLuma->push_back(sum / (frame->width * frame->height));
      }
      av_frame_unref(frame.get());
    }
  };
  for (;;) {
    const int err = av_read_frame(input.get(), packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) return -1;
    // Packets of other streams are only released.
    if (packet->stream_index == index) {
      if (avcodec_send_packet(codec.get(), packet.get()) < 0) return -1;
      if (!drain()) return -1;
    }
    av_packet_unref(packet.get());
  }
  // A null packet puts the decoder into draining, so frames it still holds come out in the last
  // drain and are counted.
  avcodec_send_packet(codec.get(), nullptr);
  return drain() ? count : -1;
}

std::optional<DecodedAudio> decodeAudio(const std::filesystem::path& file) {
  Input input = open(file);
  if (!input) return std::nullopt;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  const AVStream* st = input->streams[index];
  Codec codec = openDecoder(st);
  if (!codec) return std::nullopt;
  DecodedAudio out;
  out.sampleRate = codec->sample_rate;
  out.channels = codec->ch_layout.nb_channels;
  bool first = true;
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  auto drain = [&]() -> bool {
    for (;;) {
      const int err = avcodec_receive_frame(codec.get(), frame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return false;
      if (first && frame->nb_samples > 0) {
        first = false;
        // The start is taken from the first frame that has samples and is converted to seconds.
        out.start = frame->best_effort_timestamp * av_q2d(st->time_base);
      }
      const int channels = frame->ch_layout.nb_channels;
      for (int i = 0; i < frame->nb_samples; ++i) {
        auto sample = [&](int c) -> float {
          // Clamping the channel makes a mono frame give its only channel for both left and right.
          const int ch = std::min(c, channels - 1);
          // Planar formats hold one plane per channel, and packed ones interleave at
          // i*channels+ch; any other sample format reads as 0.
          switch (frame->format) {
            case AV_SAMPLE_FMT_FLTP:
              return reinterpret_cast<const float*>(frame->data[ch])[i];
            case AV_SAMPLE_FMT_FLT:
              return reinterpret_cast<const float*>(frame->data[0])[i * channels + ch];
            case AV_SAMPLE_FMT_S16P:
              // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
              return reinterpret_cast<const std::int16_t*>(frame->data[ch])[i] / 32768.0f;
            case AV_SAMPLE_FMT_S16:
              return reinterpret_cast<const std::int16_t*>(frame->data[0])[i * channels + ch] /
                     32768.0f;
            default:
              return 0;
          }
        };
        out.left.push_back(sample(0));
        out.right.push_back(sample(1));
      }
      av_frame_unref(frame.get());
    }
  };
  for (;;) {
    const int err = av_read_frame(input.get(), packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) return std::nullopt;
    if (packet->stream_index == index) {
      if (avcodec_send_packet(codec.get(), packet.get()) < 0) return std::nullopt;
      if (!drain()) return std::nullopt;
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(codec.get(), nullptr);
  if (!drain()) return std::nullopt;
  return out;
}

// Goertzel recurrence over the whole vector; an empty input returns 0 before the division below.
double toneAmplitude(const std::vector<float>& samples, double frequency, double rate) {
  if (samples.empty()) return 0;
  const double w = 2 * M_PI * frequency / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // power is the squared magnitude of the DFT bin at w; max with 0 guards against a rounding
  // result just below zero.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Scaling by 2/N turns the magnitude into the peak amplitude, so a sine of amplitude 0.5 over
  // whole periods reads close to 0.5.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

std::vector<std::string> topLevelBoxes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> boxes;
  const auto total = static_cast<std::uint64_t>(std::filesystem::file_size(file));
  std::uint64_t at = 0;
  // Each header is a 4-byte big-endian size and a 4-byte type; the walk stops once fewer than 8
  // bytes remain.
  while (at + 8 <= total) {
    unsigned char head[16];
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(head), 8);
    std::uint64_t size = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
                         (std::uint64_t{head[2]} << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    // Size 1 means a 64-bit size follows the type, and size 0 means the box runs to the end of the
    // file. For example, 00 00 00 18 followed by ftyp puts the next box at offset 24.
    if (size == 1) {
      in.read(reinterpret_cast<char*>(head + 8), 8);
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    } else if (size == 0) {
      size = total - at;
    }
    // A size under 8 cannot cover its own header and would never advance the walk.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

}  // namespace orvex::testing
