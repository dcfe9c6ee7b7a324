/*
 * Animated GIFs: the animation record, and a frame-by-frame decoder that
 * yields each frame composited on the canvas as viewers show it.
 *
 *   GifAnimation ── canvas size, loop count, frame count, global table
 *      └── frames: GifFrame per image (rectangle, delays, disposal,
 *                  transparent index, interlace, the table it uses)
 *
 * Compositing, frame by frame, as browsers show animations:
 *   - the canvas is the logical screen grown to the first frame's right and
 *     bottom edges where that frame reaches past them (a screen of width or
 *     height 0 is a case of this); it starts fully transparent (RGBA 0, 0,
 *     0, 0);
 *   - a frame's pixels are drawn inside its rectangle, clipped to the
 *     canvas; its transparent pixels leave the canvas as it is;
 *   - the previous frame's disposal applies when the next one is drawn:
 *       0, 1  keep what the frame drew          (5, 6 and 7 act as 1)
 *       2     clear the frame's rectangle to transparent
 *       3     restore the rectangle to what it held before the frame
 *                                               (4 acts as 3);
 *   - a frame's data ends at its first end code, at its first code that
 *     names no string (a code above the next free slot included), or where
 *     its data sub-blocks (or the file) end: the pixels decoded before that
 *     point are drawn, in the order the data holds them (interlaced or not),
 *     and the rest of the frame leaves the canvas as it is;
 *   - a file that ends inside a frame yields the frames before it and that
 *     partial frame; one that ends inside an image descriptor gives no
 *     frame for it, and one that ends inside a frame's local table a frame
 *     that draws no pixels (both counted and marked cut off).
 *
 * The graphic control extension that applies to an image is the last one
 * standing between the image and the image before it:
 *   +--------+-----------+-------------+
 *   | packed | delay u16 | transparent |   sub-block of (at least) 4 bytes
 *   +--------+-----------+-------------+
 *   packed:  xxx111xx  disposal method (bits 2..4)
 *            xxxxxxx1  the transparent index is valid
 * The loop count comes from the last application extension "NETSCAPE2.0"
 * or "ANIMEXTS1.0" whose next sub-block is 01 followed by a u16 count (one
 * without that sub-block counts for nothing and stops nothing).
 *
 * Memory of the decoder is flat in the number of frames: the canvas (RGBA,
 * and indices where they apply), one saved rectangle for disposal 3 and a
 * frame's indices (those of the frame before it too, which a frame in the
 * same place is compared with, so that only what changed is drawn). Each
 * frame's data is decoded once. A picture declared huge costs nothing until
 * its pixels arrive, and a decode budget (gif/gif_read.h, GifBudget) bounds
 * the pixels a file may make the decoder produce.
 */
#ifndef GIF_GIF_ANIM_H
#define GIF_GIF_ANIM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gif/gif_read.h"
#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Disposal methods, as the graphic control extension stores them. */
#define GIF_DISPOSE_UNSPECIFIED 0 /* keep, like GIF_DISPOSE_KEEP */
#define GIF_DISPOSE_KEEP 1        /* leave the frame on the canvas */
#define GIF_DISPOSE_BACKGROUND 2  /* clear its rectangle to transparent */
#define GIF_DISPOSE_PREVIOUS 3    /* restore what the rectangle held */

/* Loop counts of GifAnimation.loop_count. */
#define GIF_LOOP_ONCE (-1) /* no loop extension: play once */
#define GIF_LOOP_FOREVER 0 /* a loop extension with the count 0 */

/* GifFrame.transparent of a frame without a transparent index. */
#define GIF_NO_TRANSPARENT (-1)

/* One frame: what its image descriptor and graphic control say. */
typedef struct GifFrame {
  int32_t left, top;     /* 0..65535, on the logical screen */
  int32_t width, height; /* 0..65535, as stored (not clipped) */
  int32_t delay;         /* centiseconds as stored, 0..65535 */
  int32_t play_delay;    /* as browsers play it: 0 and 1 become 10 */
  int32_t disposal;      /* 0..7 as stored; 4 acts as GIF_DISPOSE_PREVIOUS,
                            5..7 as GIF_DISPOSE_KEEP */
  int32_t transparent;   /* 0..255, or GIF_NO_TRANSPARENT */
  int32_t user_input;    /* the user-input flag, 0 or 1 */
  int32_t interlaced;    /* 0 or 1 */
  int32_t local_cmap;    /* 1: the frame has its own table; 0: it uses the
                            global one */
  int32_t cmap_size;     /* entries of the table it uses; 0 when neither
                            the frame nor the screen has a table */
  uint32_t *cmap;        /* that table, cmap_size colour words 0x00RRGGBB
                            (a sized block); see the owner of the record */
  int32_t damaged;       /* decoder only: 1 when some of the frame's pixels
                            did not come from its data (they left the canvas
                            as it was); 0 for a frame wholly outside the
                            canvas, whose data is not decoded */
  int32_t truncated;     /* 1 when the file ends inside this frame (its
                            local table or its image data) */
} GifFrame;

/* The animation as a whole. */
typedef struct GifAnimation {
  char version[4];      /* the three version characters, e.g. "89a" */
  int32_t screen_width; /* the logical screen as stored, 0..65535 */
  int32_t screen_height;
  int32_t width; /* the canvas: the screen grown to the first
                    frame's right and bottom edges (up to 131070;
                    the screen without frames) */
  int32_t height;
  int32_t background;       /* background index of the screen, 0..255 */
  int32_t loop_count;       /* GIF_LOOP_ONCE, GIF_LOOP_FOREVER or 1..65535 */
  int32_t frame_count;      /* images in the file, a truncated last included
                               (but not one whose descriptor is cut off) */
  int32_t global_cmap_size; /* entries of the global table, 0 without one */
  uint32_t *global_cmap;    /* sized block of global_cmap_size words, owned */
  int32_t one_table;        /* 1 when every frame uses one table (the same
                               colours in the same order) and every frame that
                               names a transparent index names the same one:
                               the decoder then also gives indices */
  int32_t transparent;      /* with one_table: the transparent index the
                               frames name, or GIF_NO_TRANSPARENT */
  GifFrame *frames;         /* sized block of frame_count records, owned; none
                               in the decoder's record */
} GifAnimation;

/*
 * The animation record of a GIF, read to its trailer without decoding any
 * pixels. Each frame's `cmap` is its own local table (owned by the record)
 * or, for a frame using the global table, the record's `global_cmap` itself
 * (not a copy), or none when neither exists.
 * A short or damaged file is not an error: the record describes what the
 * bytes hold (a frame cut off is counted, with truncated 1).
 * Returns none, with *result (when result is not none) set to
 * GIF_READ_NO_FILE (cannot open), GIF_READ_NOT_GIF (no "GIF" signature) or
 * GIF_READ_NO_MEMORY; else GIF_READ_OK. The caller owns the record and
 * releases it with gif_anim_destroy().
 */
GifAnimation *gif_anim_read_file(const char *name, int *result);
/* The same from an open binary stream, read from where it stands; the
   stream is neither closed nor rewound. */
GifAnimation *gif_anim_read_stream(FILE *stream, int *result);
/* The same from size bytes at data, only read. */
GifAnimation *gif_anim_read_memory(const void *data, size_t size, int *result);

/* Releases the record and everything it owns. None is ignored. */
void gif_anim_destroy(GifAnimation *animation);

/* The frame-by-frame decoder; its working state is its own. */
typedef struct GifAnimDecoder GifAnimDecoder;

/*
 * A decoder over the named file, an open binary stream (read from where it
 * stands, never closed by the decoder; a stream that cannot seek, a pipe,
 * is read to its end into memory first, and one longer than a sized block
 * can be, SIZED_MAX_LENGTH, gives GIF_READ_NO_MEMORY) or size bytes at data (only read, and
 * borrowed: they must outlive the decoder). The stream or file is read twice: once for the
 * animation record, then frame by frame. budget: none for the defaults (GIF_BUDGET_FRAME_PIXELS per
 * frame, GIF_BUDGET_TOTAL_PIXELS per file); the canvas counts against the per-frame figure, and a
 * canvas over it is refused here with GIF_READ_BUDGET. Returns none with *result (when result is
 * not none) set to GIF_READ_NO_FILE, GIF_READ_NOT_GIF, GIF_READ_NO_MEMORY or GIF_READ_BUDGET; else
 * GIF_READ_OK. The caller owns the decoder and ends it with gif_anim_close(); the stream of
 * gif_anim_open_stream() stays the caller's.
 */
GifAnimDecoder *gif_anim_open_file(const char *name, const GifBudget *budget, int *result);
GifAnimDecoder *gif_anim_open_stream(FILE *stream, const GifBudget *budget, int *result);
GifAnimDecoder *gif_anim_open_memory(const void *data, size_t size, const GifBudget *budget,
                                     int *result);

/*
 * The animation record: every field but `frames`, which is none. Owned by
 * the decoder, valid until gif_anim_close().
 */
const GifAnimation *gif_anim_info(const GifAnimDecoder *decoder);

/*
 * Decodes the next frame and composites it. Returns GIF_ANIM_FRAME (1) when
 * a frame was composited; GIF_ANIM_END (0) after the last one; or, leaving
 * the canvas as the last frame made it, GIF_READ_BUDGET when the frame's
 * pixels (width * height) exceed the per-frame budget or would take the
 * file's total over its budget, and GIF_READ_NO_MEMORY when the frame's
 * indices cannot be had. After anything other than GIF_ANIM_FRAME every
 * further call returns the same. None gives GIF_READ_NO_MEMORY.
 * The pixels a frame's data supplies are those the LZW decoder gives under
 * LZW_DAMAGE_STOPS (gif/lzw_decode.h): every pixel before the data stops.
 * A frame of more than 2^22 pixels and more than the canvas holds (declared
 * huge, as a rule) is decoded row by row so that it costs nothing until its
 * pixels arrive, and the rows after the data stopped are not visited.
 */
int gif_anim_next(GifAnimDecoder *decoder);

/*
 * The frame last composited (its `cmap` is the decoder's, valid until the
 * next call); none before the first frame.
 */
const GifFrame *gif_anim_frame(const GifAnimDecoder *decoder);

/*
 * The canvas after the frame last composited: width * height pixels of 4
 * bytes red, green, blue, alpha (straight alpha: 255 opaque, 0 transparent
 * with every channel 0), rows top to bottom with no gap. Owned by the
 * decoder, changed by the next gif_anim_next(), valid until gif_anim_close()
 * (the same block for every frame). None before the first frame and for a
 * canvas of no pixels. Where the frames share one table it is made from the
 * indexed canvas by this call, so a caller that reads only that one does not
 * pay for it: call it again after each gif_anim_next() whose canvas you read.
 */
const uint8_t *gif_anim_rgba(const GifAnimDecoder *decoder);

/*
 * With one_table, the same canvas as an 8-bit Pixmap: the table as its
 * colour map (the transparent entry, when the frames name one, marked with
 * the top byte 0xFF), pixels that are transparent on the RGBA canvas at that
 * index; where no frame names one, pixels no frame covers hold the
 * background index, whose entry is not marked. Owned by the decoder, changed
 * by the next gif_anim_next(), valid until gif_anim_close(); do not change
 * it. None without one_table, before the first frame, and for a canvas of
 * no pixels. (Rows no frame has touched are filled when it is asked for, so
 * a canvas declared huge costs nothing until then.)
 */
const Pixmap *gif_anim_indexed(GifAnimDecoder *decoder);

/* Ends the decoder and releases everything it holds. None is ignored. */
void gif_anim_close(GifAnimDecoder *decoder);

/* Results of gif_anim_next() besides the GIF_READ_ errors. */
#define GIF_ANIM_END 0
#define GIF_ANIM_FRAME 1

/* The delay browsers play for a stored one: 0 and 1 become 10. */
int32_t gif_anim_play_delay(int32_t delay);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_ANIM_H */
