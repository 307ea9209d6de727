// Feeds arbitrary bytes, split at an input-chosen point into two reads, to NativeMessage::take.
// The frames taken, framed again and followed by what stays buffered, must give back every byte
// in order: a frame is never lost, cut or invented.
#include <cstdlib>
#include <vector>

#include "kit/bridge/native_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  Bytes buffer(data + 1, data + 1 + split);
  std::vector<Bytes> payloads = NativeMessage::take(buffer);
  buffer.insert(buffer.end(), data + 1 + split, data + size);
  for (Bytes& payload : NativeMessage::take(buffer)) payloads.push_back(std::move(payload));

  Bytes again;
  for (const Bytes& payload : payloads) {
    Bytes frame = NativeMessage::frame(payload);
    again.insert(again.end(), frame.begin(), frame.end());
  }
  again.insert(again.end(), buffer.begin(), buffer.end());
  if (again != Bytes(data + 1, data + size)) std::abort();
  return 0;
}
