#include "kit/recording/libav.hpp"

#include <cerrno>
#include <mutex>
#include <new>

#include "platform/files.hpp"

namespace orvex::libav {

void silenceLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int openInputFile(AVFormatContext** context, const std::filesystem::path& file) {
  platform::UniqueFd checked = platform::openInputFile(file, platform::FinalLink::follow);
  if (!checked) return AVERROR(errno != 0 ? errno : EINVAL);
  // Opened through the checked descriptor: a pipe swapped in for the file since cannot hang us.
  int status = avformat_open_input(context, platform::descriptorPath(checked.get()).c_str(),
                                   nullptr, nullptr);
  if (status < 0) return status;
  // The descriptor's path means nothing once it closes; the context names the file instead.
  char* name = av_strdup(file.c_str());
  if (!name) {
    avformat_close_input(context);
    return AVERROR(ENOMEM);
  }
  av_free((*context)->url);
  (*context)->url = name;
  return 0;
}

std::string describe(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

MediaError failure(int error) {
  return MediaError(MediaError::Code::libraryFailure, describe(error));
}

Frame makeFrame() {
  Frame f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

Packet makePacket() {
  Packet p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

MediaTime toMediaTime(std::int64_t ts, AVRational base) {
  if (ts == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return MediaTime::invalid();
  if (base.num == 1) return MediaTime::make(ts, base.den);
  return MediaTime::make(av_rescale_q(ts, base, AVRational{1, 90000}), 90000);
}

}  // namespace orvex::libav
