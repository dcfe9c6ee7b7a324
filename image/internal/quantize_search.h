/*
 * The quantiser's colour spaces and nearest-entry search (internal; not a
 * public header).
 *
 * Colours are compared by squared Euclidean distance in one of two spaces:
 *
 *   Space::perceptual  CIELAB (D65 white, sRGB primaries) warped so that
 *                      plain distances follow CIEDE2000's weights (lightness
 *                      away from 50 and high chroma count less);
 *   Space::luma        the same chroma, with lightness the luma of the
 *                      encoded channels (0.299 R + 0.587 G + 0.114 B, scaled
 *                      to 0..100): the space of error diffusion, which mixes
 *                      the encoded channels, so that the palette it mixes
 *                      is spaced evenly in the lightness those mixtures keep.
 *
 * The search keeps the palette sorted by
 * lightness and walks out from the entry of nearest lightness in both directions, stopping each way
 * once the lightness difference alone exceeds the best distance found: it returns what the plain
 * scan of every entry returns (the first entry, in palette order, among those at the least
 * distance), which the tests check.
 */
#ifndef IMAGE_QUANTIZE_SEARCH_H
#define IMAGE_QUANTIZE_SEARCH_H

#include <stdint.h>

namespace quantize {

struct Lab {
  float l, a, b;
};

enum class Space { perceptual, luma };

// The coordinates of the colour word's red, green and blue bytes.
Lab lab_of(uint32_t rgb, Space space = Space::perceptual);

// The nearest 0x00RRGGBB word to a colour of the space (channels clamped;
// in the luma space, the word of that chroma whose luma comes nearest).
uint32_t rgb_of(Lab lab, Space space = Space::perceptual);

inline float distance(Lab x, Lab y) {
  const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

// A palette of 1..256 colours, sorted by lightness for the search.
struct Search {
  int count;
  float l[256], a[256], b[256];  // by lightness
  uint8_t entry[256];            // palette index of each sorted position
};

// Builds the search over count (1..256) CIELAB colours, palette order.
void search_build(Search *search, const Lab *palette, int count);

// The palette index nearest to c: the walk, and the scan of every entry.
int search_nearest(const Search *search, Lab c);
int search_nearest_plain(const Search *search, Lab c);

}  // namespace quantize

#endif  // IMAGE_QUANTIZE_SEARCH_H
