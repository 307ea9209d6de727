/*
 * Reads native-message frames from a descriptor in fixed chunks and rebuilds them with state kept
 * between reads. The header gathers up to four bytes, and then the payload is appended into a
 * buffer grown with realloc. When that memory cannot be had, the payload is only counted and
 * discarded. A frame may therefore span any number of readFrom calls.
 */
#include "kit/bridge/native_message_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvex {

void NativeMessageReader::Message::Free::operator()(std::uint8_t* p) const { std::free(p); }

bool NativeMessageReader::Message::reserveAtLeast(std::size_t needed, std::size_t limit) {
  if (capacity_ >= needed) return true;
  // Doubling keeps growth amortised and the limit stops it at the announced length: needed 70000
  // with capacity 65536 grows to 131072, or to expected_ if that is smaller.
  const std::size_t grown = std::min(std::max(needed, capacity_ * 2), limit);
  // realloc, not a new buffer and a copy: the C library moves a large block's pages to their new
  // place instead of copying them, so growing never holds the frame twice.
  auto* moved = static_cast<std::uint8_t*>(std::realloc(data_.get(), grown));
  if (moved == nullptr) return false;
  // realloc has already freed or taken over the old block, so it is released without being freed
  // before the new one is adopted.
  static_cast<void>(data_.release());
  data_.reset(moved);
  capacity_ = grown;
  return true;
}

NativeMessageReader::NativeMessageReader() : chunk_(readChunkSize) {}

std::optional<std::vector<NativeMessageReader::Message>> NativeMessageReader::readFrom(int fd) {
  ssize_t n;
  do {
    n = ::read(fd, chunk_.data(), chunk_.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::vector<Message> complete;
  take({chunk_.data(), static_cast<std::size_t>(n)}, complete);
  return complete;
}

void NativeMessageReader::take(std::span<const std::uint8_t> bytes,
                               std::vector<Message>& complete) {
  while (!bytes.empty()) {
    if (headerSize_ < header_.size()) {
      const std::size_t n = std::min(header_.size() - headerSize_, bytes.size());
      std::memcpy(header_.data() + headerSize_, bytes.data(), n);
      headerSize_ += n;
      bytes = bytes.subspan(n);
      if (headerSize_ < header_.size()) return;
      expected_ = std::size_t{header_[0]} | std::size_t{header_[1]} << 8 |
                  std::size_t{header_[2]} << 16 | std::size_t{header_[3]} << 24;
      current_ = Message{};
      skipping_ = false;
      skipped_ = 0;
    } else {
      const std::size_t have = skipping_ ? skipped_ : current_.size_;
      const std::size_t n = std::min(expected_ - have, bytes.size());
      if (!skipping_ && !current_.reserveAtLeast(have + n, expected_)) {
        skipping_ = true;
        // Bytes already copied count as skipped, so the frame still ends exactly at expected_.
        skipped_ = have;
        current_ = Message{};
        ++dropped_;
      }
      if (skipping_) {
        skipped_ += n;
      } else {
        std::memcpy(current_.data_.get() + current_.size_, bytes.data(), n);
        current_.size_ += n;
      }
      bytes = bytes.subspan(n);
    }
    // Checked after the header step too, so a frame announcing 0 bytes completes without any
    // payload bytes.
    if ((skipping_ ? skipped_ : current_.size_) == expected_) {
      if (!skipping_) complete.push_back(std::move(current_));
      current_ = Message{};
      headerSize_ = 0;
      skipping_ = false;
    }
  }
}

}  // namespace orvex
