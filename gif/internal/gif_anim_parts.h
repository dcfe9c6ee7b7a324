// The parts of the animation decoder (internal to gif/), each in a file of
// its own:
//
//   gif_anim_scan.cpp     scanning: the block-by-block Scanner both passes
//                         share, the first pass's Survey and the record
//   gif_anim_canvas.cpp   the canvas and disposal: the RGBA and indexed
//                         canvases, the lazy RGBA canvas, clearing and
//                         restoring rectangles
//   gif_anim_frame.cpp    drawing: the frame step, a frame's data decoded and
//                         its rows drawn at their places
//   gif_anim.cpp          the public entries: the record, opening, the
//                         canvases asked for, closing
//
// The Decoder record holds the state they share; nothing outside gif/ sees it
// (the public handle is GifAnimDecoder).
#ifndef GIF_INTERNAL_GIF_ANIM_PARTS_H
#define GIF_INTERNAL_GIF_ANIM_PARTS_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gif/gif_anim.h"
#include "gif/internal/gif_anim_compose.h"
#include "gif/internal/gif_blocks.h"
#include "gif/internal/gif_format.h"
#include "gif/internal/gif_source.h"
#include "gif/lzw_decode.h"
#include "image/internal/byte_order.h"
#include "image/pixmap.h"

namespace gif_anim_parts {

using gif_anim::Rect;
using gif_blocks::skip_sub_blocks;
using gif_source::Source;
using namespace gif_format;

// ---- Scanning (gif_anim_scan.cpp) ----

// The animation's walk over the blocks (gif/internal/gif_blocks.h), which
// both passes share.
struct Scanner {
  Source *stream = nullptr;
  char version[4] = {0, 0, 0, 0};
  int32_t screen_width = 0, screen_height = 0, background = 0;
  int32_t global_size = 0;
  uint32_t global[256] = {};
  int32_t loop_count = GIF_LOOP_ONCE;
  // The graphic control extension waiting for its image.
  bool control = false;
  int32_t control_packed = 0, control_delay = 0, control_transparent = 0;
  bool ended = false;

  // Signature, screen descriptor and global table. False when the bytes do
  // not begin with "GIF".
  bool read_header() {
    char signature[6];
    gif_blocks::Screen screen;
    if (!gif_blocks::read_header(stream, signature, &screen)) return false;
    std::memcpy(version, signature + 3, 3);
    screen_width = screen.width;
    screen_height = screen.height;
    background = screen.background;
    if (screen.packed & kScreenHasTable) {
      global_size = gif_blocks::table_length(screen.packed);
      gif_blocks::read_colours(stream, global_size, global);
    }
    return true;
  }

  // An extension's sub-blocks, after its label: a graphic control for the
  // next image, or the loop count.
  void read_extension(int32_t label) {
    uint8_t sub[256];
    const int32_t n = gif_get_byte(stream);
    if (n == 0) return;
    gif_get_bytes(stream, sub, n);
    if (label == GIF_LABEL_GRAPHIC_CONTROL && n >= kControlLength) {
      control = true;
      control_packed = sub[0];
      control_delay = le16_load(sub + 1);
      control_transparent = sub[3];
    } else if (label == kLabelApplication && n == kApplicationIdLength &&
               (std::memcmp(sub, kLoopApplication, kApplicationIdLength) == 0 ||
                std::memcmp(sub, kLoopApplicationAlias, kApplicationIdLength) == 0)) {
      const int32_t m = gif_get_byte(stream);
      if (m == 0) return;
      gif_get_bytes(stream, sub, m);
      if (m >= 3 && sub[0] == kLoopSubBlockId)
        loop_count = le16_load(sub + 1);  // the last one wins
    }
    skip_sub_blocks(stream);
  }

  // The next image's descriptor, local table (into local) and control, the
  // stream left at its image data; false at the trailer, anything that is
  // not a block, or a descriptor the file ends inside. A frame whose local
  // table the file ends inside comes with truncated 1.
  bool next_frame(GifFrame &frame, uint32_t local[256]) {
    gif_blocks::Block block;
    while (!ended) {
      const gif_blocks::Kind kind = gif_blocks::next_block(stream, &block);
      if (kind == gif_blocks::Kind::kExtension) {
        read_extension(block.label);
        continue;
      }
      if (kind != gif_blocks::Kind::kImage) {
        ended = true;
        break;
      }
      if (gif_source::ran_out(stream)) {
        ended = true;
        break;
      }
      const gif_blocks::Descriptor &image = block.image;
      std::memset(&frame, 0, sizeof frame);
      frame.left = image.left;
      frame.top = image.top;
      frame.width = image.width;
      frame.height = image.height;
      frame.interlaced = (image.packed & kImageInterlaced) ? 1 : 0;
      if (image.packed & kImageHasTable) {
        frame.local_cmap = 1;
        frame.cmap_size = gif_blocks::table_length(image.packed);
        gif_blocks::read_colours(stream, frame.cmap_size, local);
        frame.truncated = gif_source::ran_out(stream) ? 1 : 0;
      } else {
        frame.cmap_size = global_size;
      }
      frame.transparent = GIF_NO_TRANSPARENT;
      if (control) {
        frame.delay = control_delay;
        frame.disposal = (control_packed & kControlDisposal) >> kControlDisposalShift;
        frame.user_input = (control_packed & kControlUserInput) ? 1 : 0;
        if (control_packed & kControlTransparent) frame.transparent = control_transparent;
      }
      frame.play_delay = gif_anim_play_delay(frame.delay);
      control = false;
      return true;
    }
    return false;
  }

  const uint32_t *table_of(const GifFrame &frame, const uint32_t *local) const {
    return frame.local_cmap ? local : global;
  }
};

// What the first pass learns, besides the scanner's own fields.
struct Survey {
  int32_t frame_count = 0;
  int32_t first_right = 0, first_bottom = 0;
  bool one_table = true;
  int32_t table_size = 0;
  uint32_t table[256] = {};
  int32_t transparent = GIF_NO_TRANSPARENT;

  void add(const GifFrame &frame, const uint32_t *colors) {
    if (frame_count == 0) {
      first_right = frame.left + frame.width;
      first_bottom = frame.top + frame.height;
      table_size = frame.cmap_size;
      std::memcpy(table, colors, sizeof(uint32_t) * static_cast<size_t>(table_size));
      if (table_size == 0) one_table = false;
    } else if (frame.cmap_size != table_size ||
               std::memcmp(table, colors, sizeof(uint32_t) * static_cast<size_t>(table_size)) !=
                   0) {
      one_table = false;
    }
    if (frame.transparent != GIF_NO_TRANSPARENT) {
      if (transparent == GIF_NO_TRANSPARENT)
        transparent = frame.transparent;
      else if (transparent != frame.transparent)
        one_table = false;
    }
    frame_count++;
  }
};

// Fills the record's fields but `frames` from the scanner and the survey.
// False when memory runs out.
bool fill_record(GifAnimation &record, const Scanner &scan, const Survey &survey);

// The record of a stream; frames: also the list of frames.
GifAnimation *read_record(Source *stream, bool frames, int *result);

// ---- The decoder's state ----

// Rows of each frame go through one of these; the working state of the
// decoder proper.
struct Decoder {
  Source *stream = nullptr;  // &input
  Source input;
  FILE *own_stream = nullptr;     // a file the decoder opened and closes
  uint8_t *own_bytes = nullptr;   // a sized block of a pipe's bytes it holds
  uint8_t *own_buffer = nullptr;  // the buffer own_stream is read through
  int64_t start = 0;
  int64_t frame_budget = GIF_BUDGET_FRAME_PIXELS;
  int64_t total_budget = GIF_BUDGET_TOTAL_PIXELS;
  int64_t spent = 0;
  int state = GIF_ANIM_FRAME;  // anything else: every call returns it
  bool have_frame = false;

  GifAnimation info{};
  Scanner scan;
  GifFrame frame{};
  uint32_t local[256] = {};
  uint32_t *frame_cmap = nullptr;  // sized block, the frame's table
  uint32_t palette[256] = {};
  uint8_t planes[gif_anim::kPlanesBytes] = {};  // of planes_palette
  uint32_t planes_palette[256] = {};
  bool planes_made = false;

  // The canvas.
  int32_t width = 0, height = 0;
  uint32_t *rgba = nullptr;    // sized block of width * height words
  uint8_t *indices = nullptr;  // the pixels of `indexed`, or none
  Pixmap *indexed = nullptr;
  uint8_t clear_index = 0;
  uint8_t *dirty = nullptr;  // per canvas row: 1 once anything was drawn
                             // on it (rows at 0 are all clear)
  // With the indexed canvas, the RGBA canvas is made from it when asked for
  // (lazy), as long as every pixel's RGBA word is its index through
  // `index_palette` (the shared table, the transparent entry 0): no frame
  // drew the transparent index opaquely and, without one, no drawn row holds
  // a clear pixel. Columns stale_x0..stale_x1-1 of each row changed since
  // the RGBA canvas was last made (rows never drawn stay all 0). Once that
  // cannot be told, the canvas is brought up to date and drawn as it goes.
  // After a frame whose RGBA canvas was asked for, the next one is drawn on
  // both canvases (skip_rgba false), the caller likely to ask again.
  bool lazy = false;
  bool skip_rgba = false;    // this frame: drawn on the indexed canvas only
  bool rgba_wanted = false;  // the RGBA canvas was asked for since the frame
  bool saved_rgba = true;    // the saved rectangle holds RGBA words too
  int32_t lazy_transparent = GIF_NO_TRANSPARENT;
  uint32_t index_palette[256] = {};
  uint8_t index_planes[gif_anim::kPlanesBytes] = {};  // of index_palette
  int32_t *stale_x0 = nullptr;                        // sized blocks, a word per canvas row
  int32_t *stale_x1 = nullptr;
  bool stale = false;  // any row stale

  // The previous frame's disposal, waiting for the next frame.
  int32_t pending = GIF_DISPOSE_UNSPECIFIED;
  Rect pending_rect;
  // Disposal 3: the rectangle's rows as they were before the frame drew
  // on them (only rows it drew are saved, and restored).
  uint32_t *saved = nullptr;  // sized block, at least rect pixels
  uint8_t *saved_indices = nullptr;
  uint8_t *saved_rows = nullptr;  // sized block, a flag per rect row

  // Rows as decoded.
  uint8_t *row = nullptr;      // sized block of at least the frame width
  uint8_t *picture = nullptr;  // a frame's indices, rows as stored (frames
                               // decoded whole)
  // The previous frame's indices, when it was decoded whole, undamaged, and
  // kept on the canvas: what it drew there, and where and how.
  uint8_t *previous = nullptr;
  bool previous_kept = false;
  int32_t previous_left = 0, previous_top = 0, previous_width = 0, previous_height = 0;
  int32_t previous_transparent = 0, previous_interlaced = 0;
  uint32_t previous_palette[256] = {};
  LzwDecoder *lzw = nullptr;
};

// ---- The canvas and disposal (gif_anim_canvas.cpp) ----

// Makes the block at least n bytes long, keeping what it holds (the saved
// rectangle may still be waiting for its restore).
bool grow(uint8_t *&block, int64_t n);

// Makes a canvas row writable: its indices get the clear index first.
inline void touch_row(Decoder &d, int32_t y) {
  if (d.dirty[y]) return;
  d.dirty[y] = 1;
  if (d.indices && d.clear_index != 0)
    std::memset(d.indices + static_cast<size_t>(y) * static_cast<size_t>(d.width), d.clear_index,
                static_cast<size_t>(d.width));
}

// Notes columns x0..x1-1 of row y as changed on the indexed canvas only.
inline void mark_stale(Decoder &d, int32_t y, int32_t x0, int32_t x1) {
  if (x0 < d.stale_x0[y]) d.stale_x0[y] = x0;
  if (x1 > d.stale_x1[y]) d.stale_x1[y] = x1;
  d.stale = true;
}

// Brings the RGBA canvas up to date with the indexed one.
void make_rgba(Decoder &d);

// Ends the lazy RGBA canvas: brings it and the rows saved for disposal 3 in
// *saved (none: no saved rows) up to date; from here on it is drawn as it
// goes.
void end_lazy(Decoder &d, const Rect *saved);

// Disposal 2 and 3 of the previous frame's rectangle.
void clear_rect(Decoder &d, const Rect &r);
void restore_rect(Decoder &d, const Rect &r);

// Sets up the canvas after the first pass. False when memory runs out.
bool make_canvas(Decoder &d);

// The indexed canvas's colour map and clear index from the first pass's
// survey. False when memory runs out.
bool set_indexed_map(Decoder &d, const Survey &survey);

// ---- Drawing (gif_anim_frame.cpp) ----

// Frames of up to this many pixels, or of no more than the canvas (whose
// RGBA block is four times that), are decoded in one call into a block of
// their own, the fastest way through the LZW decoder; larger ones (declared
// huge, as a rule) row by row into one row, so that they cost nothing until
// their pixels arrive.
constexpr int64_t kPictureLimit = int64_t{1} << 22;

// The next frame: the previous frame's disposal, then this frame decoded
// and drawn. GIF_ANIM_FRAME, GIF_ANIM_END at the end of the frames, or why
// the decoder stops (GIF_READ_BUDGET, GIF_READ_NO_MEMORY).
int next_frame(Decoder &d);

}  // namespace gif_anim_parts

#endif  // GIF_INTERNAL_GIF_ANIM_PARTS_H
