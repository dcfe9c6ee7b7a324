/*
 * Pixmap: the image library's in-memory picture.
 *
 * Record layout (every field 32-bit signed unless noted):
 *
 *   depth      8 (one byte per pixel, an index into cmap) or
 *              32 (one colour word per pixel, 4 bytes: blue, green, red, top)
 *   width      pixels per row
 *   height     number of rows
 *   cmap_size  number of colour-map entries
 *   cmap       sized block of colour words, owned; none until a map is set
 *   pixels     sized block of width * height * depth / 8 bytes, owned;
 *              rows top to bottom with no gap: pixel (x, y) is element
 *              y * width + x
 *
 * Colour word: 0xTTRRGGBB, red in bits 16-23, green 8-15, blue 0-7, and a top
 * byte T (0 for ordinary colours). A colour-map entry whose top byte is 0xFF
 * is the transparent entry; the top byte never reaches a file.
 *
 * The record itself is a sized block (image/sized.h), so a record assembled
 * by hand is made with sized_alloc(sizeof(Pixmap)) and released with
 * pixmap_destroy().
 *
 * Operations never read or write past the blocks they are given: a pixmap
 * whose blocks are shorter than its fields say (a hand-made record, or one
 * read from a damaged file without pixels) is treated as described at each
 * operation, never trusted.
 */
#ifndef IMAGE_PIXMAP_H
#define IMAGE_PIXMAP_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Pixmap {
  int32_t depth;
  int32_t width;
  int32_t height;
  int32_t cmap_size;
  uint32_t *cmap;  /* sized block of cmap_size colour words, owned */
  uint8_t *pixels; /* sized block of pixel bytes, owned */
} Pixmap;

/*
 * A new pixmap with every pixel 0 and no colour map (cmap_size 0, cmap none).
 * A depth above 8 gives depth 32 (24 gives 32); 8 or less, zero and negative
 * values included, gives depth 8. Width and height are stored as given.
 * Returns none when width or height is negative, width * height * bytes per
 * pixel does not fit a sized block, or memory runs out (nothing is leaked).
 * The caller owns the result and releases it with pixmap_destroy().
 */
Pixmap *pixmap_create(int depth, int width, int height);

/* Releases the colour map, the pixels and the record. None is ignored. */
void pixmap_destroy(Pixmap *pixmap);

/*
 * Replaces the colour map with a copy of the n colour words at colors
 * (colors may be NULL when n is 0). n = 0 leaves an empty colour-map block.
 * Returns 1 on success. Returns 0, leaving the pixmap exactly as it was, when
 * the pixmap is none, n is negative or too large, colors is NULL with n > 0,
 * or memory runs out. The new map is made before the old one is released,
 * so colors may even be the pixmap's own map.
 */
int pixmap_set_cmap(Pixmap *pixmap, int n, const uint32_t *colors);

/*
 * Replaces the pixels with a copy of width * height pixels from bytes: one
 * byte each for depth 8, four for depth 32 (the depth does not change), and
 * sets width and height. bytes may be NULL when there are no pixels.
 * Returns 1 on success. Returns 0, leaving the pixmap exactly as it was, when
 * the pixmap is none, a size is negative or the product does not fit,
 * bytes is NULL with pixels to copy, or memory runs out. The new block is
 * made before the old one is released, so bytes may be the pixmap's own.
 */
int pixmap_set_pixels(Pixmap *pixmap, int width, int height, const void *bytes);

/*
 * A new pixmap equal to the source field by field, sharing no block with it
 * (a source without a colour map gives an empty colour-map block).
 * Returns none when the source is none, its blocks hold less than its fields
 * say, or memory runs out (nothing leaked).
 * The caller owns the result.
 */
Pixmap *pixmap_copy(const Pixmap *pixmap);

/*
 * Writes the text dump of the pixmap to the stream:
 *
 *   Pixmap:
 *    depth     = 8
 *    width     = 2
 *    height    = 1
 *    cmap_size = 2
 *    cmap:
 *     00 = 00000000
 *     01 = 00FFFFFF
 *    pixels:
 *     [0001]
 *
 * Entry indices print as at least two upper-case hex digits (256 prints as
 * 100), colour words as at least eight. Each row prints width * depth / 8
 * bytes in memory order. Does nothing when the stream or the pixmap is none.
 * Entries or rows that the blocks do not hold are not printed.
 */
void pixmap_print(FILE *stream, const Pixmap *pixmap);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_PIXMAP_H */
