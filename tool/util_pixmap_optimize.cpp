// util_pixmap optimize (tool/util_pixmap_optimize.h).
//
// The input is decoded twice frame by frame, a file of one frame once
// (memory stays flat in the number of frames: the decoder's canvas, copies
// of it, one indexed frame and the writer's canvases); after the first
// frame each pass looks only at the rows a frame can have changed (its own
// and those of the frame before when that one is disposed of):
//   1. the colours every composited frame shows, and for each colour the
//      first frame after the first that changes pixels to it and how many do;
//   2. each composited frame as indices into those colours (the colours the
//      later frames change to earliest first; the lowest index the frame
//      leaves free marks its transparent pixels), given to the optimising
//      streaming writer with the difference pass (whole; where no frame
//      after the first makes a pixel transparent, as the rectangles of the
//      pixels they change), so the frames it writes composite to exactly
//      the input's frames.
// With --keep-indices, or where that cannot be done (more than 256 colours),
// the frames are written as the file holds them (their rectangles, tables,
// indices, disposals), only their data re-encoded.
// Either way the result is decoded again and kept only when it is smaller
// and shows what the input shows (the canvas, the loop count, and every
// frame's delay and composited canvas, compared by a 64-bit hash taken while
// the input was decoded, there over each whole canvas, so that the check
// takes nothing from where frames change); otherwise the input's own bytes
// are written.
#include "tool/util_pixmap_optimize.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "gif/gif_anim.h"
#include "gif/gif_optimize.h"
#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tool/output_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Fail(const char *name, const char *why) {
  std::fprintf(stderr, "util_pixmap: %s: %s\n", name, why);
  return 1;
}

const char *ReadError(int result) {
  switch (result) {
    case GIF_READ_NOT_GIF: return "not a GIF";
    case GIF_READ_BUDGET: return "over the decode budget (a frame or the file has too many pixels)";
    default: return "out of memory";
  }
}

// The whole file; false with errno when it cannot be read.
bool ReadAll(const char *name, Bytes &out) {
  FILE *f = std::fopen(name, "rb");
  if (!f) return false;
  // Room for the whole file at once where its length can be told (the
  // bytes are then never moved as they come).
  const int was = errno;  // a stream that cannot seek is read all the same
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long length = std::ftell(f);
    if (length > 0) out.reserve(static_cast<size_t>(length));
    std::rewind(f);
  }
  errno = was;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  const int why = errno;
  std::fclose(f);
  errno = why;
  return ok;
}

int Append(void *context, const void *data, size_t n) {
  auto *out = static_cast<Bytes *>(context);
  const auto *b = static_cast<const uint8_t *>(data);
  out->insert(out->end(), b, b + n);
  return 1;
}

struct PixmapFree {
  Pixmap *p = nullptr;
  ~PixmapFree() { pixmap_destroy(p); }
};

// The input's frames, decoded one by one, for pass after pass. A pass that
// ended on a file's only frame leaves it on the decoder's canvas (the end
// changes nothing there), and the next pass is given that frame again
// instead of decoding the file once more.
class Frames {
 public:
  explicit Frames(const Bytes &b) : in_(b) {}
  ~Frames() { gif_anim_close(d_); }
  Frames(const Frames &) = delete;
  Frames &operator=(const Frames &) = delete;
  // The decoder (opened by the first call), none when the file cannot be
  // decoded: result() says why.
  GifAnimDecoder *decoder() {
    if (!opened_) open();
    return d_;
  }
  int result() const { return result_; }
  // As gif_anim_next.
  int next() {
    if (held_) {
      held_ = false;
      return GIF_ANIM_FRAME;
    }
    if (replaying_) return GIF_ANIM_END;
    const int r = gif_anim_next(d_);
    if (r == GIF_ANIM_FRAME) seen_++;
    ended_ = r == GIF_ANIM_END;
    return r;
  }
  // Back to the first frame.
  void rewind() {
    if (replaying_ || (ended_ && seen_ == 1)) {
      replaying_ = held_ = true;
      return;
    }
    gif_anim_close(d_);
    d_ = nullptr;
    opened_ = false;
  }

 private:
  void open() {
    opened_ = true;
    result_ = GIF_READ_OK;
    d_ = gif_anim_open_memory(in_.data(), in_.size(), nullptr, &result_);
    seen_ = 0;
    ended_ = false;
  }
  const Bytes &in_;
  bool opened_ = false;
  GifAnimDecoder *d_ = nullptr;
  int result_ = GIF_READ_OK;
  int64_t seen_ = 0;        // frames decoded since the decoder was opened
  bool ended_ = false;      // it said the file ends after them
  bool replaying_ = false;  // the file's only frame is served again ...
  bool held_ = false;       // ... by the next call
};

uint32_t Rgb(const uint8_t *px) {
  return static_cast<uint32_t>(px[0]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[2];
}

// Pixels from i on that are the same in two RGBA canvases of `pixels`
// pixels, counted in whole blocks of 16 (what can be passed over at once).
size_t SameBlocks(const uint8_t *a, const uint8_t *b, size_t i, size_t pixels) {
  size_t same = 0;
  // Long still stretches a kilobyte at a time first.
  while (i + same + 256 <= pixels && std::memcmp(a + 4 * (i + same), b + 4 * (i + same), 1024) == 0)
    same += 256;
  while (i + same + 16 <= pixels && std::memcmp(a + 4 * (i + same), b + 4 * (i + same), 64) == 0)
    same += 16;
  return same;
}

uint64_t Mix(uint64_t x) {
  x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ x >> 27) * 0x94D049BB133111EBull;
  return x ^ x >> 31;
}

constexpr size_t kBlock = 64;  // bytes of a piece of a canvas: 16 pixels

// A hash of `bytes` bytes (at most kBlock): four lanes over 8-byte words
// (independent, so they run side by side), folded together with the tail.
uint64_t Lanes(const uint8_t *b, size_t bytes) {
  uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 1, 2, 3};
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32)
    for (int k = 0; k < 4; k++) {
      uint64_t word;
      std::memcpy(&word, b + i + 8 * k, 8);
      lane[k] = (lane[k] ^ word) * 0xFF51AFD7ED558CCDull;
      lane[k] ^= lane[k] >> 29;
    }
  uint64_t h = lane[0];
  for (int k = 1; k < 4; k++) h = (h ^ lane[k]) * 0xC4CEB9FE1A85EC53ull;
  for (; i < bytes; i++) h = (h ^ b[i]) * 0xC4CEB9FE1A85EC53ull;
  return h;
}

// What piece k (its `bytes` bytes at b) adds to a canvas's hash: none for a
// clear black piece (the canvas at the start), else its hash's difference
// from that one's times an odd number of its own.
uint64_t PieceHash(size_t k, const uint8_t *b, size_t bytes, uint64_t clear) {
  return (Lanes(b, bytes) - clear) * ((2 * uint64_t{k} + 1) * 0x9E3779B97F4A7C15ull);
}

// The pixels a frame can have changed on a canvas `width` wide and `height`
// high, as whole rows: those of its rectangle and, when the frame before it
// is disposed of (disposal 2..4: to the background, or to what lay there),
// those of that one's; every pixel for the first frame. Elsewhere the
// canvas is as the frame before left it.
class ChangedRows {
 public:
  ChangedRows(int32_t width, int32_t height) : width_(width), height_(height) {}
  // Pixels [*from, *to) for frame f, shown after the frames given before.
  void next(const GifFrame &f, size_t *from, size_t *to) {
    int64_t y0 = f.top, y1 = int64_t{f.top} + f.height;
    if (!have_) {
      y0 = 0;
      y1 = height_;
    } else if (disposed_) {
      y0 = y0 < top_ ? y0 : top_;
      y1 = y1 > bottom_ ? y1 : bottom_;
    }
    y0 = y0 < 0 ? 0 : y0 > height_ ? height_ : y0;
    y1 = y1 < y0 ? y0 : y1 > height_ ? height_ : y1;
    *from = static_cast<size_t>(y0) * static_cast<size_t>(width_);
    *to = static_cast<size_t>(y1) * static_cast<size_t>(width_);
    have_ = true;
    top_ = f.top;
    bottom_ = int64_t{f.top} + f.height;
    disposed_ = f.disposal >= GIF_DISPOSE_BACKGROUND && f.disposal <= 4;
  }

 private:
  int64_t width_, height_;
  bool have_ = false;      // a frame came before
  bool disposed_ = false;  // it is disposed of
  int64_t top_ = 0, bottom_ = 0;
};

// What a viewer is shown: the canvas, the loop count, and each frame's delay
// and composited canvas (as a 64-bit hash of its RGBA bytes: the frames
// need not be kept to be compared). The canvas's hash is the sum of its
// pieces' (PieceHash), so from one frame to the next only the pieces that
// changed are hashed again; the previous canvas is kept to find them.
struct Show {
  int32_t width = -1, height = -1, loop = 0;
  std::vector<uint64_t> frames;  // hash of delay and canvas, a frame each
  Bytes before;                  // the canvas of the frame added last
  bool started = false;          // before holds the frame added last
  uint64_t canvas = 0;           // its hash
  size_t expected = 0;           // frames the file holds: none is kept of the last
  bool whole = true;             // each frame compared whole with the one before,
  ChangedRows rows{0, 0};        // else only where it can have changed it
  bool operator==(const Show &o) const {
    return width == o.width && height == o.height && loop == o.loop && frames == o.frames;
  }
  void start(const GifAnimation *a) {
    width = a->width;
    height = a->height;
    loop = a->loop_count;
    expected = a->frame_count > 0 ? static_cast<size_t>(a->frame_count) : 0;
    rows = ChangedRows(width, height);
  }
  // A frame of `pixels` pixels (rgba none: the decoder had no canvas).
  void add(const GifFrame *f, const uint8_t *rgba, size_t pixels) {
    if (!rgba) {
      frames.push_back(0);
      return;
    }
    const size_t bytes = pixels * 4;
    if (!started) canvas = 0;  // hashed whole
    // Else only the pieces of the rows the frame can have changed.
    size_t from = 0, to = pixels;
    rows.next(*f, &from, &to);
    if (whole || !started || to > pixels) from = 0, to = pixels;
    const size_t first = from * 4 / kBlock * kBlock;
    const size_t end = (to * 4 + kBlock - 1) / kBlock * kBlock < bytes
                           ? (to * 4 + kBlock - 1) / kBlock * kBlock
                           : bytes;
    const uint8_t zero[kBlock] = {};
    const uint64_t whole_clear = Lanes(zero, kBlock);
    for (size_t at = first; at < end; at += kBlock) {
      if (started) {
        at += 4 * SameBlocks(rgba, before.data(), at / 4, end / 4);
        if (at >= end) break;
      }
      const size_t n = bytes - at < kBlock ? bytes - at : kBlock;
      const uint8_t *now = rgba + at;
      const uint64_t clear = n == kBlock ? whole_clear : Lanes(zero, n);
      if (!started) {
        canvas += PieceHash(at / kBlock, now, n, clear);
        continue;
      }
      uint8_t *was = before.data() + at;
      if (std::memcmp(now, was, n) == 0) continue;
      canvas += PieceHash(at / kBlock, now, n, clear) - PieceHash(at / kBlock, was, n, clear);
      std::memcpy(was, now, n);
    }
    // Kept for the next frame; a still's, or the last frame's, is not (a
    // frame past those is then hashed whole).
    if (!started && frames.size() + 1 < expected) {
      before.assign(rgba, rgba + bytes);
      started = true;
    }
    frames.push_back(canvas + Mix(0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(f->delay)));
  }
};

// The show of a file that decodes whole; false otherwise (*result says why).
bool ShowOf(const Bytes &file, bool whole, Show &show, int &result) {
  Frames frames(file);
  GifAnimDecoder *d = frames.decoder();
  result = frames.result();
  if (!d) return false;
  const GifAnimation *a = gif_anim_info(d);
  show.start(a);
  show.whole = whole;
  const size_t pixels = static_cast<size_t>(a->width) * static_cast<size_t>(a->height);
  int r;
  while ((r = frames.next()) == GIF_ANIM_FRAME)
    show.add(gif_anim_frame(d), gif_anim_rgba(d), pixels);
  result = r == GIF_ANIM_END ? GIF_READ_OK : r;
  return r == GIF_ANIM_END;
}

// ---- colours as indices ----

// Up to 256 colours, found by an open-addressed table of 1024 slots (the
// last colour found is kept at hand: runs of one colour are common).
struct ColourSet {
  static constexpr int kSlots = 1024;
  uint32_t key[kSlots];  // rgb + 1 << 24 in a used slot, 0 when free
  uint8_t value[kSlots];
  std::vector<uint32_t> colours;  // by the order they came in
  uint32_t last_key = 0;
  int last_value = -1;
  ColourSet() { std::memset(key, 0, sizeof key); }
  // The colour's number, added when new; -1 past 256 colours.
  int find(uint32_t rgb, bool add) {
    const uint32_t k = rgb | 1u << 24;
    if (k == last_key) return last_value;
    uint32_t at = (rgb * 2654435761u) >> 22;
    while (key[at] != 0 && key[at] != k) at = (at + 1) & (kSlots - 1);
    if (key[at] == 0) {
      if (!add || colours.size() == 256) return -1;
      key[at] = k;
      value[at] = static_cast<uint8_t>(colours.size());
      colours.push_back(rgb);
    }
    last_key = k;
    last_value = value[at];
    return last_value;
  }
};

// A frame's opaque pixels' colour numbers in a set, looked up by their
// index on the decoder's indexed canvas where it gives one (every frame
// then has the same table, so an opaque pixel's colour is its index's):
// once an index a frame, not once a pixel.
class FrameColours {
 public:
  FrameColours(GifAnimDecoder *d, ColourSet &set) : set_(set) {
    const Pixmap *p = gif_anim_indexed(d);
    indices_ = p ? p->pixels : nullptr;
    for (int16_t &n : number_) n = -1;
  }
  // The number of opaque pixel i (RGBA at p), added when new (with add);
  // -1 past 256 colours, or when not there and not added.
  int find(size_t i, const uint8_t *p, bool add) {
    if (indices_ && number_[indices_[i]] >= 0) return number_[indices_[i]];
    return look_up(i, p, add);
  }
  // The decoder's indexed canvas, or none.
  const uint8_t *indices() const { return indices_; }
  // True when pixel i's index has been looked up (there is such a canvas).
  bool known(size_t i) const { return number_[indices_[i]] >= 0; }

 private:
  int look_up(size_t i, const uint8_t *p, bool add) {
    const int n = set_.find(Rgb(p), add);
    if (indices_) number_[indices_[i]] = static_cast<int16_t>(n);
    return n;
  }
  ColourSet &set_;
  const uint8_t *indices_ = nullptr;
  int16_t number_[256];
};

struct Palette {
  std::vector<uint32_t> colours;  // by index
  ColourSet set;                  // colour -> its number in the set
  uint8_t index[256] = {};        // number in the set -> index
  bool clears = false;            // a frame after the first makes a pixel transparent
};

// The first frame's colours, every pixel of it (false past 256 colours).
// On an indexed canvas a pixel whose index was met before is passed over
// at once, opaque or not.
bool FirstColours(const uint8_t *rgba, size_t pixels, FrameColours &colours) {
  if (colours.indices()) {
    for (size_t i = 0; i < pixels; i++) {
      if (colours.known(i) || rgba[4 * i + 3] == 0) continue;
      if (colours.find(i, rgba + 4 * i, true) < 0) return false;
    }
    return true;
  }
  for (size_t i = 0; i < pixels; i++) {
    const uint8_t *p = rgba + 4 * i;
    if (p[3] != 0 && colours.find(i, p, true) < 0) return false;
  }
  return true;
}

// The first frame over a canvas of clear pixels (index 0): each opaque
// pixel's index set, marked not clear and counted. Returns the opaque pixels.
int64_t FirstIndices(const uint8_t *rgba, size_t pixels, FrameColours &colours,
                     const Palette &palette, uint8_t *indices, uint8_t *clear, int64_t count[256]) {
  int64_t opaque = 0;
  if (const uint8_t *on = colours.indices()) {
    // Each index of the canvas turned into the index written once.
    int16_t put[256];
    for (int16_t &v : put) v = -1;
    for (size_t i = 0; i < pixels; i++) {
      if (rgba[4 * i + 3] == 0) continue;
      int v = put[on[i]];
      if (v < 0) v = put[on[i]] = palette.index[colours.find(i, rgba + 4 * i, false)];
      indices[i] = static_cast<uint8_t>(v);
      clear[i] = 0;
      count[v]++;
      opaque++;
    }
    return opaque;
  }
  for (size_t i = 0; i < pixels; i++) {
    const uint8_t *p = rgba + 4 * i;
    if (p[3] == 0) continue;
    const uint8_t v = palette.index[colours.find(i, p, false)];
    indices[i] = v;
    clear[i] = 0;
    count[v]++;
    opaque++;
  }
  return opaque;
}

enum class Count { done, too_many, failed };

// Pass 1: the colours the frames show, those the frames after the first
// change to earliest first (then those changed in most frames), then the
// rest in the order they appear. Only pixels that changed are looked at.
Count CountColours(Frames &input, Palette &palette, Show &show, int &result) {
  GifAnimDecoder *d = input.decoder();
  result = input.result();
  if (!d) return Count::failed;
  const GifAnimation *a = gif_anim_info(d);
  show.start(a);
  const size_t pixels = static_cast<size_t>(a->width) * static_cast<size_t>(a->height);
  constexpr int64_t kNever = INT64_MAX;
  int64_t first_change[256], frames[256] = {};
  int last_frame[256];
  for (int i = 0; i < 256; i++) {
    first_change[i] = kNever;
    last_frame[i] = -1;
  }
  Bytes before;  // the canvas of the frame before (none is kept of a still's)
  ChangedRows rows(a->width, a->height);
  int frame = 0;
  int r;
  bool too_many = false;
  while ((r = input.next()) == GIF_ANIM_FRAME) {
    const uint8_t *rgba = gif_anim_rgba(d);
    show.add(gif_anim_frame(d), rgba, pixels);
    if (!rgba) continue;
    FrameColours colours(d, palette.set);
    if (frame == 0) too_many = !FirstColours(rgba, pixels, colours);
    size_t from = 0, to = pixels;  // where it can differ from the frame before
    rows.next(*gif_anim_frame(d), &from, &to);
    for (size_t i = from; frame > 0 && i < to && !too_many; i++) {
      if (i % 16 == 0) {
        i += SameBlocks(rgba, before.data(), i, to);
        if (i >= to) break;
      }
      const uint8_t *p = rgba + 4 * i;
      if (std::memcmp(p, before.data() + 4 * i, 4) == 0) continue;
      std::memcpy(before.data() + 4 * i, p, 4);
      if (p[3] == 0) {
        palette.clears = true;
        continue;
      }
      const int c = colours.find(i, p, true);
      if (c < 0)
        too_many = true;
      else if (last_frame[c] != frame) {
        last_frame[c] = frame;
        frames[c]++;
        if (first_change[c] == kNever) first_change[c] = frame;
      }
    }
    if (too_many) break;
    if (frame == 0 && a->frame_count > 1) before.assign(rgba, rgba + 4 * pixels);
    frame++;
  }
  if (!too_many && r != GIF_ANIM_END) {
    result = r;
    return Count::failed;
  }
  result = GIF_READ_OK;
  if (too_many) return Count::too_many;
  const int n = static_cast<int>(palette.set.colours.size());
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    if (first_change[x] != first_change[y]) return first_change[x] < first_change[y];
    return frames[x] > frames[y];
  });
  for (int i = 0; i < n; i++) {
    palette.colours.push_back(
        palette.set.colours[static_cast<size_t>(order[static_cast<size_t>(i)])]);
    palette.index[order[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
  }
  return Count::done;
}

// Pass 2: every composited frame, indexed, through the optimising writer.
// `spare` adds one unused entry (room for a transparent index in frames
// that show every colour). False when it cannot be written that way. The
// indexed frame is kept from one frame to the next: only the pixels that
// changed are looked up, and a count of each index says which are free.
// Where no frame after the first makes a pixel transparent, a frame after
// the first is given as the rectangle of the pixels it changed, kept (its
// transparent pixels, unchanged, show through to the transparent canvas
// below), the last one disposed to the background as whole frames are:
// the writer composites the same canvases, at the cost of the rectangle.
bool WriteRenumbered(Frames &input, Palette &palette, bool spare, Bytes &out) {
  input.rewind();
  GifAnimDecoder *d = input.decoder();
  if (!d) return false;
  const GifAnimation *a = gif_anim_info(d);
  if (a->width <= 0 || a->height <= 0) return false;
  const size_t pixels = static_cast<size_t>(a->width) * static_cast<size_t>(a->height);
  std::vector<uint32_t> table = palette.colours;
  if (spare || table.empty()) table.push_back(0);
  if (table.size() > 256) return false;
  PixmapFree frame;
  frame.p = pixmap_create(8, a->width, a->height);
  if (!frame.p || !pixmap_set_cmap(frame.p, static_cast<int32_t>(table.size()), table.data()) ||
      !frame.p->pixels)
    return false;
  const int32_t limit = 1 << gif_color_bits(static_cast<int32_t>(table.size()));
  const bool rects = !palette.clears && a->frame_count > 1;
  PixmapFree part;  // its pixels (a sized block, as the writer takes) hold a frame's rectangle
  if (rects && !(part.p = pixmap_create(8, a->width, a->height))) return false;

  GifWriteAnimation header{};
  header.width = a->width;
  header.height = a->height;
  header.global_table = 1;
  header.loop_count = a->loop_count;
  header.difference = 1;
  const GifOptimize options{1, 0, 1};
  GifAnimWriter *w = gif_anim_writer_open_optimized(&header, &options, Append, &out);
  if (!w) return false;
  // The canvas at the start is every pixel transparent; the first frame is
  // looked at whole, each later one where it differs from the one before.
  Bytes before;
  ChangedRows rows(a->width, a->height);
  std::vector<uint8_t> clear(pixels, 1);
  int64_t count[256] = {};  // opaque pixels of each index
  int64_t clear_count = static_cast<int64_t>(pixels);
  int32_t t = GIF_NO_TRANSPARENT;  // the index the clear pixels hold
  bool ok = true, first = true;
  int32_t frame_number = 0;
  int r;
  while (ok && (r = input.next()) == GIF_ANIM_FRAME) {
    const uint8_t *rgba = gif_anim_rgba(d);
    FrameColours colours(d, palette.set);
    if (first)
      clear_count -=
          FirstIndices(rgba, pixels, colours, palette, frame.p->pixels, clear.data(), count);
    size_t from = 0, to = pixels;  // where it can differ from the frame before
    rows.next(*gif_anim_frame(d), &from, &to);
    size_t x0 = SIZE_MAX, x1 = 0, y0 = SIZE_MAX, y1 = 0;  // the pixels that changed
    const size_t width = static_cast<size_t>(a->width);
    for (size_t i = from; !first && i < to; i++) {
      if (i % 16 == 0) {
        i += SameBlocks(rgba, before.data(), i, to);
        if (i >= to) break;
      }
      const uint8_t *p = rgba + 4 * i;
      if (std::memcmp(p, before.data() + 4 * i, 4) == 0) continue;
      std::memcpy(before.data() + 4 * i, p, 4);
      const size_t x = i % width, y = i / width;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x + 1);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y + 1);
      if (!clear[i])
        count[frame.p->pixels[i]]--;
      else
        clear_count--;
      clear[i] = p[3] == 0;
      if (clear[i]) {
        clear_count++;
        frame.p->pixels[i] = static_cast<uint8_t>(t < 0 ? 0 : t);
        continue;
      }
      const uint8_t v = palette.index[colours.find(i, p, false)];
      frame.p->pixels[i] = v;
      count[v]++;
    }
    int32_t want = GIF_NO_TRANSPARENT;
    if (clear_count > 0) {
      for (int32_t i = 0; i < limit && want < 0; i++)
        if (count[i] == 0) want = i;
      if (want < 0) {
        ok = false;
        break;
      }
      if (want != t)
        for (size_t i = 0; i < pixels; i++)
          if (clear[i]) frame.p->pixels[i] = static_cast<uint8_t>(want);
      t = want;
    }
    GifWriteFrame f{};
    f.pixmap = frame.p;
    f.delay = gif_anim_frame(d)->delay;
    f.disposal = GIF_DISPOSE_BACKGROUND;  // whole frames: each shows exactly its canvas
    f.transparent = want;
    Pixmap view{};  // the rectangle, over part's pixels (owned by none)
    if (rects) {
      frame_number++;
      if (frame_number < a->frame_count) f.disposal = GIF_DISPOSE_KEEP;
      if (!first) {
        if (x0 >= x1) x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // nothing changed: one pixel as it is
        for (size_t y = y0; y < y1; y++)
          std::memcpy(part.p->pixels + (y - y0) * (x1 - x0), frame.p->pixels + y * width + x0,
                      x1 - x0);
        view.depth = 8;
        view.width = static_cast<int32_t>(x1 - x0);
        view.height = static_cast<int32_t>(y1 - y0);
        view.pixels = part.p->pixels;
        f.pixmap = &view;
        f.left = static_cast<int32_t>(x0);
        f.top = static_cast<int32_t>(y0);
      }
    }
    ok = gif_anim_writer_add(w, &f) == 1;
    if (first && a->frame_count > 1) before.assign(rgba, rgba + 4 * pixels);
    first = false;
  }
  if (ok && r != GIF_ANIM_END) ok = false;
  const bool closed = gif_anim_writer_close(w) == 1;
  return ok && closed;
}

// ---- as the file holds them ----

// Every frame as stored, re-encoded; false where the file's frames cannot be
// given to the writer as they stand (a mix of global and local tables).
bool WriteKeepingIndices(const Bytes &in, Bytes &out) {
  int result = 0;
  GifAnimation *record = gif_anim_read_memory(in.data(), in.size(), &result);
  GifFile *tree = record ? gif_read_all_memory(in.data(), in.size(), nullptr, &result) : nullptr;
  bool ok = tree != nullptr && record->frame_count > 0;
  std::vector<GifPicture *> pictures;
  if (ok)
    for (int32_t i = 0; i < gif_block_count(tree); i++)
      if (tree->blocks[i]->picture) pictures.push_back(tree->blocks[i]->picture);
  ok = ok && pictures.size() == static_cast<size_t>(record->frame_count);
  bool any_local = false, any_global = false;
  for (int32_t i = 0; ok && i < record->frame_count; i++)
    (record->frames[i].local_cmap ? any_local : any_global) = true;
  ok = ok && !(any_local && any_global);
  std::vector<Pixmap *> pixmaps;
  std::vector<GifWriteFrame> frames;
  for (int32_t i = 0; ok && i < record->frame_count; i++) {
    const GifFrame &g = record->frames[i];
    const GifPicture *pic = pictures[static_cast<size_t>(i)];
    Pixmap *p = pixmap_create(8, pic->width, pic->height);
    if (p) pixmaps.push_back(p);
    const int64_t n = int64_t{pic->width} * pic->height;
    const uint32_t *cmap = g.cmap_size > 0 ? g.cmap : record->global_cmap;
    ok = p && (n == 0 || (p->pixels && pic->pixels)) && pixmap_set_cmap(p, g.cmap_size, cmap) == 1;
    if (!ok) break;
    if (n > 0) std::memcpy(p->pixels, pic->pixels, static_cast<size_t>(n));
    GifWriteFrame f{};
    f.pixmap = p;
    f.left = g.left;
    f.top = g.top;
    f.delay = g.delay;
    f.disposal = g.disposal;
    f.transparent = g.transparent;
    f.interlaced = g.interlaced;
    frames.push_back(f);
  }
  if (ok) {
    GifWriteAnimation a{};
    a.width = record->screen_width;
    a.height = record->screen_height;
    a.global_table = any_global ? 1 : 0;
    a.loop_count = record->loop_count;
    a.frame_count = static_cast<int32_t>(frames.size());
    a.frames = frames.data();
    const GifOptimize options{1, 0, 0};
    uint8_t *data = nullptr;
    size_t size = 0;
    ok = gif_anim_write_optimized_memory(&a, &options, &data, &size) == 1;
    if (ok) out.assign(data, data + size);
    sized_free(data);
  }
  for (Pixmap *p : pixmaps) pixmap_destroy(p);
  gif_destroy(tree);
  gif_anim_destroy(record);
  return ok;
}

}  // namespace

int Optimize(const char *in, const char *out, bool keep_indices) {
#if defined(__GLIBC__)
  // Blocks given back are kept for the next ones rather than returned to
  // the system: the passes one after another then take the same pages, and
  // each new page costs a fault (about a microsecond) when first written.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  Bytes input;
  errno = 0;
  if (!ReadAll(in, input)) {
    std::fprintf(stderr, "util_pixmap: %s: cannot open (%s)\n", in,
                 errno ? std::strerror(errno) : "read error");
    return 1;
  }
  // The input must decode whole, under the default budget (the first pass
  // of the renumbering decodes it; a second look when it gave up early).
  std::vector<Bytes> made;
  Palette palette;
  int result = GIF_READ_OK;
  Show shown;
  Count counted = Count::too_many;
  {
    // The decoder goes before the result is decoded again, so that the
    // check takes over its memory.
    Frames frames(input);
    if (!keep_indices) counted = CountColours(frames, palette, shown, result);
    if (counted == Count::done) {
      Bytes b;
      b.reserve(input.size());  // what it must be below to be kept
      if (WriteRenumbered(frames, palette, false, b) ||
          (b.clear(), WriteRenumbered(frames, palette, true, b)))
        made.push_back(std::move(b));
    }
  }
  if (counted == Count::failed) return Fail(in, ReadError(result));
  if (counted == Count::too_many) {
    shown = Show{};
    if (!ShowOf(input, true, shown, result)) return Fail(in, ReadError(result));
  }
  // The frames as stored: with --keep-indices, or where drawing them anew
  // did not work out.
  if (made.empty()) {
    Bytes b;
    if (WriteKeepingIndices(input, b)) made.push_back(std::move(b));
  }
  // The smallest that is smaller than the input and the same to a viewer;
  // else the input itself.
  std::sort(made.begin(), made.end(),
            [](const Bytes &x, const Bytes &y) { return x.size() < y.size(); });
  const Bytes *pick = &input;
  for (const Bytes &b : made) {
    Show got;
    if (b.size() < input.size() && ShowOf(b, false, got, result) && got == shown) {
      pick = &b;
      break;
    }
  }
  const Bytes &best = *pick;
  const int why = OutputFileWrite(out, "util_pixmap", [&best](FILE *stream) {
    return std::fwrite(best.data(), 1, best.size(), stream) == best.size();
  });
  if (why != 0) {
    std::fprintf(stderr, "util_pixmap: %s: cannot write the GIF file (%s)\n", out,
                 why != OutputRefused ? std::strerror(why) : "write error");
    return 1;
  }
  return 0;
}
