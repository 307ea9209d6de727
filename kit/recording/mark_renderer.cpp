/*
 * Draws marks with Cairo and Pango into a copy of a pixel image. render wraps the copy's memory in
 * a Cairo image surface and draws each arrow, box, pen or text mark through a context of its own.
 * It pixelates blurs directly in that memory, between a flush and a mark-dirty call. It remembers
 * the last crop and cuts it out with subImage once the surface is gone.
 */
#include "kit/recording/mark_renderer.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "kit/recording/mark_text_layout.hpp"

namespace orvex {

namespace {

// Deleters let the surface and each context be released on every return path, including the early
// nullopt returns.
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDestroy>;

// Clamps to lo...hi; NaN becomes lo.
double clampCoordinate(double v, double lo, double hi) {
  // The negated comparisons are false for NaN on both sides, so NaN falls into the first branch
  // and becomes lo.
  if (!(v >= lo)) return lo;
  if (!(v <= hi)) return hi;
  return v;
}

void setColor(cairo_t* cr, MarkColor color) {
  MarkRGB c = rgb(color);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, 1.0);
}

void drawArrow(cairo_t* cr, const Mark::Arrow& m) {
  double a = std::atan2(m.to.y - m.from.y, m.to.x - m.from.x);
  // The head is at least 12 pixels long; a width of 5 gives 20.
  double head = std::max(4 * m.width, 12.0);
  setColor(cr, m.color);
  cairo_set_line_width(cr, m.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The shaft stops inside the head so its round cap does not poke out of the tip.
  cairo_move_to(cr, m.from.x, m.from.y);
  // The shaft ends 0.8 × head short of the tip, 16 pixels for a 20-pixel head, inside the filled
  // triangle.
  cairo_line_to(cr, m.to.x - std::cos(a) * head * 0.8, m.to.y - std::sin(a) * head * 0.8);
  cairo_stroke(cr);
  cairo_move_to(cr, m.to.x, m.to.y);
  // The two base corners lie head pixels back from the tip at angles a − arrowHeadAngle and a +
  // arrowHeadAngle, so the head is a filled isosceles triangle.
  cairo_line_to(cr, m.to.x - std::cos(a - arrowHeadAngle) * head,
                m.to.y - std::sin(a - arrowHeadAngle) * head);
  cairo_line_to(cr, m.to.x - std::cos(a + arrowHeadAngle) * head,
                m.to.y - std::sin(a + arrowHeadAngle) * head);
  cairo_close_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
}

void drawBox(cairo_t* cr, const Mark::Box& m) {
  setColor(cr, m.color);
  cairo_set_line_width(cr, m.width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_rectangle(cr, m.rect.origin.x, m.rect.origin.y, m.rect.size.width, m.rect.size.height);
  cairo_stroke(cr);
}

void drawPen(cairo_t* cr, const Mark::Pen& m) {
  // With fewer than two points there is no segment, so nothing is drawn.
  if (m.points.size() < 2) return;
  setColor(cr, m.color);
  cairo_set_line_width(cr, m.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, m.points[0].x, m.points[0].y);
  for (std::size_t i = 1; i < m.points.size(); ++i) cairo_line_to(cr, m.points[i].x, m.points[i].y);
  cairo_stroke(cr);
}

void drawText(cairo_t* cr, const Mark::Text& m) {
  auto layout = detail::makeMarkTextLayout(m.text, m.size, m.font.value_or(MarkFont::sans), cr);
  if (m.outline.value_or(true)) {
    // A white halo keeps the label readable on any background.
    cairo_move_to(cr, m.at.x, m.at.y);
    // The text outline is stroked at twice the halo width, since only its outer half shows once
    // the fill covers the inner half. Size 48 gives a 16-pixel stroke, and the halo reaches 8
    // pixels past each glyph edge.
    pango_cairo_layout_path(cr, layout.get());
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, 2 * std::max(m.size / 6, 3.0));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }
  // The stroke consumed the path and the current point, so the anchor is set again before the text
  // is shown.
  cairo_move_to(cr, m.at.x, m.at.y);
  setColor(cr, m.color);
  pango_cairo_show_layout(cr, layout.get());
}

// Copies the w × h pixels at (x, y) of `source` into a new image.
std::optional<PixelImage> subImage(const PixelImage& source, std::int64_t x, std::int64_t y,
                                   std::int64_t w, std::int64_t h) {
  // The caller keeps the rectangle inside source; a failed allocation yields nothing.
  auto out = PixelImage::make(w, h);
  if (!out) return std::nullopt;
  for (std::int64_t row = 0; row < h; ++row) {
    // Rows are copied one at a time because the two images may pad their rows differently.
    std::memcpy(out->data() + row * out->bytesPerRow(),
                source.data() + (y + row) * source.bytesPerRow() + 4 * x,
                static_cast<std::size_t>(4 * w));
  }
  return out;
}

}  // namespace

void pixelate(std::uint8_t* buffer, std::int64_t width, std::int64_t height,
              std::int64_t bytesPerRow, const MarkRect& rect, std::int64_t block) {
  if (buffer == nullptr || block < 1 || width < 1 || height < 1) return;
  if (width > bytesPerRow / 4) return;
  // A block larger than the buffer covers the same pixels and keeps `start + block` in range.
  block = std::min(block, std::max(width, height));
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  // Floor and ceil widen the rectangle to whole pixels, and clamping as doubles keeps NaN or huge
  // values from becoming out-of-range integers. For example, minX 3.4 and width 10 give x0 3 and
  // x1 14.
  const auto x0 = static_cast<std::int64_t>(clampCoordinate(std::floor(rect.minX()), 0, w));
  const auto y0 = static_cast<std::int64_t>(clampCoordinate(std::floor(rect.minY()), 0, h));
  const auto x1 = static_cast<std::int64_t>(clampCoordinate(std::ceil(rect.maxX()), 0, w));
  const auto y1 = static_cast<std::int64_t>(clampCoordinate(std::ceil(rect.maxY()), 0, h));
  if (x0 >= x1 || y0 >= y1) return;

  // Squares start at the clipped corner. From 3 to 14 with block 12, there is one square 11 pixels
  // wide.
  for (std::int64_t by = y0; by < y1; by += block) {
    const std::int64_t byEnd = std::min(by + block, y1);
    for (std::int64_t bx = x0; bx < x1; bx += block) {
      const std::int64_t bxEnd = std::min(bx + block, x1);
      std::int64_t sum[4] = {0, 0, 0, 0};
      for (std::int64_t y = by; y < byEnd; ++y) {
        const std::uint8_t* p = buffer + y * bytesPerRow + 4 * bx;
        for (std::int64_t x = bx; x < bxEnd; ++x, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      // n is at least 1, since each square holds at least one row and column.
      const std::int64_t n = (byEnd - by) * (bxEnd - bx);
      std::uint8_t mean[4];
      // Adding n / 2 rounds halves up, so a sum of 5 over 2 pixels gives 3. A mean never exceeds
      // 255.
      for (int c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
      for (std::int64_t y = by; y < byEnd; ++y) {
        std::uint8_t* p = buffer + y * bytesPerRow + 4 * bx;
        for (std::int64_t x = bx; x < bxEnd; ++x, p += 4) std::memcpy(p, mean, 4);
      }
    }
  }
}

std::optional<PixelImage> render(const PixelImage& image, const std::vector<Mark>& marks) {
  PixelImage canvas = image;
  // The surface borrows canvas's memory, so canvas must outlive it.
  SurfacePtr surface(cairo_image_surface_create_for_data(
      canvas.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(canvas.width()),
      static_cast<int>(canvas.height()), static_cast<int>(canvas.bytesPerRow())));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

  // This points into marks, and only the last crop seen is kept.
  const Mark::Crop* crop = nullptr;
  for (const Mark& mark : marks) {
    if (const auto* c = mark.as<Mark::Crop>()) {
      crop = c;
      continue;
    }
    if (const auto* blur = mark.as<Mark::Blur>()) {
      // The flush makes Cairo's pending drawing reach memory before pixelate reads it. mark_dirty
      // then makes Cairo reread the changed bytes.
      cairo_surface_flush(surface.get());
      pixelate(canvas.data(), canvas.width(), canvas.height(), canvas.bytesPerRow(), blur->rect,
               blurBlock);
      cairo_surface_mark_dirty(surface.get());
      continue;
    }
    // A context per mark gives each mark fresh graphics state, and a context that a mark puts
    // into an error state (a NaN width, say) cannot swallow the marks after it.
    ContextPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    if (const auto* m = mark.as<Mark::Arrow>()) drawArrow(cr.get(), *m);
    if (const auto* m = mark.as<Mark::Box>()) drawBox(cr.get(), *m);
    if (const auto* m = mark.as<Mark::Pen>()) drawPen(cr.get(), *m);
    if (const auto* m = mark.as<Mark::Text>()) drawText(cr.get(), *m);
  }
  cairo_surface_flush(surface.get());
  // The surface is dropped before canvas leaves the function, since it points into canvas's
  // memory.
  surface.reset();

  if (crop == nullptr) return canvas;
  const double w = static_cast<double>(canvas.width());
  const double h = static_cast<double>(canvas.height());
  const MarkRect& r = crop->rect;
  double x0 = clampCoordinate(r.minX(), 0, w);
  double y0 = clampCoordinate(r.minY(), 0, h);
  double x1 = clampCoordinate(r.maxX(), 0, w);
  double y1 = clampCoordinate(r.maxY(), 0, h);
  // This rejects a crop that misses the image, including one with NaN edges.
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  // A crop from 10.5 to 20.2 becomes columns 10 to 21, 11 pixels wide.
  auto ix0 = static_cast<std::int64_t>(std::floor(x0));
  auto iy0 = static_cast<std::int64_t>(std::floor(y0));
  auto ix1 = static_cast<std::int64_t>(std::ceil(x1));
  auto iy1 = static_cast<std::int64_t>(std::ceil(y1));
  return subImage(canvas, ix0, iy0, ix1 - ix0, iy1 - iy0);
}

}  // namespace orvex
