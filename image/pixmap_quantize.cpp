// Colour quantisation (image/pixmap_quantize.h).
//
// The stages, for one palette over a set of frames:
//
//   exact_palette   at most N distinct colours: the palette is those colours
//   gather          otherwise a histogram of the opaque pixels, 6 bits a
//                   channel (each bin keeps its pixels' sums, so its colour
//                   is their mean, not the bin's corner), as CIELAB entries
//   cut_boxes       the entries cut into N boxes: always the box of largest
//                   squared error, along its axis of largest variance, at
//                   the point that leaves the least error in the two halves
//   refine          k-means in CIELAB from the boxes' means
//   map_frame       every pixel to its nearest entry (a small cache in front
//                   of the search), dithered or not
//
// Every block is taken through the library's heap seam (image/heap.h); a
// Scratch releases its block however the function leaves.
#include "image/pixmap_quantize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "image/byte_order.h"
#include "image/heap.h"
#include "image/internal.h"
#include "image/quantize_search.h"
#include "image/size_check.h"
#include "image/sized.h"

using quantize::Lab;
using quantize::Search;

namespace {

constexpr uint32_t kTransparent = 0xFFFFFFFFu;

// A zero-filled work block of n records from the heap seam, released when it
// goes out of scope; ok() is false when the heap refused it.
template <typename T>
class Scratch {
 public:
  explicit Scratch(int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T) - 1) return;
    p_ = static_cast<T *>(heap_calloc(static_cast<size_t>(n + 1) * sizeof(T)));
  }
  ~Scratch() { heap_free(p_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  bool ok() const { return p_ != nullptr; }
  T *get() const { return p_; }
  T &operator[](int64_t i) const { return p_[i]; }

 private:
  T *p_ = nullptr;
};

struct Options {
  int colors;
  int dither;
  int threshold;
  bool per_frame;
};

bool read_options(const PixmapQuantize *given, Options *out) {
  PixmapQuantize o;
  pixmap_quantize_defaults(&o);
  if (given != nullptr) o = *given;
  if (o.colors < 2 || o.colors > 256) return false;
  if (o.dither != PIXMAP_DITHER_NONE && o.dither != PIXMAP_DITHER_DIFFUSE &&
      o.dither != PIXMAP_DITHER_ORDERED)
    return false;
  if (o.alpha_threshold < 0 || o.alpha_threshold > 256) return false;
  if (o.per_frame != 0 && o.per_frame != 1) return false;
  *out = Options{o.colors, o.dither, o.alpha_threshold, o.per_frame == 1};
  return true;
}

// A frame's words, checked against its block.
struct Frame {
  const uint8_t *pixels;
  int32_t width, height;
  int64_t count;
  uint32_t word(int64_t i) const { return le32_load(pixels + 4 * i); }
};

bool read_frame(const Pixmap *p, Frame *out) {
  int32_t bytes = 0;
  if (p == nullptr || p->depth <= 8) return false;
  if (!size_product(p->width, p->height, 4, &bytes) || sized_length(p->pixels) < bytes) return false;
  *out = Frame{p->pixels, p->width, p->height, bytes / 4};
  return true;
}

// A word's colour as the palette sees it: 0xFFFFFFFF when its alpha
// (255 - top byte) is below the threshold, else its red, green and blue.
uint32_t colour_of(uint32_t word, int threshold) {
  return 255 - static_cast<int>(word >> 24) < threshold ? kTransparent : word & 0x00FFFFFFu;
}

// ---- the exact palette -------------------------------------------------------

// Open-addressed set of colours; 0x80000000 (no colour has it) marks empty.
class ColourSet {
 public:
  static constexpr uint32_t kEmpty = 0x80000000u;
  ColourSet() {
    for (uint32_t &k : keys_) k = kEmpty;
  }
  // The slot of c, or the empty slot where it would go.
  unsigned find(uint32_t c) const {
    unsigned i = (c * 0x9E3779B1u) >> (32 - kBits);
    while (keys_[i] != kEmpty && keys_[i] != c) i = (i + 1) & (kSlots - 1);
    return i;
  }
  bool holds(unsigned slot) const { return keys_[slot] != kEmpty; }
  void put(unsigned slot, uint32_t c, uint8_t value) {
    keys_[slot] = c;
    values_[slot] = value;
  }
  uint8_t value(unsigned slot) const { return values_[slot]; }

 private:
  static constexpr unsigned kBits = 10;
  static constexpr unsigned kSlots = 1u << kBits;  // at most 257 keys
  uint32_t keys_[kSlots];
  uint8_t values_[kSlots] = {};
};

// The distinct colours of the frames, ascending, when there are at most
// `colors` of them: their count, or -1 for more. `set` learns each colour's
// palette position.
int exact_palette(const Frame *frames, int count, const Options &o, uint32_t *palette,
                  ColourSet *set) {
  int n = 0;
  for (int f = 0; f < count; ++f) {
    uint32_t last = kTransparent ^ 1;  // no colour: the first pixel is looked up
    for (int64_t i = 0; i < frames[f].count; ++i) {
      const uint32_t c = colour_of(frames[f].word(i), o.threshold);
      if (c == last) continue;
      last = c;
      const unsigned slot = set->find(c);
      if (set->holds(slot)) continue;
      if (n == o.colors) return -1;
      set->put(slot, c, 0);
      palette[n++] = c;
    }
  }
  std::sort(palette, palette + n);
  for (int j = 0; j < n; ++j) set->put(set->find(palette[j]), palette[j], static_cast<uint8_t>(j));
  return n;
}

// ---- gathering -----------------------------------------------------------------

struct Bin {
  uint64_t count, r, g, b;
};

struct Entry {
  Lab lab;
  float weight;
  uint32_t rgb;
  int32_t cluster;
};

constexpr int kBinBits = 6;
constexpr int64_t kBins = int64_t{1} << (3 * kBinBits);

int64_t bin_of(uint32_t c) {
  constexpr int shift = 8 - kBinBits;
  const uint32_t r = (c >> (16 + shift)) & ((1u << kBinBits) - 1);
  const uint32_t g = (c >> (8 + shift)) & ((1u << kBinBits) - 1);
  const uint32_t b = (c >> shift) & ((1u << kBinBits) - 1);
  return static_cast<int64_t>(r << (2 * kBinBits) | g << kBinBits | b);
}

// ---- cutting into boxes -------------------------------------------------------

struct Sums {
  double w = 0, l = 0, a = 0, b = 0, ll = 0, aa = 0, bb = 0;
  void add(const Entry &e) {
    const double x = e.lab.l, y = e.lab.a, z = e.lab.b, v = e.weight;
    w += v;
    l += v * x;
    a += v * y;
    b += v * z;
    ll += v * x * x;
    aa += v * y * y;
    bb += v * z * z;
  }
  Sums minus(const Sums &o) const {
    Sums s;
    s.w = w - o.w;
    s.l = l - o.l;
    s.a = a - o.a;
    s.b = b - o.b;
    s.ll = ll - o.ll;
    s.aa = aa - o.aa;
    s.bb = bb - o.bb;
    return s;
  }
  double variance(int axis) const {
    if (w <= 0) return 0;
    switch (axis) {
      case 0: return ll - l * l / w;
      case 1: return aa - a * a / w;
      default: return bb - b * b / w;
    }
  }
  double error() const { return variance(0) + variance(1) + variance(2); }
};

struct Box {
  int64_t begin, end;
  Sums sums;
  double error;
};

float axis_value(const Entry &e, int axis) {
  return axis == 0 ? e.lab.l : axis == 1 ? e.lab.a : e.lab.b;
}

// Splits box into itself and *right; false when it cannot be split.
bool split_box(Entry *entries, Box *box, Box *right) {
  if (box->end - box->begin < 2) return false;
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (box->sums.variance(k) > box->sums.variance(axis)) axis = k;
  std::sort(entries + box->begin, entries + box->end, [axis](const Entry &x, const Entry &y) {
    return axis_value(x, axis) < axis_value(y, axis);
  });
  Sums left;
  double best = INFINITY;
  int64_t cut = -1;
  Sums best_left;
  for (int64_t i = box->begin; i + 1 < box->end; ++i) {
    left.add(entries[i]);
    if (axis_value(entries[i], axis) == axis_value(entries[i + 1], axis)) continue;
    const double e = left.error() + box->sums.minus(left).error();
    if (e < best) {
      best = e;
      cut = i + 1;
      best_left = left;
    }
  }
  if (cut < 0) return false;  // every entry on one value of the axis
  *right = Box{cut, box->end, box->sums.minus(best_left), 0};
  right->error = right->sums.error();
  *box = Box{box->begin, cut, best_left, best_left.error()};
  return true;
}

int cut_boxes(Entry *entries, int64_t n, int want, Box *boxes) {
  Sums all;
  for (int64_t i = 0; i < n; ++i) all.add(entries[i]);
  boxes[0] = Box{0, n, all, all.error()};
  int count = 1;
  while (count < want) {
    int pick = -1;
    for (int i = 0; i < count; ++i)
      if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error)) pick = i;
    if (pick < 0) break;
    if (!split_box(entries, &boxes[pick], &boxes[count])) {
      boxes[pick].error = 0;  // unsplittable: never picked again
      continue;
    }
    ++count;
  }
  return count;
}

// ---- k-means --------------------------------------------------------------------

constexpr int kRefineRounds = 4;

// Moves each centre to the mean of the entries nearest to it, kRefineRounds
// times; a centre that no entry chose stays where it was.
void refine(Entry *entries, int64_t n, Lab *centres, int count, Search *search) {
  for (int round = 0; round < kRefineRounds; ++round) {
    quantize::search_build(search, centres, count);
    double sums[256][4] = {};
    for (int64_t i = 0; i < n; ++i) {
      Entry &e = entries[i];
      e.cluster = quantize::search_nearest(search, e.lab);
      double *s = sums[e.cluster];
      s[0] += e.weight;
      s[1] += e.weight * e.lab.l;
      s[2] += e.weight * e.lab.a;
      s[3] += e.weight * e.lab.b;
    }
    for (int j = 0; j < count; ++j)
      if (sums[j][0] > 0)
        centres[j] = Lab{static_cast<float>(sums[j][1] / sums[j][0]),
                         static_cast<float>(sums[j][2] / sums[j][0]),
                         static_cast<float>(sums[j][3] / sums[j][0])};
  }
}

// The palette chosen for the frames: its opaque colours ascending, then the
// transparent entry when a pixel is transparent. Returns the entry count,
// or -1 when memory runs out. *spread is the typical distance between
// neighbouring entries, per channel: the amplitude of ordered dithering.
int choose_palette(const Frame *frames, int count, const Options &o, uint32_t *palette,
                   float *spread) {
  Scratch<Bin> bins(kBins);
  if (!bins.ok()) return -1;
  bool transparent = false;
  int64_t used = 0;
  for (int f = 0; f < count; ++f)
    for (int64_t i = 0; i < frames[f].count; ++i) {
      const uint32_t c = colour_of(frames[f].word(i), o.threshold);
      if (c == kTransparent) {
        transparent = true;
        continue;
      }
      Bin &bin = bins[bin_of(c)];
      used += bin.count == 0;
      ++bin.count;
      bin.r += (c >> 16) & 0xFF;
      bin.g += (c >> 8) & 0xFF;
      bin.b += c & 0xFF;
    }
  const int want = o.colors - (transparent ? 1 : 0);
  int n = 0;
  *spread = 0;
  if (used > 0) {
    Scratch<Entry> entries(used);
    Scratch<Box> boxes(256);
    Scratch<Search> search(1);
    if (!entries.ok() || !boxes.ok() || !search.ok()) return -1;
    int64_t k = 0;
    for (int64_t i = 0; i < kBins; ++i) {
      const Bin &bin = bins[i];
      if (bin.count == 0) continue;
      const uint64_t half = bin.count / 2;
      const uint32_t rgb = static_cast<uint32_t>((bin.r + half) / bin.count) << 16 |
                           static_cast<uint32_t>((bin.g + half) / bin.count) << 8 |
                           static_cast<uint32_t>((bin.b + half) / bin.count);
      entries[k++] = Entry{quantize::lab_of(rgb), static_cast<float>(bin.count), rgb, 0};
    }
    const int made = cut_boxes(entries.get(), used, want, boxes.get());
    Lab centres[256];
    for (int j = 0; j < made; ++j) {
      const Sums &s = boxes[j].sums;
      centres[j] = Lab{static_cast<float>(s.l / s.w), static_cast<float>(s.a / s.w),
                       static_cast<float>(s.b / s.w)};
    }
    refine(entries.get(), used, centres, made, search.get());
    // The centres as colour words, ascending, without repeats.
    for (int j = 0; j < made; ++j) palette[j] = quantize::rgb_of(centres[j]);
    std::sort(palette, palette + made);
    n = static_cast<int>(std::unique(palette, palette + made) - palette);

    Lab labs[256];
    for (int j = 0; j < n; ++j) labs[j] = quantize::lab_of(palette[j]);
    quantize::search_build(search.get(), labs, n);
    // Each entry's distance to its nearest other entry, per channel (a
    // step along the grey axis of d in each channel measures d), averaged
    // over the pixels that take it.
    float gap[256];
    for (int j = 0; j < n; ++j) {
      double best = INFINITY;
      for (int other = 0; other < n; ++other) {
        if (other == j) continue;
        double d2 = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          const double d = static_cast<double>((palette[j] >> shift) & 0xFF) - ((palette[other] >> shift) & 0xFF);
          d2 += d * d;
        }
        best = std::min(best, d2);
      }
      gap[j] = n > 1 ? static_cast<float>(std::sqrt(best / 3)) : 0.0f;
    }
    double sum = 0, weight = 0;
    for (int64_t i = 0; i < used; ++i) {
      const Entry &e = entries[i];
      sum += e.weight * gap[quantize::search_nearest(search.get(), e.lab)];
      weight += e.weight;
    }
    *spread = static_cast<float>(sum / weight);
  }
  if (transparent) palette[n++] = kTransparent;
  return n;
}

// ---- mapping ------------------------------------------------------------------

// The nearest opaque entry of a colour, through a direct-mapped cache.
class Mapper {
 public:
  Mapper(const uint32_t *palette, int opaque) : palette_(palette) {
    Lab labs[256];
    for (int j = 0; j < opaque; ++j) labs[j] = quantize::lab_of(palette[j]);
    quantize::search_build(&search_, labs, opaque);
    std::memset(keys_, 0, sizeof keys_);
  }
  uint8_t nearest(uint32_t rgb) {
    const unsigned slot = (rgb * 0x9E3779B1u) >> (32 - kBits);
    if (keys_[slot] == (rgb | kFilled)) return values_[slot];
    const auto v = static_cast<uint8_t>(quantize::search_nearest(&search_, quantize::lab_of(rgb)));
    keys_[slot] = rgb | kFilled;
    values_[slot] = v;
    return v;
  }
  uint32_t colour(uint8_t index) const { return palette_[index]; }

 private:
  static constexpr uint32_t kFilled = 0x80000000u;
  static constexpr unsigned kBits = 16;
  const uint32_t *palette_;
  Search search_;
  uint32_t keys_[1u << kBits];
  uint8_t values_[1u << kBits];
};

// What the frame before left, for pixels that stay: its words and indices.
struct Previous {
  const Frame *frame;    // none for the first frame or another size
  const uint8_t *index;  // its result's pixels
  bool keep;             // shared palette: a still pixel keeps its index
};

bool still(const Previous &prev, const Frame &f, int64_t i) {
  return prev.frame != nullptr && prev.frame->word(i) == f.word(i);
}

// The 8 x 8 threshold pattern (each value once, neighbours far apart).
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

uint32_t channel(float v) {
  return static_cast<uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

void map_plain(const Frame &f, const Options &o, Mapper &m, int transparent, const Previous &prev,
               float spread, uint8_t *out) {
  const float amplitude = std::clamp(spread, 2.0f, 64.0f);
  for (int32_t y = 0; y < f.height; ++y)
    for (int32_t x = 0; x < f.width; ++x) {
      const int64_t i = static_cast<int64_t>(y) * f.width + x;
      const uint32_t c = colour_of(f.word(i), o.threshold);
      if (c == kTransparent) {
        out[i] = static_cast<uint8_t>(transparent);
      } else if (prev.keep && still(prev, f, i)) {
        out[i] = prev.index[i];
      } else if (o.dither == PIXMAP_DITHER_ORDERED && !still(prev, f, i)) {
        const float t = (kBayer[y & 7][x & 7] + 0.5f) / 64.0f - 0.5f;
        const float d = t * amplitude;
        const uint32_t r = channel(static_cast<float>((c >> 16) & 0xFF) + d);
        const uint32_t g = channel(static_cast<float>((c >> 8) & 0xFF) + d);
        const uint32_t b = channel(static_cast<float>(c & 0xFF) + d);
        out[i] = m.nearest(r << 16 | g << 8 | b);
      } else {
        out[i] = m.nearest(c);
      }
    }
}

// Error diffusion, rows in alternating direction. errors holds two rows of
// (width + 2) x 3 floats: the current row's carried errors and the next's.
constexpr float kErrorLimit = 40.0f;

void map_diffused(const Frame &f, const Options &o, Mapper &m, int transparent,
                  const Previous &prev, float *errors, uint8_t *out) {
  const int64_t stride = (static_cast<int64_t>(f.width) + 2) * 3;
  float *cur = errors, *next = errors + stride;
  std::fill(cur, cur + 2 * stride, 0.0f);
  for (int32_t y = 0; y < f.height; ++y) {
    const bool forward = (y & 1) == 0;
    const int step = forward ? 1 : -1;
    for (int32_t k = 0; k < f.width; ++k) {
      const int32_t x = forward ? k : f.width - 1 - k;
      const int64_t i = static_cast<int64_t>(y) * f.width + x;
      const uint32_t c = colour_of(f.word(i), o.threshold);
      float *e = cur + (x + 1) * 3;
      if (c == kTransparent) {
        out[i] = static_cast<uint8_t>(transparent);
        continue;  // what reached it is dropped
      }
      float want[3];
      uint8_t index;
      for (int ch = 0; ch < 3; ++ch)
        want[ch] = static_cast<float>((c >> (16 - 8 * ch)) & 0xFF);
      if (still(prev, f, i)) {
        // A pixel that stays is not dithered: it keeps its index (shared
        // palette) or takes its nearest entry.
        index = prev.keep ? prev.index[i] : m.nearest(c);
      } else {
        uint32_t dithered = 0;
        for (int ch = 0; ch < 3; ++ch) {
          want[ch] += std::clamp(e[ch], -kErrorLimit, kErrorLimit);
          dithered = dithered << 8 | channel(want[ch]);
        }
        index = m.nearest(dithered);
      }
      out[i] = index;
      const uint32_t p = m.colour(index);
      for (int ch = 0; ch < 3; ++ch) {
        const float err = want[ch] - static_cast<float>((p >> (16 - 8 * ch)) & 0xFF);
        e[step * 3 + ch] += err * (7.0f / 16);
        next[(x + 1 - step) * 3 + ch] += err * (3.0f / 16);
        next[(x + 1) * 3 + ch] += err * (5.0f / 16);
        next[(x + 1 + step) * 3 + ch] += err * (1.0f / 16);
      }
    }
    std::swap(cur, next);
    std::fill(next, next + stride, 0.0f);
  }
}

// One palette for frames[0..count) into out[0..count); every result made
// or none (what was made is released). lead is the frame before the first
// (none if there is none) and lead_index its result's pixels.
bool quantize_run(const Frame *frames, int count, const Options &o, const Frame *lead,
                  const uint8_t *lead_index, Pixmap **out) {
  uint32_t palette[256];
  int entries = 0;
  float spread = 0;
  bool exact = false;
  {
    ColourSet set_block;
    ColourSet *set = &set_block;
    entries = exact_palette(frames, count, o, palette, set);
    exact = entries >= 0;
    if (exact) {
      for (int f = 0; f < count; ++f) {
        Pixmap *p = pixmap_create_unfilled(8, frames[f].width, frames[f].height);
        if (p == nullptr || !pixmap_set_cmap(p, entries, palette)) {
          pixmap_destroy(p);
          for (int g = 0; g < f; ++g) pixmap_destroy(out[g]);
          return false;
        }
        for (int64_t i = 0; i < frames[f].count; ++i)
          p->pixels[i] = set->value(set->find(colour_of(frames[f].word(i), o.threshold)));
        out[f] = p;
      }
    }
    if (exact) return true;
  }
  entries = choose_palette(frames, count, o, palette, &spread);
  if (entries < 0) return false;
  const bool transparent = entries > 0 && palette[entries - 1] == kTransparent;
  const int opaque = entries - (transparent ? 1 : 0);
  int64_t widest = 0;
  for (int f = 0; f < count; ++f) widest = std::max<int64_t>(widest, frames[f].width);
  Scratch<float> errors(o.dither == PIXMAP_DITHER_DIFFUSE ? (widest + 2) * 6 : 0);
  Scratch<Mapper> mapper_block(opaque > 0 ? 1 : 0);
  if (!errors.ok() || !mapper_block.ok()) return false;
  Mapper *mapper = opaque > 0 ? new (mapper_block.get()) Mapper(palette, opaque) : nullptr;
  int made = 0;
  for (; made < count; ++made) {
    const Frame &f = frames[made];
    Pixmap *p = pixmap_create_unfilled(8, f.width, f.height);
    if (p == nullptr || !pixmap_set_cmap(p, entries, palette)) {
      pixmap_destroy(p);
      break;
    }
    const Frame *before = made > 0 ? &frames[made - 1] : lead;
    const uint8_t *before_index = made > 0 ? out[made - 1]->pixels : lead_index;
    Previous prev{nullptr, nullptr, !o.per_frame};
    if (before != nullptr && before->width == f.width && before->height == f.height)
      prev = Previous{before, before_index, !o.per_frame};
    if (mapper == nullptr) {
      std::fill(p->pixels, p->pixels + f.count, static_cast<uint8_t>(opaque));
    } else if (o.dither == PIXMAP_DITHER_DIFFUSE) {
      map_diffused(f, o, *mapper, opaque, prev, errors.get(), p->pixels);
    } else {
      map_plain(f, o, *mapper, opaque, prev, spread, p->pixels);
    }
    out[made] = p;
  }
  if (made == count) return true;
  for (int g = 0; g < made; ++g) pixmap_destroy(out[g]);
  return false;
}

}  // namespace

extern "C" void pixmap_quantize_defaults(PixmapQuantize *options) {
  if (options == nullptr) return;
  *options = PixmapQuantize{256, PIXMAP_DITHER_NONE, 128, 0};
}

extern "C" Pixmap *pixmap_quantize(const Pixmap *pixmap, const PixmapQuantize *options) {
  Pixmap *out = nullptr;
  return pixmap_quantize_frames(&pixmap, 1, options, &out) ? out : nullptr;
}

extern "C" int pixmap_quantize_frames(const Pixmap *const *frames, int32_t count,
                                      const PixmapQuantize *options, Pixmap **out) {
  Options o;
  if (frames == nullptr || out == nullptr || count < 1 || !read_options(options, &o)) return 0;
  Scratch<Frame> checked(count);
  Scratch<Pixmap *> made(count);
  if (!checked.ok() || !made.ok()) return 0;
  for (int32_t f = 0; f < count; ++f)
    if (!read_frame(frames[f], &checked[f])) return 0;
  bool ok = true;
  if (o.per_frame) {
    int32_t f = 0;
    for (; f < count && ok; ++f)
      ok = quantize_run(&checked[f], 1, o, f > 0 ? &checked[f - 1] : nullptr,
                        f > 0 ? made[f - 1]->pixels : nullptr, &made[f]);
    if (!ok)
      for (int32_t g = 0; g + 1 < f; ++g) pixmap_destroy(made[g]);
  } else {
    ok = quantize_run(checked.get(), count, o, nullptr, nullptr, made.get());
  }
  if (!ok) return 0;
  std::copy(made.get(), made.get() + count, out);
  return 1;
}
