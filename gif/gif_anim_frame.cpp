// Drawing an animation's frames: the frame step (next_frame: the previous
// frame's disposal, then this frame), each frame's data decoded through the
// LZW decoder under the rule that its data ends at damage, and exactly the
// pixels that came before that point drawn, each row at its place on the
// canvas (gif/internal/gif_anim_parts.h).
#include <cstring>
#include <utility>

#include "gif/internal/gif_anim_parts.h"
#include "image/sized.h"

namespace gif_anim_parts {

using gif_anim::acting_disposal;

namespace {

// Draws columns from..to-1 of a decoded frame row at display row y.
void draw_frame_row(Decoder &d, const Rect &r, int32_t y, const uint8_t *row, int32_t from,
                    int32_t to, bool save) {
  const int32_t cy = d.frame.top + y;
  if (cy < r.y0 || cy >= r.y1) return;
  const int32_t start = d.frame.left + from > r.x0 ? d.frame.left + from : r.x0;
  const int32_t end = d.frame.left + to < r.x1 ? d.frame.left + to : r.x1;
  if (end <= start) return;
  const uint8_t *src = row + (start - d.frame.left);
  if (d.lazy) {
    if (d.lazy_transparent >= 0) {
      // Drawing the transparent index opaquely.
      if (d.frame.transparent != d.lazy_transparent &&
          std::memchr(src, d.lazy_transparent, static_cast<size_t>(end - start)))
        end_lazy(d, save ? &r : nullptr);
    } else if (!d.dirty[cy] && (start != 0 || end != d.width || save)) {
      // A row drawn in part, or one whose clear pixels may come back.
      end_lazy(d, save ? &r : nullptr);
    }
  }
  // A row drawn before shows its indices through the table (while lazy).
  const bool shown = d.lazy && d.dirty[cy];
  touch_row(d, cy);
  const size_t at =
      static_cast<size_t>(cy) * static_cast<size_t>(d.width) + static_cast<size_t>(r.x0);
  if (save && !d.saved_rows[cy - r.y0]) {
    d.saved_rows[cy - r.y0] = 1;
    const auto w = static_cast<size_t>(r.width());
    const size_t into = static_cast<size_t>(cy - r.y0) * w;
    if (!d.skip_rgba) std::memcpy(d.saved + into, d.rgba + at, w * sizeof(uint32_t));
    if (d.indices) std::memcpy(d.saved_indices + into, d.indices + at, w);
  }
  const size_t first = at + static_cast<size_t>(start - r.x0);
  if (d.skip_rgba) {
    gif_anim::draw_indices(d.indices + first, src, end - start, d.frame.transparent);
    mark_stale(d, cy, start, end);
  } else if (shown) {
    gif_anim::draw_changed(d.rgba + first, d.indices + first, src, end - start, d.palette,
                           d.frame.transparent, d.planes);
  } else {
    gif_anim::draw_row(d.rgba + first, d.indices ? d.indices + first : nullptr, src, end - start,
                       d.palette, d.frame.transparent, d.planes);
  }
}

// Draws a fully supplied row, skipping the 64-pixel pieces equal to the same
// row of the previous frame, which the canvas already shows.
void draw_changes(Decoder &d, const Rect &r, int32_t y, const uint8_t *row, const uint8_t *old,
                  bool save) {
  constexpr int32_t kPiece = 64;
  const int32_t w = d.frame.width;
  auto same = [&](int32_t x) {
    const int32_t n = w - x < kPiece ? w - x : kPiece;
    return std::memcmp(row + x, old + x, static_cast<size_t>(n)) == 0;
  };
  for (int32_t x = 0; x < w;) {
    while (x < w && same(x)) x += kPiece;
    const int32_t start = x;
    while (x < w && !same(x)) x += kPiece;
    if (x > start) draw_frame_row(d, r, y, row, start, x < w ? x : w, save);
  }
}

// The display row of the i-th row the data holds.
struct RowOrder {
  int32_t height, pass = 0, y = 0;
  bool interlaced;
  RowOrder(int32_t h, bool il) : height(h), interlaced(il) {}
  // The next display row; -1 after the last.
  int32_t next() {
    if (!interlaced) return y < height ? y++ : -1;
    while (pass < 4) {
      if (y < height) {
        const int32_t out = y;
        y += kInterlacePasses[pass].step;
        return out;
      }
      if (++pass < 4) y = kInterlacePasses[pass].first;
    }
    return -1;
  }
};

// Starts the frame's LZW decoding: its data ends at its first end code, bad
// code or the end of its sub-blocks, and what came before that is drawn.
// The one record serves every frame: the start sets up all a frame reads.
void start_lzw(Decoder &d) { lzw_decode_start_with(d.stream, d.lzw, LZW_DAMAGE_STOPS); }

// Draws the first `count` pixels of the frame's picture in one call, when
// its rows lie on the canvas as in the picture: not interlaced, not cut by
// the canvas's edges (the canvas's rows then step over the picture's by the
// canvas's width, or follow one another for a frame as wide as the canvas).
// False, having drawn nothing, otherwise, and where rows take different
// ways (while lazy, rows drawn for the first time; compared with the
// previous frame's row by row).
bool draw_band(Decoder &d, const Rect &r, bool reuse, int64_t count) {
  const int32_t w = d.frame.width, h = d.frame.height;
  if (d.frame.interlaced || r.width() != w || r.height() != h) return false;
  const auto n = static_cast<size_t>(count);
  const auto full = static_cast<int32_t>(count / w);  // rows drawn whole
  const auto part = static_cast<int32_t>(count % w);  // pixels of the one after
  const int32_t rows = full + (part != 0 ? 1 : 0);
  if (d.lazy) {
    if (std::memchr(d.dirty + r.y0, 0, static_cast<size_t>(rows))) return false;
    // Drawing the transparent index opaquely.
    if (d.lazy_transparent >= 0 && d.frame.transparent != d.lazy_transparent &&
        std::memchr(d.picture, d.lazy_transparent, n))
      end_lazy(d, nullptr);
  } else if (reuse) {
    return false;
  }
  for (int32_t y = r.y0; y < r.y0 + rows; y++) touch_row(d, y);
  const int64_t stride = d.width;
  const size_t at =
      static_cast<size_t>(r.y0) * static_cast<size_t>(stride) + static_cast<size_t>(r.x0);
  // As wide as the canvas: one row of all the pixels.
  const bool one = w == d.width;
  const int32_t count_each = one ? static_cast<int32_t>(count) : w;
  const int32_t rows_each = one ? 1 : full;
  const size_t last = static_cast<size_t>(full) * static_cast<size_t>(stride);  // the part row
  const size_t last_src = static_cast<size_t>(full) * static_cast<size_t>(w);
  const int32_t t = d.frame.transparent;
  if (d.skip_rgba) {
    for (int32_t i = 0; i < rows; i++) {
      const int32_t in_row = i < full ? w : part;
      gif_anim::draw_indices(d.indices + at + static_cast<size_t>(i) * static_cast<size_t>(stride),
                             d.picture + static_cast<size_t>(i) * static_cast<size_t>(w), in_row,
                             t);
      mark_stale(d, r.y0 + i, r.x0, r.x0 + in_row);
    }
  } else if (d.lazy) {
    gif_anim::draw_changed_rows(d.rgba + at, d.indices + at, stride, d.picture, w, count_each,
                                rows_each, d.palette, t, d.planes);
    if (!one && part)
      gif_anim::draw_changed(d.rgba + at + last, d.indices + at + last, d.picture + last_src, part,
                             d.palette, t, d.planes);
  } else {
    uint8_t *const indices = d.indices ? d.indices + at : nullptr;
    gif_anim::draw_rows(d.rgba + at, indices, stride, d.picture, w, count_each, rows_each,
                        d.palette, t, d.planes);
    if (!one && part)
      gif_anim::draw_row(d.rgba + at + last, indices ? indices + last : nullptr,
                         d.picture + last_src, part, d.palette, t, d.planes);
  }
  return true;
}

// A frame of at most kPictureLimit pixels or the canvas's, decoded in one
// call into d.picture (the caller's to have grown): the pixels its data
// supplied, in
// the order the data holds them, are drawn, each row at its place on the
// canvas; the rest of the frame leaves the canvas as it stands. reuse: the
// canvas shows the previous frame's indices at the same place through the
// same palette (d.previous), so only what differs from them is drawn.
void decode_picture(Decoder &d, const Rect &r, bool save, bool reuse) {
  const int32_t w = d.frame.width, h = d.frame.height;
  start_lzw(d);
  const LzwProgress got = lzw_decode_picture(d.stream, d.lzw, d.picture, w, h);
  lzw_decode_finish(d.stream, d.lzw);
  if (got.pixels < int64_t{w} * h) d.frame.damaged = 1;
  if (got.pixels == 0 || (!save && draw_band(d, r, reuse, got.pixels))) return;
  const int32_t full = got.pixels / w;
  RowOrder order(h, d.frame.interlaced != 0);
  for (int32_t i = 0; i < full; i++) {
    const int32_t y = order.next();
    const uint8_t *row = d.picture + int64_t{i} * w;
    // While lazy, rows are compared with the indexed canvas as they are drawn
    // (draw_changed) or, on that canvas alone, copied whole: a copy costs no
    // more than a comparison.
    if (reuse && !d.lazy)
      draw_changes(d, r, y, row, d.previous + int64_t{i} * w, save);
    else
      draw_frame_row(d, r, y, row, 0, w, save);
  }
  if (got.pixels % w != 0)
    draw_frame_row(d, r, order.next(), d.picture + int64_t{full} * w, 0, got.pixels % w, save);
}

// A larger frame, row by row into d.row (the caller's to have grown), each
// row drawn as it comes: the rows after the data stopped are not visited.
void decode_rows(Decoder &d, const Rect &r, bool save) {
  const int32_t w = d.frame.width;
  start_lzw(d);
  RowOrder order(d.frame.height, d.frame.interlaced != 0);
  for (int32_t y; (y = order.next()) >= 0;) {
    const LzwProgress got = lzw_decode_row(d.stream, d.lzw, d.row, w);
    draw_frame_row(d, r, y, d.row, 0, got.pixels, save);
    if (got.pixels < w) {
      d.frame.damaged = 1;
      break;
    }
  }
  lzw_decode_finish(d.stream, d.lzw);
}

}  // namespace

namespace {

// The frame step's stages, in the order next_frame takes them.

// The frame's table, kept for the caller, and its palette and planes.
// False when memory runs out.
bool take_table(Decoder &d) {
  sized_free(d.frame_cmap);
  d.frame_cmap = nullptr;
  const uint32_t *colors = d.scan.table_of(d.frame, d.local);
  if (d.frame.cmap_size > 0) {
    d.frame_cmap = static_cast<uint32_t *>(
        sized_alloc(d.frame.cmap_size * static_cast<int32_t>(sizeof(uint32_t))));
    if (!d.frame_cmap) return false;
    std::memcpy(d.frame_cmap, colors, sizeof(uint32_t) * static_cast<size_t>(d.frame.cmap_size));
  }
  d.frame.cmap = d.frame_cmap;
  gif_anim::make_palette(colors, d.frame.cmap_size, d.palette);
  if (!d.planes_made || std::memcmp(d.planes_palette, d.palette, sizeof d.palette) != 0) {
    gif_anim::make_planes(d.palette, d.planes);
    std::memcpy(d.planes_palette, d.palette, sizeof d.palette);
    d.planes_made = true;
  }
  return true;
}

// The saved rectangle of a frame with disposal 3, before the canvas
// changes. False when memory runs out.
bool make_saved_room(Decoder &d, const Rect &r) {
  const int64_t n = int64_t{r.width()} * r.height();
  auto *saved = reinterpret_cast<uint8_t *>(d.saved);
  if (!grow(saved, n * 4)) return false;
  d.saved = reinterpret_cast<uint32_t *>(saved);
  if (d.indices && !grow(d.saved_indices, n)) return false;
  return grow(d.saved_rows, r.height());
}

// The previous frame's disposal, now that this one is drawn, and this
// frame's saved rectangle emptied.
void dispose_previous(Decoder &d, const Rect &r, bool save) {
  d.skip_rgba = d.lazy && !d.rgba_wanted;
  d.rgba_wanted = false;
  if (d.pending == GIF_DISPOSE_BACKGROUND) clear_rect(d, d.pending_rect);
  if (d.pending == GIF_DISPOSE_PREVIOUS) restore_rect(d, d.pending_rect);
  d.pending = GIF_DISPOSE_UNSPECIFIED;
  if (save) {
    std::memset(d.saved_rows, 0, static_cast<size_t>(r.height()));
    d.saved_rgba = !d.skip_rgba;
  }
}

// Whether the canvas shows the previous frame's indices at this frame's
// place through this frame's palette.
bool reuses_previous(const Decoder &d) {
  return d.previous_kept && d.previous_left == d.frame.left && d.previous_top == d.frame.top &&
         d.previous_width == d.frame.width && d.previous_height == d.frame.height &&
         d.previous_transparent == d.frame.transparent &&
         d.previous_interlaced == d.frame.interlaced &&
         std::memcmp(d.previous_palette, d.palette, sizeof d.palette) == 0;
}

// What the next frame may compare itself with, and this frame's disposal,
// waiting for the next frame.
void remember(Decoder &d, const Rect &r, bool whole, int32_t disposal, bool save) {
  d.previous_kept = !r.empty() && whole && !d.frame.damaged && disposal != GIF_DISPOSE_BACKGROUND &&
                    disposal != GIF_DISPOSE_PREVIOUS;
  if (d.previous_kept) {
    std::swap(d.picture, d.previous);
    d.previous_left = d.frame.left;
    d.previous_top = d.frame.top;
    d.previous_width = d.frame.width;
    d.previous_height = d.frame.height;
    d.previous_transparent = d.frame.transparent;
    d.previous_interlaced = d.frame.interlaced;
    std::memcpy(d.previous_palette, d.palette, sizeof d.palette);
  }
  if ((disposal == GIF_DISPOSE_BACKGROUND && !r.empty()) || save) {
    d.pending = disposal;
    d.pending_rect = r;
  }
}

}  // namespace

int next_frame(Decoder &d) {
  if (!d.scan.next_frame(d.frame, d.local)) return GIF_ANIM_END;
  const int64_t pixels = int64_t{d.frame.width} * d.frame.height;
  if (pixels > d.frame_budget || pixels > d.total_budget - d.spent) return GIF_READ_BUDGET;
  d.spent += pixels;
  if (!take_table(d)) return GIF_READ_NO_MEMORY;

  // A frame cut off inside its local table draws nothing.
  const bool cut = d.frame.truncated != 0;
  const Rect r = cut ? Rect{}
                     : gif_anim::clip(d.frame.left, d.frame.top, d.frame.width, d.frame.height,
                                      d.width, d.height);
  const int32_t disposal = acting_disposal(d.frame.disposal);
  const bool save = disposal == GIF_DISPOSE_PREVIOUS && !r.empty();
  const bool whole = pixels <= kPictureLimit || pixels <= int64_t{d.width} * d.height;
  // Every block the frame needs, before the canvas changes.
  if (!r.empty() && !(whole ? grow(d.picture, pixels) : grow(d.row, d.frame.width)))
    return GIF_READ_NO_MEMORY;
  if (save && !make_saved_room(d, r)) return GIF_READ_NO_MEMORY;
  dispose_previous(d, r, save);

  if (r.empty()) {
    if (cut && pixels > 0) d.frame.damaged = 1;
    gif_get_byte(d.stream);
    skip_sub_blocks(d.stream);
  } else if (whole) {
    decode_picture(d, r, save, reuses_previous(d));
  } else {
    decode_rows(d, r, save);
  }
  d.frame.truncated = gif_source::ran_out(d.stream) ? 1 : 0;
  remember(d, r, whole, disposal, save);
  d.have_frame = true;
  return GIF_ANIM_FRAME;
}

}  // namespace gif_anim_parts
