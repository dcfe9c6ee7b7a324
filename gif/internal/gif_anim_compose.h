// The compositing steps of the animation decoder (internal to gif/, its
// tests and benchmarks; not a public header).
//
// A canvas is width * height RGBA words (the bytes red, green, blue, alpha in
// memory order, on any host) and, when the frames share one table, as many
// index bytes. A frame is drawn row by row as its data is decoded: each row
// through a 256-entry palette of RGBA words (entries past the frame's table
// opaque black), the transparent index skipped. With the indexed canvas the
// RGBA canvas is made from it when it is asked for, while it can be.
#ifndef GIF_GIF_ANIM_COMPOSE_H
#define GIF_GIF_ANIM_COMPOSE_H

#include <cstdint>

#include "gif/gif_anim.h"

namespace gif_anim {

// A rectangle of a canvas: columns x0..x1-1, rows y0..y1-1. The decoder
// and the writer's difference pass both use it.
struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int32_t width() const { return x1 - x0; }
  int32_t height() const { return y1 - y0; }
  // Grows the rectangle to hold pixel (x, y); an empty one becomes just it.
  void add(int32_t x, int32_t y) {
    if (empty()) {
      *this = Rect{x, y, x + 1, y + 1};
      return;
    }
    if (x < x0) x0 = x;
    if (y < y0) y0 = y;
    if (x >= x1) x1 = x + 1;
    if (y >= y1) y1 = y + 1;
  }
  // Grows the rectangle to hold r as well.
  void add(const Rect &r) {
    if (r.empty()) return;
    add(r.x0, r.y0);
    add(r.x1 - 1, r.y1 - 1);
  }
};

// What a stored disposal method does: 4 restores as 3 does (encoders have
// written it for "previous"), 5..7 keep as 1.
inline int32_t acting_disposal(int32_t stored) {
  if (stored == 4) return GIF_DISPOSE_PREVIOUS;
  return stored > 4 ? GIF_DISPOSE_KEEP : stored;
}

// The rectangle left, top, width x height clipped to a canvas of
// canvas_width x canvas_height.
Rect clip(int64_t left, int64_t top, int64_t width, int64_t height, int32_t canvas_width,
          int32_t canvas_height);

// The RGBA word of an opaque colour word 0x00RRGGBB (top byte ignored).
uint32_t rgba_opaque(uint32_t color);

// The palette of a table of `size` colour words (entries past it opaque
// black, a size outside 0..256 taken as 0 or 256).
void make_palette(const uint32_t *colors, int32_t size, uint32_t palette[256]);

// The bytes of a palette laid out for table lookups, one plane per byte of
// the RGBA word, each in the order of the entries:
//
//   offset    0        256      512      768      1024
//             | red[256] | green[256] | blue[256] | alpha[256] |
//
// so that a run of 16 entries (16 bytes at 256 * plane + 16 * run) or of 128
// (at 256 * plane + 128 * half) is one load.
constexpr int32_t kPlanesBytes = 1024;
void make_planes(const uint32_t palette[256], uint8_t planes[kPlanesBytes]);

// The forms the drawers take with planes: the widest the machine runs, at
// most `widest` (the tests ask for each in turn). All leave the same pixels.
enum DrawForm : int32_t {
  kDrawPlain = 0,   // through the palette, a pixel at a time
  kDrawSsse3 = 1,   // 16 pixels a piece
  kDrawAvx2 = 2,    // 32 pixels a piece (rows of 32 or more)
  kDrawAvx512 = 3,  // 64 pixels a piece (AVX-512 with byte permutes; rows of 32 or more)
};

// Draws count pixels of src at dst (and their indices at dst_indices, when
// not none), skipping src bytes equal to transparent (-1: none). planes:
// make_planes of palette, or none (drawn through palette alone; the same
// pixels either way).
void draw_row(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
              const uint32_t palette[256], int32_t transparent, const uint8_t *planes = nullptr,
              int32_t widest = kDrawAvx512);

// Draws count indices of src at dst, skipping those equal to transparent
// (-1: none): a pixel at a time, or (widest kDrawAvx512, where the machine
// has it) 64 at a time.
void draw_indices(uint8_t *dst, const uint8_t *src, int32_t count, int32_t transparent,
                  int32_t widest = kDrawAvx512);
// draw_row onto canvases that agree (each RGBA word the palette entry of its
// index, wherever the index is not transparent): pieces (of the form's
// width) whose indices stay as they are are left alone. Both canvases end
// as draw_row leaves them.
void draw_changed(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
                  const uint32_t palette[256], int32_t transparent, const uint8_t *planes = nullptr,
                  int32_t widest = kDrawAvx512);

// draw_row and draw_changed on `rows` rows of count pixels: row y of src at
// src + y * src_stride drawn at dst + y * dst_stride (and at dst_indices +
// y * dst_stride), as one call per row would (a frame's rectangle drawn
// with the planes taken once).
void draw_rows(uint32_t *dst, uint8_t *dst_indices, int64_t dst_stride, const uint8_t *src,
               int64_t src_stride, int32_t count, int32_t rows, const uint32_t palette[256],
               int32_t transparent, const uint8_t *planes = nullptr, int32_t widest = kDrawAvx512);
void draw_changed_rows(uint32_t *dst, uint8_t *dst_indices, int64_t dst_stride, const uint8_t *src,
                       int64_t src_stride, int32_t count, int32_t rows, const uint32_t palette[256],
                       int32_t transparent, const uint8_t *planes = nullptr,
                       int32_t widest = kDrawAvx512);

// Bytes the decoder holds in sized blocks (its record, canvas, saved
// rectangle, rows and LZW state): what the tests check stays flat.
int64_t decoder_bytes(const GifAnimDecoder *decoder);

}  // namespace gif_anim

#endif  // GIF_GIF_ANIM_COMPOSE_H
