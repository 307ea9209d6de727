/*
 * Forwards each segment of its AssetWriter through assetWriter. Under mutex_, it appends the whole
 * segment to the mirror file, advances the byte count and copies the callbacks, then calls onData
 * and onSegment outside the lock. A failed mirror write is stored and stops every later delivery.
 * finish and cancel end the writer before closing the mirror, so segments still in flight reach
 * the file first.
 */
#include "kit/recording/segment_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvex {

SegmentWriter::SegmentWriter(std::optional<std::filesystem::path> url, double interval)
    : url_(std::move(url)), writer_(interval) {
  // Any old file is removed first, with errors ignored; mode 0600 applies only when open creates
  // the file, and O_APPEND puts every write at the current end.
  if (url_) {
    std::error_code ignored;
    std::filesystem::remove(*url_, ignored);
    const int fd = ::open(url_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw std::filesystem::filesystem_error("cannot open the segment mirror", *url_,
                                              std::error_code(errno, std::generic_category()));
    }
    handle_.reset(fd);
  }
  // The delegate captures this; writer_ is declared last, so it is destroyed before the fields the
  // delegate touches.
  writer_.setDelegate(
      [this](Bytes data, SegmentType type, const std::optional<SegmentReport>& report) {
        assetWriter(writer_, data, type, report);
      });
}

std::int64_t SegmentWriter::bytesWritten() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void SegmentWriter::setOnSegment(SegmentCallback callback) {
  std::lock_guard lock(mutex_);
  onSegment_ = std::move(callback);
}

void SegmentWriter::setOnData(DataCallback callback) {
  std::lock_guard lock(mutex_);
  onData_ = std::move(callback);
}

SegmentWriter::SegmentCallback SegmentWriter::onSegment() const {
  std::lock_guard lock(mutex_);
  return onSegment_;
}

SegmentWriter::DataCallback SegmentWriter::onData() const {
  std::lock_guard lock(mutex_);
  return onData_;
}

void SegmentWriter::assetWriter(AssetWriter&, const Bytes& data, SegmentType type,
                                const std::optional<SegmentReport>& report) {
  std::int64_t offset = 0;
  const auto length = static_cast<std::int64_t>(data.size());
  DataCallback onData;
  SegmentCallback onSegment;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return;
    if (handle_) {
      // The live upload reads this range straight from the file, so it must all be there.
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(handle_.get(), data.data() + done, data.size() - done);
        // An interrupted write is retried; a write of zero bytes counts as EIO, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          const int error = n < 0 ? errno : EIO;
          failure_.emplace("cannot write the segment mirror", url_.value_or(""),
                           std::error_code(error, std::generic_category()));
          return;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    // Offsets follow the accepted bytes: segments of 100 and then 50 bytes are reported as (0,
    // 100) and (100, 50).
    offset = written_;
    written_ += length;
    // Copied under the lock so that replacing a callback never races with a delivery.
    onData = onData_;
    onSegment = onSegment_;
  }
  // onData runs before onSegment for the same segment.
  if (onData) onData(data, type, report);
  if (onSegment) onSegment(offset, length);
}

void SegmentWriter::closeMirror() { handle_.reset(); }

void SegmentWriter::finish() {
  writer_.finishWriting();
  {
    std::lock_guard lock(mutex_);
    closeMirror();
    // A mirror failure is thrown before any error of the writer itself.
    if (failure_) throw *failure_;
  }
  if (writer_.status() != AssetWriter::Status::completed) {
    if (auto error = writer_.error()) throw *error;
    throw MediaError::fileWriteUnknown();
  }
}

void SegmentWriter::cancel() {
  writer_.cancelWriting();
  {
    std::lock_guard lock(mutex_);
    closeMirror();
  }
  if (url_) {
    std::error_code ignored;
    std::filesystem::remove(*url_, ignored);
  }
}

}  // namespace orvex
