// Feeds arbitrary bytes through a pipe, in two writes split at an input-chosen point, to the
// reader the relay uses on its standard input. The messages taken, framed again, must give back
// the start of the input byte for byte; what is left must be one unfinished frame.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kit/bridge/native_message.hpp"
#include "kit/bridge/native_message_reader.hpp"

namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  // Both parts must fit the pipe at once, so that no write waits for a read.
  if (size == 0 || size > 60000) return 0;
  const std::size_t split = 1 + data[0] % size;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) std::abort();

  NativeMessageReader reader;
  Bytes again;
  auto takeAll = [&](const std::vector<NativeMessageReader::Message>& messages) {
    for (const auto& message : messages) {
      Bytes frame = NativeMessage::frame(message.bytes());
      again.insert(again.end(), frame.begin(), frame.end());
    }
  };
  if (!writeAll(pipe[1], data + 1, split - 1)) std::abort();
  if (split > 1) {
    auto first = reader.readFrom(pipe[0]);
    if (!first) std::abort();
    takeAll(*first);
  }
  if (!writeAll(pipe[1], data + split, size - split)) std::abort();
  ::close(pipe[1]);
  while (auto messages = reader.readFrom(pipe[0])) takeAll(*messages);
  ::close(pipe[0]);

  const Bytes input(data + 1, data + size);
  if (again.size() > input.size() || !std::equal(again.begin(), again.end(), input.begin())) {
    std::abort();
  }
  // The rest is a frame that never finished: a partial header, or fewer bytes than announced.
  const std::size_t rest = input.size() - again.size();
  if (rest >= 4) {
    const std::uint8_t* header = input.data() + again.size();
    const std::size_t announced = std::size_t{header[0]} | std::size_t{header[1]} << 8 |
                                  std::size_t{header[2]} << 16 | std::size_t{header[3]} << 24;
    if (rest - 4 >= announced) std::abort();
  }
  if (reader.droppedMessages() != 0) std::abort();
  return 0;
}
