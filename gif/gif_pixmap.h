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
#include <stdio.h>

#include "gif/gif_write.h"
#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes the pixmap as a GIF file under the name, whatever its extension:
 * signature GIF87a (also with the extension), a global table of 2^n entries
 * (n = gif_color_bits(cmap_size)) holding the colour map and then black, a
 * graphic control extension 21 F9 04 09 00 00 i 00 for the first entry i
 * whose top byte is 0xFF (later such entries are ordinary colours), and one
 * image of the whole pixmap. A pixmap deeper than 8 bits is reduced first
 * (pixmap_to_indexed); the caller's pixmap is never changed, and its pixels
 * are only lent to the tree for the time of writing. A negative cmap_size
 * counts as an empty colour map.
 * Returns 1 when the whole file was written and closed. Returns 0 when the
 * pixmap or the name is none; when the pixmap has more than 256 colour-map
 * entries, a colour-map block shorter than cmap_size words, a pixel block
 * shorter than width * height, a pixel value of 2^n or more (n raised to at
 * least 2) or a width or height outside 0..65535 (all refused before the
 * file is opened, so an existing file keeps its bytes); when memory runs out
 * (every allocation comes before the file is opened, so again nothing is
 * touched); or when the file cannot be opened, written or closed (a partial
 * file may then remain).
 * errno after a 0: EINVAL for a refusal (every case above before the file
 * is opened but memory), ENOMEM when memory runs out, else the errno of the
 * fopen, write or fclose that failed (gif/gif_write.h).
 */
int pixmap_write_gif(const Pixmap *pixmap, const char *name);

/*
 * pixmap_write_gif() into an open binary stream, from its current position:
 * the same bytes, the same refusals (nothing is written then). Returns 1
 * when every byte went to the stream without a stream error; 0 for a
 * pixmap or stream of none or a refused pixmap (EINVAL), memory running out
 * (ENOMEM; nothing written in these cases) or a stream error (the failed
 * fwrite's errno, EIO for an error the stream had already; a partial GIF
 * may then be in the stream). The stream is neither flushed nor closed:
 * bytes still in its buffer may yet fail, so the caller checks its fflush
 * or fclose.
 */
int pixmap_write_gif_stream(const Pixmap *pixmap, FILE *stream);

/*
 * pixmap_write_gif() into memory: on success *data is a new sized block
 * holding the GIF (the caller releases it with sized_free()) and *size its
 * length. Returns 0, with *data and *size untouched and nothing left
 * allocated, for an argument of none or a refused pixmap (EINVAL), when
 * memory runs out (ENOMEM) or for a GIF longer than SIZED_MAX_LENGTH
 * (EOVERFLOW).
 */
int pixmap_write_gif_memory(const Pixmap *pixmap, uint8_t **data, size_t *size);

/*
 * pixmap_write_gif() through a write callback (gif/gif_write.h,
 * GifWriteFunc), in pieces of any size. Returns 0 for an argument of none
 * or a refused pixmap (EINVAL) and when memory runs out (ENOMEM), both
 * before the callback is called, or when the callback fails (its errno,
 * EIO when it left none; it is not called again).
 */
int pixmap_write_gif_callback(const Pixmap *pixmap, GifWriteFunc write, void *context);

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
 * table when the screen has one, else the image's local table (cmap_size is
 * the table's 2..256 entries); the entry named by a well-formed graphic
 * control extension standing last before the image gets the top byte 0xFF.
 * Damaged or short image data leaves the undecoded pixels 0.
 * Not failures, but results a caller must expect:
 *   - pixels of none when the image's width * height bytes cannot be had
 *     (2^31 or more, or memory runs out for that block alone);
 *   - pixel values at or beyond cmap_size, which files may hold; the image
 *     library's operations stay in bounds on them (expansion clamps,
 *     compaction and pixmap_write_gif() refuse what they cannot carry).
 * Returns none when the file cannot be opened, does not begin with "GIF",
 * holds no image before its end or trailer, has no colour table for the
 * image, or memory runs out otherwise. The caller owns the result and
 * releases it with pixmap_destroy().
 */
Pixmap *pixmap_read_gif(const char *name);

/*
 * pixmap_read_gif() of a GIF held in memory (size bytes at data, only read
 * and not kept). None as well for data of none or size 0.
 */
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
