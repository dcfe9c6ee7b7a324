// The animation decoder's canvas and disposal: the RGBA canvas and the
// indexed one, the RGBA canvas made lazily from the indexed one, and the
// previous frame's rectangle cleared or restored
// (gif/internal/gif_anim_parts.h).
#include <cstring>

#include "gif/internal/gif_anim_parts.h"
#include "image/sized.h"

namespace gif_anim_parts {

// Makes block hold at least n bytes, keeping its old contents at the front. The caller's pointer
// changes only after the allocation succeeds, so on false the old block is still there and still
// owned.
bool grow(uint8_t *&block, int64_t n) {
  if (sized_length(block) >= n) return true;
  if (n > SIZED_MAX_LENGTH) return false;
  auto *bigger = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(n)));
  if (!bigger) return false;
  if (block) std::memcpy(bigger, block, static_cast<size_t>(sized_length(block)));
  sized_free(block);
  block = bigger;
  return true;
}

// Brings the RGBA canvas up to date by redrawing, in each row, only the span from stale_x0 up to
// but not including stale_x1.
void make_rgba(Decoder &d) {
  if (!d.stale) return;
  for (int32_t y = 0; y < d.height; y++) {
    const int32_t x0 = d.stale_x0[y], x1 = d.stale_x1[y];
    if (x0 >= x1) continue;
    const size_t at =
        static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(x0);
    // With -1 no index is skipped: the transparent one has palette entry 0 and must overwrite
    // whatever colour the pixel held before.
    gif_anim::draw_row(d.rgba + at, nullptr, d.indices + at, x1 - x0, d.index_palette, -1,
                       d.index_planes);
    // A start of width with an end of 0 is the empty span, which the x0 >= x1 test passes over.
    d.stale_x0[y] = d.width;
    d.stale_x1[y] = 0;
  }
  d.stale = false;
}

// Switches to drawing RGBA directly. The canvas, and the saved rectangle if one is given, are
// converted first, because later steps no longer derive RGBA from the indices.
void end_lazy(Decoder &d, const Rect *saved) {
  if (!d.lazy) return;
  make_rgba(d);
  if (saved && !saved->empty()) {
    const Rect &r = *saved;
    const auto w = r.width();
    // Rows not flagged were never saved, so there is nothing to convert.
    for (int32_t y = 0; y < r.height(); y++)
      if (d.saved_rows[y]) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        gif_anim::draw_row(d.saved + at, nullptr, d.saved_indices + at, w, d.index_palette, -1,
                           d.index_planes);
      }
    d.saved_rgba = true;
  }
  d.lazy = false;
  d.skip_rgba = false;
}

void clear_rect(Decoder &d, const Rect &r) {
  if (r.empty()) return;  // nothing on the canvas (which may have no rows)
  const auto w = static_cast<size_t>(r.width());
  // Without a transparent index a cleared pixel gets the background index, whose palette entry is
  // a colour. RGBA remade from it would not be transparent, so lazy mode ends before the first
  // drawn row is cleared.
  if (d.lazy && d.lazy_transparent < 0)
    for (int32_t y = r.y0; y < r.y1 && d.lazy; y++)
      if (d.dirty[y]) end_lazy(d, nullptr);  // clear pixels on a drawn row
  for (int32_t y = r.y0; y < r.y1; y++) {
    // A row no frame has drawn on is still clear.
    if (!d.dirty[y]) continue;
    const size_t at =
        static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(r.x0);
    if (d.skip_rgba)
      mark_stale(d, y, r.x0, r.x1);
    else
      std::memset(d.rgba + at, 0, w * sizeof(uint32_t));
    if (d.indices) std::memset(d.indices + at, d.clear_index, w);
  }
}

void restore_rect(Decoder &d, const Rect &r) {
  if (r.empty()) return;
  const auto w = static_cast<size_t>(r.width());
  for (int32_t y = r.y0; y < r.y1; y++) {
    // saved_rows and the saved pixels count from the rectangle's top, packed at its width, unlike
    // the canvas rows.
    if (!d.saved_rows[y - r.y0]) continue;
    const size_t at =
        static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(r.x0);
    const size_t from = static_cast<size_t>(y - r.y0) * w;
    if (d.skip_rgba)
      mark_stale(d, y, r.x0, r.x1);
    else if (d.saved_rgba)
      std::memcpy(d.rgba + at, d.saved + from, w * sizeof(uint32_t));
    else  // saved from the indexed canvas only
      gif_anim::draw_row(d.rgba + at, nullptr, d.saved_indices + from, r.width(), d.index_palette,
                         -1, d.index_planes);
    if (d.indices) std::memcpy(d.indices + at, d.saved_indices + from, w);
  }
}

// On false, the blocks already taken stay in d for its owner to release.
bool make_canvas(Decoder &d) {
  d.width = d.info.width;
  d.height = d.info.height;
  const int64_t pixels = int64_t{d.width} * d.height;
  if (pixels == 0) return true;
  // Computed in 64 bits: a 131070 x 131070 canvas would need 68717379600 bytes. Passing this test
  // also keeps the casts and the per-row array sizes below in range.
  if (pixels * 4 > SIZED_MAX_LENGTH) return false;
  d.rgba = static_cast<uint32_t *>(sized_alloc(static_cast<int32_t>(pixels * 4)));
  d.dirty = static_cast<uint8_t *>(sized_alloc(d.height));
  if (!d.rgba || !d.dirty) return false;
  if (d.info.one_table) {
    d.indexed = pixmap_create(8, d.width, d.height);
    if (!d.indexed) return false;
    d.indices = d.indexed->pixels;
    const auto words = d.height * static_cast<int32_t>(sizeof(int32_t));
    d.stale_x0 = static_cast<int32_t *>(sized_alloc(words));
    d.stale_x1 = static_cast<int32_t *>(sized_alloc(words));
    if (!d.stale_x0 || !d.stale_x1) return false;
    for (int32_t y = 0; y < d.height; y++) d.stale_x0[y] = d.width;
    d.lazy = true;
  }
  return true;
}

bool set_indexed_map(Decoder &d, const Survey &survey) {
  if (!d.indexed) return true;
  uint32_t map[256];
  std::memcpy(map, survey.table, sizeof(uint32_t) * static_cast<size_t>(survey.table_size));
  gif_anim::make_palette(survey.table, survey.table_size, d.index_palette);
  d.lazy_transparent = survey.transparent;
  // Entry 0 makes the index come out as RGBA 0, 0, 0, 0.
  if (survey.transparent >= 0) d.index_palette[survey.transparent] = 0;
  gif_anim::make_planes(d.index_palette, d.index_planes);
  if (survey.transparent >= 0) {
    d.clear_index = static_cast<uint8_t>(survey.transparent);
    // The index may lie past the table, say 200 with 16 entries: it still clears pixels, but the
    // map has no entry to mark.
    if (survey.transparent < survey.table_size) map[survey.transparent] |= 0xFF000000u;
  } else {
    d.clear_index = static_cast<uint8_t>(d.info.background);
  }
  return pixmap_set_cmap(d.indexed, survey.table_size, map) != 0;
}

}  // namespace gif_anim_parts
