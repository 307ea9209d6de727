// Uses a piece of each installed library; prints the kit's version and exits 0 when all went well.
#include <OrvexCore/gzip.hpp>
#include <cstdio>
#include <kit/recording/audio_mixer.hpp>
#include <platform/version.hpp>
#include <string>
#include <vector>

int main() {
  const std::string text = "a kit installed and found";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto packed = orvex::Gzip::encode(bytes);
  if (!packed) return 1;
  auto unpacked = orvex::Gzip::decode(*packed);
  if (!unpacked || *unpacked != bytes) return 2;

  orvex::AudioMixer mixer(1, 1.0);
  mixer.add(std::vector<float>{0.25f, 0.25f}, 0, 0);
  auto block = mixer.take(true);
  if (!block || block->samples.size() != 2) return 3;

  std::printf("%s\n", orvex::platform::shortVersion().c_str());
  return 0;
}
