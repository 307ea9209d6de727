#include "OrvexCore/gzip.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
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

// The stored size is a hint that anyone can write. It is trusted for the output buffer only up
// to this multiple of the DEFLATE data (log bundles are JSON that compresses well, hence more
// than the usual 4); past that, the buffer grows with what really inflates.
constexpr std::size_t kTrustedRatio = 8;
// The first buffer of a member whose size is not trusted, and the least step of growth.
constexpr std::size_t kLeastBuffer = 64 * 1024;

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

std::size_t saturatingMultiply(std::size_t a, std::size_t b, std::size_t plus) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  if (a != 0 && b > (most - plus) / a) return most;
  return a * b + plus;
}

// Asks for the large pages of the transparent huge page support on the whole 2 MiB spans of a
// fresh buffer. A large output is written once, start to end: on small pages, taking each page
// costs more than inflating into it. Only a hint; where it is not honoured nothing changes.
void adviseLargePages(std::uint8_t* begin, std::size_t size) {
  constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kLargePage - 1) & ~(kLargePage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Resizes without letting an allocation failure escape: false when the memory is not there.
bool resize(Bytes& out, std::size_t size) {
  try {
    if (size > out.capacity()) {
      out.reserve(size);
      adviseLargePages(out.data() + out.size(), out.capacity() - out.size());
    }
    out.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

enum class Whole { inflated, tooSmall, failed };

// Inflates `deflate` in one pass into exactly `size` bytes of room. `tooSmall` when the stream
// holds more than that; the output is then unusable, since the inflater cannot go on from there.
Whole inflateWhole(std::span<const std::uint8_t> deflate, std::size_t size, Bytes& out) {
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor || !resize(out, size)) return Whole::failed;
  std::size_t produced = 0;
  libdeflate_result result = libdeflate_deflate_decompress(
      decompressor.get(), deflate.data(), deflate.size(), out.data(), out.size(), &produced);
  if (result == LIBDEFLATE_SUCCESS) {
    out.resize(produced);
    return Whole::inflated;
  }
  return result == LIBDEFLATE_INSUFFICIENT_SPACE ? Whole::tooSmall : Whole::failed;
}

struct InflateStreamEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates `deflate` when its output size is not known: starts with `first` bytes of room and
// grows the buffer as the output fills it, inflation going on from where it stopped. `hint` is
// a size the output may have; it is taken as the next size when it lies within the next step.
// Absent when the stream is bad, ends early, or would give more than `ceiling` bytes.
std::optional<Bytes> inflateGrowing(std::span<const std::uint8_t> deflate, std::size_t first,
                                    std::size_t hint, std::size_t ceiling) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, InflateStreamEnd> end(&stream);
  Bytes out;
  if (!resize(out, std::min(first, ceiling))) return std::nullopt;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  // A full buffer is not grown on the chance that more comes: one byte of room outside it tells
  // a stream that ends there from one that goes on.
  std::uint8_t beyond = 0;
  constexpr std::size_t kMostPerCall = std::numeric_limits<uInt>::max();
  for (;;) {
    const bool full = produced == out.size();
    stream.next_out = full ? &beyond : out.data() + produced;
    stream.avail_out = full ? 1 : static_cast<uInt>(std::min(out.size() - produced, kMostPerCall));
    stream.next_in = const_cast<Bytef*>(deflate.data() + consumed);
    stream.avail_in = static_cast<uInt>(std::min(deflate.size() - consumed, kMostPerCall));
    const uInt room = stream.avail_out;
    const uInt input = stream.avail_in;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t wrote = room - stream.avail_out;
    consumed += input - stream.avail_in;
    if (full && wrote != 0) {
      if (produced >= ceiling) return std::nullopt;
      std::size_t next = std::min(std::max(out.size() * 2, out.size() + kLeastBuffer), ceiling);
      if (hint > out.size() && hint <= next) next = hint;
      if (!resize(out, next)) return std::nullopt;
      out[produced] = beyond;
    }
    produced += wrote;
    if (status == Z_STREAM_END) {
      out.resize(produced);
      return out;
    }
    // Anything else, Z_BUF_ERROR included (no progress: the data ended before the stream did),
    // is a stream that does not inflate.
    if (status != Z_OK) return std::nullopt;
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
  // No DEFLATE stream expands more than 1032 times (a 258-byte match costs at least two bits).
  const std::size_t ceiling = std::min(saturatingMultiply(deflate.size(), 1032, 64), maxSize);
  const std::size_t trusted = saturatingMultiply(deflate.size(), kTrustedRatio, 64);

  std::optional<Bytes> inflated;
  if (storedSize <= trusted && storedSize <= ceiling) {
    // The usual member: its stored size is believable, so one pass of the fast inflater into a
    // buffer of that size does it. Memory stays within the trusted multiple of the input.
    Bytes out;
    switch (inflateWhole(deflate, storedSize, out)) {
      case Whole::inflated:
        inflated = std::move(out);
        break;
      case Whole::failed:
        return std::nullopt;
      case Whole::tooSmall:
        // The stored size was short of the truth (a size past 4 GiB, or a writer that lies).
        // The pass cost no more than the stored size; the growing inflater starts over once.
        out = Bytes();
        inflated = inflateGrowing(deflate, std::max(storedSize, kLeastBuffer), 0, ceiling);
        break;
    }
  } else {
    // A size that the data cannot be trusted to hold: start from what it can plausibly hold and
    // grow with what really inflates, taking the stored size once the output has come near it.
    inflated = inflateGrowing(deflate, std::min(trusted, storedSize), storedSize, ceiling);
  }
  if (!inflated || crc32(*inflated) != storedCrc) return std::nullopt;
  return inflated;
}

}  // namespace orvex
