/*
 * The optimising writers: the same pictures and animations as
 * gif/gif_pixmap.h and gif/gif_anim_write.h write, in fewer bytes. What a
 * viewer shows is exactly the same; the standard writers' bytes stay as
 * they are (these are other entries, not options of those).
 *
 * Always, in every picture written:
 *   - the smallest minimum code size that carries the picture's indices
 *     (2..8; a 256-entry table whose picture uses indices below 16 gets
 *     4-bit codes), and with local tables the smallest table that holds
 *     the indices the frame uses (and its transparent index);
 * with the options below:
 *   - clears: the LZW table is cleared where that makes the data smaller,
 *     and kept frozen when full where that pays, chosen by looking ahead at
 *     both choices over up to 16384 pixels; the look-ahead does at most
 *     4 n + 65536 pixels' worth of extra encoding for a picture of n pixels
 *     (about five plain encodings in all), after which the standard choices
 *     are taken;
 *   - renumber: the colour table holds only the colours the pixels use (the
 *     same colours exactly; entries of the same colour become one), so that
 *     pixel indices change: only where indices do not matter to the caller.
 *     In animations the colours that the frames after the first change to
 *     come first, in the order the frames meet them, so the early frames'
 *     small rectangles need few bits and the later ones add bits only as
 *     they meet new colours;
 *   - transparency: in the difference pass, each frame's unchanged pixels are
 *     written as the transparent index in whichever of four ways is
 *     smallest (none, all, all but those that continue a run of their own
 *     colour, or each as the encoder finds it goes on best), and the
 *     transparent index is the lowest one the frame leaves free, so it
 *     never widens the codes; a frame after which the viewer should go
 *     back to what it showed before is restored (disposal 3) where the
 *     next frame then changes fewer pixels.
 *
 * Every function returns 1 on success and 0 on failure with errno as the
 * writers of gif/gif_write.h give it (EINVAL for a refused argument, ENOMEM,
 * EOVERFLOW for a GIF larger than a sized block, or the callback's errno).
 */
#ifndef GIF_GIF_OPTIMIZE_H
#define GIF_GIF_OPTIMIZE_H

#include <stddef.h>
#include <stdint.h>

#include "gif/gif_anim_write.h"
#include "gif/gif_write.h"
#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GifOptimize {
  int32_t clears;       /* non-zero: clear points chosen for size */
  int32_t renumber;     /* non-zero: colour table trimmed and ordered; indices change */
  int32_t transparency; /* non-zero: unchanged pixels weighed three ways, lowest free index */
} GifOptimize;

/*
 * The pixmap as pixmap_write_gif writes it (signature GIF87a, one global
 * table, a graphic control for the first entry whose top byte is 0xFF, one
 * image), in a new
 * sized block (*data, released with sized_free; *size its length).
 * options none counts as all off. A pixmap deeper than 8 bits is refused
 * (EINVAL): reduce it first (image/pixmap_convert.h).
 */
int pixmap_write_gif_optimized_memory(const Pixmap *pixmap, const GifOptimize *options,
                                      uint8_t **data, size_t *size);

/*
 * The animation as gif_anim_write_memory writes it (the same checks and
 * refusals; with the difference pass the same composited canvases), in a
 * new sized block; the signature is always GIF89a. renumber applies to an
 * animation with one global table written through the difference pass.
 */
int gif_anim_write_optimized_memory(const GifWriteAnimation *animation, const GifOptimize *options,
                                    uint8_t **data, size_t *size);

/*
 * A streaming writer (gif_anim_writer_add, gif_anim_writer_close) that
 * writes optimised pictures; renumber does not apply here (the table is
 * the first frame's colour map as given: a caller that knows every frame's
 * colours beforehand can trim and order it itself).
 */
GifAnimWriter *gif_anim_writer_open_optimized(const GifWriteAnimation *header,
                                              const GifOptimize *options, GifWriteFunc write,
                                              void *context);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_OPTIMIZE_H */
