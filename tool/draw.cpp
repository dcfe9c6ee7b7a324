// The drawing layer (see draw.h). Coordinates are widened to 64 bits and
// clipped before any byte is touched, so the loops run only over rows and
// columns that exist.
#include "tool/draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/internal/invariant.h"
#include "tool/bitmap.h"

namespace {

// An empty span may have from well above to, so test from < to before using the difference as a
// length.
struct Span {
  int64_t from, to;  // half-open; empty when from >= to
};

// Intersects [from, to) with [lo, hi): Clip(-3, 5, 0, 4) gives {0, 4}, while Clip(10, 15, 0, 8)
// gives {10, 8}, which is empty.
Span Clip(int64_t from, int64_t to, int64_t lo, int64_t hi) {
  return {std::max(from, lo), std::min(to, hi)};
}

// Compares by squared distance, at most 3 * 255 * 255 = 195075, so a 32-bit long is enough.
// Palette entries are stored blue first, hence the reversed indices.
uint8_t Nearest(const uint8_t palette[256][4], int red, int green, int blue) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 256; ++i) {
    const long db = palette[i][0] - blue, dg = palette[i][1] - green, dr = palette[i][2] - red;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {  // strict: lowest index wins a tie
      best = i;
      best_distance = distance;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

// With null bits the surface allocates its rows and owns them; otherwise it borrows the caller's
// buffer, which must hold stride * height bytes and is cleared here. Returns null for a size that
// is not positive or is too large, or when memory runs out.
DrawSurface *SurfaceCreate(int32_t width, int32_t height, const uint8_t palette[256][4],
                           uint8_t *bits) {
  if (width <= 0 || height <= 0) return nullptr;
  const int64_t stride = BitmapStride(width);
  // Keeps stride * height within INT32_MAX, and so the later cast of stride too. For height 1000
  // the quotient is 2147483, making 2147480 the largest stride accepted.
  if (stride > INT32_MAX / height) return nullptr;
  const size_t size = static_cast<size_t>(stride * height);
  auto *surface = static_cast<DrawSurface *>(std::calloc(1, sizeof(DrawSurface)));
  if (!surface) return nullptr;
  // Must be recorded before bits is replaced by the allocation, after which the two cases look
  // alike.
  surface->owns_bits = bits == nullptr;
  if (!bits)
    bits = static_cast<uint8_t *>(std::calloc(size, 1));
  else
    std::memset(bits, 0, size);
  if (!bits) {
    std::free(surface);
    return nullptr;
  }
  surface->width = width;
  surface->height = height;
  surface->stride = static_cast<int32_t>(stride);
  std::memcpy(surface->palette, palette, sizeof surface->palette);
  surface->bits = bits;
  // Needs the palette already copied, since the colours are matched against it.
  SurfaceSetTextColors(surface, 0xFFFFFF, 0x000000);
  return surface;
}

void SurfaceDestroy(DrawSurface *surface) {
  if (!surface) return;
  if (surface->owns_bits) std::free(surface->bits);
  std::free(surface);
}

// Colours are 0xRRGGBB. They are resolved to palette indices once here, so drawing text needs no
// search per pixel.
void SurfaceSetTextColors(DrawSurface *surface, uint32_t text_rgb, uint32_t back_rgb) {
  surface->text_index =
      Nearest(surface->palette, text_rgb >> 16 & 0xFF, text_rgb >> 8 & 0xFF, text_rgb & 0xFF);
  surface->back_index =
      Nearest(surface->palette, back_rgb >> 16 & 0xFF, back_rgb >> 8 & 0xFF, back_rgb & 0xFF);
}

void SurfaceFillZero(DrawSurface *surface, int32_t x, int32_t y, int32_t width, int32_t height) {
  const Span cols = Clip(x, int64_t{x} + width, 0, surface->width);
  const Span rows = Clip(y, int64_t{y} + height, 0, surface->height);
  // A negative length would turn into a huge size_t in memset; empty rows need no such test, as
  // the loop just does not run.
  if (cols.from >= cols.to) return;
  for (int64_t r = rows.from; r < rows.to; ++r)
    std::memset(surface->bits + r * surface->stride + cols.from, 0,
                static_cast<size_t>(cols.to - cols.from));
}

void SurfaceCopyImage(DrawSurface *surface, int32_t left, int32_t top, int32_t width,
                      int32_t height, int mirrored, const uint8_t *src, int64_t src_stride) {
  if (width <= 0 || height <= 0 || !src) return;
  const Span cols = Clip(left, int64_t{left} + width, 0, surface->width);
  const Span rows = Clip(top, int64_t{top} + height, 0, surface->height);
  if (cols.from >= cols.to) return;
  const size_t n = static_cast<size_t>(cols.to - cols.from);
  for (int64_t r = rows.from; r < rows.to; ++r) {
    // Destination row r shows image row (r - top) counted from the top; the
    // source keeps its bottom row first.
    const int64_t image_row = r - top;
    // The clipped span lies inside both the surface and the image.
    SHEET_ASSERT(image_row >= 0 && image_row < height && cols.from - left >= 0 &&
                 cols.to - left <= width && cols.to <= surface->stride);
    // With height 10 and top -2, surface row 0 is image row 2, which is source row 7.
    const uint8_t *from = src + (height - 1 - image_row) * src_stride;
    uint8_t *to = surface->bits + r * surface->stride + cols.from;
    if (!mirrored) {
      std::memcpy(to, from + (cols.from - left), n);
    } else {
      // Destination column c shows image column width - 1 - (c - left).
      const uint8_t *last = from + (width - 1 - (cols.from - left));
      for (size_t i = 0; i < n; ++i) to[i] = *(last - i);
    }
  }
}

void SurfaceDrawText(DrawSurface *surface, const Font *font, const char *text, int32_t left,
                     int32_t top, int32_t right, int32_t bottom) {
  const size_t length = std::strlen(text);
  if (length == 0) return;
  // With left 0, right 50 and a text width of 61, x becomes -5: five columns are cut on the left
  // and six on the right.
  const int64_t text_width = FontTextWidth(font, text, length);
  // Centre in the rectangle; a text wider or taller than it overflows evenly.
  int64_t x = left + (int64_t{right} - left - text_width) / 2;
  const int64_t y = top + (int64_t{bottom} - top - FontCellHeight) / 2;
  const Span clip_cols = Clip(left, right, 0, surface->width);
  const Span clip_rows = Clip(top, bottom, 0, surface->height);
  // Also keeps r - y below within 0 to FontCellHeight - 1, the glyph rows that are read.
  const Span rows = Clip(y, y + FontCellHeight, clip_rows.from, clip_rows.to);
  // Characters left of the clip are still visited, because their widths advance x.
  for (size_t i = 0; i < length && x < clip_cols.to; ++i) {
    int glyph_width = 0;
    const uint8_t *glyph = FontGlyph(font, static_cast<unsigned char>(text[i]), &glyph_width);
    const int64_t cell_width = glyph_width + 1;  // the parting column is part of the cell
    const Span cols = Clip(x, x + cell_width, clip_cols.from, clip_cols.to);
    for (int64_t r = rows.from; r < rows.to; ++r) {
      const uint8_t mask = glyph[r - y];
      uint8_t *row = surface->bits + r * surface->stride;
      for (int64_t c = cols.from; c < cols.to; ++c) {
        const int64_t gx = c - x;
        // The leftmost pixel is the highest bit used: at width 5, gx 0 tests bit 4 and gx 4 tests
        // bit 0. At gx 5, the parting column, the first test prevents a negative shift and the
        // background is painted.
        const bool ink = gx < glyph_width && (mask >> (glyph_width - 1 - gx) & 1);
        row[c] = ink ? surface->text_index : surface->back_index;
      }
    }
    x += cell_width;
  }
}
