/*
 * PNG pictures read into 32-bit pixmaps, through libspng.
 *
 * This library is apart from the core ones (image, gif), which depend on
 * the standard library alone: the tools link it when libspng is found.
 *
 * Every PNG colour type and bit depth is read (palette, grey, grey with
 * alpha, RGB, RGB with alpha; 1 to 16 bits; interlaced or not), with a tRNS
 * chunk applied, into 8 bits a channel (16-bit samples keep their high
 * byte's worth, rounded as libspng does). The pixmap's top byte is 255 minus
 * the alpha; it has no colour map. Width and height are 1 to
 * PIXMAP_READ_MAX_SIDE (image/pixmap_read.h), and chunks are limited in
 * size, so a hostile file cannot ask for more than the picture's own memory.
 */
#ifndef PNG_PIXMAP_PNG_H
#define PNG_PIXMAP_PNG_H

#include <stddef.h>
#include <stdint.h>

#include "image/pixmap.h"
#include "image/pixmap_read.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The PNG file held in the size bytes at data. Returns a new pixmap owned
 * by the caller (pixmap_destroy()), or none with *error (when not NULL) set
 * to a PIXMAP_READ_* reason: UNKNOWN without the PNG signature, BAD_HEADER
 * for a bad IHDR, TOO_LARGE for a side past the limit, CUT_SHORT when the
 * data ends early, BAD_DATA for any other damage libspng reports, NO_MEMORY.
 * The bytes are only read.
 */
Pixmap *pixmap_read_png(const uint8_t *data, size_t size, int *error);

#ifdef __cplusplus
}
#endif

#endif /* PNG_PIXMAP_PNG_H */
