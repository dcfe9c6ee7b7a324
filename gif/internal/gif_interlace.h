/*
 * Moving an interlaced picture's rows to their places (internal; not a
 * public header). The data of an interlaced picture stores its rows pass
 * after pass; decoded as one picture, the rows stand in that stored order:
 *
 *   stored row:   0 .. a-1     a .. a+b-1    a+b .. a+b+c-1   a+b+c .. h-1
 *   picture row:  0, 8, 16..   4, 12, 20..   2, 6, 10..       1, 3, 5..
 *
 *   a = (h + 7) / 8,  b = (h + 3) / 8,  c = (h + 1) / 4
 */
#ifndef GIF_INTERLACE_H
#define GIF_INTERLACE_H

#include <stdint.h>

/* The stored row (0 .. height - 1) that picture row y of an interlaced
   picture of `height` rows comes from; 0 <= y < height. */
int32_t gif_interlace_stored_row(int32_t y, int32_t height);

/*
 * Rearranges width x height pixels whose rows stand in stored order into
 * picture order, in place: every row moves once, each cycle of the
 * rearrangement through `spare` (width bytes of the caller's). Does nothing
 * when width or height is 0 or less, or height is above 65535 (taller than
 * a GIF picture can be).
 */
void gif_interlace_place_rows(uint8_t *pixels, int32_t width, int32_t height, uint8_t *spare);

#endif /* GIF_INTERLACE_H */
