/*
 * Checked byte counts (internal; not a public header).
 *
 * Every byte count that comes from record fields (width * height * bytes per
 * pixel, entries * 4) is computed here, in 64 bits, and compared against the
 * largest length a sized block can have, so no caller multiplies sizes by
 * hand and no product wraps into a short block.
 */
#ifndef IMAGE_SIZE_CHECK_H
#define IMAGE_SIZE_CHECK_H

#include <stdint.h>

#include "image/sized.h"

/*
 * a * b * c as a sized-block length. Returns 1 and stores the product in *out
 * when every factor is 0 or more and the product is at most SIZED_MAX_LENGTH;
 * otherwise returns 0 and leaves *out alone.
 */
static inline int size_product(int64_t a, int64_t b, int64_t c, int32_t *out) {
  if (a < 0 || b < 0 || c < 0) return 0;
  if (a == 0 || b == 0 || c == 0) {
    *out = 0; /* an empty picture is fine, however long its other side */
    return 1;
  }
  /* Divide before multiplying: no step can overflow, whatever the factors. */
  if (a > SIZED_MAX_LENGTH / b) return 0;
  const int64_t p = a * b;
  if (c > SIZED_MAX_LENGTH / p) return 0;
  *out = (int32_t)(p * c);
  return 1;
}

/* Bytes per pixel of a depth, as pixmap_create stores it: 4 above 8 bits. */
static inline int32_t size_pixel_bytes(int32_t depth) { return depth > 8 ? 4 : 1; }

#endif /* IMAGE_SIZE_CHECK_H */
