/*
 * Bridges between Pixmap (image/pixmap.h) and GIF files.
 *
 * Writing builds a GIF document tree around the pixmap (one global colour
 * table from its colour map padded with black to a power of two, a graphic
 * control extension for the first entry whose top byte is 0xFF, one image
 * borrowing the pixmap's pixels) and writes it as GIF87a. Reading takes the
 * first image of a file, with the colour table that applies to it, and marks
 * the transparent entry named by the last graphic control extension before it.
 */
#ifndef GIF_GIF_PIXMAP_H
#define GIF_GIF_PIXMAP_H

#include <stddef.h>
#include <stdint.h>

#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes the pixmap as a GIF file under the name, whatever its extension. A
 * pixmap deeper than 8 bits is reduced first (pixmap_to_indexed); the
 * caller's pixmap is never changed.
 * Returns 1 when the whole file was written and closed. Returns 0 when the
 * pixmap is none, has more than 256 colour-map entries, has a pixel block
 * shorter than width * height, a pixel value the stream cannot carry or a
 * size above 65535 (all refused before the file is opened, so nothing is
 * written); when memory runs out before the file is opened; or when the file
 * cannot be opened, written or closed.
 */
int pixmap_write_gif(const Pixmap *pixmap, const char *name);

/*
 * The smallest n from 1 to 8 with 2^n >= count; 9 when count is above 256.
 * A count of 2 or less (0, 1 and negative counts included) gives 1.
 */
int gif_color_bits(int32_t count);

/*
 * 1 when the name ends with the suffix, letters A-Z compared without regard
 * to case (other bytes exactly); else 0. An empty suffix matches every name.
 * A name of none matches only a suffix of none; a suffix of none matches no
 * name that exists.
 */
int has_suffix(const char *name, const char *suffix);

/*
 * pixmap_write_gif() when the name ends with ".gif" (any case); otherwise
 * nothing is written. Returns what pixmap_write_gif() returned, or 0 for
 * another name.
 */
int write_pixmap_file(const Pixmap *pixmap, const char *name);

/*
 * The first image of a GIF file as a new 8-bit pixmap: the global colour
 * table when the screen has one, else the image's local table; the entry
 * named by a well-formed graphic control extension standing last before the
 * image gets the top byte 0xFF. Damaged or short image data leaves the
 * undecoded pixels 0.
 * Returns none when the file cannot be opened, does not begin with "GIF",
 * holds no image before its end or trailer, has no colour table for the
 * image, or memory runs out. The caller owns the result.
 */
Pixmap *pixmap_read_gif(const char *name);

/* pixmap_read_gif() of a GIF held in memory (size bytes at data). */
Pixmap *pixmap_read_gif_memory(const void *data, size_t size);

/*
 * pixmap_read_gif() when the name ends with ".gif" (any case); otherwise
 * none, and the file is not touched.
 */
Pixmap *read_pixmap_file(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_PIXMAP_H */
