/*
 * Colour-map compaction of an 8-bit pixmap, in place.
 *
 * The colour map is reordered by use, most used first (ties keep their old
 * order), entries that no pixel uses are dropped from the end, the pixels of
 * a repeated colour are pointed at the first entry that holds it, and every
 * pixel is rewritten to its entry's new place. Every pixel shows the same
 * colour before and after.
 *
 * Example: map X, Y, Z and pixels 2, 2, 0 become map Z, X (cmap_size 2) and
 * pixels 0, 0, 1.
 */
#ifndef IMAGE_PIXMAP_COMPACT_H
#define IMAGE_PIXMAP_COMPACT_H

#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Compacts the colour map of an 8-bit pixmap. The colour-map block keeps its
 * allocation; cmap_size, the first entries of cmap and the pixel bytes change.
 *
 * Returns 1 when the pixmap was compacted. Returns 0 and leaves the pixmap
 * exactly as it was when it is none, deeper than 8 bits, has more than 256
 * colour-map entries (or a negative count), holds a pixel value at or beyond
 * cmap_size, or has blocks shorter than its fields say. Memory running out
 * never makes it fail: a large picture's extra working table is optional.
 *
 * Any use count orders correctly, up to every pixel of the largest picture
 * holding one value.
 */
int pixmap_sort_cmap(Pixmap *pixmap);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_PIXMAP_COMPACT_H */
