// Colour quantisation (image/pixmap_quantize.h).
//
// The stages, for one palette over a set of frames:
//
//   exact_palette   at most N distinct colours: the palette is those colours
//   gather_exact    otherwise the opaque colours and their counts, when
//                   there are at most kExactMost of them; else
//   gather_bins     a histogram of 6 bits a channel (each bin keeps its
//                   pixels' sums, so its colour is their mean)
//   cut_boxes       the colours, in the quantiser's space (quantize_search.h),
//                   cut into N boxes: always where a cut lowers the squared
//                   error most, along the box's axis of largest variance
//   refine          k-means from the boxes' means
//   snap            each centre replaced by one of its cluster's heaviest
//                   colours when that lies nearer to the cluster's pixels
//   map_plain,      every pixel to its nearest entry (a small cache in
//   map_diffused    front of the search), dithered or not
//
// Every block is taken through the library's heap seam (image/internal/heap.h); a
// Scratch releases its block however the function leaves.
#include "image/pixmap_quantize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "image/internal/byte_order.h"
#include "image/internal/heap.h"
#include "image/internal/quantize_search.h"
#include "image/internal/size_check.h"
#include "image/internal/unfilled.h"
#include "image/sized.h"

using quantize::Lab;
using quantize::Search;
using quantize::Space;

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
  Space space;  // where colours are compared: luma for error diffusion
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
  *out = Options{o.colors, o.dither, o.alpha_threshold, o.per_frame == 1,
                 o.dither == PIXMAP_DITHER_DIFFUSE ? Space::luma : Space::perceptual};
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
  if (!size_product(p->width, p->height, 4, &bytes) || sized_length(p->pixels) < bytes)
    return false;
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

// A box of entries [begin, end), with its best cut worked out when it was
// made: the entries are sorted along `axis`, and cutting before `cut`
// lowers the squared error by `gain` (0: it cannot be cut).
struct Box {
  int64_t begin, end;
  Sums sums;
  double gain;
  int64_t cut;
  Sums left;  // the sums of [begin, cut)
};

float axis_value(const Entry &e, int axis) {
  return axis == 0 ? e.lab.l : axis == 1 ? e.lab.a : e.lab.b;
}

// Makes a box: sorts its entries along its axis of largest variance and
// finds the cut that leaves the least error in the two halves.
Box make_box(Entry *entries, int64_t begin, int64_t end, const Sums &sums) {
  Box box{begin, end, sums, 0, -1, Sums{}};
  if (end - begin < 2) return box;
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (sums.variance(k) > sums.variance(axis)) axis = k;
  std::sort(entries + begin, entries + end, [axis](const Entry &x, const Entry &y) {
    return axis_value(x, axis) < axis_value(y, axis);
  });
  Sums left;
  double best = INFINITY;
  for (int64_t i = begin; i + 1 < end; ++i) {
    left.add(entries[i]);
    if (axis_value(entries[i], axis) == axis_value(entries[i + 1], axis)) continue;
    const double e = left.error() + sums.minus(left).error();
    if (e < best) {
      best = e;
      box.cut = i + 1;
      box.left = left;
    }
  }
  if (box.cut >= 0) box.gain = std::max(sums.error() - best, 0.0);
  return box;
}

// Cuts the entries into at most `want` boxes, always where the cut lowers
// the error most.
int cut_boxes(Entry *entries, int64_t n, int want, Box *boxes) {
  Sums all;
  for (int64_t i = 0; i < n; ++i) all.add(entries[i]);
  boxes[0] = make_box(entries, 0, n, all);
  int count = 1;
  while (count < want) {
    int pick = -1;
    for (int i = 0; i < count; ++i)
      if (boxes[i].cut >= 0 && (pick < 0 || boxes[i].gain > boxes[pick].gain)) pick = i;
    if (pick < 0) break;
    const Box old = boxes[pick];
    boxes[pick] = make_box(entries, old.begin, old.cut, old.left);
    boxes[count++] = make_box(entries, old.cut, old.end, old.sums.minus(old.left));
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
      const double w = e.weight;
      double *s = sums[e.cluster];
      s[0] += w;
      s[1] += w * e.lab.l;
      s[2] += w * e.lab.a;
      s[3] += w * e.lab.b;
    }
    for (int j = 0; j < count; ++j)
      if (sums[j][0] > 0)
        centres[j] = Lab{static_cast<float>(sums[j][1] / sums[j][0]),
                         static_cast<float>(sums[j][2] / sums[j][0]),
                         static_cast<float>(sums[j][3] / sums[j][0])};
  }
}

// Each centre's colour word: the centre, or one of the heaviest colours of
// its cluster when that one lies nearer to the cluster's pixels (least sum
// of distances, not of squares: a colour that many pixels have exactly is
// worth more on its own than the mean of its neighbours). Reorders the
// entries by cluster.
constexpr int kSnapCandidates = 16;

void snap(Entry *entries, int64_t n, const Lab *centres, int count, Space space, Search *search,
          uint32_t *palette) {
  quantize::search_build(search, centres, count);
  for (int64_t i = 0; i < n; ++i)
    entries[i].cluster = quantize::search_nearest(search, entries[i].lab);
  std::sort(entries, entries + n, [](const Entry &x, const Entry &y) {
    return x.cluster < y.cluster || (x.cluster == y.cluster && x.weight > y.weight);
  });
  for (int j = 0; j < count; ++j) palette[j] = quantize::rgb_of(centres[j], space);
  for (int64_t begin = 0; begin < n;) {
    int64_t end = begin;
    while (end < n && entries[end].cluster == entries[begin].cluster) ++end;
    const int j = entries[begin].cluster;
    auto cost = [&](Lab c) {
      double sum = 0;
      for (int64_t i = begin; i < end; ++i)
        sum += entries[i].weight * std::sqrt(quantize::distance(entries[i].lab, c));
      return sum;
    };
    double best = cost(quantize::lab_of(palette[j], space));
    for (int64_t k = begin; k < end && k < begin + kSnapCandidates; ++k) {
      const double c = cost(entries[k].lab);  // the heaviest come first
      if (c < best) {
        best = c;
        palette[j] = entries[k].rgb;
      }
    }
    begin = end;
  }
}

// The opaque colours gathered for one palette and their pixel counts, in
// an open-addressed table of kExactSlots (a key is the colour with kFilled
// set, 0 an empty slot) while there are at most kExactMost of them; past
// that, in bins of 6 bits a channel (the table's counts moved into them, so
// the bins are what binning every pixel gives). Frames are gathered one at
// a time, so none need be held.
constexpr int64_t kExactSlots = int64_t{1} << 18;
constexpr int64_t kExactMost = kExactSlots / 2;
constexpr uint32_t kFilled = 0x80000000u;

struct Stats {
  uint32_t *keys = nullptr;
  uint64_t *counts = nullptr;
  Bin *bins = nullptr;  // none until the table overflows
  int64_t used = 0;     // colours in the table
  bool transparent = false;
  bool gathered = false;  // a frame was gathered

  ~Stats() { release(); }
  void release() {
    heap_free(keys);
    heap_free(counts);
    heap_free(bins);
    keys = nullptr;
    counts = nullptr;
    bins = nullptr;
    used = 0;
    transparent = gathered = false;
  }
  // Empty, for a new palette; false when memory runs out.
  bool reset() {
    release();
    keys = static_cast<uint32_t *>(heap_calloc(kExactSlots * sizeof(uint32_t)));
    counts = static_cast<uint64_t *>(heap_calloc(kExactSlots * sizeof(uint64_t)));
    return keys != nullptr && counts != nullptr;
  }
};

void bin_add(Bin *bins, uint32_t c, uint64_t n) {
  Bin &bin = bins[bin_of(c)];
  bin.count += n;
  bin.r += n * ((c >> 16) & 0xFF);
  bin.g += n * ((c >> 8) & 0xFF);
  bin.b += n * (c & 0xFF);
}

// The frame's pixels from `from` on into the table: the index of the first
// pixel whose colour found the table full (the frame's count when none did).
int64_t gather_exact(const Frame &f, int64_t from, const Options &o, Stats *s) {
  uint32_t last = 0;  // the key of the pixel before, and its slot
  int64_t last_slot = 0;
  for (int64_t i = from; i < f.count; ++i) {
    const uint32_t c = colour_of(f.word(i), o.threshold);
    if (c == kTransparent) {
      s->transparent = true;
      continue;
    }
    const uint32_t key = c | kFilled;
    if (key != last) {
      int64_t slot = (key * 0x9E3779B1u) >> (32 - 18);
      while (s->keys[slot] != 0 && s->keys[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
      if (s->keys[slot] == 0) {
        if (s->used == kExactMost) return i;
        s->keys[slot] = key;
        ++s->used;
      }
      last = key;
      last_slot = slot;
    }
    ++s->counts[last_slot];
  }
  return f.count;
}

// The frame's colours into the statistics; false when memory runs out.
bool gather(const Frame &f, const Options &o, Stats *s) {
  s->gathered = true;
  int64_t i = 0;
  if (s->bins == nullptr) {
    i = gather_exact(f, 0, o, s);
    if (i == f.count) return true;
    s->bins = static_cast<Bin *>(heap_calloc(static_cast<size_t>(kBins) * sizeof(Bin)));
    if (s->bins == nullptr) return false;
    for (int64_t k = 0; k < kExactSlots; ++k)
      if (s->keys[k] != 0) bin_add(s->bins, s->keys[k] & 0x00FFFFFFu, s->counts[k]);
  }
  for (; i < f.count; ++i) {
    const uint32_t c = colour_of(f.word(i), o.threshold);
    if (c == kTransparent)
      s->transparent = true;
    else
      bin_add(s->bins, c, 1);
  }
  return true;
}

// The distinct colours gathered, ascending (the transparent one last), when
// there are at most `colors` of them: their count, or -1 for more.
int exact_palette(const Stats &s, const Options &o, uint32_t *palette) {
  if (s.bins != nullptr || s.used + (s.transparent ? 1 : 0) > o.colors) return -1;
  int n = 0;
  for (int64_t k = 0; k < kExactSlots; ++k)
    if (s.keys[k] != 0) palette[n++] = s.keys[k] & 0x00FFFFFFu;
  std::sort(palette, palette + n);
  if (s.transparent) palette[n++] = kTransparent;
  return n;
}

// Past this many bins in use (noise, and pictures like it), the bins are
// folded to 5 bits a channel: the cut and k-means then take an eighth of
// the entries at most, and a colour so spread loses little by it
// (bench/quantize, 640 x 480 noise: the library call 330 -> 132 ms, mean
// CIEDE2000 3.776 -> 3.785).
constexpr int64_t kFoldAbove = 32768;

// Folds the 6-bit bins into bins of 5 bits a channel, at the start of the
// same array (bin i goes to one at or below it, so each is moved before
// anything lands on it): the number of bins in use.
int64_t fold_bins(Bin *bins) {
  int64_t used = 0;
  for (int64_t i = 0; i < kBins; ++i) {
    if (bins[i].count == 0) continue;
    const Bin b = bins[i];
    bins[i] = Bin{0, 0, 0, 0};
    const int64_t r = i >> 12, g = (i >> 6) & 63, bl = i & 63;
    Bin &to = bins[(r >> 1) << 10 | (g >> 1) << 5 | (bl >> 1)];
    used += to.count == 0;
    to.count += b.count;
    to.r += b.r;
    to.g += b.g;
    to.b += b.b;
  }
  return used;
}

// The palette chosen for the frames: its opaque colours ascending, then the
// transparent entry when a pixel is transparent. Returns the entry count,
// or -1 when memory runs out. *spread is the typical distance between
// neighbouring entries, per channel: the amplitude of ordered dithering.
int choose_palette(Stats *stats, const Options &o, uint32_t *palette, float *spread) {
  const bool exact = stats->bins == nullptr;
  const bool transparent = stats->transparent;
  const uint32_t *keys = stats->keys;
  const uint64_t *counts = stats->counts;
  const Bin *bins = stats->bins;
  int64_t used = stats->used;
  int64_t bin_count = kBins;
  if (!exact) {
    used = 0;
    for (int64_t i = 0; i < kBins; ++i) used += bins[i].count != 0;
    if (used > kFoldAbove) {
      used = fold_bins(stats->bins);
      bin_count = kBins / 8;
    }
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
    if (exact) {
      for (int64_t i = 0; i < kExactSlots; ++i)
        if (keys[i] != 0) {
          const uint32_t rgb = keys[i] & 0x00FFFFFFu;
          entries[k++] =
              Entry{quantize::lab_of(rgb, o.space), static_cast<float>(counts[i]), rgb, 0};
        }
    } else {
      for (int64_t i = 0; i < bin_count; ++i) {
        const Bin &bin = bins[i];
        if (bin.count == 0) continue;
        const uint64_t half = bin.count / 2;
        const uint32_t rgb = static_cast<uint32_t>((bin.r + half) / bin.count) << 16 |
                             static_cast<uint32_t>((bin.g + half) / bin.count) << 8 |
                             static_cast<uint32_t>((bin.b + half) / bin.count);
        entries[k++] = Entry{quantize::lab_of(rgb, o.space), static_cast<float>(bin.count), rgb, 0};
      }
    }
    const int made = cut_boxes(entries.get(), used, want, boxes.get());
    Lab centres[256];
    for (int j = 0; j < made; ++j) {
      const Sums &s = boxes[j].sums;
      centres[j] = Lab{static_cast<float>(s.l / s.w), static_cast<float>(s.a / s.w),
                       static_cast<float>(s.b / s.w)};
    }
    refine(entries.get(), used, centres, made, search.get());
    // Twice: the second time with the clusters the snapped colours gather.
    snap(entries.get(), used, centres, made, o.space, search.get(), palette);
    for (int j = 0; j < made; ++j) centres[j] = quantize::lab_of(palette[j], o.space);
    snap(entries.get(), used, centres, made, o.space, search.get(), palette);
    // The centres as colour words, ascending, without repeats.
    std::sort(palette, palette + made);
    n = static_cast<int>(std::unique(palette, palette + made) - palette);

    Lab labs[256];
    for (int j = 0; j < n; ++j) labs[j] = quantize::lab_of(palette[j], o.space);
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
          const double d = static_cast<double>((palette[j] >> shift) & 0xFF) -
                           ((palette[other] >> shift) & 0xFF);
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
  Mapper(const uint32_t *palette, int opaque, Space space) : palette_(palette), space_(space) {
    Lab labs[256];
    for (int j = 0; j < opaque; ++j) labs[j] = quantize::lab_of(palette[j], space);
    quantize::search_build(&search_, labs, opaque);
    std::memset(keys_, 0, sizeof keys_);
  }
  uint8_t nearest(uint32_t rgb) {
    const unsigned slot = (rgb * 0x9E3779B1u) >> (32 - kBits);
    if (keys_[slot] == (rgb | kFilled)) return values_[slot];
    const auto v =
        static_cast<uint8_t>(quantize::search_nearest(&search_, quantize::lab_of(rgb, space_)));
    keys_[slot] = rgb | kFilled;
    values_[slot] = v;
    return v;
  }
  uint32_t colour(uint8_t index) const { return palette_[index]; }

 private:
  static constexpr uint32_t kFilled = 0x80000000u;
  static constexpr unsigned kBits = 16;
  const uint32_t *palette_;
  Space space_;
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
constexpr uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

uint32_t channel(float v) { return static_cast<uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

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
// On a fine palette half of each pixel's error is carried on, and what a
// pixel takes is limited to 16: full diffusion sprinkles flat areas and
// edges with noise that costs more in structure (SSIM) than it gains in
// mean colour (measured in bench/quantize, 256 colours: of the forms tried,
// half the error and a limit of 16 gave the best SSIM). A coarse palette
// (entries 32 or more apart) needs the whole error, and as large a limit as
// its step, to mix its entries at all.
// A carried error below one level of a channel is dropped: summed over
// neighbours it would only flip pixels of flat areas between two entries,
// noise that costs more in structure than it gains in colour (256 colours:
// SSIM of the bench's render 0.9976 -> 0.9980, text 0.9975 -> 0.9992).
constexpr float kLeastCarried = 1.0f;

float carried_part(float spread) { return std::clamp(spread / 32.0f, 0.5f, 1.0f); }
float error_limit(float spread) { return std::max(16.0f, spread); }

void map_diffused(const Frame &f, const Options &o, Mapper &m, int transparent,
                  const Previous &prev, float spread, float *errors, uint8_t *out) {
  const float carried = carried_part(spread), limit = error_limit(spread);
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
      for (int ch = 0; ch < 3; ++ch) want[ch] = static_cast<float>((c >> (16 - 8 * ch)) & 0xFF);
      if (still(prev, f, i)) {
        // A pixel that stays is not dithered: it keeps its index (shared
        // palette) or takes its nearest entry.
        index = prev.keep ? prev.index[i] : m.nearest(c);
      } else {
        uint32_t dithered = 0;
        for (int ch = 0; ch < 3; ++ch) {
          want[ch] += std::clamp(e[ch], -limit, limit);
          dithered = dithered << 8 | channel(want[ch]);
        }
        index = m.nearest(dithered);
      }
      out[i] = index;
      const uint32_t p = m.colour(index);
      for (int ch = 0; ch < 3; ++ch) {
        float err = carried * (want[ch] - static_cast<float>((p >> (16 - 8 * ch)) & 0xFF));
        if (std::fabs(err) < kLeastCarried) err = 0;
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

// A frame's copy: its words (for still pixels) and its result's indices.
struct Kept {
  uint8_t *words = nullptr;
  uint8_t *index = nullptr;
  int64_t room = 0;  // pixels the blocks hold
  Frame frame{nullptr, 0, 0, 0};
  bool held = false;
};

}  // namespace

// The palette's state between calls: gathering, then mapping; spent after
// a failure.
struct PixmapQuantizer {
  Options o;
  Stats stats;
  enum { gathering, mapping, spent } state = gathering;
  bool chosen = false;  // palette, set or mapper made for the frames
  uint32_t palette[256] = {};
  int entries = 0;
  bool exact = false;
  float spread = 0;
  ColourSet set;
  Mapper *mapper = nullptr;  // none while no opaque entry is chosen
  void *mapper_block = nullptr;
  float *errors = nullptr;  // error diffusion's two rows
  int64_t errors_width = -1;
  Kept kept;

  explicit PixmapQuantizer(const Options &options) : o(options) {}
  ~PixmapQuantizer() {
    heap_free(mapper_block);
    heap_free(errors);
    heap_free(kept.words);
    heap_free(kept.index);
  }
  PixmapQuantizer(const PixmapQuantizer &) = delete;
  PixmapQuantizer &operator=(const PixmapQuantizer &) = delete;

  // The palette from the statistics gathered; false when memory runs out.
  bool choose() {
    exact = false;
    entries = exact_palette(stats, o, palette);
    if (entries >= 0) {
      exact = true;
      set = ColourSet();
      for (int j = 0; j < entries; ++j)
        set.put(set.find(palette[j]), palette[j], static_cast<uint8_t>(j));
    } else {
      entries = choose_palette(&stats, o, palette, &spread);
      if (entries < 0) return false;
      const bool transparent = entries > 0 && palette[entries - 1] == kTransparent;
      const int opaque = entries - (transparent ? 1 : 0);
      mapper = nullptr;
      if (opaque > 0) {
        if (mapper_block == nullptr) mapper_block = heap_calloc(sizeof(Mapper));
        if (mapper_block == nullptr) return false;
        mapper = new (mapper_block) Mapper(palette, opaque, o.space);
      }
    }
    stats.release();
    chosen = true;
    return true;
  }

  // The frame mapped to the chosen palette; none when memory runs out.
  Pixmap *map(const Frame &f) {
    Pixmap *p = pixmap_create_unfilled(8, f.width, f.height);
    if (p == nullptr || !pixmap_set_cmap(p, entries, palette)) {
      pixmap_destroy(p);
      return nullptr;
    }
    if (exact) {
      for (int64_t i = 0; i < f.count; ++i)
        p->pixels[i] = set.value(set.find(colour_of(f.word(i), o.threshold)));
      return p;
    }
    const bool transparent = entries > 0 && palette[entries - 1] == kTransparent;
    const int opaque = entries - (transparent ? 1 : 0);
    Previous prev{nullptr, nullptr, !o.per_frame};
    if (kept.held && kept.frame.width == f.width && kept.frame.height == f.height)
      prev = Previous{&kept.frame, kept.index, !o.per_frame};
    if (mapper == nullptr) {
      std::fill(p->pixels, p->pixels + f.count, static_cast<uint8_t>(opaque));
    } else if (o.dither == PIXMAP_DITHER_DIFFUSE) {
      if (f.width > errors_width) {
        heap_free(errors);
        errors_width = -1;
        errors =
            static_cast<float *>(heap_calloc(static_cast<size_t>(f.width + 2) * 6 * sizeof(float)));
        if (errors == nullptr) {
          pixmap_destroy(p);
          return nullptr;
        }
        errors_width = f.width;
      }
      map_diffused(f, o, *mapper, opaque, prev, spread, errors, p->pixels);
    } else {
      map_plain(f, o, *mapper, opaque, prev, spread, p->pixels);
    }
    return p;
  }

  // Keeps the frame's words and its result's indices for the next frame;
  // false when memory runs out.
  bool keep(const Frame &f, const Pixmap *result) {
    if (f.count > kept.room) {
      heap_free(kept.words);
      heap_free(kept.index);
      kept = Kept{};
      kept.words = static_cast<uint8_t *>(heap_calloc(static_cast<size_t>(f.count) * 4));
      kept.index = static_cast<uint8_t *>(heap_calloc(static_cast<size_t>(f.count)));
      if (kept.words == nullptr || kept.index == nullptr) return false;
      kept.room = f.count;
    }
    if (f.count > 0) {
      std::memcpy(kept.words, f.pixels, static_cast<size_t>(f.count) * 4);
      std::memcpy(kept.index, result->pixels, static_cast<size_t>(f.count));
    }
    kept.frame = Frame{kept.words, f.width, f.height, f.count};
    kept.held = true;
    return true;
  }
};

extern "C" void pixmap_quantize_defaults(PixmapQuantize *options) {
  if (options == nullptr) return;
  *options = PixmapQuantize{256, PIXMAP_DITHER_NONE, 128, 0};
}

extern "C" PixmapQuantizer *pixmap_quantizer_create(const PixmapQuantize *options) {
  Options o;
  if (!read_options(options, &o)) return nullptr;
  void *block = heap_calloc(sizeof(PixmapQuantizer));
  if (block == nullptr) return nullptr;
  auto *q = new (block) PixmapQuantizer(o);
  if (!o.per_frame && !q->stats.reset()) {
    pixmap_quantizer_destroy(q);
    return nullptr;
  }
  return q;
}

extern "C" void pixmap_quantizer_destroy(PixmapQuantizer *quantizer) {
  if (quantizer == nullptr) return;
  quantizer->~PixmapQuantizer();
  heap_free(quantizer);
}

extern "C" int pixmap_quantizer_gather(PixmapQuantizer *q, const Pixmap *frame) {
  Frame f;
  if (q == nullptr || q->o.per_frame || q->state != PixmapQuantizer::gathering ||
      !read_frame(frame, &f))
    return 0;
  if (gather(f, q->o, &q->stats)) return 1;
  q->state = PixmapQuantizer::spent;
  return 0;
}

extern "C" Pixmap *pixmap_quantizer_map(PixmapQuantizer *q, const Pixmap *frame) {
  Frame f;
  if (q == nullptr || q->state == PixmapQuantizer::spent || !read_frame(frame, &f)) return nullptr;
  if (!q->o.per_frame && !q->stats.gathered && !q->chosen) return nullptr;
  q->state = PixmapQuantizer::mapping;
  bool ok = true;
  if (q->o.per_frame)
    ok = q->stats.reset() && gather(f, q->o, &q->stats) && q->choose();
  else if (!q->chosen)
    ok = q->choose();
  if (ok && q->entries == 0 && f.count > 0) return nullptr;  // no entry to give its pixels
  Pixmap *p = ok ? q->map(f) : nullptr;
  if (p != nullptr && q->keep(f, p)) return p;
  pixmap_destroy(p);
  q->state = PixmapQuantizer::spent;
  return nullptr;
}

extern "C" Pixmap *pixmap_quantize(const Pixmap *pixmap, const PixmapQuantize *options) {
  Pixmap *out = nullptr;
  return pixmap_quantize_frames(&pixmap, 1, options, &out) ? out : nullptr;
}

extern "C" int pixmap_quantize_frames(const Pixmap *const *frames, int32_t count,
                                      const PixmapQuantize *options, Pixmap **out) {
  Options o;
  if (frames == nullptr || out == nullptr || count < 1 || !read_options(options, &o)) return 0;
  Scratch<Pixmap *> made(count);
  if (!made.ok()) return 0;
  for (int32_t f = 0; f < count; ++f) {
    Frame checked;
    if (!read_frame(frames[f], &checked)) return 0;
  }
  PixmapQuantizer *q = pixmap_quantizer_create(options);
  bool ok = q != nullptr;
  for (int32_t f = 0; ok && !o.per_frame && f < count; ++f)
    ok = pixmap_quantizer_gather(q, frames[f]) == 1;
  int32_t mapped = 0;
  for (; ok && mapped < count; ++mapped) {
    made[mapped] = pixmap_quantizer_map(q, frames[mapped]);
    ok = made[mapped] != nullptr;
  }
  pixmap_quantizer_destroy(q);
  if (!ok) {
    for (int32_t g = 0; g < mapped; ++g) pixmap_destroy(made[g]);
    return 0;
  }
  std::copy(made.get(), made.get() + count, out);
  return 1;
}
