#include "kit/recording/image_codec.hpp"

#include <cairo.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <span>

#include "platform/files.hpp"

namespace orvex {

namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct TurboJPEGDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJPEGPtr = std::unique_ptr<void, TurboJPEGDestroy>;

// ---- PNG ----

// libpng reports errors by longjmp; the default handler would print and, without a jump
// target, abort. These keep it quiet and jump back to encodePNG's setjmp.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void pngFlush(png_structp) {}

bool isOpaque(const PixelImage& image) {
  for (std::int64_t y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.data() + y * image.bytesPerRow();
    for (std::int64_t x = 0; x < image.width(); ++x, p += 4) {
      if (p[3] != 255) return false;
    }
  }
  return true;
}

// Converts one row of premultiplied B,G,R,A into R,G,B or straight R,G,B,A.
void convertRow(const std::uint8_t* in, std::uint8_t* out, std::int64_t width, bool opaque) {
  if (opaque) {
    for (std::int64_t x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    return;
  }
  for (std::int64_t x = 0; x < width; ++x, in += 4, out += 4) {
    unsigned a = in[3];
    if (a == 0) {
      std::memset(out, 0, 4);
      continue;
    }
    out[0] = static_cast<std::uint8_t>(std::min(255u, (in[2] * 255u + a / 2) / a));
    out[1] = static_cast<std::uint8_t>(std::min(255u, (in[1] * 255u + a / 2) / a));
    out[2] = static_cast<std::uint8_t>(std::min(255u, (in[0] * 255u + a / 2) / a));
    out[3] = static_cast<std::uint8_t>(a);
  }
}

// Everything that must survive a longjmp lives in the caller's frame: this function only has
// trivially destructible locals after setjmp.
bool writePNG(png_structp png, png_infop info, const PixelImage& image, bool opaque,
              std::uint8_t* row, Bytes* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // Screenshots are mostly flat areas and text: a fast level with the Sub filter keeps most of
  // the gain of heavier settings at a fraction of their time.
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < image.height(); ++y) {
    convertRow(image.data() + y * image.bytesPerRow(), row, image.width(), opaque);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

std::optional<Bytes> encodePNG(const PixelImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  const bool opaque = isOpaque(image);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width() * 4));
  Bytes out;
  out.reserve(static_cast<std::size_t>(image.width() * image.height()));
  bool ok = writePNG(png, info, image, opaque, row.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

struct ReadCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

cairo_status_t readFromCursor(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  if (cursor->bytes.size() - cursor->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->bytes.data() + cursor->offset, length);
  cursor->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// Whether a file of `fileBytes` bytes can hold width × height pixels, given the most pixels one
// byte of the format can describe; the pixel buffer is sized from the header, so a small file
// must never claim a huge image. Sizes up to kAlwaysPlausiblePixels are believed from any file.
constexpr std::uint64_t kAlwaysPlausiblePixels = 4 << 20;
bool plausibleSize(std::uint64_t width, std::uint64_t height, std::size_t fileBytes,
                   std::uint64_t pixelsPerByte) {
  const std::uint64_t pixels = width * height;  // each side is below 2^32
  return pixels <= kAlwaysPlausiblePixels || pixels / pixelsPerByte <= fileBytes;
}

// No DEFLATE stream expands more than 1032 times, and a 1-bit PNG holds 8 pixels a byte.
constexpr std::uint64_t kPNGPixelsPerByte = 8 * 1032;
// Huffman-coded JPEG needs at least a bit for each 8×8 block (far more for real pictures).
constexpr std::uint64_t kJPEGPixelsPerByte = 1024;

std::optional<PixelImage> decodePNG(std::span<const std::uint8_t> bytes) {
  // The header chunk comes first: its width and height (big-endian) decide the buffer.
  static constexpr std::uint8_t kIHDR[] = {'I', 'H', 'D', 'R'};
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, kIHDR, 4) != 0) return std::nullopt;
  auto bigEndian32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
  };
  if (!plausibleSize(bigEndian32(16), bigEndian32(20), bytes.size(), kPNGPixelsPerByte)) {
    return std::nullopt;
  }
  // Cairo's loader handles libpng's errors itself and answers with an error surface.
  ReadCursor cursor{bytes};
  SurfacePtr surface(cairo_image_surface_create_from_png_stream(readFromCursor, &cursor));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_surface_flush(surface.get());
  const cairo_format_t format = cairo_image_surface_get_format(surface.get());
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
  auto image = PixelImage::make(cairo_image_surface_get_width(surface.get()),
                                cairo_image_surface_get_height(surface.get()));
  if (!image) return std::nullopt;
  const std::uint8_t* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::int64_t y = 0; y < image->height(); ++y) {
    std::uint8_t* row = image->data() + y * image->bytesPerRow();
    std::memcpy(row, data + y * stride, static_cast<std::size_t>(4 * image->width()));
    // RGB24 leaves the fourth byte undefined; the renderer's layout needs it opaque.
    if (format == CAIRO_FORMAT_RGB24) {
      for (std::int64_t x = 0; x < image->width(); ++x) row[4 * x + 3] = 255;
    }
  }
  return image;
}

// ---- JPEG ----

std::optional<Bytes> encodeJPEG(const PixelImage& image, double quality) {
  // TurboJPEG installs its own libjpeg error manager that returns an error code instead of
  // ending the process as libjpeg's default one does.
  TurboJPEGPtr handle(tjInitCompress());
  if (!handle) return std::nullopt;
  double q = std::isnan(quality) ? 0 : std::clamp(quality, 0.0, 1.0);
  int jpegQuality = std::clamp(static_cast<int>(std::lround(q * 100)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle.get(), image.data(), static_cast<int>(image.width()),
                       static_cast<int>(image.bytesPerRow()), static_cast<int>(image.height()),
                       TJPF_BGRA, &buffer, &size, TJSAMP_420, jpegQuality, 0);
  std::optional<Bytes> out;
  if (rc == 0 && buffer != nullptr) out.emplace(buffer, buffer + size);
  tjFree(buffer);
  return out;
}

std::optional<PixelImage> decodeJPEG(std::span<const std::uint8_t> bytes) {
  TurboJPEGPtr handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    return std::nullopt;
  }
  if (width < 1 || height < 1 ||
      !plausibleSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     bytes.size(), kJPEGPixelsPerByte)) {
    return std::nullopt;
  }
  auto image = PixelImage::make(width, height);
  if (!image) return std::nullopt;
  int rc = tjDecompress2(handle.get(), bytes.data(), bytes.size(), image->data(), width,
                         static_cast<int>(image->bytesPerRow()), height, TJPF_BGRA, 0);
  // A warning counts as damage too: a file cut short decodes "successfully" with grey made up
  // for every row that is missing.
  if (rc != 0) return std::nullopt;
  return image;
}

std::optional<PixelImage> decode(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= sizeof kPNG && std::memcmp(bytes.data(), kPNG, sizeof kPNG) == 0) {
    return decodePNG(bytes);
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return decodeJPEG(bytes);
  }
  return std::nullopt;
}

// ---- orientation ----

std::uint32_t readUnsigned(std::span<const std::uint8_t> b, std::size_t at, int size,
                           bool littleEndian) {
  std::uint32_t v = 0;
  for (int i = 0; i < size; ++i) {
    std::uint32_t byte = b[at + static_cast<std::size_t>(littleEndian ? size - 1 - i : i)];
    v = (v << 8) | byte;
  }
  return v;
}

}  // namespace

int jpegOrientation(std::span<const std::uint8_t> b) {
  std::size_t at = 2;  // after the start-of-image marker
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // image data or end: no more metadata
    const std::size_t length = readUnsigned(b, at + 2, 2, false);
    if (length < 2 || at + 2 + length > b.size()) break;
    const std::size_t start = at + 4;
    const std::size_t end = at + 2 + length;
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && end - start >= 14 && std::memcmp(&b[start], kExif, 6) == 0) {
      auto tiff = b.subspan(start + 6, end - start - 6);
      const bool little = tiff[0] == 'I' && tiff[1] == 'I';
      if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
      if (readUnsigned(tiff, 2, 2, little) != 42) return 1;
      const std::size_t ifd = readUnsigned(tiff, 4, 4, little);
      if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
      const std::size_t count = readUnsigned(tiff, ifd, 2, little);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > tiff.size()) return 1;
        if (readUnsigned(tiff, entry, 2, little) == 0x0112 &&
            readUnsigned(tiff, entry + 2, 2, little) == 3) {
          const std::uint32_t value = readUnsigned(tiff, entry + 8, 2, little);
          return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
      }
      return 1;
    }
    at = end;
  }
  return 1;
}

namespace {

// `image` turned upright for EXIF orientation `orientation`.
std::optional<PixelImage> oriented(const PixelImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::int64_t w = image.width();
  const std::int64_t h = image.height();
  // Per orientation: whether rows and columns swap, then whether x and y run backwards.
  struct Turn {
    bool swap, flipX, flipY;
  };
  static constexpr Turn kTurns[9] = {{},
                                     {false, false, false},
                                     {false, true, false},
                                     {false, true, true},
                                     {false, false, true},
                                     {true, false, false},
                                     {true, false, true},
                                     {true, true, true},
                                     {true, true, false}};
  const Turn turn = kTurns[orientation];
  auto out = PixelImage::make(turn.swap ? h : w, turn.swap ? w : h);
  if (!out) return std::nullopt;
  for (std::int64_t dy = 0; dy < out->height(); ++dy) {
    for (std::int64_t dx = 0; dx < out->width(); ++dx) {
      const std::int64_t u = turn.swap ? dy : dx;
      const std::int64_t v = turn.swap ? dx : dy;
      out->setPixel(dx, dy, image.pixel(turn.flipX ? w - 1 - u : u, turn.flipY ? h - 1 - v : v));
    }
  }
  return out;
}

[[noreturn]] void failThumbnail(const std::filesystem::path& target) {
  throw std::filesystem::filesystem_error("fileWriteUnknown", target,
                                          std::make_error_code(std::errc::io_error));
}

}  // namespace

std::optional<Bytes> encode(const PixelImage& image, ImageType type, double quality) {
  return type == ImageType::png ? encodePNG(image) : encodeJPEG(image, quality);
}

std::optional<PixelImage> loadImage(const std::filesystem::path& path) {
  auto bytes = platform::readInputFile(path, maxImageFileBytes, platform::FinalLink::follow);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

std::optional<PixelImage> scaledImage(const PixelImage& image, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  auto side = [&](std::int64_t n) {
    return std::max(1.0, std::round(static_cast<double>(n) * scale));
  };
  double w = side(image.width());
  double h = side(image.height());
  if (w > PixelImage::maxSide || h > PixelImage::maxSide) return std::nullopt;
  auto out = PixelImage::make(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
  if (!out) return std::nullopt;
  // Cairo only reads the source surface; it is created over the const pixels for that.
  SurfacePtr source(cairo_image_surface_create_for_data(
      const_cast<std::uint8_t*>(image.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()),
      static_cast<int>(image.height()), static_cast<int>(image.bytesPerRow())));
  SurfacePtr target(cairo_image_surface_create_for_data(
      out->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(out->width()),
      static_cast<int>(out->height()), static_cast<int>(out->bytesPerRow())));
  if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) {
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(target.get());
  cairo_scale(cr, w / static_cast<double>(image.width()), h / static_cast<double>(image.height()));
  cairo_set_source_surface(cr, source.get(), 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BEST);
  // Padding keeps the border pixels from blending with the transparent outside.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(target.get());
  if (!ok) return std::nullopt;
  return out;
}

void makeThumbnail(const std::filesystem::path& image, const std::filesystem::path& target,
                   double maxWidth) {
  if (!(maxWidth >= 1)) failThumbnail(target);
  auto bytes = platform::readInputFile(image, maxImageFileBytes, platform::FinalLink::follow);
  if (!bytes) failThumbnail(target);
  auto decoded = decode(*bytes);
  if (!decoded) failThumbnail(target);
  // Cameras store pictures as the sensor saw them and say in EXIF how to turn them upright.
  const bool isJPEG = (*bytes)[0] == 0xFF;
  auto source = oriented(*decoded, isJPEG ? jpegOrientation(*bytes) : 1);
  if (!source) failThumbnail(target);
  const double longer = static_cast<double>(std::max(source->width(), source->height()));
  std::optional<PixelImage> thumbnail;
  if (longer <= maxWidth) {
    thumbnail = std::move(source);
  } else {
    // Sides are rounded down so that the longer one never exceeds maxWidth.
    double scale = std::floor(maxWidth) / longer;
    thumbnail = scaledImage(*source, scale);
  }
  if (!thumbnail) failThumbnail(target);
  auto jpeg = encode(*thumbnail, ImageType::jpeg, imageThumbnailQuality);
  if (!jpeg) failThumbnail(target);
  try {
    platform::writeFileAtomically(target, *jpeg, 0600);
  } catch (const std::filesystem::filesystem_error&) {
    failThumbnail(target);
  }
}

}  // namespace orvex
