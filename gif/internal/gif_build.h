/*
 * Pieces shared by the writers that build a tree around caller data
 * (internal; not a public header): the pixmap bridge and the animation
 * writer build the same blocks and colour tables through them, and the
 * animation writer checks pixels with the stream writer's own test.
 *
 * Every builder returns none when memory runs out and then leaves nothing
 * allocated.
 */
#ifndef GIF_INTERNAL_GIF_BUILD_H
#define GIF_INTERNAL_GIF_BUILD_H

#include <errno.h>
#include <stdint.h>

#include "gif/gif_anim_write.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "image/pixmap.h"

/* The largest value of a field the format stores as an unsigned 16-bit
   number, and whether v fits one. */
constexpr int32_t kGifMaxU16 = 0xFFFF;
inline bool gif_in_u16(int32_t v) { return v >= 0 && v <= kGifMaxU16; }

/* A refusal before any output: 0 with errno `why`. */
inline int gif_refuse(int why) {
  errno = why;
  return 0;
}

/* A zeroed block with the introducer set. */
GifBlock *gif_block_new(int32_t introducer);

/*
 * The graphic control extension block 21 F9 04 <packed> <delay u16>
 * <index> 00: packed and index as their low 8 bits, delay as its low 16.
 */
GifBlock *gif_graphic_control_new(int32_t packed, int32_t delay, int32_t index);

/*
 * An extension block of `count` sub-blocks, sub-block i holding sizes[i]
 * (1..255) bytes copied from data[i].
 */
GifBlock *gif_extension_block_new(int32_t label, int32_t count, const int32_t *sizes,
                                  const uint8_t *const *data);

/*
 * Appends the block to the tree; when the list cannot grow the block is
 * released. Returns 1 when appended, 0 otherwise (also for a block of none).
 */
int gif_append_or_release(GifFile *gif, GifBlock *block);

/*
 * Fills an empty table with the first `count` colour words of `colors` (a
 * negative count counts as 0), padded with black to 2^n entries, n =
 * gif_color_bits(count); the caller keeps count within 256. Returns n, or 0
 * when memory runs out (the table is then unchanged).
 */
int32_t gif_table_fill(GifColorTable *table, const uint32_t *colors, int32_t count);

/*
 * The stream writer's pixel test: pixels holding at least width * height
 * bytes, each below 2^n (n = cmap_depth raised to at least 2).
 */
int gif_picture_pixels_fit(const GifPicture *picture);

/*
 * Parts of a tree's stream, for writers that put a GIF out piece by piece:
 * the signature and screen (with the global table), the blocks in order,
 * the trailer. gif_write_parts writes the parts asked for, in that order,
 * through the callback, the same bytes as those parts of
 * gif_write_callback(); 1 when all went out, else 0 with errno EINVAL (a
 * refused tree, nothing written), ENOMEM or the callback's errno.
 */
enum { GIF_PART_HEAD = 1, GIF_PART_BLOCKS = 2, GIF_PART_TRAILER = 4 };
int gif_write_parts(const GifFile *gif, int32_t parts, GifWriteFunc write, void *context);

/*
 * One frame as the animation writer writes it: its picture's rectangle and
 * pixels, its graphic control values and, with local tables, the pixmap
 * whose colour map becomes its table.
 */
struct GifAnimPlanFrame {
  int32_t left, top, width, height;
  uint8_t *pixels; /* sized block of width * height indices */
  int32_t owned;   /* 1: pixels belong to the plan; 0: lent by the caller */
  int32_t delay, disposal, transparent, interlaced;
  const Pixmap *local; /* colour map of the local table; none with a global one */
  uint8_t *alt;        /* the optimising writer's flexible pixels (sized block
                          of width * height flags, owned), or none: a flagged
                          pixel may be written as `transparent` instead */
};

/* Results of the frame-difference pass. */
enum GifAnimDiffResult {
  GIF_ANIM_DIFF_DONE,     /* plan holds the frames to write */
  GIF_ANIM_DIFF_AS_GIVEN, /* the pass does not apply: write the frames given */
  GIF_ANIM_DIFF_NO_MEMORY /* memory ran out: write nothing */
};

/*
 * The frame-difference pass over a checked animation with a global table of
 * 2^bits entries: fills plan[0..frame_count) with frames it owns. On any
 * result but GIF_ANIM_DIFF_DONE the plan holds nothing (all it made is
 * released).
 */
GifAnimDiffResult gif_anim_difference(const GifWriteAnimation *animation, int32_t bits,
                                      GifAnimPlanFrame *plan);

/*
 * The same pass one frame at a time, holding only what the next frame needs
 * (four canvases of the animation's size and one encoder), so a streaming
 * writer's memory stays flat in the number of frames:
 *   open(w, h, frame 0, bits, weigh, remap)
 *                      DONE, AS_GIVEN for a canvas the pass does not take
 *                      (a screen of width or height 0, or too large),
 *                      NO_MEMORY; the canvas is the w x h screen grown to
 *                      frame 0's right and bottom edges, as decoders show
 *                      it; weigh: the optimising writer's choices
 *                      (gif/gif_optimize.h: the lowest free transparent
 *                      index, unchanged pixels written the smallest of four
 *                      ways, frames restored where the next then changes
 *                      fewer pixels); remap (256 entries, or none)
 *                      renumbers every pixel drawn;
 *   first(frame 0)     before the first step;
 *   step(i, i + 1)     plans frame i (`following` is frame i + 1, none for
 *                      the last frame) into `out`, which then owns its
 *                      pixels; AS_GIVEN when no index is left for the
 *                      frame's transparent pixels, NO_MEMORY; on either
 *                      `out` is untouched and the differ must not go on.
 * The frames' pixels are read only during the call they are passed to.
 */
class GifAnimDiffer {
 public:
  GifAnimDiffer() = default;
  ~GifAnimDiffer();
  GifAnimDiffer(const GifAnimDiffer &) = delete;
  GifAnimDiffer &operator=(const GifAnimDiffer &) = delete;
  GifAnimDiffResult open(int32_t width, int32_t height, const GifWriteFrame &first, int32_t bits,
                         bool weigh, const uint8_t *remap);
  void first(const GifWriteFrame &frame);
  GifAnimDiffResult step(const GifWriteFrame &given, const GifWriteFrame *following,
                         GifAnimPlanFrame &out);

 private:
  struct Impl;
  Impl *impl_ = nullptr;
};

/*
 * For the optimising writer's renumbering: the colours the composited
 * canvases of a checked animation with a global table use: those the frames
 * after the first change pixels to, by the first frame that does (then by
 * the number of frames that do, most first), then the others, by index;
 * entries of the same colour (low 24 bits) as one.
 * remap[old index] is the new index (unused ones 0), table[0..*count) the
 * colours. False, *count 0, when the canvas is empty or too large or memory
 * runs out.
 */
bool gif_anim_colour_order(const GifWriteAnimation *animation, uint8_t remap[256],
                           uint32_t table[256], int32_t *count);

#endif /* GIF_INTERNAL_GIF_BUILD_H */
