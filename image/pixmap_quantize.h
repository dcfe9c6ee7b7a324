/*
 * Colour quantisation: true-colour (32-bit) pictures reduced to an indexed
 * palette of up to N entries chosen for them.
 *
 * Beside the exact map and the fixed palette (image/pixmap_convert.h), which
 * stay as they are, the quantiser picks its palette from the picture:
 *
 *   1. a picture (or a set of frames) of at most N distinct colours, the
 *      transparent one included, gets exactly those colours, in ascending
 *      unsigned order (the transparent 0xFFFFFFFF last), and every pixel its
 *      own colour: nothing is lost;
 *   2. otherwise the colours (or, past 131072 of them, a histogram) are cut
 *      into boxes of least variance in a CIELAB space weighted as CIEDE2000
 *      weighs differences, refined by k-means in the same space with each
 *      centre then moved onto a frequent colour of its cluster when that
 *      serves its pixels better, and every pixel takes the entry nearest to
 *      it there (for error diffusion, see below, a space of the same chroma
 *      and luma for lightness). The palette is in ascending order, transparent entry last.
 *
 * Transparency: a pixel's alpha is 255 minus its top byte (top byte 0 is
 * opaque). Alpha below the threshold makes the pixel transparent: it takes
 * the palette's last entry, 0xFFFFFFFF, which counts towards the N entries.
 * The top byte of every other pixel is ignored.
 *
 * Dithering (only when the palette is not exact):
 *
 *   PIXMAP_DITHER_NONE     each pixel takes its nearest entry;
 *   PIXMAP_DITHER_DIFFUSE  error diffusion (Floyd and Steinberg's weights,
 *                          rows in alternating direction, half of each
 *                          error carried on, limited, and none below one
 *                          level); its palette is chosen, and its entries
 *                          matched, in the same space with lightness taken
 *                          as the luma of the encoded channels, which is
 *                          what the mixed channels keep;
 *   PIXMAP_DITHER_ORDERED  an 8 x 8 threshold pattern added to each pixel's
 *                          channels before its entry is chosen, as large as
 *                          the palette's typical step.
 *
 * Animations: one palette over all frames (shared, the default) or one per
 * frame. With a shared palette a pixel whose source word is the same as in
 * the frame before (frames of one size) keeps that frame's index, whatever
 * the dithering, so still areas do not flicker. With a palette per frame
 * such a pixel takes its nearest entry without dithering.
 *
 * Every operation leaves its inputs unchanged, makes its results through
 * the library's heap, and on failure returns none or 0 with nothing
 * allocated and its out-parameters untouched.
 */
#ifndef IMAGE_PIXMAP_QUANTIZE_H
#define IMAGE_PIXMAP_QUANTIZE_H

#include <stdint.h>

#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PIXMAP_DITHER_NONE = 0, PIXMAP_DITHER_DIFFUSE = 1, PIXMAP_DITHER_ORDERED = 2 };

typedef struct PixmapQuantize {
  int32_t colors;          /* palette entries, 2..256, transparent included */
  int32_t dither;          /* PIXMAP_DITHER_* */
  int32_t alpha_threshold; /* 0..256: alpha below it is transparent */
  int32_t per_frame;       /* 0: one palette for every frame; 1: one each */
} PixmapQuantize;

/*
 * The defaults: 256 colours, no dithering, alpha threshold 128 (top byte
 * 0x80 or more is transparent, as for the fixed palette), one shared
 * palette. Does nothing for none.
 */
void pixmap_quantize_defaults(PixmapQuantize *options);

/*
 * The 32-bit pixmap reduced to a new 8-bit pixmap with a palette of at most
 * options->colors entries (options none: the defaults). The caller owns the
 * result (pixmap_destroy()).
 * Returns none when the pixmap is none or of 8 bits or less, its pixel
 * block holds fewer than width * height words, an option is out of its
 * range, or memory runs out.
 */
Pixmap *pixmap_quantize(const Pixmap *pixmap, const PixmapQuantize *options);

/*
 * The count frames reduced together: on success out[i] is a new 8-bit
 * pixmap for frames[i], each owned by the caller, and 1 is returned. With a
 * shared palette every result carries the same colour map.
 * Returns 0, with out untouched and nothing allocated, when frames or out
 * is NULL, count is below 1, a frame is refused as by pixmap_quantize(), an
 * option is out of its range, or memory runs out.
 */
int pixmap_quantize_frames(const Pixmap *const *frames, int32_t count,
                           const PixmapQuantize *options, Pixmap **out);

/*
 * A quantiser fed one frame at a time, for animations too long to hold at
 * once: it keeps the colour statistics and a copy of the last frame mapped
 * (its words and indices, for still pixels), never the frames themselves.
 *
 * With one palette (options->per_frame 0) every frame is given to
 * pixmap_quantizer_gather(), in order, and then to pixmap_quantizer_map(),
 * in the same order; with one palette each, to pixmap_quantizer_map()
 * alone. The results are those of pixmap_quantize_frames() over the same
 * frames. A frame mapped that was not gathered still gets indices within
 * the palette.
 *
 * pixmap_quantizer_create() returns a new quantiser (options none: the
 * defaults), owned by the caller (pixmap_quantizer_destroy(), which does
 * nothing for none), or none when an option is out of its range or memory
 * runs out.
 *
 * pixmap_quantizer_gather() returns 1 with the frame's colours counted, or
 * 0 when the quantiser is none, keeps a palette per frame, has mapped a
 * frame already, the frame is refused as by pixmap_quantize(), or memory
 * runs out.
 *
 * pixmap_quantizer_map() returns the next frame's new 8-bit pixmap, owned
 * by the caller (the first call with one palette chooses it), or none when
 * the quantiser is none, nothing was gathered for its one palette, the
 * frame is refused as by pixmap_quantize(), it has pixels and the palette
 * no entry (the frames gathered had none), or memory runs out.
 *
 * After memory runs out, every later gather or map fails.
 */
typedef struct PixmapQuantizer PixmapQuantizer;

PixmapQuantizer *pixmap_quantizer_create(const PixmapQuantize *options);
int pixmap_quantizer_gather(PixmapQuantizer *quantizer, const Pixmap *frame);
Pixmap *pixmap_quantizer_map(PixmapQuantizer *quantizer, const Pixmap *frame);
void pixmap_quantizer_destroy(PixmapQuantizer *quantizer);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_PIXMAP_QUANTIZE_H */
