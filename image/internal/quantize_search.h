/*
 * The quantiser's colour space and nearest-entry search (internal; not a
 * public header).
 *
 * Colours are compared in CIELAB (D65 white, sRGB primaries) warped so that
 * plain distances follow CIEDE2000's weights (lightness away from 50 and
 * high chroma count less), by squared Euclidean distance. The search keeps the palette sorted by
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

// The warped CIELAB coordinates of the colour word's red, green and blue
// bytes.
Lab lab_of(uint32_t rgb);

// The nearest 0x00RRGGBB word to a warped CIELAB colour (channels clamped).
uint32_t rgb_of(Lab lab);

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
