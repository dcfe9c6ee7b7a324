// Deterministic 8-bit test pictures for the GIF benchmarks, header-only so
// the reading benchmarks can encode and decode the very same pictures.
//
//   photo   smooth gradients with a little noise over all 256 colours
//   flat    flat-colour art: large single-colour shapes, 8 colours
//   noise   uniform random indices (the encoder's worst case)
//   sprite  the same kind of flat art in 16 colours, with a 16-entry palette
//           (4-bit codes: the side-by-side program's flat picture)
//
// photo, flat and noise come with a 256-entry grey-and-colour palette. Every
// picture depends only on its size: the same call always gives the same
// bytes.
#ifndef BENCH_GIF_WRITE_PICTURES_H
#define BENCH_GIF_WRITE_PICTURES_H

#include <cstdint>
#include <vector>

#include "image/pixmap.h"
#include "tests/support/random.h"

namespace bench_pictures {

enum class Kind { photo, flat, noise, sprite };

inline const char *kind_name(Kind k) {
  return k == Kind::photo   ? "photo"
         : k == Kind::flat  ? "flat"
         : k == Kind::noise ? "noise"
                            : "sprite";
}

inline std::vector<uint8_t> pixels(Kind kind, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  Rng rng(0x9E3779B9u + static_cast<uint32_t>(kind));
  if (kind == Kind::noise) {
    for (auto &v : px) v = static_cast<uint8_t>(rng.next() >> 24);
    return px;
  }
  if (kind == Kind::photo) {
    // Two crossing gradients and a slow ripple, plus noise of +-2 levels.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int gx = x * 256 / w, gy = y * 256 / h;
        const int ripple = ((x / 37 + y / 53) % 16) - 8;
        int v = (gx * 3 + gy) / 4 + ripple + static_cast<int>(rng.next() % 5) - 2;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
      }
    return px;
  }
  // Flat art: a background, rectangles of a few colours, and discs; colours
  // 1..7 for flat, 1..15 for sprite.
  const uint32_t shades = kind == Kind::sprite ? 15 : 7;
  for (auto &v : px) v = 0;
  for (int i = 0; i < 40; i++) {
    const int x0 = static_cast<int>(rng.next() % w), y0 = static_cast<int>(rng.next() % h);
    const int rw = 32 + static_cast<int>(rng.next() % (w / 4 + 1));
    const int rh = 32 + static_cast<int>(rng.next() % (h / 4 + 1));
    const uint8_t c = static_cast<uint8_t>(1 + rng.next() % shades);
    const bool disc = i % 3 == 0;
    for (int y = y0; y < y0 + rh && y < h; y++)
      for (int x = x0; x < x0 + rw && x < w; x++) {
        if (disc) {
          const int64_t dx = int64_t{2} * (x - x0) - rw, dy = int64_t{2} * (y - y0) - rh;
          if (dx * dx * rh * rh + dy * dy * rw * rw > int64_t{rw} * rw * rh * rh) continue;
        }
        px[static_cast<size_t>(y) * w + x] = c;
      }
  }
  return px;
}

inline std::vector<uint32_t> palette() {
  std::vector<uint32_t> c(256);
  for (uint32_t i = 0; i < 256; i++) c[i] = i << 16 | (255 - i) << 8 | (i * 7 & 255);
  return c;
}

// The palette of a kind: 16 well-apart colours for sprite, else palette().
inline std::vector<uint32_t> palette(Kind kind) {
  if (kind != Kind::sprite) return palette();
  std::vector<uint32_t> c(16);
  for (uint32_t i = 0; i < 16; i++)
    c[i] = (i * 17) << 16 | ((15 - i) * 17) << 8 | (i * 7 % 16) * 17;
  return c;
}

// The picture as a new 8-bit pixmap with the palette (caller destroys it),
// or none when memory runs out.
inline Pixmap *pixmap(Kind kind, int w, int h) {
  Pixmap *p = pixmap_create(8, w, h);
  if (!p) return nullptr;
  const std::vector<uint32_t> c = palette(kind);
  const std::vector<uint8_t> px = pixels(kind, w, h);
  if (!pixmap_set_cmap(p, static_cast<int>(c.size()), c.data()) ||
      !pixmap_set_pixels(p, w, h, px.data())) {
    pixmap_destroy(p);
    return nullptr;
  }
  return p;
}

}  // namespace bench_pictures

#endif  // BENCH_GIF_WRITE_PICTURES_H
