/*
 * The drawing layer of util_combine: an 8-bit in-memory surface with a
 * 256-entry palette, and the few operations the sheet needs on it.
 *
 * Surface layout: height rows of stride bytes, top row first, stride being
 * the width rounded up to a multiple of 4. Each byte is a palette index.
 * The up to three bytes at the end of a row beyond the width belong to no
 * pixel: no operation draws on them, so they keep the 0 of creation.
 *
 * Every operation clips to the surface (and to the rectangle it is given),
 * so no coordinates, however far outside, make it write past the rows.
 */
#ifndef TOOL_DRAW_H
#define TOOL_DRAW_H

#include <cstdint>

#include "tool/font.h"

typedef struct DrawSurface {
  int32_t width;
  int32_t height;
  int32_t stride;          /* width rounded up to a multiple of 4 */
  uint8_t palette[256][4]; /* blue, green, red, fourth byte */
  uint8_t *bits;           /* stride * height bytes, top row first */
  int owns_bits;           /* 1 when SurfaceDestroy releases bits */
  uint8_t text_index;      /* palette entry of glyph pixels */
  uint8_t back_index;      /* palette entry of character cells */
} DrawSurface;

/*
 * A new width x height surface with the given palette, every byte zero.
 * bits, when not NULL, is the caller's block of at least stride * height
 * bytes, which the surface draws on (and zeroes) without owning it; when
 * NULL the surface allocates its own. Text colours start as white on black.
 * Returns NULL when a size is not above 0 or stride * height does not fit
 * 32 bits (signed), or memory runs out; nothing is then allocated.
 * The caller releases the result with SurfaceDestroy().
 */
DrawSurface *SurfaceCreate(int32_t width, int32_t height, const uint8_t palette[256][4],
                           uint8_t *bits);

/* Releases the surface and, when it owns them, its bits. NULL is ignored. */
void SurfaceDestroy(DrawSurface *surface);

/*
 * Sets the colours of text: glyph pixels take the entry nearest to the text
 * colour, the rest of each character cell the entry nearest to the
 * background colour (the background is opaque). Nearest means the smallest
 * squared distance in red, green and blue, the lowest index on a tie; the
 * fourth byte is ignored.
 */
void SurfaceSetTextColors(DrawSurface *surface, uint32_t text_rgb, uint32_t back_rgb);

/* Sets every pixel of the rectangle (x, y, width, height) to index 0. */
void SurfaceFillZero(DrawSurface *surface, int32_t x, int32_t y, int32_t width, int32_t height);

/*
 * Copies a width x height 8-bit image one to one, every pixel keeping its
 * palette index, with its top-left corner at (left, top). src holds the
 * image bottom row first, rows of src_stride bytes (src_stride >= width).
 * The image lands upright; when mirrored is not 0 it is reversed left to
 * right over the same columns. Sizes not above 0 copy nothing.
 */
void SurfaceCopyImage(DrawSurface *surface, int32_t left, int32_t top, int32_t width,
                      int32_t height, int mirrored, const uint8_t *src, int64_t src_stride);

/*
 * Draws the text (up to its terminator) on one line in the font, centred
 * horizontally and vertically in the rectangle [left, right) x [top, bottom)
 * and clipped to it: character cells in the background entry, glyph pixels
 * in the text entry. A text wider than the rectangle overflows it evenly on
 * both sides and is cut at its edges.
 */
void SurfaceDrawText(DrawSurface *surface, const Font *font, const char *text, int32_t left,
                     int32_t top, int32_t right, int32_t bottom);

#endif /* TOOL_DRAW_H */
