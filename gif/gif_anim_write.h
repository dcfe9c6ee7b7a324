/*
 * Writing animated GIFs: frames given as indexed pixmaps, each with its place
 * on the canvas, its delay, its disposal and its transparent index, and a
 * loop count for the whole animation.
 *
 * The stream written (gif/gif_write.h gives every block's layout):
 *
 *   "GIF89a"                 "GIF87a" when no extension below is written
 *   screen descriptor        canvas width and height, background 0,
 *                            aspect 0, colour resolution 8
 *   global table             the first frame's colour map padded with black
 *                            to 2^n entries, when global_table is non-zero
 *   application extension    21 FF 0B "NETSCAPE2.0" 03 01 <loop u16> 00,
 *                            unless loop_count is GIF_LOOP_ONCE
 *   per frame:
 *     graphic control        21 F9 04 <packed> <delay u16> <index> 00,
 *                            unless delay, disposal and transparency are
 *                            all 0 / none
 *       packed:  7..5  0
 *                4..2  disposal (GIF_DISPOSE_*)
 *                1     0 (no user input awaited)
 *                0     1 when the transparent index is valid
 *     image                  2C, the frame's rectangle, its local table
 *                            (its own colour map padded to 2^n) when
 *                            global_table is 0, LZW data
 *   trailer                  3B
 *
 * The writer only lends the frames' pixels to the tree it writes; nothing
 * the caller passes is changed or kept.
 *
 * The frame-difference pass (`difference` non-zero) writes other frames that
 * composite to exactly the same canvases as the frames given (canvas
 * starting fully transparent, transparent pixels leaving it as it is, the
 * disposal of each frame applied before the next one is drawn: 0, 1 and
 * 4..7 keep the canvas, 2 clears the frame's rectangle to transparent, 3
 * restores what the rectangle held before the frame): each frame becomes the
 * rectangle that changed since the canvas shown before it, and its unchanged
 * pixels become transparent when that makes its image data smaller. Every
 * frame but the last then keeps the canvas (disposal 1), or clears its
 * rectangle (2) when the next canvas is transparent where this one is not;
 * the last keeps its own disposal. The delays, the interlace flags and the
 * frame count stay as given. The pass applies to animations with one global
 * table and a canvas of at least 1 x 1 (a frame's indices then mean the same
 * colours in every frame); with local tables, with a canvas of width or
 * height 0, or when no index is left to mark a transparent pixel with (all
 * 2^n are painted within one changed rectangle that also holds a transparent
 * pixel), the frames are written as given.
 */
#ifndef GIF_GIF_ANIM_WRITE_H
#define GIF_GIF_ANIM_WRITE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gif/gif_anim.h"
#include "gif/gif_write.h"
#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One frame as the caller gives it. */
typedef struct GifWriteFrame {
  const Pixmap *pixmap; /* 8-bit indices, width x height 0..65535 each;
                           its colour map is the frame's local table when
                           the animation has no global table */
  int32_t left;         /* position on the canvas, 0..65535 */
  int32_t top;
  int32_t delay;       /* centiseconds, 0..65535 */
  int32_t disposal;    /* GIF_DISPOSE_* (gif/gif_anim.h), 0..7 */
  int32_t transparent; /* index 0..255, or GIF_NO_TRANSPARENT */
  int32_t interlaced;  /* 0: rows in order; non-zero: four-pass order */
} GifWriteFrame;

/* The animation. */
typedef struct GifWriteAnimation {
  int32_t width; /* canvas (logical screen), 0..65535 */
  int32_t height;
  int32_t global_table;        /* non-zero: the first frame's colour map is
                                  the one global table, and the other frames'
                                  colour maps are not written; 0: every
                                  frame's colour map is its local table */
  int32_t loop_count;          /* GIF_LOOP_ONCE (no extension: the animation
                                  plays once), GIF_LOOP_FOREVER (0), or
                                  1..65535 stored as given */
  int32_t difference;          /* non-zero: the frame-difference pass */
  int32_t frame_count;         /* 0 or more */
  const GifWriteFrame *frames; /* frame_count records (none when 0) */
} GifWriteAnimation;

/*
 * 1 when the animation can be written; 0 (and the functions below write
 * nothing) when any of these holds:
 *   - the animation is none, frame_count is negative, or frames is none
 *     while frame_count is above 0;
 *   - the canvas width or height is outside 0..65535, or loop_count is
 *     outside GIF_LOOP_ONCE..65535;
 *   - a frame's pixmap is none or not 8-bit, a left, top, width or height
 *     outside 0..65535, a delay outside 0..65535, a disposal outside 0..7,
 *     a transparent index outside GIF_NO_TRANSPARENT..255;
 *   - a colour map that is written (the first frame's with a global table,
 *     else every frame's) with more than 256 entries or a block shorter than
 *     cmap_size words (a negative cmap_size counts as 0);
 *   - a frame's pixel block shorter than width * height bytes, or a pixel of
 *     2^n or more (n = bits of the table the frame uses, raised to at least
 *     2), which the image data cannot carry.
 */
int gif_anim_check(const GifWriteAnimation *animation);

/*
 * Creates or truncates the named file and writes the animation into it.
 * Returns 1 when the whole file was written and closed. Returns 0 when the
 * name is none or the animation fails gif_anim_check(), or when memory runs
 * out while the stream is prepared (all before the file is opened, so an
 * existing file keeps its bytes); 0 when the file cannot be opened, a write
 * fails or closing fails (a partial file may then remain).
 * errno after a 0: EINVAL for a refusal (an argument of none, a failed
 * check), ENOMEM when memory runs out, else the errno of the fopen, write or
 * fclose that failed (gif/gif_write.h).
 */
int gif_anim_write_file(const char *name, const GifWriteAnimation *animation);

/*
 * Writes the animation to a binary output stream, from its current
 * position: the same bytes, the same refusals. Returns 0 without writing
 * anything for a stream of none or a refused animation (EINVAL) or when
 * memory runs out (ENOMEM); 0 after a stream error (the failed fwrite's
 * errno, EIO for an error the stream had already; the stream then holds a
 * partial GIF); else 1. The stream is neither flushed nor closed: the caller
 * checks its fflush or fclose.
 */
int gif_anim_write_stream(FILE *stream, const GifWriteAnimation *animation);

/*
 * Writes the animation into memory: on success *data is a new sized block
 * holding the GIF (the caller releases it with sized_free()) and *size its
 * length. Returns 0, with *data and *size untouched and nothing left
 * allocated, for an argument of none or a refused animation (EINVAL), when
 * memory runs out (ENOMEM) or for a GIF longer than SIZED_MAX_LENGTH
 * (EOVERFLOW).
 */
int gif_anim_write_memory(const GifWriteAnimation *animation, uint8_t **data, size_t *size);

/*
 * Writes the animation through a write callback (gif/gif_write.h,
 * GifWriteFunc), in pieces of any size. Returns 0 for an argument of none
 * or a refused animation (EINVAL) and when memory runs out (ENOMEM), both
 * before the callback is called, or when the callback fails (its errno, EIO
 * when it left none; it is not called again).
 */
int gif_anim_write_callback(const GifWriteAnimation *animation, GifWriteFunc write, void *context);

/*
 * The streaming writer: the same animation written a frame at a time, so
 * that a caller never holds more than one frame and the writer's memory
 * stays flat in the number of frames (with the difference pass, four
 * canvases of 2 bytes a pixel and one encoder; without, nothing beyond the
 * frame being written).
 *
 *   GifAnimWriter *w = gif_anim_writer_open(&header, write, context);
 *   for each frame: gif_anim_writer_add(w, &frame);   frame lent for the call
 *   gif_anim_writer_close(w);                          pending frame, trailer
 *
 * `header` gives width, height, global_table, loop_count and difference;
 * its frame_count and frames are not read. The bytes are those of
 * gif_anim_write_callback() for the same frames, except that the signature
 * is always "GIF89a" (the whole writers write "GIF87a" for an animation
 * with no loop extension and no graphic control). The head (signature,
 * screen, global table: the first frame's colour map, loop extension) goes
 * out with the first frame. With the difference pass a frame is written
 * when the frame after it is added (its disposal depends on that one), the
 * last one at close.
 *
 * One thing the whole writers do and this one cannot: when the pass finds
 * no index left for a frame's transparent pixels (see above), the whole
 * writers write every frame as given; here the frame is refused after the
 * frames before it went out (gif_anim_writer_add of the frame after it, or
 * the close, fails with EINVAL).
 */
typedef struct GifAnimWriter GifAnimWriter;

/*
 * A writer sending its bytes to the callback, nothing written yet. None for
 * a header or callback of none, a canvas or loop count gif_anim_check would
 * refuse (EINVAL), or when memory runs out (ENOMEM).
 */
GifAnimWriter *gif_anim_writer_open(const GifWriteAnimation *header, GifWriteFunc write,
                                    void *context);

/* The same, writing to a binary output stream (neither flushed nor closed). */
GifAnimWriter *gif_anim_writer_open_stream(FILE *stream, const GifWriteAnimation *header);

/*
 * Adds the next frame, checked as gif_anim_check checks a frame (the first
 * one's colour map is the global table). Returns 1 when it was written or
 * held. Returns 0 with EINVAL for a writer or frame of none, a frame that
 * fails the checks or a writer that failed before: nothing is written and
 * the writer stays as it was. Returns 0 with ENOMEM or the callback's errno
 * (EINVAL, see above) when writing failed: the output then holds a partial
 * GIF and every later call fails.
 */
int gif_anim_writer_add(GifAnimWriter *writer, const GifWriteFrame *frame);

/*
 * Writes the frame held back, if any, and the trailer (for no frames at
 * all: the head without a global table, the loop extension, the trailer),
 * then releases the writer, whatever happens. Returns 1 when everything was
 * written; 0 (EINVAL for a writer of none or one that failed before, else
 * as gif_anim_writer_add) otherwise.
 */
int gif_anim_writer_close(GifAnimWriter *writer);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_ANIM_WRITE_H */
