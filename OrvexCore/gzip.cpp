#include "OrvexCore/gzip.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace orvex {
namespace {

constexpr std::uint8_t kId1 = 0x1F;
constexpr std::uint8_t kId2 = 0x8B;
constexpr std::uint8_t kMethodDeflate = 0x08;
constexpr std::uint8_t kOsUnix = 0x03;
constexpr std::uint8_t kFlagHeaderCrc = 2;
constexpr std::uint8_t kFlagExtra = 4;
constexpr std::uint8_t kFlagName = 8;
constexpr std::uint8_t kFlagComment = 16;
constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;

// Level 6 is the usual gzip default: libdeflate's level 6 is faster than zlib's and its output
// no larger, which keeps log bundles comparable with what the gzip program writes.
constexpr int kCompressionLevel = 6;

// The stored size is only a hint that anyone can write: the first output buffer is never larger
// than this multiple of the DEFLATE data nor this cap, and grows from there with what really
// inflates. Log bundles are JSON that compresses well, hence a multiple above the usual 4.
constexpr std::size_t kFirstGuessRatio = 8;
constexpr std::size_t kFirstGuessCap = 16 * 1024 * 1024;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

void putLittleEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t readLittleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Skips a zero-terminated header field starting at `position`: to one past the terminator, or
// one past the end when there is none (the caller's bounds check then rejects the member).
std::size_t skipZeroTerminated(std::span<const std::uint8_t> data, std::size_t position) {
  if (position >= data.size()) return position + 1;
  auto zero = std::find(data.begin() + static_cast<std::ptrdiff_t>(position), data.end(), 0);
  return static_cast<std::size_t>(zero - data.begin()) + 1;
}

// Inflates one raw DEFLATE stream whose output size is unknown; `hint` is the first guess and
// `maxSize` the most it may produce.
std::optional<Bytes> inflate(std::span<const std::uint8_t> deflate, std::size_t hint,
                             std::size_t maxSize) {
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  // No DEFLATE stream expands more than 1032 times (a 258-byte match costs at least two bits).
  const std::size_t expansion = deflate.size() > (std::numeric_limits<std::size_t>::max() - 64) / 1032
                                    ? std::numeric_limits<std::size_t>::max()
                                    : deflate.size() * 1032 + 64;
  const std::size_t ceiling = std::min(expansion, maxSize);
  std::size_t capacity = std::min(hint, ceiling);
  Bytes out;
  for (;;) {
    try {
      out.resize(capacity);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    } catch (const std::length_error&) {
      return std::nullopt;
    }
    std::size_t produced = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        decompressor.get(), deflate.data(), deflate.size(), out.data(), out.size(), &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      out.resize(produced);
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= ceiling) return std::nullopt;
    capacity = std::min(std::max<std::size_t>(capacity * 2, 64 * 1024), ceiling);
  }
}

}  // namespace

std::uint32_t Gzip::crc32(std::span<const std::uint8_t> data) {
  return libdeflate_crc32(0, data.data(), data.size());
}

std::optional<Bytes> Gzip::encode(std::span<const std::uint8_t> data) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return std::nullopt;
  std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  Bytes out;
  try {
    out.resize(kHeaderSize + bound + kTrailerSize);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const std::uint8_t header[kHeaderSize] = {kId1, kId2, kMethodDeflate, 0, 0, 0, 0, 0, 0, kOsUnix};
  std::copy(std::begin(header), std::end(header), out.begin());
  std::size_t compressed = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                       out.data() + kHeaderSize, bound);
  if (compressed == 0) return std::nullopt;
  out.resize(kHeaderSize + compressed);
  putLittleEndian32(out, crc32(data));
  putLittleEndian32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

std::optional<Bytes> Gzip::decode(std::span<const std::uint8_t> data, std::size_t maxSize) {
  if (data.size() < kHeaderSize + kTrailerSize) return std::nullopt;
  if (data[0] != kId1 || data[1] != kId2 || data[2] != kMethodDeflate) return std::nullopt;
  const std::uint8_t flags = data[3];
  std::size_t position = kHeaderSize;
  if (flags & kFlagExtra) {
    position = 12 + (std::size_t{data[10]} | std::size_t{data[11]} << 8);
  }
  if (flags & kFlagName) position = skipZeroTerminated(data, position);
  if (flags & kFlagComment) position = skipZeroTerminated(data, position);
  if (flags & kFlagHeaderCrc) position += 2;
  const std::size_t trailer = data.size() - kTrailerSize;
  // At least one byte of DEFLATE data must lie between the header and the trailer.
  if (position >= trailer) return std::nullopt;

  auto deflate = data.subspan(position, trailer - position);
  const std::uint32_t storedCrc = readLittleEndian32(data.data() + trailer);
  const std::size_t storedSize = readLittleEndian32(data.data() + trailer + 4);
  // An honest stored size saves the passes of growing; a lying one costs at most the bound.
  const std::size_t bound = std::min(deflate.size() * kFirstGuessRatio + 64, kFirstGuessCap);
  const std::size_t hint = std::min(storedSize, bound);
  auto inflated = inflate(deflate, hint, maxSize);
  if (!inflated || crc32(*inflated) != storedCrc) return std::nullopt;
  return inflated;
}

}  // namespace orvex
