// Animated GIFs: the animation record and the frame-by-frame decoder.
//
// Both read the stream block by block with one scanner that keeps nothing
// but the screen, the global table and the graphic control extension waiting
// for its image. The record reader skips every image's data; the decoder
// reads the stream once that way for the record (frame count, loop count,
// whether the frames share one table), then again frame by frame, decoding
// each frame once through the LZW decoder under the rule that its data ends
// at damage: the decoder says how many pixels came before that point, in the
// order the data holds them, and exactly those are drawn, each row at its
// place on the canvas (through the interlace order). So memory is the
// canvas, one saved rectangle for disposal 3 and one frame's indices (one
// row for frames declared huge), whatever the number of frames.
#include "gif/gif_anim.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "gif/internal/gif_anim_compose.h"
#include "gif/internal/gif_blocks.h"
#include "gif/internal/gif_format.h"
#include "gif/internal/gif_input.h"
#include "gif/internal/gif_list.h"
#include "gif/internal/gif_source.h"
#include "gif/lzw_decode.h"
#include "image/internal/byte_order.h"
#include "image/sized.h"

namespace {

using gif_anim::acting_disposal;
using gif_anim::Rect;
using gif_blocks::colour_word;
using gif_blocks::set_result;
using gif_blocks::skip_sub_blocks;
using gif_source::Source;

using namespace gif_format;

// A table of 2^(packed & 7 + 1) colours from the stream.
int32_t read_table(Source *stream, int packed, uint32_t colors[256]) {
  const int32_t size = 1 << ((packed & kTableExponent) + 1);
  uint8_t rgb[768];
  gif_get_bytes(stream, rgb, 3 * size);
  for (int32_t i = 0; i < size; i++) colors[i] = colour_word(rgb + 3 * i);
  return size;
}

// The block-by-block reader both passes share.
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
    for (char &c : signature) c = static_cast<char>(gif_get_byte(stream));
    if (signature[0] != 'G' || signature[1] != 'I' || signature[2] != 'F') return false;
    std::memcpy(version, signature + 3, 3);
    screen_width = gif_get_u16(stream);
    screen_height = gif_get_u16(stream);
    const int packed = gif_get_byte(stream);
    background = gif_get_byte(stream);
    gif_get_byte(stream);  // aspect
    if (packed & kScreenHasTable) global_size = read_table(stream, packed, global);
    return true;
  }

  void read_extension() {
    const int32_t label = gif_get_byte(stream);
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
      if (m >= 3 && sub[0] == kLoopSubBlockId) loop_count = le16_load(sub + 1);  // the last one wins
    }
    skip_sub_blocks(stream);
  }

  // The next image's descriptor, local table (into local) and control, the
  // stream left at its image data; false at the trailer, anything that is
  // not a block, or a descriptor the file ends inside. A frame whose local
  // table the file ends inside comes with truncated 1.
  bool next_frame(GifFrame &frame, uint32_t local[256]) {
    while (!ended) {
      const int32_t introducer = gif_get_byte(stream);
      if (introducer == GIF_INTRODUCER_EXTENSION) {
        read_extension();
        continue;
      }
      if (introducer != GIF_INTRODUCER_IMAGE) {
        ended = true;
        break;
      }
      std::memset(&frame, 0, sizeof frame);
      frame.left = gif_get_u16(stream);
      frame.top = gif_get_u16(stream);
      frame.width = gif_get_u16(stream);
      frame.height = gif_get_u16(stream);
      const int packed = gif_get_byte(stream);
      if (gif_source::ran_out(stream)) {
        ended = true;
        break;
      }
      frame.interlaced = (packed & kImageInterlaced) ? 1 : 0;
      if (packed & kImageHasTable) {
        frame.local_cmap = 1;
        frame.cmap_size = read_table(stream, packed, local);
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
               std::memcmp(table, colors, sizeof(uint32_t) * static_cast<size_t>(table_size)) != 0) {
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
bool fill_record(GifAnimation &record, const Scanner &scan, const Survey &survey) {
  std::memcpy(record.version, scan.version, 4);
  record.screen_width = scan.screen_width;
  record.screen_height = scan.screen_height;
  // The screen, grown to the first frame's right and bottom edges.
  record.width = scan.screen_width > survey.first_right ? scan.screen_width : survey.first_right;
  record.height =
      scan.screen_height > survey.first_bottom ? scan.screen_height : survey.first_bottom;
  record.background = scan.background;
  record.loop_count = scan.loop_count;
  record.frame_count = survey.frame_count;
  record.one_table = survey.frame_count > 0 && survey.one_table ? 1 : 0;
  record.transparent = record.one_table ? survey.transparent : GIF_NO_TRANSPARENT;
  record.global_cmap_size = scan.global_size;
  record.global_cmap = nullptr;
  if (scan.global_size > 0) {
    record.global_cmap =
        static_cast<uint32_t *>(sized_alloc(scan.global_size * static_cast<int32_t>(sizeof(uint32_t))));
    if (!record.global_cmap) return false;
    std::memcpy(record.global_cmap, scan.global, sizeof(uint32_t) * static_cast<size_t>(scan.global_size));
  }
  return true;
}

// The record of a stream; frames: also the list of frames.
GifAnimation *read_record(Source *stream, bool frames, int *result) {
  auto *scan = static_cast<Scanner *>(sized_alloc(sizeof(Scanner)));
  auto *survey = static_cast<Survey *>(sized_alloc(sizeof(Survey)));
  auto *record = static_cast<GifAnimation *>(sized_alloc(sizeof(GifAnimation)));
  gif_list::List<GifFrame> list;
  int status = GIF_READ_OK;
  if (!scan || !survey || !record) {
    status = GIF_READ_NO_MEMORY;
  } else {
    new (scan) Scanner();
    new (survey) Survey();
    scan->stream = stream;
    if (!scan->read_header()) status = GIF_READ_NOT_GIF;
  }
  uint32_t local[256];
  GifFrame frame;
  while (status == GIF_READ_OK && scan->next_frame(frame, local)) {
    const uint32_t *colors = scan->table_of(frame, local);
    survey->add(frame, colors);
    gif_get_byte(stream);  // minimum code size
    skip_sub_blocks(stream);
    frame.truncated = gif_source::ran_out(stream) ? 1 : 0;
    if (!frames) continue;
    if (frame.local_cmap) {
      frame.cmap = static_cast<uint32_t *>(sized_alloc(frame.cmap_size * static_cast<int32_t>(sizeof(uint32_t))));
      if (!frame.cmap) {
        status = GIF_READ_NO_MEMORY;
        break;
      }
      std::memcpy(frame.cmap, local, sizeof(uint32_t) * static_cast<size_t>(frame.cmap_size));
    }
    if (!list.push(frame)) {
      sized_free(frame.cmap);
      status = GIF_READ_NO_MEMORY;
    }
  }
  if (status == GIF_READ_OK && !fill_record(*record, *scan, *survey)) status = GIF_READ_NO_MEMORY;
  if (status == GIF_READ_OK && frames && !list.take_exact(&record->frames)) status = GIF_READ_NO_MEMORY;
  if (status != GIF_READ_OK) {
    for (int32_t i = 0; i < list.count; i++)
      if (list.items[i].local_cmap) sized_free(list.items[i].cmap);
    list.release();
    if (record) sized_free(record->global_cmap);
    sized_free(record);
    record = nullptr;
  } else if (frames) {
    for (int32_t i = 0; i < record->frame_count; i++)
      if (!record->frames[i].local_cmap && record->frames[i].cmap_size > 0)
        record->frames[i].cmap = record->global_cmap;
  }
  sized_free(scan);
  sized_free(survey);
  set_result(result, status);
  return record;
}

// Rows of each frame go through one of these; the working state of the
// decoder proper.
struct Decoder {
  Source *stream = nullptr;  // &input
  Source input;
  FILE *own_stream = nullptr;   // a file the decoder opened and closes
  uint8_t *own_bytes = nullptr; // a sized block of a pipe's bytes it holds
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
  uint32_t *rgba = nullptr;   // sized block of width * height words
  uint8_t *indices = nullptr; // the pixels of `indexed`, or none
  Pixmap *indexed = nullptr;
  uint8_t clear_index = 0;
  uint8_t *dirty = nullptr;   // per canvas row: 1 once anything was drawn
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
  int32_t *stale_x0 = nullptr;  // sized blocks, a word per canvas row
  int32_t *stale_x1 = nullptr;
  bool stale = false;           // any row stale

  // The previous frame's disposal, waiting for the next frame.
  int32_t pending = GIF_DISPOSE_UNSPECIFIED;
  Rect pending_rect;
  // Disposal 3: the rectangle's rows as they were before the frame drew
  // on them (only rows it drew are saved, and restored).
  uint32_t *saved = nullptr;       // sized block, at least rect pixels
  uint8_t *saved_indices = nullptr;
  uint8_t *saved_rows = nullptr;   // sized block, a flag per rect row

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

// Makes the block at least n bytes long, keeping what it holds (the saved
// rectangle may still be waiting for its restore).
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
void make_rgba(Decoder &d) {
  if (!d.stale) return;
  for (int32_t y = 0; y < d.height; y++) {
    const int32_t x0 = d.stale_x0[y], x1 = d.stale_x1[y];
    if (x0 >= x1) continue;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(x0);
    gif_anim::draw_row(d.rgba + at, nullptr, d.indices + at, x1 - x0, d.index_palette, -1,
                       d.index_planes);
    d.stale_x0[y] = d.width;
    d.stale_x1[y] = 0;
  }
  d.stale = false;
}

// Ends the lazy RGBA canvas: brings it and the rows saved for disposal 3 in
// *saved (none: no saved rows) up to date; from here on it is drawn as it
// goes.
void end_lazy(Decoder &d, const Rect *saved) {
  if (!d.lazy) return;
  make_rgba(d);
  if (saved && !saved->empty()) {
    const Rect &r = *saved;
    const auto w = r.width();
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
  if (d.lazy && d.lazy_transparent < 0)
    for (int32_t y = r.y0; y < r.y1 && d.lazy; y++)
      if (d.dirty[y]) end_lazy(d, nullptr);  // clear pixels on a drawn row
  for (int32_t y = r.y0; y < r.y1; y++) {
    if (!d.dirty[y]) continue;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(r.x0);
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
    if (!d.saved_rows[y - r.y0]) continue;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(r.x0);
    const size_t from = static_cast<size_t>(y - r.y0) * w;
    if (d.skip_rgba)
      mark_stale(d, y, r.x0, r.x1);
    else if (d.saved_rgba)
      std::memcpy(d.rgba + at, d.saved + from, w * sizeof(uint32_t));
    else  // saved from the indexed canvas only
      gif_anim::draw_row(d.rgba + at, nullptr, d.saved_indices + from, r.width(), d.index_palette, -1,
                         d.index_planes);
    if (d.indices) std::memcpy(d.indices + at, d.saved_indices + from, w);
  }
}

// Draws `supplied` pixels of a decoded frame row at display row y.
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
  const size_t at = static_cast<size_t>(cy) * static_cast<size_t>(d.width) + static_cast<size_t>(r.x0);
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

// Frames of up to this many pixels, or of no more than the canvas (whose
// RGBA block is four times that), are decoded in one call into a block of
// their own, the fastest way through the LZW decoder; larger ones (declared
// huge, as a rule) row by row into one row, so that they cost nothing until
// their pixels arrive.
constexpr int64_t kPictureLimit = int64_t{1} << 22;

// Starts the frame's LZW decoding: its data ends at its first end code, bad
// code or the end of its sub-blocks, and what came before that is drawn.
// The one record serves every frame: the start sets up all a frame reads.
void start_lzw(Decoder &d) { lzw_decode_start_with(d.stream, d.lzw, LZW_DAMAGE_STOPS); }

// Draws the first `count` pixels of the frame's picture in one call, when
// its rows lie one after another on the canvas as in the picture: as wide
// as the canvas, at its left edge, not interlaced, not cut at the bottom.
// False, having drawn nothing, otherwise, and where rows take different
// ways (while lazy, rows drawn for the first time; compared with the
// previous frame's row by row).
bool draw_band(Decoder &d, const Rect &r, bool reuse, int64_t count) {
  const int32_t w = d.frame.width, h = d.frame.height;
  if (d.frame.left != 0 || w != d.width || d.frame.interlaced || r.height() != h) return false;
  const auto n = static_cast<size_t>(count);
  const auto rows = static_cast<int32_t>((count + w - 1) / w);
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
  const size_t at = static_cast<size_t>(r.y0) * static_cast<size_t>(w);
  const auto pixels = static_cast<int32_t>(n);
  if (d.skip_rgba) {
    gif_anim::draw_indices(d.indices + at, d.picture, pixels, d.frame.transparent);
    for (int32_t i = 0; i < rows; i++)
      mark_stale(d, r.y0 + i, 0, i < rows - 1 || count % w == 0 ? w : static_cast<int32_t>(count % w));
  } else if (d.lazy) {
    gif_anim::draw_changed(d.rgba + at, d.indices + at, d.picture, pixels, d.palette,
                           d.frame.transparent, d.planes);
  } else {
    gif_anim::draw_row(d.rgba + at, d.indices ? d.indices + at : nullptr, d.picture, pixels,
                       d.palette, d.frame.transparent, d.planes);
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

// Sets up the canvas after the first pass. False when memory runs out.
bool make_canvas(Decoder &d) {
  d.width = d.info.width;
  d.height = d.info.height;
  const int64_t pixels = int64_t{d.width} * d.height;
  if (pixels == 0) return true;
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
  if (survey.transparent >= 0) d.index_palette[survey.transparent] = 0;
  gif_anim::make_planes(d.index_palette, d.index_planes);
  if (survey.transparent >= 0) {
    d.clear_index = static_cast<uint8_t>(survey.transparent);
    if (survey.transparent < survey.table_size) map[survey.transparent] |= 0xFF000000u;
  } else {
    d.clear_index = static_cast<uint8_t>(d.info.background);
  }
  return pixmap_set_cmap(d.indexed, survey.table_size, map) != 0;
}

void release(Decoder *d) {
  if (!d) return;
  if (d->own_stream) std::fclose(d->own_stream);
  sized_free(d->own_bytes);
  sized_free(d->info.global_cmap);
  sized_free(d->frame_cmap);
  sized_free(d->rgba);
  pixmap_destroy(d->indexed);
  sized_free(d->dirty);
  sized_free(d->stale_x0);
  sized_free(d->stale_x1);
  sized_free(d->saved);
  sized_free(d->saved_indices);
  sized_free(d->saved_rows);
  sized_free(d->row);
  sized_free(d->picture);
  sized_free(d->previous);
  sized_free(d->lzw);
  sized_free(d);
}

// Opens the decoder over a stream standing at the file's first byte.
}  // namespace

int64_t gif_anim::decoder_bytes(const GifAnimDecoder *decoder) {
  const auto *d = reinterpret_cast<const Decoder *>(decoder);
  if (!d) return 0;
  int64_t n = sized_length(d);
  for (const void *block : {static_cast<const void *>(d->info.global_cmap),
                            static_cast<const void *>(d->frame_cmap), static_cast<const void *>(d->rgba),
                            static_cast<const void *>(d->dirty), static_cast<const void *>(d->saved),
                            static_cast<const void *>(d->saved_indices),
                            static_cast<const void *>(d->saved_rows), static_cast<const void *>(d->row),
                            static_cast<const void *>(d->picture), static_cast<const void *>(d->previous),
                            static_cast<const void *>(d->lzw),
                            static_cast<const void *>(d->stale_x0), static_cast<const void *>(d->stale_x1),
                            static_cast<const void *>(d->own_bytes)})
    n += sized_length(block);
  if (d->indexed) n += sized_length(d->indexed) + sized_length(d->indexed->cmap) + sized_length(d->indexed->pixels);
  return n;
}

namespace {

// The decoder over `input`, standing at the file's first byte. own_stream,
// own_bytes: what the input reads, for the decoder to release (none when
// they are the caller's), released here too when the decoder cannot be had.
GifAnimDecoder *open_decoder(const Source &input, FILE *own_stream, uint8_t *own_bytes,
                             const GifBudget *budget, int *result) {
  auto *d = static_cast<Decoder *>(sized_alloc(sizeof(Decoder)));
  auto *survey = static_cast<Survey *>(sized_alloc(sizeof(Survey)));
  if (!d || !survey) {
    if (own_stream) std::fclose(own_stream);
    sized_free(own_bytes);
    sized_free(d);
    sized_free(survey);
    set_result(result, GIF_READ_NO_MEMORY);
    return nullptr;
  }
  new (d) Decoder();
  new (survey) Survey();
  d->input = input;
  Source *const stream = d->stream = &d->input;
  d->own_stream = own_stream;
  d->own_bytes = own_bytes;
  d->start = gif_source::tell(stream);
  if (budget && budget->frame_pixels > 0) d->frame_budget = budget->frame_pixels;
  if (budget && budget->total_pixels > 0) d->total_budget = budget->total_pixels;
  d->scan.stream = stream;
  int status = GIF_READ_OK;
  if (!d->scan.read_header()) {
    status = GIF_READ_NOT_GIF;
  } else {
    GifFrame frame;
    while (d->scan.next_frame(frame, d->local)) {
      survey->add(frame, d->scan.table_of(frame, d->local));
      gif_get_byte(stream);
      skip_sub_blocks(stream);
    }
    if (!fill_record(d->info, d->scan, *survey)) status = GIF_READ_NO_MEMORY;
  }
  if (status == GIF_READ_OK && int64_t{d->info.width} * d->info.height > d->frame_budget)
    status = GIF_READ_BUDGET;
  if (status == GIF_READ_OK) {
    d->lzw = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
    if (!d->lzw || !make_canvas(*d) || !set_indexed_map(*d, *survey))
      status = GIF_READ_NO_MEMORY;
  }
  if (status == GIF_READ_OK) {
    // The second pass starts over.
    const GifAnimation info = d->info;
    gif_source::clear(stream);
    if (!gif_source::seek(stream, d->start)) status = GIF_READ_NO_FILE;
    d->scan = Scanner();
    d->scan.stream = stream;
    if (status == GIF_READ_OK && !d->scan.read_header()) status = GIF_READ_NOT_GIF;
    d->info = info;
  }
  sized_free(survey);
  set_result(result, status);
  if (status != GIF_READ_OK) {
    release(d);
    return nullptr;
  }
  return reinterpret_cast<GifAnimDecoder *>(d);
}

int next_frame(Decoder &d) {
  if (!d.scan.next_frame(d.frame, d.local)) return GIF_ANIM_END;
  const int64_t pixels = int64_t{d.frame.width} * d.frame.height;
  if (pixels > d.frame_budget || pixels > d.total_budget - d.spent) return GIF_READ_BUDGET;
  d.spent += pixels;

  // The frame's table, kept for the caller.
  sized_free(d.frame_cmap);
  d.frame_cmap = nullptr;
  const uint32_t *colors = d.scan.table_of(d.frame, d.local);
  if (d.frame.cmap_size > 0) {
    d.frame_cmap = static_cast<uint32_t *>(sized_alloc(d.frame.cmap_size * static_cast<int32_t>(sizeof(uint32_t))));
    if (!d.frame_cmap) return GIF_READ_NO_MEMORY;
    std::memcpy(d.frame_cmap, colors, sizeof(uint32_t) * static_cast<size_t>(d.frame.cmap_size));
  }
  d.frame.cmap = d.frame_cmap;
  gif_anim::make_palette(colors, d.frame.cmap_size, d.palette);
  if (!d.planes_made || std::memcmp(d.planes_palette, d.palette, sizeof d.palette) != 0) {
    gif_anim::make_planes(d.palette, d.planes);
    std::memcpy(d.planes_palette, d.palette, sizeof d.palette);
    d.planes_made = true;
  }

  // A frame cut off inside its local table draws nothing.
  const bool cut = d.frame.truncated != 0;
  const Rect r = cut ? Rect{} : gif_anim::clip(d.frame.left, d.frame.top, d.frame.width,
                                               d.frame.height, d.width, d.height);
  const int32_t disposal = acting_disposal(d.frame.disposal);
  const bool save = disposal == GIF_DISPOSE_PREVIOUS && !r.empty();
  // Every block the frame needs, before the canvas changes.
  const bool whole = pixels <= kPictureLimit || pixels <= int64_t{d.width} * d.height;
  if (!r.empty() && !(whole ? grow(d.picture, pixels) : grow(d.row, d.frame.width)))
    return GIF_READ_NO_MEMORY;
  if (save) {
    const int64_t n = int64_t{r.width()} * r.height();
    auto *saved = reinterpret_cast<uint8_t *>(d.saved);
    if (!grow(saved, n * 4)) return GIF_READ_NO_MEMORY;
    d.saved = reinterpret_cast<uint32_t *>(saved);
    if (d.indices && !grow(d.saved_indices, n)) return GIF_READ_NO_MEMORY;
    if (!grow(d.saved_rows, r.height())) return GIF_READ_NO_MEMORY;
  }

  d.skip_rgba = d.lazy && !d.rgba_wanted;
  d.rgba_wanted = false;
  // The previous frame's disposal, now that this one is drawn.
  if (d.pending == GIF_DISPOSE_BACKGROUND) clear_rect(d, d.pending_rect);
  if (d.pending == GIF_DISPOSE_PREVIOUS) restore_rect(d, d.pending_rect);
  d.pending = GIF_DISPOSE_UNSPECIFIED;
  if (save) {
    std::memset(d.saved_rows, 0, static_cast<size_t>(r.height()));
    d.saved_rgba = !d.skip_rgba;
  }

  if (r.empty()) {
    if (cut && pixels > 0) d.frame.damaged = 1;
    gif_get_byte(d.stream);
    skip_sub_blocks(d.stream);
  } else if (whole) {
    const bool reuse = d.previous_kept && d.previous_left == d.frame.left &&
                       d.previous_top == d.frame.top && d.previous_width == d.frame.width &&
                       d.previous_height == d.frame.height &&
                       d.previous_transparent == d.frame.transparent &&
                       d.previous_interlaced == d.frame.interlaced &&
                       std::memcmp(d.previous_palette, d.palette, sizeof d.palette) == 0;
    decode_picture(d, r, save, reuse);
  } else {
    decode_rows(d, r, save);
  }
  d.frame.truncated = gif_source::ran_out(d.stream) ? 1 : 0;
  // What the next frame may compare itself with.
  d.previous_kept = !r.empty() && whole && !d.frame.damaged &&
                    disposal != GIF_DISPOSE_BACKGROUND && disposal != GIF_DISPOSE_PREVIOUS;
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
  d.have_frame = true;
  return GIF_ANIM_FRAME;
}

}  // namespace

extern "C" {

int32_t gif_anim_play_delay(int32_t delay) { return delay <= 1 ? 10 : delay; }

GifAnimation *gif_anim_read_stream(FILE *stream, int *result) {
  if (!stream) {
    set_result(result, GIF_READ_NO_FILE);
    return nullptr;
  }
  Source in = gif_source::of_stream(stream);
  return read_record(&in, true, result);
}

GifAnimation *gif_anim_read_file(const char *name, int *result) {
  FILE *stream = gif_input::open_file(name, result);
  if (!stream) return nullptr;
  Source in = gif_source::of_stream(stream);
  GifAnimation *record = read_record(&in, true, result);
  std::fclose(stream);
  return record;
}

GifAnimation *gif_anim_read_memory(const void *data, size_t size, int *result) {
  Source in;
  if (!gif_input::open_memory(data, size, &in, result)) return nullptr;
  return read_record(&in, true, result);
}

void gif_anim_destroy(GifAnimation *animation) {
  if (!animation) return;
  for (int32_t i = 0; i < animation->frame_count && animation->frames; i++)
    if (animation->frames[i].local_cmap) sized_free(animation->frames[i].cmap);
  sized_free(animation->frames);
  sized_free(animation->global_cmap);
  sized_free(animation);
}

GifAnimDecoder *gif_anim_open_file(const char *name, const GifBudget *budget, int *result) {
  FILE *stream = gif_input::open_file(name, result);
  if (!stream) return nullptr;
  return open_decoder(gif_source::of_stream(stream), stream, nullptr, budget, result);
}

GifAnimDecoder *gif_anim_open_memory(const void *data, size_t size, const GifBudget *budget,
                                     int *result) {
  Source in;
  if (!gif_input::open_memory(data, size, &in, result)) return nullptr;
  return open_decoder(in, nullptr, nullptr, budget, result);
}

GifAnimDecoder *gif_anim_open_stream(FILE *stream, const GifBudget *budget, int *result) {
  if (!stream) {
    set_result(result, GIF_READ_NO_FILE);
    return nullptr;
  }
  Source in = gif_source::of_stream(stream);
  const int64_t at = gif_source::tell(&in);
  if (at >= 0 && gif_source::seek(&in, at)) return open_decoder(in, nullptr, nullptr, budget, result);
  // A pipe or the like: its bytes are held in memory, where the decoder
  // reads them twice.
  uint8_t *bytes = nullptr;
  int32_t length = 0;
  for (;;) {
    const int32_t cap = sized_length(bytes);
    if (length == cap) {
      const int32_t grow = cap < 65536 ? 65536 : cap;
      void *bigger = cap > SIZED_MAX_LENGTH - grow ? nullptr : sized_resize(bytes, grow);
      if (!bigger) {
        sized_free(bytes);
        set_result(result, GIF_READ_NO_MEMORY);
        return nullptr;
      }
      bytes = static_cast<uint8_t *>(bigger);
    }
    const size_t n = std::fread(bytes + length, 1, static_cast<size_t>(sized_length(bytes) - length), stream);
    if (n == 0) break;
    length += static_cast<int32_t>(n);
  }
  Source held;
  if (!gif_input::open_memory(bytes, static_cast<size_t>(length), &held, result)) {
    sized_free(bytes);
    return nullptr;
  }
  return open_decoder(held, nullptr, bytes, budget, result);
}

const GifAnimation *gif_anim_info(const GifAnimDecoder *decoder) {
  return decoder ? &reinterpret_cast<const Decoder *>(decoder)->info : nullptr;
}

int gif_anim_next(GifAnimDecoder *decoder) {
  if (!decoder) return GIF_READ_NO_MEMORY;
  Decoder &d = *reinterpret_cast<Decoder *>(decoder);
  if (d.state != GIF_ANIM_FRAME) return d.state;
  const int status = next_frame(d);
  if (status != GIF_ANIM_FRAME) d.state = status;
  return status;
}

const GifFrame *gif_anim_frame(const GifAnimDecoder *decoder) {
  const auto *d = reinterpret_cast<const Decoder *>(decoder);
  return d && d->have_frame ? &d->frame : nullptr;
}

const uint8_t *gif_anim_rgba(const GifAnimDecoder *decoder) {
  // The decoder is never a const object: the canvas made here is a cache.
  auto *d = const_cast<Decoder *>(reinterpret_cast<const Decoder *>(decoder));
  if (!d || !d->have_frame || !d->rgba) return nullptr;
  if (d->lazy) make_rgba(*d);
  d->rgba_wanted = true;
  return reinterpret_cast<const uint8_t *>(d->rgba);
}

const Pixmap *gif_anim_indexed(GifAnimDecoder *decoder) {
  auto *d = reinterpret_cast<Decoder *>(decoder);
  if (!d || !d->have_frame || !d->indexed) return nullptr;
  if (d->lazy && d->lazy_transparent < 0)
    for (int32_t y = 0; y < d->height && d->lazy; y++)
      if (!d->dirty[y])  // its clear pixels become drawn rows' (background index)
        end_lazy(*d, d->pending == GIF_DISPOSE_PREVIOUS ? &d->pending_rect : nullptr);
  for (int32_t y = 0; y < d->height; y++) touch_row(*d, y);
  return d->indexed;
}

void gif_anim_close(GifAnimDecoder *decoder) { release(reinterpret_cast<Decoder *>(decoder)); }

}  // extern "C"
