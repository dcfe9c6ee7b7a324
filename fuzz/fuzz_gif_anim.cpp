// Arbitrary bytes through the whole-stream reader, the animation record and
// the frame-by-frame decoder, under a decode budget small enough for the
// fuzzer and large enough that frames declared past 2^22 pixels take the
// row-by-row path. What costs its declared pixels before any arrive is kept
// small, so that a few bytes cannot make a run take megabytes: a canvas of
// more than kCanvasPixels is opened under a budget it passes, which must
// refuse it; a frame decoded whole (2^22 pixels or fewer) of more than
// kCanvasPixels gets a budget that stops the decoder there; and the tree's
// pictures have a budget of their own (kTreeBudget).
//
// Promises checked: no out-of-bounds access or leak (the sanitizers); every
// result is one of the named ones; a tree's picture holds exactly
// width * height pixels or none; the decoder yields as many frames as the
// record counts unless the budget stops it; the indexed canvas, where there
// is one, shows the RGBA canvas's colours and transparency; and, for small
// animations, every composited frame is the plain compositing twin's (the
// frame's damaged and cut-off marks too), and each frame's data gives the
// twin's pixels through both of the LZW decoder's entries under the rule
// that the data ends at damage (the whole-picture one the decoder uses for
// most frames, the row one it uses for frames declared huge).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gif/gif_anim.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "gif/lzw_decode.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/gif_anim/plain_composite.h"
#include "tests/support/streams.h"

namespace {

constexpr GifBudget kBudget{int64_t{1} << 23, int64_t{1} << 23};
constexpr GifBudget kTreeBudget{int64_t{1} << 14, int64_t{1} << 16};
constexpr int64_t kCanvasPixels = int64_t{1} << 14;
constexpr int64_t kWholeFramePixels = int64_t{1} << 22;  // the decoder's limit
// The indexed canvas is compared with the RGBA one up to this many pixels.
constexpr int64_t kCheckPixels = int64_t{1} << 14;
// Animations of at most this many frames, each of at most kCheckPixels
// pixels, are composited by the twin as well; both checks stop at
// kCheckWork canvas pixels over all frames.
constexpr int32_t kTwinFrames = 64;
constexpr int64_t kCheckWork = int64_t{1} << 16;

void check(bool ok) {
  if (!ok) std::abort();
}

bool named(int result) {
  return result == GIF_READ_OK || result == GIF_READ_NOT_GIF || result == GIF_READ_NO_MEMORY ||
         result == GIF_READ_BUDGET;
}

void tree(const uint8_t *data, size_t size) {
  int result = 99;
  GifFile *gif = gif_read_all_memory(data, size, &kTreeBudget, &result);
  check(named(result) && (gif != nullptr) == (result == GIF_READ_OK));
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++) {
    const GifPicture *p = gif->blocks[i]->picture;
    if (p && p->pixels) check(sized_length(p->pixels) == p->width * p->height);
  }
  gif_destroy(gif);
}

void indexed_matches(const GifAnimation *info, const uint8_t *rgba, const Pixmap *pm) {
  const int64_t pixels = int64_t{info->width} * info->height;
  check(pm && pm->width == info->width && pm->height == info->height);
  const int32_t clear = info->transparent >= 0 ? info->transparent : info->background;
  for (int64_t i = 0; i < pixels; i++) {
    const uint8_t idx = pm->pixels[i];
    if (rgba[4 * i + 3] == 0) {
      check(idx == clear);
      continue;
    }
    const uint32_t c = idx < pm->cmap_size ? pm->cmap[idx] & 0xFFFFFFu : 0;
    check(rgba[4 * i] == (c >> 16 & 0xFF) && rgba[4 * i + 1] == (c >> 8 & 0xFF) &&
          rgba[4 * i + 2] == (c & 0xFF));
  }
}

// kBudget, less where the record shows what would cost too much (above).
GifBudget budget_for(const GifAnimation *record) {
  GifBudget budget = kBudget;
  if (!record) return budget;
  if (int64_t{record->width} * record->height > kCanvasPixels) budget.frame_pixels = kCanvasPixels;
  for (int32_t i = 0; i < record->frame_count; i++) {
    const int64_t pixels = int64_t{record->frames[i].width} * record->frames[i].height;
    if (pixels > kCanvasPixels && pixels <= kWholeFramePixels && pixels - 1 < budget.frame_pixels)
      budget.frame_pixels = pixels - 1;
  }
  return budget;
}

// The frame's data from its start on through the LZW decoder's whole-picture
// entry, or its row entry, under LZW_DAMAGE_STOPS: the twin's pixels, in
// stream order, and no more.
void lzw_matches(const uint8_t *data, size_t size, const PlainFrame &f, bool rows) {
  if (f.data_at == 0 || f.width == 0 || f.height == 0) return;
  FILE *s = memory_stream(data + f.data_at, size - f.data_at);
  auto *lzw = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  if (!s || !lzw) {
    if (s) std::fclose(s);
    sized_free(lzw);
    return;
  }
  std::vector<uint8_t> px(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
  lzw_decode_start_with(s, lzw, LZW_DAMAGE_STOPS);
  int64_t got = 0;
  if (!rows) {
    const LzwProgress p = lzw_decode_picture(s, lzw, px.data(), f.width, f.height);
    got = p.pixels;
    check((p.stop == LZW_STOP_NONE) == (got == static_cast<int64_t>(px.size())));
  } else {
    for (int32_t r = 0; r < f.height; r++) {
      const LzwProgress p =
          lzw_decode_row(s, lzw, px.data() + static_cast<size_t>(r) * f.width, f.width);
      got += p.pixels;
      if (p.pixels < f.width) {
        check(p.stop != LZW_STOP_NONE && lzw_decode_exhausted(lzw));
        break;
      }
    }
  }
  check(got == static_cast<int64_t>(f.stored.size()) &&
        std::equal(f.stored.begin(), f.stored.end(), px.begin()));
  sized_free(lzw);
  std::fclose(s);
}

void animation(const uint8_t *data, size_t size) {
  int result = 99;
  GifAnimation *record = gif_anim_read_memory(data, size, &result);
  check(named(result) && (record != nullptr) == (result == GIF_READ_OK));
  const GifBudget budget = budget_for(record);
  GifAnimDecoder *d = gif_anim_open_memory(data, size, &budget, &result);
  check(named(result) && (d != nullptr) == (result == GIF_READ_OK));
  if (record && int64_t{record->width} * record->height > kCanvasPixels)
    check(!d && result == GIF_READ_BUDGET);
  if (!d) {
    gif_anim_destroy(record);
    return;
  }
  const GifAnimation *info = gif_anim_info(d);
  check(record && info->frame_count == record->frame_count && info->width == record->width &&
        info->height == record->height && info->one_table == record->one_table);
  const int64_t pixels = int64_t{info->width} * info->height;
  bool twin = pixels <= kCheckPixels && record->frame_count <= kTwinFrames &&
              pixels * record->frame_count <= kCheckWork;
  for (int32_t i = 0; twin && i < record->frame_count; i++)
    twin = int64_t{record->frames[i].width} * record->frames[i].height <= kCheckPixels;
  std::vector<std::vector<uint8_t>> canvases;
  std::vector<int32_t> damaged, truncated;
  int32_t frames = 0;
  int status;
  while ((status = gif_anim_next(d)) == GIF_ANIM_FRAME) {
    frames++;
    const GifFrame *f = gif_anim_frame(d);
    const GifFrame &r = record->frames[frames - 1];
    check(f && f->left == r.left && f->width == r.width && f->disposal == r.disposal &&
          f->transparent == r.transparent && f->cmap_size == r.cmap_size);
    const uint8_t *rgba = gif_anim_rgba(d);
    check((rgba != nullptr) == (pixels > 0));
    if (info->one_table && pixels > 0 && pixels <= kCheckPixels && pixels * frames <= kCheckWork)
      indexed_matches(info, rgba, gif_anim_indexed(d));
    if (twin) {
      canvases.emplace_back(rgba, rgba + (rgba ? 4 * pixels : 0));
      damaged.push_back(f->damaged);
      truncated.push_back(f->truncated);
    }
  }
  check(status == GIF_ANIM_END || status == GIF_READ_BUDGET || status == GIF_READ_NO_MEMORY);
  if (status == GIF_ANIM_END) check(frames == info->frame_count);
  check(gif_anim_next(d) == status);
  if (twin && status == GIF_ANIM_END) {
    const PlainAnimation plain = plain_composite(std::vector<uint8_t>(data, data + size));
    check(plain.gif && plain.width == info->width && plain.height == info->height);
    check(plain.frames.size() == canvases.size());
    for (size_t i = 0; i < canvases.size(); i++) {
      const PlainFrame &p = plain.frames[i];
      check(canvases[i] == p.canvas || (canvases[i].empty() && pixels == 0));
      bool short_of_data = false;
      for (uint8_t supplied : p.supplied) short_of_data = short_of_data || !supplied;
      // Frames drawing nothing on the canvas are not decoded at all.
      const bool drawn =
          p.width > 0 && p.height > 0 && p.left < plain.width && p.top < plain.height;
      if (drawn) check((damaged[i] != 0) == short_of_data);
      check((truncated[i] != 0) == p.truncated);
      for (bool rows : {false, true}) lzw_matches(data, size, p, rows);
    }
  }
  gif_anim_close(d);
  gif_anim_destroy(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tree(data, size);
  animation(data, size);
  return 0;
}
