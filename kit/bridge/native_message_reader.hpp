#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvex {

// Takes native-message frames (see NativeMessage) from a descriptor as they arrive, one read at a
// time. Each payload is gathered once, into one buffer of its own that grows with the bytes that
// really came, never with what its header announces, which a hostile peer sets: a frame costs
// about its own size in memory, once. Non-copyable.
class NativeMessageReader {
 public:
  // One message's bytes, in memory of their own. Move-only.
  class Message {
   public:
    Message() = default;
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

   private:
    friend class NativeMessageReader;
    struct Free {
      void operator()(std::uint8_t* p) const;
    };
    // Grows the capacity to at least `needed`, doubling what is there but never past `limit`.
    // False when the memory cannot be had; the bytes held so far stay.
    bool reserveAtLeast(std::size_t needed, std::size_t limit);

    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  // The size of every read.
  static constexpr std::size_t readChunkSize = 65536;

  NativeMessageReader();
  NativeMessageReader(const NativeMessageReader&) = delete;
  NativeMessageReader& operator=(const NativeMessageReader&) = delete;

  // Reads once from `fd` (retrying EINTR) and returns the messages that this read completed, in
  // order (often none; a frame announcing 0 bytes gives an empty message). An unfinished frame
  // waits for later reads. Absent when the input has ended or the read failed; the unfinished
  // frame is then abandoned.
  // A frame too large for the memory that can be had is dropped: its bytes are read and skipped
  // as they come, and the frames after it are taken as usual. droppedMessages() counts them.
  std::optional<std::vector<Message>> readFrom(int fd);

  std::size_t droppedMessages() const { return dropped_; }

 private:
  void take(std::span<const std::uint8_t> bytes, std::vector<Message>& complete);

  std::vector<std::uint8_t> chunk_;
  std::array<std::uint8_t, 4> header_{};
  std::size_t headerSize_ = 0;  // header bytes of the frame in progress read so far
  std::size_t expected_ = 0;    // its payload length, once the header is whole
  Message current_;
  bool skipping_ = false;  // the frame in progress is being dropped
  std::size_t skipped_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace orvex
