/*
 * Allocation for results that are written in full (internal; not a public
 * header).
 *
 * The conversions overwrite every pixel of the picture they make, so zeroing
 * its pixel block first only costs a pass over memory. These twins of
 * sized_alloc() and pixmap_create() leave the bytes within the length
 * unwritten; everything else (the zero bytes past the length, the record's
 * fields, the heap calls made, the refusals) is as in the originals. The
 * caller must write every one of the length's bytes before the block is read.
 */
#ifndef IMAGE_INTERNAL_UNFILLED_H
#define IMAGE_INTERNAL_UNFILLED_H

#include <stdint.h>

#include "image/pixmap.h"

void *sized_alloc_unfilled(int32_t n);
Pixmap *pixmap_create_unfilled(int depth, int width, int height);

#endif /* IMAGE_INTERNAL_UNFILLED_H */
