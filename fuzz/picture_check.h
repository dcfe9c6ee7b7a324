// The promises every picture reader keeps, checked by its fuzz target
// (abort on a broken one): see fuzz_netpbm_read.cpp.
#ifndef FUZZ_PICTURE_CHECK_H
#define FUZZ_PICTURE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/pixmap.h"
#include "image/pixmap_quantize.h"
#include "image/pixmap_read.h"
#include "image/sized.h"

// Aborts on a refusal without a known error code, or on a picture whose fields, block or quantised
// form break the rules; p stays the caller's to destroy.
inline void fuzz_picture_check(const Pixmap *p, int error, const uint8_t *data, size_t size) {
  if (p == nullptr) {
    if (error <= PIXMAP_READ_OK || error > PIXMAP_READ_NO_MEMORY) std::abort();
    return;
  }
  if (error != PIXMAP_READ_OK || p->depth != 32 || p->cmap_size != 0) std::abort();
  if (p->width < 1 || p->width > PIXMAP_READ_MAX_SIDE || p->height < 1 ||
      p->height > PIXMAP_READ_MAX_SIDE)
    std::abort();
  // Widened first, since 65535 * 65535 overflows 32 bits.
  const int64_t pixels = static_cast<int64_t>(p->width) * p->height;
  if (sized_length(p->pixels) != pixels * 4) std::abort();
  // Volatile keeps the compiler from dropping the reads, so a sanitizer sees every byte touched.
  volatile uint8_t sink = 0;
  for (int64_t i = 0; i < pixels * 4; ++i) sink = static_cast<uint8_t>(sink ^ p->pixels[i]);
  if (pixels > 4096) return;

  const uint8_t last = size > 0 ? data[size - 1] : 0;
  // Colours run from 2 to 250, and bit 7 feeds both the second and third fields: 0xE5 gives 42, 7
  // % 3 = 1 and 1.
  const PixmapQuantize o{2 + (last & 0x1F) * 8, (last >> 5) % 3, (last & 0x80) ? 1 : 128, 0};
  Pixmap *q = pixmap_quantize(p, &o);
  if (q == nullptr || q->depth != 8 || q->cmap_size < 1 || q->cmap_size > o.colors) std::abort();
  for (int64_t i = 0; i < pixels; ++i)
    if (q->pixels[i] >= q->cmap_size) std::abort();
  pixmap_destroy(q);
}

#endif  // FUZZ_PICTURE_CHECK_H
