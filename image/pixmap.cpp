// Pixmap: creation, release, replacing the colour map or the pixels, copy and
// the text dump. Every size is checked through size_product() before a block
// is made; a setter allocates its new block before it lets the old one go, so
// a refused call leaves the pixmap exactly as it was.
#include "image/pixmap.h"

#include <cstdio>
#include <cstring>

#include "image/internal/invariant.h"
#include "image/internal/size_check.h"
#include "image/internal/unfilled.h"
#include "image/sized.h"

namespace {

Pixmap *create(int depth, int width, int height, void *(*alloc_pixels)(int32_t)) {
  const int32_t bpp = size_pixel_bytes(depth);
  int32_t bytes = 0;
  // Negative sizes and products past a block's length give none rather than
  // a short pixel block that later code would write past.
  if (!size_product(width, height, bpp, &bytes)) return nullptr;
  auto *p = static_cast<Pixmap *>(sized_alloc(sizeof(Pixmap)));
  if (p == nullptr) return nullptr;
  p->pixels = static_cast<uint8_t *>(alloc_pixels(bytes));
  if (p->pixels == nullptr) {
    sized_free(p);
    return nullptr;
  }
  p->depth = bpp == 4 ? 32 : 8;
  p->width = width;
  p->height = height;
  // The record's fields describe its block exactly; every later size check
  // relies on it.
  SHEET_ASSERT(sized_length(p->pixels) == bytes);
  return p;
}

// A new block holding a copy of `bytes` bytes from src (src may be NULL
// only when there is nothing to copy); none when memory runs out. Every byte
// within the length is written, so the block need not be zeroed first.
void *block_copy(const void *src, int32_t bytes) {
  void *block = sized_alloc_unfilled(bytes);
  if (block != nullptr && bytes > 0) std::memcpy(block, src, static_cast<size_t>(bytes));
  return block;
}

}  // namespace

extern "C" Pixmap *pixmap_create(int depth, int width, int height) {
  return create(depth, width, height, sized_alloc);
}

Pixmap *pixmap_create_unfilled(int depth, int width, int height) {
  return create(depth, width, height, sized_alloc_unfilled);
}

extern "C" void pixmap_destroy(Pixmap *pixmap) {
  if (pixmap == nullptr) return;
  sized_free(pixmap->cmap);
  sized_free(pixmap->pixels);
  sized_free(pixmap);
}

extern "C" int pixmap_set_cmap(Pixmap *pixmap, int n, const uint32_t *colors) {
  int32_t bytes = 0;
  if (pixmap == nullptr || !size_product(n, 4, 1, &bytes)) return 0;
  if (colors == nullptr && n > 0) return 0;
  auto *map = static_cast<uint32_t *>(block_copy(colors, bytes));
  if (map == nullptr) return 0;
  sized_free(pixmap->cmap);
  pixmap->cmap = map;
  pixmap->cmap_size = n;
  return 1;
}

extern "C" int pixmap_set_pixels(Pixmap *pixmap, int width, int height, const void *bytes) {
  int32_t count = 0;
  if (pixmap == nullptr || !size_product(width, height, size_pixel_bytes(pixmap->depth), &count))
    return 0;
  if (bytes == nullptr && count > 0) return 0;
  auto *block = static_cast<uint8_t *>(block_copy(bytes, count));
  if (block == nullptr) return 0;
  sized_free(pixmap->pixels);
  pixmap->pixels = block;
  pixmap->width = width;
  pixmap->height = height;
  return 1;
}

extern "C" Pixmap *pixmap_copy(const Pixmap *pixmap) {
  if (pixmap == nullptr) return nullptr;
  // A source whose blocks hold less than its fields say cannot be copied
  // field by field; refuse it rather than read past its blocks.
  int32_t pixel_bytes = 0, map_bytes = 0;
  if (!size_product(pixmap->width, pixmap->height, size_pixel_bytes(pixmap->depth), &pixel_bytes) ||
      !size_product(pixmap->cmap_size, 4, 1, &map_bytes) ||
      sized_length(pixmap->pixels) < pixel_bytes || sized_length(pixmap->cmap) < map_bytes)
    return nullptr;
  Pixmap *copy = pixmap_create(pixmap->depth, pixmap->width, pixmap->height);
  if (copy == nullptr) return nullptr;
  if (!pixmap_set_cmap(copy, pixmap->cmap_size, pixmap->cmap) ||
      !pixmap_set_pixels(copy, pixmap->width, pixmap->height, pixmap->pixels)) {
    pixmap_destroy(copy);
    return nullptr;
  }
  return copy;
}

namespace {

// Prints n bytes as upper-case hex pairs, a chunk at a time. Same text as
// "%-02.2X" per byte: a byte never needs more than two digits.
void print_hex_bytes(FILE *stream, const uint8_t *bytes, int64_t n) {
  static const char digits[] = "0123456789ABCDEF";
  char buf[512];
  while (n > 0) {
    const int64_t chunk = n < 256 ? n : 256;
    for (int64_t i = 0; i < chunk; ++i) {
      buf[2 * i] = digits[bytes[i] >> 4];
      buf[2 * i + 1] = digits[bytes[i] & 15];
    }
    std::fwrite(buf, 1, static_cast<size_t>(2 * chunk), stream);
    bytes += chunk;
    n -= chunk;
  }
}

}  // namespace

extern "C" void pixmap_print(FILE *stream, const Pixmap *pixmap) {
  if (stream == nullptr || pixmap == nullptr) return;
  std::fprintf(stream, "Pixmap:\n");
  std::fprintf(stream, " depth     = %d\n", static_cast<int>(pixmap->depth));
  std::fprintf(stream, " width     = %d\n", static_cast<int>(pixmap->width));
  std::fprintf(stream, " height    = %d\n", static_cast<int>(pixmap->height));
  std::fprintf(stream, " cmap_size = %d\n", static_cast<int>(pixmap->cmap_size));
  std::fprintf(stream, " cmap:\n");
  // "%.2X" and "%.8lX" print what "%-02.2X" and "%-08.8lX" print: the
  // precision gives the minimum digits and the width adds nothing to it.
  const int64_t entries = sized_length(pixmap->cmap) / 4;  // print only what the block holds
  for (int64_t i = 0; i < pixmap->cmap_size && i < entries; ++i)
    std::fprintf(stream, "  %.2X = %.8lX\n", static_cast<unsigned>(i),
                 static_cast<unsigned long>(pixmap->cmap[i]));
  std::fprintf(stream, " pixels:\n");
  const int64_t row_bytes = int64_t{pixmap->width} * pixmap->depth / 8;
  const int64_t held = sized_length(pixmap->pixels);
  if (row_bytes < 0) return;  // a hand-made record with a negative size has no rows to show
  for (int64_t y = 0; y < pixmap->height && (y + 1) * row_bytes <= held; ++y) {
    std::fputs("  [", stream);
    if (row_bytes > 0) print_hex_bytes(stream, pixmap->pixels + y * row_bytes, row_bytes);
    std::fputs("]\n", stream);
  }
}
