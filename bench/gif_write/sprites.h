// A deterministic sprite animation for the GIF benchmarks, header-only so
// the writing and reading benchmarks can share it: `frames` whole canvases of
// w x h over one 256-colour palette, a flat-art background with a dozen
// 24 x 32 sprites of a few colours walking across it, each frame moving every
// sprite by a few pixels (the common case of game and pixel-art GIFs: most
// of the canvas stays as it was).
#ifndef BENCH_GIF_WRITE_SPRITES_H
#define BENCH_GIF_WRITE_SPRITES_H

#include <cstdint>
#include <vector>

#include "bench/gif_write/pictures.h"
#include "image/pixmap.h"

namespace bench_sprites {

constexpr int kSprites = 12, kSpriteW = 24, kSpriteH = 32;

// Frame i's pixels.
inline std::vector<uint8_t> frame_pixels(const std::vector<uint8_t> &background, int w, int h,
                                         int i) {
  std::vector<uint8_t> px = background;
  for (int s = 0; s < kSprites; s++) {
    const int x0 = (s * 97 + i * (2 + s % 3)) % (w - kSpriteW);
    const int y0 = (s * 53 + i * (1 + s % 2)) % (h - kSpriteH);
    const int step = (i / 4 + s) % 2;  // two-step walk cycle
    for (int y = 0; y < kSpriteH; y++)
      for (int x = 0; x < kSpriteW; x++) {
        const int dx = 2 * x - kSpriteW, dy = 2 * y - kSpriteH;
        if (dx * dx * kSpriteH * kSpriteH + dy * dy * kSpriteW * kSpriteW >
            kSpriteW * kSpriteW * kSpriteH * kSpriteH)
          continue;  // outside the sprite's oval: background shows
        const int shade = ((x + step * 3) / 4 + y / 6) % 4;
        px[static_cast<size_t>(y0 + y) * w + x0 + x] = static_cast<uint8_t>(200 + s * 4 + shade);
      }
  }
  return px;
}

// The frames as new 8-bit pixmaps with the benchmark palette (the caller
// destroys them); empty when memory runs out.
inline std::vector<Pixmap *> frames(int w, int h, int count) {
  const std::vector<uint8_t> background = bench_pictures::pixels(bench_pictures::Kind::flat, w, h);
  const std::vector<uint32_t> palette = bench_pictures::palette();
  std::vector<Pixmap *> out;
  for (int i = 0; i < count; i++) {
    Pixmap *p = pixmap_create(8, w, h);
    const std::vector<uint8_t> px = frame_pixels(background, w, h, i);
    if (!p || !pixmap_set_cmap(p, 256, palette.data()) || !pixmap_set_pixels(p, w, h, px.data())) {
      pixmap_destroy(p);
      for (Pixmap *q : out) pixmap_destroy(q);
      return {};
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace bench_sprites

#endif  // BENCH_GIF_WRITE_SPRITES_H
