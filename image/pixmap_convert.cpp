// Depth conversion: true colour (32-bit) to indexed (8-bit) by an exact map or
// the fixed palette, and indexed back to true colour.
//
// A 32-bit pixel is a little-endian colour word 0xTTRRGGBB:
//
//   byte:   +0     +1      +2    +3
//           blue   green   red   top (T)
//
// The exact reduction is described as a binary search of a sorted list for
// every pixel, twice. It gives the same bytes faster here: a small hash set
// answers "seen already?" in the first pass, and a hash map from colour to
// list position answers the second, four pixels per test when all four sit
// in their first slot. The list itself is still kept sorted by insertion, so
// the colour map and the indices are exactly those of the search, and a
// 257th colour still stops the first pass before anything is allocated. The
// tests keep the plain search and check that both agree.
#include "image/pixmap_convert.h"

#include <bit>
#include <cstring>

#include "image/internal/byte_order.h"
#include "image/internal/size_check.h"
#include "image/internal/unfilled.h"
#include "image/sized.h"

namespace {

constexpr uint32_t kTransparent = 0xFFFFFFFFu;

// Colour words are little-endian in the pixel block whatever the host.
constexpr auto load_word = le32_load;
constexpr auto store_word = le32_store;

// The exact map's normalisation: a top nibble that is not 0 (0x10000000 or
// more) makes the word transparent; a top byte of 0x01..0x0F is dropped.
// Written without a branch: transparent is all ones, so an or of the mask
// does it.
uint32_t normalise(uint32_t c) {
  const uint32_t transparent = 0u - static_cast<uint32_t>(c >= 0x10000000u);
  return (c & 0x00FFFFFFu) | transparent;
}

// Number of pixels of a pixmap whose pixel block holds at least width *
// height pixels of bpp bytes; -1 when the fields are negative, too large, or
// the block is shorter than they say.
int64_t checked_pixels(const Pixmap *p, int32_t bpp) {
  int32_t bytes = 0;
  if (!size_product(p->width, p->height, bpp, &bytes) || sized_length(p->pixels) < bytes) return -1;
  return bytes / bpp;
}

// Open-addressed colour -> list position table for at most 257 colours.
// 0x80000000 marks an empty slot: no normalised colour has that value
// (they are 0x00000000..0x00FFFFFF or 0xFFFFFFFF).
class ColourTable {
 public:
  static constexpr uint32_t kEmpty = 0x80000000u;

  ColourTable() {
    for (uint32_t &k : keys_) k = kEmpty;
  }

  // The first slot tried for c; most colours sit there.
  static unsigned home(uint32_t c) { return (c * 0x9E3779B1u) >> (32 - kBits); }
  bool at_home(uint32_t c) const { return keys_[home(c)] == c; }
  uint8_t home_position(uint32_t c) const { return positions_[home(c)]; }

  // The slot holding c, or the empty slot where c would go.
  unsigned find(uint32_t c) const {
    unsigned i = home(c);
    while (keys_[i] != kEmpty && keys_[i] != c) i = (i + 1) & (kSlots - 1);
    return i;
  }
  bool holds(unsigned slot) const { return keys_[slot] != kEmpty; }
  void put(unsigned slot, uint32_t c, uint8_t position) {
    keys_[slot] = c;
    positions_[slot] = position;
  }
  uint8_t position(unsigned slot) const { return positions_[slot]; }

 private:
  static constexpr unsigned kBits = 12;
  static constexpr unsigned kSlots = 1u << kBits;  // load below 1/15: few second probes
  uint32_t keys_[kSlots];
  uint8_t positions_[kSlots] = {};
};

// Fixed-palette rounding, without tables or branches and in 16-bit steps so
// that the compiler can work on several pixels at once:
//   red and green level (v + 21) / 42 (0..6), blue level (v + 32) / 64 (0..4),
//   grey k = (v + 16) / 32 (0..8): index 0 for k = 0, else 246 + k.
// For v + 21 up to 276, (v + 21) / 42 equals ((v + 21) * 1561) >> 16, the
// high half of a 16-bit product (the tests try every channel value).
uint8_t fixed_index(uint32_t c) {
  const auto r = static_cast<uint16_t>((c >> 16) & 0xFF);
  const auto g = static_cast<uint16_t>((c >> 8) & 0xFF);
  const auto b = static_cast<uint16_t>(c & 0xFF);
  const auto level_r =
      static_cast<uint16_t>((uint32_t{static_cast<uint16_t>(r + 21)} * 1561u) >> 16);
  const auto level_g =
      static_cast<uint16_t>((uint32_t{static_cast<uint16_t>(g + 21)} * 1561u) >> 16);
  const auto cube = static_cast<uint16_t>(level_r * 35 + level_g * 5 + ((b + 32) >> 6));
  const auto k = static_cast<uint16_t>((r + 16) >> 5);
  const auto grey = static_cast<uint16_t>(k + (k != 0 ? 246 : 0));
  // A grey never takes a cube entry, but the darkest greys are entry 0 all the same.
  const bool is_grey = (r == g) & (g == b);
  uint16_t index = is_grey ? grey : cube;
  index = (c >> 31) != 0 ? uint16_t{255} : index;  // negative as a signed word: transparent
  return static_cast<uint8_t>(index);
}

// The fixed palette, built afresh for each reduction.
void build_fixed_palette(uint32_t palette[256]) {
  for (uint32_t r = 0; r < 7; ++r)
    for (uint32_t g = 0; g < 7; ++g)
      for (uint32_t b = 0; b < 5; ++b)
        palette[r * 35 + g * 5 + b] = (r * 255 / 6) << 16 | (g * 255 / 6) << 8 | (b * 255 / 4);
  palette[245] = 0x00000000u;  // no pixel maps here; black
  for (uint32_t j = 0; j < 9; ++j) {
    const uint32_t a = j * 255 / 8;
    palette[246 + j] = a << 16 | a << 8 | a;
  }
  palette[255] = kTransparent;
}

}  // namespace

extern "C" Pixmap *pixmap_to_indexed(const Pixmap *pixmap) {
  if (pixmap == nullptr) return nullptr;
  if (pixmap->depth <= 8) return pixmap_copy(pixmap);
  Pixmap *exact = pixmap_exact_indexed(pixmap);
  return exact != nullptr ? exact : pixmap_fixed_indexed(pixmap);
}

extern "C" Pixmap *pixmap_exact_indexed(const Pixmap *pixmap) {
  if (pixmap == nullptr || pixmap->depth <= 8) return nullptr;
  const int64_t n = checked_pixels(pixmap, 4);
  if (n < 0) return nullptr;
  const uint8_t *in = pixmap->pixels;

  // Pass 1: the sorted list of distinct colours. Pixels go four at a time:
  // when all four sit at home in the set (the usual case) one test skips
  // them; otherwise each is looked up and, if new, inserted.
  uint32_t list[256];
  int count = 0;
  ColourTable seen;
  auto add = [&](uint32_t c) {
    const unsigned slot = seen.find(c);
    if (seen.holds(slot)) return true;
    if (count == 256) return false;  // a 257th colour
    seen.put(slot, c, 0);
    int low = 0, high = count;  // the first entry above c
    while (low < high) {
      const int middle = (low + high) / 2;
      if (list[middle] < c)
        low = middle + 1;
      else
        high = middle;
    }
    std::memmove(list + low + 1, list + low, static_cast<size_t>(count - low) * sizeof list[0]);
    list[low] = c;
    ++count;
    return true;
  };
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t c[4];
    bool known = true;
    for (int k = 0; k < 4; ++k) {
      c[k] = normalise(load_word(in + 4 * (i + k)));
      known &= seen.at_home(c[k]);
    }
    if (known) continue;
    for (int k = 0; k < 4; ++k)
      if (!add(c[k])) return nullptr;  // nothing allocated yet
  }
  for (; i < n; ++i)
    if (!add(normalise(load_word(in + 4 * i)))) return nullptr;

  Pixmap *out = pixmap_create_unfilled(8, pixmap->width, pixmap->height);
  if (out == nullptr) return nullptr;
  if (!pixmap_set_cmap(out, count, list)) {
    pixmap_destroy(out);
    return nullptr;
  }

  // Pass 2: every pixel's position in the list. The set of pass 1 holds
  // exactly the listed colours; it learns their final positions.
  ColourTable &where = seen;
  for (int j = 0; j < count; ++j) where.put(where.find(list[j]), list[j], static_cast<uint8_t>(j));
  uint8_t *dst = out->pixels;
  for (i = 0; i + 4 <= n; i += 4) {
    uint32_t c[4];
    bool home = true;
    for (int k = 0; k < 4; ++k) {
      c[k] = normalise(load_word(in + 4 * (i + k)));
      home &= where.at_home(c[k]);
    }
    for (int k = 0; k < 4; ++k)
      dst[i + k] = home ? where.home_position(c[k]) : where.position(where.find(c[k]));
  }
  for (; i < n; ++i) dst[i] = where.position(where.find(normalise(load_word(in + 4 * i))));
  return out;
}

extern "C" Pixmap *pixmap_fixed_indexed(const Pixmap *pixmap) {
  if (pixmap == nullptr || pixmap->depth <= 8) return nullptr;
  const int64_t n = checked_pixels(pixmap, 4);
  if (n < 0) return nullptr;

  uint32_t palette[256];
  build_fixed_palette(palette);
  Pixmap *out = pixmap_create_unfilled(8, pixmap->width, pixmap->height);
  if (out == nullptr) return nullptr;
  if (!pixmap_set_cmap(out, 256, palette)) {
    pixmap_destroy(out);
    return nullptr;
  }

  const uint8_t *in = pixmap->pixels;
  uint8_t *dst = out->pixels;
  for (int64_t i = 0; i < n; ++i) dst[i] = fixed_index(load_word(in + 4 * i));
  return out;
}

extern "C" Pixmap *pixmap_to_truecolor(const Pixmap *pixmap) {
  // An empty colour map has no colour to expand to: refused rather than
  // reading the entry before the map.
  if (pixmap == nullptr || pixmap->depth > 8 || pixmap->cmap_size <= 0) return nullptr;
  int32_t map_bytes = 0;
  if (!size_product(pixmap->cmap_size, 4, 1, &map_bytes) || sized_length(pixmap->cmap) < map_bytes)
    return nullptr;
  const int64_t n = checked_pixels(pixmap, 1);
  if (n < 0) return nullptr;
  Pixmap *out = pixmap_create_unfilled(32, pixmap->width, pixmap->height);
  if (out == nullptr) return nullptr;

  // Every byte value's colour word; values at or above cmap_size take the
  // last entry.
  uint32_t lut[256];
  for (int v = 0; v < 256; ++v)
    lut[v] = pixmap->cmap[v < pixmap->cmap_size ? v : pixmap->cmap_size - 1];

  const uint8_t *in = pixmap->pixels;
  uint8_t *dst = out->pixels;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {  // eight indices per load
    uint8_t idx[8];             // copied out first: the stores below may not alias them
    std::memcpy(idx, in + i, 8);
    for (int k = 0; k < 8; ++k) store_word(dst + 4 * (i + k), lut[idx[k]]);
  }
  for (; i < n; ++i) store_word(dst + 4 * i, lut[in[i]]);
  return out;
}
