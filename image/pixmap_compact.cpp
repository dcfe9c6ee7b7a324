// Colour-map compaction of an 8-bit pixmap, in place.
//
// Order of the new map: larger use count first, equal counts by smaller old
// index. The order is carried by one 64-bit key per pixel value,
//
//   bits 63..8   use count (up to width * height, below 2^31)
//   bits  7..0   255 - old index
//
// sorted descending, so any count orders correctly (a 32-bit key with the
// count in 24 signed bits would misorder counts of 2^23 and more).
//
// The working tables (counts, keys, remap, new map) are fixed at 256 entries
// and live on the stack. Large pictures borrow one more table, for rewriting
// two pixels per lookup; without it the same bytes come from the plain loop,
// so the operation never fails for want of memory.
#include "image/pixmap_compact.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "image/internal/size_check.h"
#include "image/sized.h"

namespace {

// Counts the pixel values sixteen bytes a step. A step of one value (flat
// areas of a picture) adds 16 at once; other steps spread over eight
// interleaved histograms, so that a run of one value does not wait on a
// single counter.
void count_values(const uint8_t *pixels, int64_t n, uint32_t count[256]) {
  uint32_t part[8][256] = {};
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint64_t a, b;
    std::memcpy(&a, pixels + i, 8);
    std::memcpy(&b, pixels + i + 8, 8);
    const uint64_t same = (a & 0xFF) * 0x0101010101010101u;
    if (a == same && b == same) {
      part[0][a & 0xFF] += 16;
      continue;
    }
    for (int k = 0; k < 16; ++k) ++part[k % 8][pixels[i + k]];
  }
  for (; i < n; ++i) ++part[0][pixels[i]];
  for (int v = 0; v < 256; ++v) {
    uint32_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += part[k][v];
    count[v] = sum;
  }
}

// Replaces every byte v by remap[v], eight bytes per step.
void remap_values(uint8_t *pixels, int64_t n, const uint8_t remap[256]) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint8_t v[8];
    std::memcpy(v, pixels + i, 8);
    for (int k = 0; k < 8; ++k) v[k] = remap[v[k]];
    std::memcpy(pixels + i, v, 8);
  }
  for (; i < n; ++i) pixels[i] = remap[pixels[i]];
}

// The same for large pictures, two bytes per lookup: pair[a | b << 8] holds
// remap[a] | remap[b] << 8 (as the bytes of a 16-bit word in memory order).
// The 128 KiB table pays for itself past a few hundred thousand pixels; when
// it cannot be allocated, the byte loop does the same work.
constexpr int64_t kPairRemapFrom = int64_t{1} << 18;

void remap_values_large(uint8_t *pixels, int64_t n, const uint8_t remap[256]) {
  auto *pair = static_cast<uint16_t *>(sized_alloc(65536 * sizeof(uint16_t)));
  if (pair == nullptr) {
    remap_values(pixels, n, remap);
    return;
  }
  for (int hi = 0; hi < 256; ++hi)
    for (int lo = 0; lo < 256; ++lo) {
      const uint8_t bytes[2] = {remap[lo], remap[hi]};
      uint16_t w;
      std::memcpy(&w, bytes, 2);
      uint8_t key_bytes[2] = {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)};
      uint16_t key;
      std::memcpy(&key, key_bytes, 2);
      pair[key] = w;
    }
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint16_t v[8];
    std::memcpy(v, pixels + i, 16);
    for (int k = 0; k < 8; ++k) v[k] = pair[v[k]];
    std::memcpy(pixels + i, v, 16);
  }
  remap_values(pixels + i, n - i, remap);
  sized_free(pair);
}

}  // namespace

extern "C" int pixmap_sort_cmap(Pixmap *pixmap) {
  if (pixmap == nullptr || pixmap->depth > 8) return 0;
  const int32_t size = pixmap->cmap_size;
  // More than 256 entries, or a map block shorter than cmap_size says: not
  // something this handles, and left as it is.
  if (size < 0 || size > 256 || sized_length(pixmap->cmap) < size * 4) return 0;
  int32_t n = 0;
  if (!size_product(pixmap->width, pixmap->height, 1, &n) || sized_length(pixmap->pixels) < n)
    return 0;

  uint32_t count[256];
  count_values(pixmap->pixels, n, count);
  // A pixel value at or beyond cmap_size names no colour: leave the pixmap
  // untouched rather than read past the map.
  for (int v = size; v < 256; ++v)
    if (count[v] != 0) return 0;

  uint64_t key[256];
  for (int v = 0; v < 256; ++v) key[v] = uint64_t{count[v]} << 8 | static_cast<uint64_t>(255 - v);
  std::sort(key, key + 256, std::greater<uint64_t>());

  int used = 0;  // keys with a count; all of them sort ahead of the unused
  while (used < 256 && (key[used] >> 8) != 0) ++used;

  uint32_t colour_at[256];
  uint8_t remap[256] = {};
  const uint32_t *map = pixmap->cmap;
  bool identity = true;
  for (int p = 0; p < used; ++p) {
    const int v = 255 - static_cast<int>(key[p] & 0xFF);
    colour_at[p] = map[v];
    int q = 0;  // the first position holding the same colour word
    while (colour_at[q] != colour_at[p]) ++q;
    remap[v] = static_cast<uint8_t>(q);
    if (q != v) identity = false;
  }

  if (used > 0)
    std::memcpy(pixmap->cmap, colour_at, static_cast<size_t>(used) * sizeof colour_at[0]);
  pixmap->cmap_size = used;
  // Every pixel that stays in place needs no rewrite.
  if (!identity) {
    if (n >= kPairRemapFrom)
      remap_values_large(pixmap->pixels, n, remap);
    else
      remap_values(pixmap->pixels, n, remap);
  }
  return 1;
}
