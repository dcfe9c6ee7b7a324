// The frame-difference pass of the animation writer (gif/internal/gif_build.h).
//
// Canvases hold one 16-bit word per pixel: a colour index 0..255, or kClear
// for a pixel no frame has coloured (transparent). Three of them take part:
//
//   target   what a viewer shows after the given frame i (the frames given
//            composited in order), and `next` the same after frame i + 1;
//   shown    what the viewer holds before the written frame i is drawn:
//            the written frames 0..i-1 composited, each disposed.
//
// Written frame i must turn `shown` into `target` exactly. Its rectangle
// covers every pixel where the two differ; inside it a pixel that differs
// is painted with its target index, a pixel whose target is kClear gets the
// transparent index (shown is kClear there too, see below), and an
// unchanged pixel gets either its own index or the transparent one,
// whichever gives the smaller image data. Drawing cannot make a pixel
// transparent again, so where `next` is kClear and `target` is not, frame i
// is disposed by clearing its rectangle (disposal 2), which is grown to
// cover those pixels; otherwise it is kept (disposal 1), or, in the
// optimising writer's pass, restored (disposal 3: the viewer goes back to
// `shown`) where fewer pixels of `next` differ from shown than from target,
// as when a sprite drawn over a still background moves on, or an overlay
// goes away again. Hence shown is kClear wherever target is, at every
// frame (a restore brings back a shown canvas, which was).
//
// The canvas is the screen grown to the first given frame's right and
// bottom edges, as decoders show it; where it is grown, the first written
// frame reaches its bottom right corner, so that it grows the same. A
// frame's disposal acts as decoders take it: 4 as 3, 5..7 as 1.
//
// The transparent index must not be one that a changed pixel of the
// rectangle is painted with. It is the given frame's own transparent index
// when that one is free, else the one the previous written frame used, else
// the lowest free index below 2^bits (bits raised to at least 2, the codes
// the image data can carry).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "gif/gif_write.h"
#include "gif/internal/gif_anim_compose.h"
#include "gif/internal/gif_build.h"
#include "gif/internal/lzw_encode_opt.h"
#include "gif/lzw_encode.h"
#include "image/internal/size_check.h"
#include "image/sized.h"

namespace {

using gif_anim::acting_disposal;
using gif_anim::Rect;

constexpr uint16_t kClear = 0x100;

// Sized canvases released together, whatever way a pass leaves.
struct Buffers {
  uint16_t *target = nullptr, *next = nullptr, *saved = nullptr;
  ~Buffers() {
    sized_free(target);
    sized_free(next);
    sized_free(saved);
  }
};

void fill(uint16_t *canvas, int32_t w, const Rect &r, uint16_t v) {
  for (int32_t y = r.y0; y < r.y1; y++)
    for (int32_t x = r.x0; x < r.x1; x++) canvas[static_cast<int64_t>(y) * w + x] = v;
}

// Copies rectangle r between two canvases of width w.
void copy_rect(uint16_t *to, const uint16_t *from, int32_t w, const Rect &r) {
  for (int32_t y = r.y0; y < r.y1; y++) {
    const int64_t at = static_cast<int64_t>(y) * w + r.x0;
    std::memcpy(to + at, from + at, static_cast<size_t>(r.x1 - r.x0) * sizeof(uint16_t));
  }
}

// The canvas decoders show: the screen grown to the first frame's right and
// bottom edges.
void grown_canvas(int32_t screen_w, int32_t screen_h, const GifWriteFrame &first, int32_t *w,
                  int32_t *h) {
  *w = screen_w;
  *h = screen_h;
  if (!first.pixmap) return;
  if (first.left + first.pixmap->width > *w) *w = first.left + first.pixmap->width;
  if (first.top + first.pixmap->height > *h) *h = first.top + first.pixmap->height;
}

// The given frames composited one by one, as a viewer shows them.
struct Composer {
  int32_t w = 0, h = 0;
  uint16_t *canvas = nullptr;  // the target of the frame drawn last
  uint16_t *saved = nullptr;   // its rectangle before it was drawn (disposal 3)
  Rect last;                   // the rectangle of the frame drawn last
  Rect touched;                // every pixel the draw last made may have set
  int32_t last_disposal = 0;
  const uint8_t *remap = nullptr;  // index -> index drawn, or none: as given

  // True when the next draw sets every pixel, whatever the canvas holds:
  // the frame drawn last covered it all and is disposed to the background.
  bool next_draw_sets_all() const {
    return last_disposal == GIF_DISPOSE_BACKGROUND && last.x0 == 0 && last.y0 == 0 &&
           last.x1 == w && last.y1 == h;
  }

  void draw(const GifWriteFrame &f) {
    const Pixmap *p = f.pixmap;
    const Rect r = gif_anim::clip(f.left, f.top, p->width, p->height, w, h);
    const int32_t disposal = acting_disposal(f.disposal);
    // An opaque frame over all of the rectangle disposed draws each of its
    // pixels anyway (unless its own disposal saves what lay there first).
    const bool drawn_over = f.transparent < 0 && disposal != GIF_DISPOSE_PREVIOUS &&
                            r.x0 <= last.x0 && r.y0 <= last.y0 && r.x1 >= last.x1 &&
                            r.y1 >= last.y1;
    touched = r;
    if (last_disposal == GIF_DISPOSE_BACKGROUND && !drawn_over) fill(canvas, w, last, kClear);
    if (last_disposal == GIF_DISPOSE_PREVIOUS) copy_rect(canvas, saved, w, last);
    if (last_disposal == GIF_DISPOSE_BACKGROUND || last_disposal == GIF_DISPOSE_PREVIOUS)
      touched.add(last);
    if (disposal == GIF_DISPOSE_PREVIOUS) copy_rect(saved, canvas, w, r);
    for (int32_t y = r.y0; y < r.y1; y++) {
      const uint8_t *row = p->pixels + static_cast<int64_t>(y - f.top) * p->width + (r.x0 - f.left);
      uint16_t *to = canvas + static_cast<int64_t>(y) * w;
      // The common frames (opaque, no remap) in a loop of their own.
      if (f.transparent < 0 && !remap)
        for (int32_t x = r.x0; x < r.x1; x++) to[x] = row[x - r.x0];
      else
        for (int32_t x = r.x0; x < r.x1; x++) {
          const uint8_t v = row[x - r.x0];
          if (f.transparent < 0 || v != f.transparent) to[x] = remap ? remap[v] : v;
        }
    }
    last = r;
    last_disposal = disposal;
  }
};

// The first and the last pixel where rows a and b of w pixels differ (one
// does), found four pixels (eight bytes) a step while they are the same.
int32_t first_difference(const uint16_t *a, const uint16_t *b, int32_t w) {
  int32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    uint64_t u, v;
    std::memcpy(&u, a + x, 8);
    std::memcpy(&v, b + x, 8);
    if (u != v) break;
  }
  while (a[x] == b[x]) x++;
  return x;
}
int32_t last_difference(const uint16_t *a, const uint16_t *b, int32_t w) {
  int32_t x = w;
  for (; x >= 4; x -= 4) {
    uint64_t u, v;
    std::memcpy(&u, a + x - 4, 8);
    std::memcpy(&v, b + x - 4, 8);
    if (u != v) break;
  }
  while (a[x - 1] == b[x - 1]) x--;
  return x - 1;
}

// The rectangle of the pixels where canvases a and b (w wide) differ, which
// are the same outside rectangle u; whole rows that are the same are passed
// over with one comparison.
Rect differing_in(const uint16_t *a, const uint16_t *b, int32_t w, const Rect &u) {
  Rect r;
  const size_t row_bytes = static_cast<size_t>(u.width()) * sizeof(uint16_t);
  for (int32_t y = u.y0; y < u.y1; y++) {
    const uint16_t *ra = a + static_cast<int64_t>(y) * w, *rb = b + static_cast<int64_t>(y) * w;
    if (std::memcmp(ra + u.x0, rb + u.x0, row_bytes) == 0) continue;
    const int32_t x0 = u.x0 + first_difference(ra + u.x0, rb + u.x0, u.width());
    const int32_t x1 = u.x0 + last_difference(ra + u.x0, rb + u.x0, u.width()) + 1;
    r.add(x0, y);
    r.add(x1 - 1, y);
  }
  return r;
}

// The rectangle of the pixels of canvas a (w wide, h high) that are not
// transparent: where it differs from a canvas of transparent pixels.
Rect coloured(const uint16_t *a, int32_t w, int32_t h) {
  Rect r;
  for (int32_t y = 0; y < h; y++) {
    const uint16_t *row = a + static_cast<int64_t>(y) * w;
    int32_t x0 = 0, x1 = w;
    while (x0 < w && row[x0] == kClear) x0++;
    if (x0 == w) continue;
    while (row[x1 - 1] == kClear) x1--;
    r.add(x0, y);
    r.add(x1 - 1, y);
  }
  return r;
}

// The number of pixels inside rectangle u where canvases a and b differ.
int64_t differing_pixels_in(const uint16_t *a, const uint16_t *b, int32_t w, const Rect &u) {
  int64_t count = 0;
  for (int32_t y = u.y0; y < u.y1; y++) {
    const uint16_t *ra = a + static_cast<int64_t>(y) * w, *rb = b + static_cast<int64_t>(y) * w;
    uint32_t in_row = 0;  // counted apart, so the compiler compares in vectors
    for (int32_t x = u.x0; x < u.x1; x++) in_row += ra[x] != rb[x] ? 1u : 0u;
    count += in_row;
  }
  return count;
}

// The rectangle of the pixels that are transparent in `next` but coloured in
// `target`: what drawing cannot turn back. The canvases (w wide) are the
// same outside rows [y0, y1).
Rect uncovered(const uint16_t *target, const uint16_t *next, int32_t w, int32_t y0, int32_t y1) {
  Rect r;
  const size_t row_bytes = static_cast<size_t>(w) * sizeof(uint16_t);
  for (int32_t y = y0; y < y1; y++) {
    const uint16_t *rt = target + static_cast<int64_t>(y) * w,
                   *rn = next + static_cast<int64_t>(y) * w;
    if (std::memcmp(rt, rn, row_bytes) == 0) continue;  // a row that stays uncovers nothing
    uint32_t any_clear = 0;  // in one pass over the row first (most rows have none)
    for (int32_t x = 0; x < w; x++) any_clear |= rn[x] == kClear ? 1u : 0u;
    if (!any_clear) continue;
    int32_t x0 = 0;
    while (x0 < w && !(rn[x0] == kClear && rt[x0] != kClear)) x0++;
    if (x0 == w) continue;
    int32_t x1 = w;
    while (!(rn[x1 - 1] == kClear && rt[x1 - 1] != kClear)) x1--;
    r.add(x0, y);
    r.add(x1 - 1, y);
  }
  return r;
}

// The encoder's receiver while sizes are compared: it only counts.
void count_bytes(void *context, const uint8_t *, size_t n) { *static_cast<size_t *>(context) += n; }

// Bytes of the image data of w x h pixels as the optimising writer writes
// them (the smallest minimum code size, the standard clear points: close
// enough to weigh candidates, and quick).
size_t optimised_size(LzwOptTables *tables, const uint8_t *pixels, int32_t w, int32_t h) {
  const int64_t n = int64_t{w} * h;
  size_t size = 0;
  lzw_opt_encode_with(tables, pixels, nullptr, 0, n, lzw_opt_min_code_size(pixels, n), 0, nullptr,
                      &size);
  return size;
}

// Bytes of the image data of w x h pixels, encoded in row order.
size_t encoded_size(LzwEncoder *e, const uint8_t *pixels, int32_t w, int32_t h, int32_t bits) {
  size_t bytes = 0;
  std::memset(e, 0, sizeof *e);
  lzw_encode_set_output(e, count_bytes, &bytes);
  lzw_encode_start(nullptr, e, bits);
  for (int32_t y = 0; y < h; y++)
    lzw_encode_row(nullptr, e, pixels + static_cast<int64_t>(y) * w, w);
  lzw_encode_finish(nullptr, e);
  return bytes;
}

// What the pixels of a written frame are, inside its rectangle.
struct Census {
  bool painted[256] = {};  // indices that changed pixels are painted with
  int64_t clear = 0;       // pixels whose target is transparent
  int64_t unchanged = 0;   // pixels shown as their target already
};

// Shown none: every pixel of it transparent (before the first frame).
Census take_census(const uint16_t *target, const uint16_t *shown, int32_t w, const Rect &r) {
  Census c;
  for (int32_t y = r.y0; y < r.y1; y++)
    for (int32_t x = r.x0; x < r.x1; x++) {
      const int64_t at = static_cast<int64_t>(y) * w + x;
      if (target[at] == kClear)
        c.clear++;
      else if (shown && target[at] == shown[at])
        c.unchanged++;
      else
        c.painted[target[at]] = true;
    }
  return c;
}

// The transparent index for the rectangle, or -1 when every index it could
// be is painted.
int32_t pick_transparent(const Census &c, int32_t given, int32_t previous, int32_t limit) {
  if (given >= 0 && given < limit && !c.painted[given]) return given;
  if (previous >= 0 && previous < limit && !c.painted[previous]) return previous;
  for (int32_t i = 0; i < limit; i++)
    if (!c.painted[i]) return i;
  return -1;
}

// The lowest index the rectangle leaves free below limit, or -1.
int32_t lowest_free(const Census &c, int32_t limit) {
  for (int32_t i = 0; i < limit; i++)
    if (!c.painted[i]) return i;
  return -1;
}

// How unchanged pixels are written.
enum Mark {
  kKeep,  // as their own index
  kAll,   // as the transparent index
  kRuns   // transparent, unless they go on with the colour of the pixel before
};

// The frame's pixels over r; unchanged pixels as `mark` says.
uint8_t *frame_pixels(const uint16_t *target, const uint16_t *shown, int32_t w, const Rect &r,
                      int32_t t, Mark mark) {
  const int32_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  auto *px = static_cast<uint8_t *>(sized_alloc(rw * rh));
  if (!px) return nullptr;
  uint8_t *out = px;
  int32_t before = -1;
  for (int32_t y = r.y0; y < r.y1; y++)
    for (int32_t x = r.x0; x < r.x1; x++) {
      const int64_t at = static_cast<int64_t>(y) * w + x;
      const uint16_t v = target[at];
      uint8_t put = static_cast<uint8_t>(v);
      if (v == kClear)
        put = static_cast<uint8_t>(t);
      else if (v == shown[at] && mark == kAll)
        put = static_cast<uint8_t>(t);
      else if (v == shown[at] && mark == kRuns && v != before)
        put = static_cast<uint8_t>(t);
      *out++ = put;
      before = put;
    }
  return px;
}

// The frame's pixels over r; unchanged pixels become t when mark is set.
uint8_t *frame_pixels(const uint16_t *target, const uint16_t *shown, int32_t w, const Rect &r,
                      int32_t t, bool mark) {
  const int32_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  auto *px = static_cast<uint8_t *>(sized_alloc(rw * rh));
  if (!px) return nullptr;
  uint8_t *out = px;
  for (int32_t y = r.y0; y < r.y1; y++)
    for (int32_t x = r.x0; x < r.x1; x++) {
      const int64_t at = static_cast<int64_t>(y) * w + x;
      const uint16_t v = target[at];
      if (v == kClear || (mark && v == shown[at]))
        *out++ = static_cast<uint8_t>(t);
      else
        *out++ = static_cast<uint8_t>(v);
    }
  return px;
}

// The frame that would turn canvas `from` into `to` (both w wide,
// differing inside u only): its rectangle, whether its unchanged pixels are
// transparent (when an index below limit is free), and the bytes of its
// image data by the measure the candidates are weighed by (0 when memory
// runs out).
struct Preview {
  Rect r;
  bool all = false;
  size_t size = 0;
};

Preview preview(LzwOptTables *tables, const uint16_t *from, const uint16_t *to, int32_t w,
                const Rect &u, int32_t limit) {
  Preview v;
  v.r = differing_in(from, to, w, u);
  const Census c = take_census(to, from, w, v.r);
  const int32_t t = lowest_free(c, limit);
  v.all = t >= 0;
  uint8_t *px = frame_pixels(to, from, w, v.r, v.all ? t : 0, v.all ? kAll : kKeep);
  if (!px) return v;
  v.size = optimised_size(tables, px, v.r.width(), v.r.height());
  sized_free(px);
  return v;
}

}  // namespace

// ---- the pass, one frame at a time ----

struct GifAnimDiffer::Impl {
  int32_t w = 0, h = 0, bits = 0, limit = 0;
  int32_t size = 0;  // bytes of a canvas
  uint16_t *target = nullptr, *next = nullptr, *shown = nullptr, *saved = nullptr;
  LzwEncoder *encoder = nullptr;
  LzwOptTables *tables = nullptr;  // the optimising encoder's, when weighing
  Composer composer;
  int32_t previous_t = -1;
  bool weigh = false;  // the optimising writer's choices (GifAnimDiffer::open)
  bool grown = false;  // the canvas is larger than the screen
  bool first_step = true;
  // Worked out by the step before for this one, when it kept its frame: the
  // rectangle where shown and target differ, and (when `all_size`) the
  // bytes of the frame over it with every unchanged pixel transparent.
  bool have_changed = false;
  Rect changed;
  size_t all_size = 0;
  // Shown and target are the same outside this rectangle (the whole canvas
  // at the start), and target and next outside the composer's `touched`
  // once it has drawn the next frame: only there are they compared.
  Rect dirty;
  // The canvas a frame to be restored saves what lies under it in, taken
  // for the first such frame; false when memory runs out.
  bool take_saved(const GifWriteFrame &f) {
    if (saved || acting_disposal(f.disposal) != GIF_DISPOSE_PREVIOUS) return true;
    saved = composer.saved = static_cast<uint16_t *>(sized_alloc(size));
    return saved != nullptr;
  }
  ~Impl() {
    sized_free(target);
    sized_free(next);
    sized_free(shown);
    sized_free(saved);
    sized_free(encoder);
    lzw_opt_tables_free(tables);
  }
};

GifAnimDiffer::~GifAnimDiffer() {
  if (!impl_) return;
  impl_->~Impl();
  sized_free(impl_);
}

GifAnimDiffResult GifAnimDiffer::open(int32_t screen_w, int32_t screen_h,
                                      const GifWriteFrame &first, int32_t bits, bool weigh,
                                      const uint8_t *remap) {
  if (screen_w <= 0 || screen_h <= 0) return GIF_ANIM_DIFF_AS_GIVEN;
  int32_t w = 0, h = 0;
  grown_canvas(screen_w, screen_h, first, &w, &h);
  // Four canvases of 2 bytes a pixel must fit sized blocks.
  int32_t size = 0;
  if (!size_product(w, h, sizeof(uint16_t), &size)) return GIF_ANIM_DIFF_AS_GIVEN;
  // In a sized block (8-aligned, as the record needs), like every other
  // allocation of the pass.
  void *room = sized_alloc(sizeof(Impl));
  if (!room) return GIF_ANIM_DIFF_NO_MEMORY;
  impl_ = new (room) Impl;
  Impl &b = *impl_;
  b.w = w;
  b.h = h;
  b.grown = w > screen_w || h > screen_h;
  b.bits = bits;
  b.limit = 1 << (bits < 2 ? 2 : bits);
  b.size = size;
  // The first frame is drawn on target; shown (every pixel transparent
  // before the first frame, none until then) and next are taken when a
  // second frame comes (a still has none), saved when a frame to be
  // restored does. The standard encoder counts the candidates only where
  // the optimising one does not.
  b.target = static_cast<uint16_t *>(sized_alloc(size));
  b.encoder = weigh ? nullptr : static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
  b.tables = weigh ? lzw_opt_tables_new() : nullptr;
  if (!b.target || (!weigh && !b.encoder) || (weigh && !b.tables) || !b.take_saved(first))
    return GIF_ANIM_DIFF_NO_MEMORY;
  const int64_t pixels = int64_t{w} * h;
  for (int64_t i = 0; i < pixels; i++) b.target[i] = kClear;
  b.composer.w = w;
  b.composer.h = h;
  b.composer.canvas = b.target;
  b.composer.remap = remap;
  b.weigh = weigh;
  b.dirty = Rect{0, 0, w, h};
  return GIF_ANIM_DIFF_DONE;
}

void GifAnimDiffer::first(const GifWriteFrame &frame) {
  Impl &b = *impl_;
  b.composer.draw(frame);
}

GifAnimDiffResult GifAnimDiffer::step(const GifWriteFrame &given, const GifWriteFrame *following,
                                      GifAnimPlanFrame &o) {
  Impl &b = *impl_;
  const int32_t w = b.w, h = b.h;
  const bool last = following == nullptr;
  if (!last && !b.next) {
    // The second frame: next starts as the first's target.
    b.next = static_cast<uint16_t *>(sized_alloc(b.size));
    if (!b.next) return GIF_ANIM_DIFF_NO_MEMORY;
    std::memcpy(b.next, b.target, static_cast<size_t>(b.size));
    b.composer.canvas = b.next;
  }
  if (!last && !b.take_saved(*following)) return GIF_ANIM_DIFF_NO_MEMORY;
  if (!last) b.composer.draw(*following);  // b.next: the next target
  const Rect touched = last ? Rect{} : b.composer.touched;
  const Rect changed = b.have_changed ? b.changed
                       : b.shown      ? differing_in(b.shown, b.target, w, b.dirty)
                                      : coloured(b.target, w, h);
  const size_t known_all = b.have_changed ? b.all_size : 0;
  b.have_changed = false;
  const Rect cleared = last ? Rect{} : uncovered(b.target, b.next, w, touched.y0, touched.y1);
  Rect r = changed;
  r.add(cleared);
  if (r.empty()) r = Rect{0, 0, 1, 1};  // nothing changed: one pixel as it is
  const bool first = b.first_step;
  if (first && b.grown) r.add(w - 1, h - 1);
  b.first_step = false;

  const Census c = take_census(b.target, b.shown, w, r);
  const int32_t t = b.weigh ? lowest_free(c, b.limit)
                            : pick_transparent(c, given.transparent, b.previous_t, b.limit);
  if (t < 0 && c.clear > 0) return GIF_ANIM_DIFF_AS_GIVEN;
  const int32_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  uint8_t *px = frame_pixels(b.target, b.shown, w, r, t, false);
  bool marked = false;
  uint8_t *flex_mask = nullptr;  // the flexible pixels of the fourth way below
  if (px && t >= 0 && c.unchanged > 0 && b.weigh) {
    // The smallest of the three ways; marked unless kept as they are.
    size_t best = optimised_size(b.tables, px, rw, rh);
    for (const Mark mark : {kAll, kRuns}) {
      uint8_t *alt = frame_pixels(b.target, b.shown, w, r, t, mark);
      if (!alt) {
        sized_free(px);
        px = nullptr;
        break;
      }
      const bool known = mark == kAll && known_all > 0 && r.x0 == changed.x0 &&
                         r.y0 == changed.y0 && r.x1 == changed.x1 && r.y1 == changed.y1;
      const size_t size = known ? known_all : optimised_size(b.tables, alt, rw, rh);
      if (size < best) {
        best = size;
        sized_free(px);
        px = alt;
        marked = true;
      } else {
        sized_free(alt);
      }
    }
    // The fourth way: each unchanged pixel left to the encoder, written as
    // its own index or as t, whichever goes on with the string it is in
    // (lzw_encode_opt.h); one whose index the other pixels' codes do not
    // reach is t.
    uint8_t *flexible = px ? frame_pixels(b.target, b.shown, w, r, t, kAll) : nullptr;
    uint8_t *mask = flexible ? static_cast<uint8_t *>(sized_alloc(rw * rh)) : nullptr;
    if (px && !mask) {
      sized_free(px);
      sized_free(flexible);
      px = nullptr;
    } else if (px) {
      const int64_t n = int64_t{rw} * rh;
      const int32_t m = lzw_opt_min_code_size(flexible, n);
      int64_t k = 0;
      for (int32_t y = r.y0; y < r.y1; y++)
        for (int32_t x = r.x0; x < r.x1; x++, k++) {
          const int64_t at = static_cast<int64_t>(y) * w + x;
          const uint16_t v = b.target[at];
          if (v != kClear && v == b.shown[at] && (v >> m) == 0) {
            flexible[k] = static_cast<uint8_t>(v);
            mask[k] = 1;
          }
        }
      size_t size = 0;
      lzw_opt_encode_with(b.tables, flexible, mask, t, n, m, 0, nullptr, &size);
      if (size < best) {
        sized_free(px);
        px = flexible;
        flex_mask = mask;
        marked = true;
      } else {
        sized_free(flexible);
        sized_free(mask);
      }
    }
  } else if (px && t >= 0 && c.unchanged > 0) {
    uint8_t *alt = frame_pixels(b.target, b.shown, w, r, t, true);
    if (!alt) {
      sized_free(px);
      px = nullptr;
    } else {
      marked = encoded_size(b.encoder, alt, rw, rh, b.bits) <
               encoded_size(b.encoder, px, rw, rh, b.bits);
      sized_free(marked ? px : alt);
      px = marked ? alt : px;
    }
  }
  if (!px) return GIF_ANIM_DIFF_NO_MEMORY;
  if (!b.shown && !last) {
    // After the first frame: what is shown starts transparent.
    b.shown = static_cast<uint16_t *>(sized_alloc(b.size));
    if (!b.shown) {
      sized_free(px);
      sized_free(flex_mask);
      return GIF_ANIM_DIFF_NO_MEMORY;
    }
    fill(b.shown, w, Rect{0, 0, w, h}, kClear);
  }
  // Restored rather than kept where the next frame then costs fewer bytes
  // (with nothing to clear, shown is kClear wherever next is). The first
  // frame is not: what a viewer goes back to before it is its own choice.
  // What is learnt of the next frame kept is handed on to its step.
  bool restore = false;
  if (b.weigh && !first && !last && cleared.empty()) {
    // Next differs from target inside `moved`, so from shown (which is
    // target outside r) inside `reach` only.
    const Rect moved = differing_in(b.target, b.next, w, touched);
    Rect reach = moved;
    reach.add(r);
    b.have_changed = true;
    b.changed = moved;
    b.all_size = 0;
    const int64_t from_shown = differing_pixels_in(b.shown, b.next, w, reach);
    const int64_t from_target = differing_pixels_in(b.target, b.next, w, moved);
    if (from_shown == 0 || from_target == 0) {
      restore = from_shown < from_target;
    } else if (from_shown < 4 * from_target) {
      const Preview on_shown = preview(b.tables, b.shown, b.next, w, reach, b.limit),
                    on_target = preview(b.tables, b.target, b.next, w, moved, b.limit);
      if (on_shown.size == 0 || on_target.size == 0) {
        sized_free(px);
        sized_free(flex_mask);
        b.have_changed = false;
        return GIF_ANIM_DIFF_NO_MEMORY;
      }
      restore = on_shown.size < on_target.size;
      if (on_target.all) b.all_size = on_target.size;
    }
    if (restore) b.have_changed = false;
  }
  o.left = r.x0;
  o.top = r.y0;
  o.width = rw;
  o.height = rh;
  o.pixels = px;
  o.owned = 1;
  o.delay = given.delay;

  o.disposal = last              ? given.disposal
               : restore         ? GIF_DISPOSE_PREVIOUS
               : cleared.empty() ? GIF_DISPOSE_KEEP
                                 : GIF_DISPOSE_BACKGROUND;
  o.transparent = t >= 0 && (marked || c.clear > 0) ? t : GIF_NO_TRANSPARENT;
  o.interlaced = given.interlaced;
  o.local = nullptr;
  o.alt = flex_mask;
  if (o.transparent >= 0) b.previous_t = o.transparent;

  // What the viewer holds before the next written frame: outside r the
  // shown canvas already equals the target (r holds every pixel that
  // differs); a restored frame leaves it as it was.
  // Shown then differs from this target inside r at most (where restored or
  // cleared), and the next target from this one inside `touched`.
  if (last) return GIF_ANIM_DIFF_DONE;  // nothing is shown after it
  if (!restore) copy_rect(b.shown, b.target, w, r);
  if (o.disposal == GIF_DISPOSE_BACKGROUND) fill(b.shown, w, r, kClear);
  b.dirty = restore || o.disposal == GIF_DISPOSE_BACKGROUND ? r : Rect{};
  b.dirty.add(touched);
  if (!last && b.composer.next_draw_sets_all()) {
    // The next target is drawn whole: the canvases trade places.
    uint16_t *was = b.target;
    b.target = b.next;
    b.next = b.composer.canvas = was;
  } else if (!last) {
    copy_rect(b.target, b.next, w, touched);
  }
  return GIF_ANIM_DIFF_DONE;
}

namespace {

void plan_release(GifAnimPlanFrame *plan, int32_t made) {
  for (int32_t i = 0; i < made; i++) {
    sized_free(plan[i].pixels);
    sized_free(plan[i].alt);
    plan[i] = GifAnimPlanFrame{};
  }
}

}  // namespace

GifAnimDiffResult gif_anim_difference(const GifWriteAnimation *a, int32_t bits,
                                      GifAnimPlanFrame *plan) {
  const int32_t n = a->frame_count;
  if (n == 0) return GIF_ANIM_DIFF_AS_GIVEN;
  GifAnimDiffer differ;
  const GifAnimDiffResult opened =
      differ.open(a->width, a->height, a->frames[0], bits, false, nullptr);
  if (opened != GIF_ANIM_DIFF_DONE) return opened;
  differ.first(a->frames[0]);
  for (int32_t i = 0; i < n; i++) {
    const GifAnimDiffResult r =
        differ.step(a->frames[i], i + 1 < n ? &a->frames[i + 1] : nullptr, plan[i]);
    if (r != GIF_ANIM_DIFF_DONE) {
      plan_release(plan, i);
      return r;
    }
  }
  return GIF_ANIM_DIFF_DONE;
}

bool gif_anim_colour_order(const GifWriteAnimation *a, uint8_t remap[256], uint32_t table[256],
                           int32_t *count) {
  int32_t size = 0;
  *count = 0;
  if (a->width <= 0 || a->height <= 0 || a->frame_count == 0) return false;
  int32_t w = 0, h = 0;
  grown_canvas(a->width, a->height, a->frames[0], &w, &h);
  if (!size_product(w, h, sizeof(uint16_t), &size)) return false;
  Buffers b;
  b.target = static_cast<uint16_t *>(sized_alloc(size));
  b.next = static_cast<uint16_t *>(sized_alloc(size));
  b.saved = static_cast<uint16_t *>(sized_alloc(size));
  if (!b.target || !b.next || !b.saved) return false;
  const int64_t pixels = int64_t{w} * h;
  for (int64_t i = 0; i < pixels; i++) b.target[i] = b.next[i] = kClear;
  Composer composer;
  composer.w = w;
  composer.h = h;
  composer.canvas = b.next;
  composer.saved = b.saved;
  const Pixmap *first = a->frames[0].pixmap;
  const int32_t k = first->cmap_size < 0 ? 0 : first->cmap_size;
  // Each colour word's first index: indices of one colour become one.
  int32_t group[256];
  for (int32_t i = 0; i < 256; i++) {
    group[i] = i;
    for (int32_t j = 0; j < i && j < k && i < k; j++)
      if ((first->cmap[j] & 0xFFFFFF) == (first->cmap[i] & 0xFFFFFF)) {
        group[i] = j;
        break;
      }
  }
  int64_t frames_changing[256] = {};
  int32_t first_change[256];
  for (int32_t c = 0; c < 256; c++) first_change[c] = 0x7FFFFFFF;
  bool used[256] = {};
  for (int32_t f = 0; f < a->frame_count; f++) {
    composer.draw(a->frames[f]);
    bool changing[256] = {};
    for (int64_t i = 0; i < pixels; i++) {
      const uint16_t v = b.next[i];
      if (v == kClear) continue;
      used[group[v]] = true;
      if (v != b.target[i]) changing[group[v]] = true;
    }
    if (f > 0)
      for (int32_t c = 0; c < 256; c++)
        if (changing[c]) {
          frames_changing[c]++;
          if (first_change[c] > f) first_change[c] = f;
        }
    std::memcpy(b.target, b.next, static_cast<size_t>(size));
  }
  // Used groups: those the later frames change to, earliest first (so each
  // frame's indices stay below those of the colours it has not met yet),
  // then in most frames; then the rest, by index (a stable order).
  int32_t order[256];
  int32_t n = 0;
  for (int32_t c = 0; c < 256; c++)
    if (used[c] && group[c] == c) order[n++] = c;
  for (int32_t i = 1; i < n; i++) {
    const int32_t c = order[i];
    int32_t j = i;
    const auto before = [&](int32_t x, int32_t y) {
      return first_change[x] != first_change[y] ? first_change[x] < first_change[y]
                                                : frames_changing[x] > frames_changing[y];
    };
    while (j > 0 && before(c, order[j - 1])) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = c;
  }
  uint8_t place[256] = {};
  for (int32_t i = 0; i < n; i++) {
    place[order[i]] = static_cast<uint8_t>(i);
    table[i] = order[i] < k ? first->cmap[order[i]] & 0xFFFFFF : 0;
  }
  for (int32_t i = 0; i < 256; i++) remap[i] = place[group[i]];
  *count = n;
  return true;
}
