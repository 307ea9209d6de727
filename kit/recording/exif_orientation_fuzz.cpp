// Feeds arbitrary bytes to the EXIF orientation reader of JPEG files: it must stay inside the
// buffer and always name one of the eight orientations.
#include <cstdlib>

#include "kit/recording/image_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int orientation = orvex::jpegOrientation({data, size});
  if (orientation < 1 || orientation > 8) std::abort();
  return 0;
}
