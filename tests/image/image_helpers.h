// Shared fixtures of the image tests: building pixmaps from literals, taking
// a dump as a string, and the plain forms of the conversions and the
// compaction, written straight from their step-by-step description, that the
// library's faster loops must agree with byte for byte.
#ifndef TESTS_IMAGE_IMAGE_HELPERS_H
#define TESTS_IMAGE_IMAGE_HELPERS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/internal/byte_order.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/support/capture.h"

namespace image_test {

// An 8-bit pixmap with the given map and pixels (width * height of them).
inline Pixmap *make8(int width, int height, const std::vector<uint32_t> &map,
                     const std::vector<uint8_t> &pixels) {
  Pixmap *p = pixmap_create(8, width, height);
  pixmap_set_cmap(p, static_cast<int>(map.size()), map.data());
  pixmap_set_pixels(p, width, height, pixels.data());
  return p;
}

// A 32-bit pixmap whose pixels are the given colour words.
inline Pixmap *make32(int width, int height, const std::vector<uint32_t> &words) {
  Pixmap *p = pixmap_create(32, width, height);
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) p->pixels[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  return p;
}

inline uint32_t word_at(const Pixmap *p, size_t i) { return le32_load(p->pixels + 4 * i); }

inline std::vector<uint32_t> cmap_of(const Pixmap *p) {
  return std::vector<uint32_t>(p->cmap, p->cmap + p->cmap_size);
}

inline std::vector<uint8_t> bytes_of(const Pixmap *p) {
  return std::vector<uint8_t>(p->pixels, p->pixels + sized_length(p->pixels));
}

// The text pixmap_print writes for p.
inline std::string dump(const Pixmap *p) {
  return capture_text([&](FILE *f) { pixmap_print(f, p); });
}

// ---- plain forms -----------------------------------------------------------

inline uint32_t plain_normalise(uint32_t c) {
  return c >= 0x10000000u ? 0xFFFFFFFFu : (c & 0x00FFFFFFu);
}

// The exact reduction as described: a sorted list searched by bisection for
// every pixel, in both passes. Returns false for more than 256 colours.
inline bool plain_exact(const std::vector<uint32_t> &words, std::vector<uint32_t> *map,
                        std::vector<uint8_t> *out) {
  uint32_t list[256];
  int count = 0;
  auto search = [&](uint32_t c, int *low_out) {
    int low = 0, high = count - 1;
    while (low <= high) {
      const int middle = (low + high) / 2;
      if (c < list[middle])
        high = middle - 1;
      else if (c > list[middle])
        low = middle + 1;
      else
        return middle;
    }
    *low_out = low;
    return -1;
  };
  for (uint32_t w : words) {
    const uint32_t c = plain_normalise(w);
    int low = 0;
    if (search(c, &low) >= 0) continue;
    if (count == 256) return false;
    for (int j = count; j > low; --j) list[j] = list[j - 1];
    list[low] = c;
    ++count;
  }
  map->assign(list, list + count);
  out->clear();
  for (uint32_t w : words) {
    int low = 0;
    out->push_back(static_cast<uint8_t>(search(plain_normalise(w), &low)));
  }
  return true;
}

inline std::vector<uint32_t> plain_fixed_palette() {
  std::vector<uint32_t> pal(256, 0);
  for (uint32_t r = 0; r <= 6; ++r)
    for (uint32_t g = 0; g <= 6; ++g)
      for (uint32_t b = 0; b <= 4; ++b)
        pal[r * 35 + g * 5 + b] = (r * 255 / 6) << 16 | (g * 255 / 6) << 8 | b * 255 / 4;
  for (uint32_t j = 0; j <= 8; ++j) pal[246 + j] = (j * 255 / 8) * 0x010101u;
  pal[255] = 0xFFFFFFFFu;
  return pal;
}

inline uint8_t plain_fixed_index(uint32_t c) {
  if (static_cast<int32_t>(c) < 0) return 255;
  const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  if (r == g && g == b) {
    const uint32_t k = (r + 16) / 32;
    return static_cast<uint8_t>(k == 0 ? 0 : 246 + k);
  }
  return static_cast<uint8_t>((r + 21) / 42 * 35 + (g + 21) / 42 * 5 + (b + 32) / 64);
}

// The compaction as described, with a key wide enough for any count, sorted
// by the standard quicksort. Changes map, size and pixels in place.
inline void plain_compact(std::vector<uint32_t> *map, int *size, std::vector<uint8_t> *pixels) {
  std::vector<uint64_t> key(256, 0);
  for (uint8_t v : *pixels) key[v] += 256;
  for (int v = 0; v < 256; ++v) key[v] += static_cast<uint64_t>(v);
  std::qsort(key.data(), 256, sizeof(uint64_t), [](const void *a, const void *b) {
    const uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
    if ((x >> 8) != (y >> 8)) return (x >> 8) > (y >> 8) ? -1 : 1;
    return (x & 0xFF) < (y & 0xFF) ? -1 : (x & 0xFF) > (y & 0xFF) ? 1 : 0;
  });
  int used = 0;
  while (used < 256 && (key[used] >> 8) != 0) ++used;
  const std::vector<uint32_t> old = *map;
  std::vector<uint8_t> remap(256, 0);
  for (int p = 0; p < used; ++p) {
    const int v = static_cast<int>(key[p] & 0xFF);
    int q = p;
    for (int j = 0; j < p; ++j)
      if (old[key[j] & 0xFF] == old[v]) {
        q = j;
        break;
      }
    remap[v] = static_cast<uint8_t>(q);
  }
  for (int p = 0; p < used; ++p) (*map)[p] = old[key[p] & 0xFF];
  if (used < 256) *size = used;
  for (uint8_t &v : *pixels) v = remap[v];
}

}  // namespace image_test

#endif  // TESTS_IMAGE_IMAGE_HELPERS_H
