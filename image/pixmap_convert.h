/*
 * Depth conversion between true-colour (32-bit) and indexed (8-bit) pixmaps.
 *
 * Reduction to 8 bits tries an exact colour map first (at most 256 distinct
 * colours, listed in ascending unsigned order) and otherwise rounds every
 * pixel onto a fixed 256-entry palette:
 *
 *   index      content
 *   0..244     7 x 7 x 5 colour cube: entry r*35 + g*5 + b holds
 *              red r*255/6, green g*255/6, blue b*255/4
 *   245        unused by any pixel (black)
 *   246..254   grey ramp: entry 246 + j holds grey j*255/8
 *   255        0xFFFFFFFF, the transparent colour
 *
 * Transparency: the exact map turns every word with a top byte of 0x10 or more
 * into the single transparent colour 0xFFFFFFFF (its last entry) and drops a
 * top byte of 0x01..0x0F; the fixed palette maps only top bytes of 0x80 or
 * more to entry 255 and ignores 0x01..0x7F.
 *
 * Every operation leaves its input unchanged and returns a new pixmap owned by
 * the caller (release with pixmap_destroy()), or none. A pixmap whose pixel
 * block is shorter than width * height pixels, or whose colour-map block is
 * shorter than cmap_size words, is refused with none.
 */
#ifndef IMAGE_PIXMAP_CONVERT_H
#define IMAGE_PIXMAP_CONVERT_H

#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * An 8-bit version of any pixmap: a copy (pixmap_copy) of an 8-bit one, never
 * the pixmap itself; for a 32-bit one the exact reduction, or the fixed
 * palette when that gives none. Returns none for none or when memory runs out.
 */
Pixmap *pixmap_to_indexed(const Pixmap *pixmap);

/*
 * The 32-bit pixmap reduced with an exact colour map of its distinct
 * normalised colours in ascending unsigned order (cmap_size 0 to 256).
 * Returns none when the picture holds more than 256 distinct colours (found
 * before anything is allocated), the pixmap is none or of 8 bits or less
 * (pixels are read as 32-bit words whenever depth is above 8), or memory runs
 * out.
 */
Pixmap *pixmap_exact_indexed(const Pixmap *pixmap);

/*
 * The 32-bit pixmap rounded onto the fixed palette (cmap_size always 256).
 * Pixels 0..244 of the result come from the cube, 247..254 from the grey
 * ramp, 0 for the darkest greys, 255 for words with a top byte of 0x80 or
 * more; no pixel takes 245 (black, unused) or 246 (the ramp's black).
 * Returns none when the pixmap is none or of 8 bits or less, or memory runs
 * out.
 */
Pixmap *pixmap_fixed_indexed(const Pixmap *pixmap);

/*
 * The 8-bit pixmap expanded to 32 bits: each pixel becomes its colour word,
 * top byte included; a pixel value at or above cmap_size takes the last
 * entry. The result has no colour map.
 * Returns none when the pixmap is none, deeper than 8 bits, has an empty
 * colour map (there is no colour to expand to), or memory runs out.
 */
Pixmap *pixmap_to_truecolor(const Pixmap *pixmap);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_PIXMAP_CONVERT_H */
