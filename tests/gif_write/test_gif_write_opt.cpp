// The optimising single-image writer: with every option off it writes the
// standard writer's bytes (where the picture needs its whole table's
// codes); with them on the picture reads back colour for colour, a
// transparent entry stays the transparent one, and the data is never longer
// than the standard writer's and much shorter where clear points matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "gif/gif_optimize.h"
#include "gif/gif_pixmap.h"
#include "gif/internal/lzw_encode_opt.h"
#include "gif/lzw_encode.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/support/random.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  Pixmap *p = nullptr;
  Picture(int w, int h, std::vector<uint32_t> cmap, const std::vector<uint8_t> &px) {
    p = pixmap_create(8, w, h);
    EXPECT_EQ(pixmap_set_cmap(p, static_cast<int>(cmap.size()), cmap.data()), 1);
    if (!px.empty()) {
      EXPECT_EQ(pixmap_set_pixels(p, w, h, px.data()), 1);
    }
  }
  ~Picture() { pixmap_destroy(p); }
};

Bytes standard(const Pixmap *p) {
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixmap_write_gif_memory(p, &data, &size), 1);
  Bytes out(data, data + size);
  sized_free(data);
  return out;
}

Bytes optimized(const Pixmap *p, const GifOptimize &o) {
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixmap_write_gif_optimized_memory(p, &o, &data, &size), 1) << errno;
  Bytes out(data, data + size);
  sized_free(data);
  return out;
}

// Noise over k colours (k - 1 among them, so every code width is needed),
// runs now and then, and a transparent entry when asked.
std::vector<uint32_t> colours(int k, bool transparent) {
  std::vector<uint32_t> c(static_cast<size_t>(k));
  for (int i = 0; i < k; i++)
    c[static_cast<size_t>(i)] = static_cast<uint32_t>(i * 0x010305 % 0xFFFFFF);
  if (k > 2) c[2] = c[1];                // one colour twice
  if (transparent) c[0] |= 0xFF000000u;  // the transparent entry
  return c;
}

std::vector<uint8_t> noise(int w, int h, int k, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = i > 0 && rng.below(3) == 0 ? px[i - 1]
                                       : static_cast<uint8_t>(rng.below(static_cast<uint32_t>(k)));
  if (!px.empty()) px.back() = static_cast<uint8_t>(k - 1);
  return px;
}

// Flat art: rows of runs of 8..39 pixels over k colours, half the rows the
// row above again.
std::vector<uint8_t> runs(int w, int h, int k, uint32_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++) {
    uint8_t *row = px.data() + static_cast<size_t>(y) * w;
    if (y > 0 && rng.below(2) == 0) {
      std::copy(row - w, row, row);
      continue;
    }
    for (int x = 0; x < w;) {
      const int length = 8 + static_cast<int>(rng.below(32));
      const auto v = static_cast<uint8_t>(rng.below(static_cast<uint32_t>(k)));
      for (int e = x + length < w ? x + length : w; x < e; x++) row[x] = v;
    }
  }
  return px;
}

struct Case {
  int w, h, k;
};
const Case kCases[] = {{1, 1, 2},       {5, 3, 4},       {40, 30, 16},
                       {300, 200, 256}, {640, 480, 256}, {1000, 9, 100}};

TEST(PixmapOptimized, OptionsOffGiveTheDescribedBytes) {
  for (const Case &c : kCases) {
    if ((c.k & (c.k - 1)) != 0) continue;  // a table of 2^n: every code width needed
    for (const bool transparent : {false, true}) {
      Picture pic(c.w, c.h, colours(c.k, transparent), noise(c.w, c.h, c.k, 7));
      const Bytes got = optimized(pic.p, GifOptimize{0, 0, 0}), want = standard(pic.p);
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
      EXPECT_EQ(got, want) << c.w << "x" << c.h << " first difference at " << at;
    }
  }
}

TEST(PixmapOptimized, ReadsBackColourForColourAndNeverLonger) {
  for (const Case &c : kCases)
    for (const bool transparent : {false, true})
      for (const GifOptimize &o :
           {GifOptimize{1, 0, 0}, GifOptimize{1, 1, 1}, GifOptimize{0, 1, 0}}) {
        Picture pic(c.w, c.h, colours(c.k, transparent), noise(c.w, c.h, c.k, 9));
        const Bytes out = optimized(pic.p, o);
        EXPECT_LE(out.size(), standard(pic.p).size()) << c.w << "x" << c.h;
        Pixmap *back = pixmap_read_gif_memory(out.data(), out.size());
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->width, c.w);
        ASSERT_EQ(back->height, c.h);
        for (int64_t i = 0; i < int64_t{c.w} * c.h; i++) {
          const uint32_t want = pic.p->cmap[pic.p->pixels[i]], got = back->cmap[back->pixels[i]];
          ASSERT_EQ(got & 0xFFFFFF, want & 0xFFFFFF) << c.w << "x" << c.h << " pixel " << i;
          ASSERT_EQ(got >> 24 == 0xFF, want >> 24 == 0xFF) << c.w << "x" << c.h << " pixel " << i;
        }
        if (o.renumber) {
          EXPECT_LE(back->cmap_size, 1 << gif_color_bits(c.k > 2 ? c.k - 1 : c.k))
              << c.w << "x" << c.h;
        }
        pixmap_destroy(back);
      }
}

// Uniform noise of 256 colours: the standard encoder widens to 12 bits
// for strings that hardly ever come back; clearing before each widening
// keeps the codes near 9 bits.
TEST(PixmapOptimized, ClearPointsPayOnNoise) {
  Rng rng(3);
  std::vector<uint8_t> px(256 * 256);
  for (auto &v : px) v = static_cast<uint8_t>(rng.below(256));
  Picture pic(256, 256, colours(256, false), px);
  EXPECT_LT(optimized(pic.p, GifOptimize{1, 0, 0}).size() * 100, standard(pic.p).size() * 86);
}

TEST(PixmapOptimized, Refusals) {
  Picture pic(4, 4, colours(4, false),
              std::vector<uint8_t>(16, 7));  // index 7 past a 4-entry table
  uint8_t *data = nullptr;
  size_t size = 0;
  const GifOptimize o{1, 1, 1};
  errno = 0;
  EXPECT_EQ(pixmap_write_gif_optimized_memory(pic.p, &o, &data, &size), 0);
  EXPECT_EQ(errno, EINVAL);
  Pixmap *deep = pixmap_create(32, 2, 2);
  EXPECT_EQ(pixmap_write_gif_optimized_memory(deep, &o, &data, &size), 0);
  pixmap_destroy(deep);
  EXPECT_EQ(pixmap_write_gif_optimized_memory(nullptr, &o, &data, &size), 0);
  EXPECT_EQ(pixmap_write_gif_optimized_memory(pic.p, &o, nullptr, &size), 0);
  EXPECT_EQ(data, nullptr);
}

TEST(PixmapOptimized, AllocationFailureAtEveryStep) {
  Picture pic(60, 40, colours(16, true), noise(60, 40, 16, 5));
  const GifOptimize o{1, 1, 1};
  const Bytes good = optimized(pic.p, o);
  bool succeeded = false;
  for (long k = 1; k < 200 && !succeeded; k++) {
    const long live = heap_live();
    uint8_t *data = nullptr;
    size_t size = 0;
    heap_fail_at(k);
    const int ok = pixmap_write_gif_optimized_memory(pic.p, &o, &data, &size);
    const int why = errno;
    heap_fail_at(0);
    if (ok) {
      succeeded = Bytes(data, data + size) == good;
      sized_free(data);
    } else {
      EXPECT_EQ(why, ENOMEM) << k;
    }
    EXPECT_EQ(heap_live(), live) << k;
  }
  EXPECT_TRUE(succeeded);
}

// The size-only form (what the difference pass weighs candidates by) gives
// the length of the data the full form makes.
TEST(LzwOptEncode, SizeOnlyIsTheDataLength) {
  for (const Case &c : kCases)
    for (const int32_t choose : {0, 1}) {
      const std::vector<uint8_t> px = noise(c.w, c.h, c.k, 11);
      const int64_t n = int64_t{c.w} * c.h;
      const int32_t m = lzw_opt_min_code_size(px.data(), n);
      uint8_t *data = nullptr;
      size_t with = 0, without = 0;
      ASSERT_EQ(lzw_opt_encode(px.data(), n, m, choose, &data, &with), 1);
      ASSERT_EQ(lzw_opt_encode(px.data(), n, m, choose, nullptr, &without), 1);
      EXPECT_EQ(without, with) << c.w << "x" << c.h << " choose " << choose;
      EXPECT_EQ(static_cast<size_t>(sized_length(data)), with);
      EXPECT_EQ(data[0], m);
      sized_free(data);
    }
}

// Flexible pixels: each flagged pixel reads back as its own value or as the
// other one, every other pixel as its own; never longer than the same
// pixels with no choice. The large picture of long runs, nearly all
// flexible, fills the table many times over with long strings.
TEST(LzwOptEncode, FlexiblePixelsReadBackAsEitherValue) {
  struct Flexible {
    int w, h;
    uint32_t seed, run, flagged;  // a pixel repeats the one before 1 - 1/run of the time,
  };                              // and is flexible 1 - 1/flagged of the time
  for (const Flexible &c :
       {Flexible{97, 61, 1, 2, 2}, {97, 61, 2, 2, 3}, {97, 61, 3, 2, 4}, {1024, 256, 4, 16, 64}}) {
    const int w = c.w, h = c.h;
    const uint32_t seed = c.seed;
    Rng rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h), alt(px.size());
    for (size_t i = 0; i < px.size(); i++) {
      px[i] = i > 0 && rng.below(c.run) ? px[i - 1] : static_cast<uint8_t>(rng.below(4));
      alt[i] = rng.below(c.flagged) != 0;
    }
    const int64_t n = static_cast<int64_t>(px.size());
    uint8_t *data = nullptr;
    size_t size = 0, rigid = 0;
    ASSERT_EQ(lzw_opt_encode_flexible(px.data(), alt.data(), 3, n, 2, 1, &data, &size), 1);
    ASSERT_EQ(lzw_opt_encode(px.data(), n, 2, 1, nullptr, &rigid), 1);
    EXPECT_LE(size, rigid) << seed;
    // A GIF around the data: screen, 4-entry table, one image.
    Bytes gif = {
        'G',  'I', 'F', '8', '7', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
        0x81, 0,   0};
    for (int i = 0; i < 12; i++) gif.push_back(static_cast<uint8_t>(i * 20));
    const uint8_t image[10] = {
        0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0};
    gif.insert(gif.end(), image, image + 10);
    gif.insert(gif.end(), data, data + size);
    gif.push_back(0x3B);
    sized_free(data);
    Pixmap *back = pixmap_read_gif_memory(gif.data(), gif.size());
    ASSERT_NE(back, nullptr);
    int taken = 0;
    for (size_t i = 0; i < px.size(); i++) {
      const uint8_t v = back->pixels[i];
      if (alt[i] && v == 3) {
        taken++;
        continue;
      }
      ASSERT_EQ(v, px[i]) << seed << " pixel " << i;
    }
    EXPECT_GT(taken, 0) << seed;
    pixmap_destroy(back);
  }
}

}  // namespace

// The standard clear points are the standard encoder's codes: the optimising
// encoder counts and takes them from that encoder on larger pictures, so
// the two must give the same bytes at every minimum code size.
TEST(LzwOptEncode, PlainClearPointsAreTheStandardEncodersBytes) {
  for (const Case &c : kCases)
    for (const uint32_t seed : {4u, 5u}) {
      const std::vector<uint8_t> px = noise(c.w, c.h, c.k, seed);
      const int64_t n = int64_t{c.w} * c.h;
      const int32_t m = lzw_opt_min_code_size(px.data(), n);
      uint8_t *data = nullptr;
      size_t size = 0;
      ASSERT_EQ(lzw_opt_encode(px.data(), n, m, 0, &data, &size), 1);
      const Bytes ours(data, data + size);
      sized_free(data);
      Bytes theirs;
      auto *e = static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
      ASSERT_NE(e, nullptr);
      lzw_encode_set_output(
          e,
          [](void *to, const uint8_t *b, size_t k) {
            static_cast<Bytes *>(to)->insert(static_cast<Bytes *>(to)->end(), b, b + k);
          },
          &theirs);
      lzw_encode_start(nullptr, e, m);
      lzw_encode_row(nullptr, e, px.data(), static_cast<int32_t>(n));
      lzw_encode_finish(nullptr, e);
      sized_free(e);
      EXPECT_EQ(ours, theirs) << c.w << "x" << c.h << " seed " << seed;
    }
}

// One set of tables serves picture after picture (sizes, code sizes, clear
// choices and flexible pixels mixed): each gives the bytes it gets from
// tables of its own, so nothing a picture leaves in them shows in the next.
TEST(LzwOptEncode, TablesKeptFromPictureToPicture) {
  LzwOptTables *tables = lzw_opt_tables_new();
  ASSERT_NE(tables, nullptr);
  for (int round = 0; round < 2; round++)
    for (const Case &c : kCases)
      for (const int32_t choose : {1, 0}) {
        const std::vector<uint8_t> px = noise(c.w, c.h, c.k, 20 + round);
        std::vector<uint8_t> alt(px.size());
        for (size_t i = 0; i < alt.size(); i++) alt[i] = (i * 7 + round) % 5 == 0;
        const int64_t n = int64_t{c.w} * c.h;
        const int32_t m = lzw_opt_min_code_size(px.data(), n);
        const uint8_t *mask = round == 1 ? alt.data() : nullptr;
        uint8_t *kept = nullptr, *own = nullptr;
        size_t kept_size = 0, own_size = 0, counted = 0;
        ASSERT_EQ(lzw_opt_encode_with(tables, px.data(), mask, 0, n, m, choose, &kept, &kept_size),
                  1);
        ASSERT_EQ(lzw_opt_encode_with(tables, px.data(), mask, 0, n, m, choose, nullptr, &counted),
                  1);
        ASSERT_EQ(lzw_opt_encode_flexible(px.data(), mask, 0, n, m, choose, &own, &own_size), 1);
        EXPECT_EQ(Bytes(kept, kept + kept_size), Bytes(own, own + own_size))
            << c.w << "x" << c.h << " choose " << choose << " round " << round;
        EXPECT_EQ(counted, own_size);
        sized_free(kept);
        sized_free(own);
      }
  lzw_opt_tables_free(tables);
}

// A set of tables whose memory runs out at any step fails cleanly, leaks
// nothing, and serves the next picture as a new set would.
TEST(LzwOptEncode, TablesAfterAllocationFailure) {
  const std::vector<uint8_t> px = noise(300, 200, 256, 8);
  const int64_t n = static_cast<int64_t>(px.size());
  uint8_t *want = nullptr;
  size_t want_size = 0;
  ASSERT_EQ(lzw_opt_encode(px.data(), n, 8, 1, &want, &want_size), 1);
  const Bytes good(want, want + want_size);
  sized_free(want);
  bool succeeded = false;
  for (long k = 1; k < 50 && !succeeded; k++) {
    const long live = heap_live();
    LzwOptTables *tables = lzw_opt_tables_new();
    ASSERT_NE(tables, nullptr);
    uint8_t *data = nullptr;
    size_t size = 0;
    heap_fail_at(k);
    const int ok = lzw_opt_encode_with(tables, px.data(), nullptr, 0, n, 8, 1, &data, &size);
    heap_fail_at(0);
    if (!ok) {
      ASSERT_EQ(lzw_opt_encode_with(tables, px.data(), nullptr, 0, n, 8, 1, &data, &size), 1);
    }
    succeeded = ok == 1;
    EXPECT_EQ(Bytes(data, data + size), good) << k;
    sized_free(data);
    lzw_opt_tables_free(tables);
    EXPECT_EQ(heap_live(), live) << k;
  }
  EXPECT_TRUE(succeeded);
}

// The fast forms (loops without flexible pixels, at a frozen table one
// parse carried ahead, runs found without hashing) against the plain form
// that encodes each window anew and hashes every string: pictures whose
// tables fill, widen and stay frozen (gradients under noise, also pieced
// from two such) and flat art give the same bytes either way, and the same
// sizes counted alone.
TEST(LzwOptEncode, LookAheadFastFormsMatchThePlainOne) {
  struct Shape {
    int w, h, noise, swap;  // swap: rows from this one on show another gradient
  };
  const Shape shapes[] = {{512, 512, 5, 512}, {700, 300, 3, 150}, {256, 900, 9, 600},
                          {400, 400, 2, 100}, {300, 500, 4, 250}, {640, 200, 7, 60},
                          {333, 333, 3, 300}, {800, 150, 5, 75},  {200, 800, 6, 400}};
  LzwOptTables *fast = lzw_opt_tables_new(), *plain = lzw_opt_tables_new();
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(plain, nullptr);
  lzw_opt_tables_plain(plain, 1);
  std::vector<std::vector<uint8_t>> pictures;
  for (const Shape &sh : shapes) {
    Rng rng(static_cast<uint32_t>(sh.w + sh.h));
    std::vector<uint8_t> px(static_cast<size_t>(sh.w) * sh.h);
    for (int y = 0; y < sh.h; y++)
      for (int x = 0; x < sh.w; x++) {
        const int g = y < sh.swap ? (x * 192 / sh.w + y * 64 / sh.h) : (255 - x * 255 / sh.w);
        int v = g + static_cast<int>(rng.below(static_cast<uint32_t>(sh.noise))) - sh.noise / 2;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        px[static_cast<size_t>(y) * sh.w + x] = static_cast<uint8_t>(v);
      }
    pictures.push_back(px);
  }
  // Flat art, whose strings run on with their own last pixel.
  for (const Case &c : kCases) pictures.push_back(runs(c.w, c.h, c.k, 30));
  pictures.push_back(runs(1024, 1024, 16, 31));
  for (const std::vector<uint8_t> &px : pictures) {
    const int64_t n = static_cast<int64_t>(px.size());
    const int32_t m = lzw_opt_min_code_size(px.data(), n);
    for (const int32_t choose : {1, 0}) {
      uint8_t *a = nullptr, *b = nullptr;
      size_t a_size = 0, b_size = 0, counted = 0;
      ASSERT_EQ(lzw_opt_encode_with(fast, px.data(), nullptr, 0, n, m, choose, &a, &a_size), 1);
      ASSERT_EQ(lzw_opt_encode_with(plain, px.data(), nullptr, 0, n, m, choose, &b, &b_size), 1);
      ASSERT_EQ(lzw_opt_encode_with(fast, px.data(), nullptr, 0, n, m, choose, nullptr, &counted),
                1);
      EXPECT_EQ(Bytes(a, a + a_size), Bytes(b, b + b_size)) << n << " pixels, choose " << choose;
      EXPECT_EQ(counted, b_size);
      sized_free(a);
      sized_free(b);
    }
  }
  lzw_opt_tables_free(fast);
  lzw_opt_tables_free(plain);
}
