// The quantiser: exact palettes for few colours, reduction of many (each
// pixel on its nearest entry, the palette within its size), transparency by
// threshold, the three ditherings, animations whose still pixels keep their
// index, refusals, and the nearest-entry walk against the plain scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/internal/quantize_search.h"
#include "image/pixmap.h"
#include "image/pixmap_quantize.h"
#include "image/sized.h"
#include "tests/image/image_helpers.h"
#include "tests/support/random.h"

namespace {

using image_test::bytes_of;
using image_test::cmap_of;
using image_test::make32;
using image_test::make8;
using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Defaults: no dithering, pixels with alpha below 128 transparent, one palette for all frames.
// Values are passed on unchecked, so the refusal tests can build options that are out of range.
PixmapQuantize options(int colors, int dither = PIXMAP_DITHER_NONE, int threshold = 128,
                       int per_frame = 0) {
  return PixmapQuantize{colors, dither, threshold, per_frame};
}

// A smooth picture of many colours: red across, green down, blue both ways.
Words gradient(int w, int h) {
  // Needs w and h of at least 2, because the ramps divide by w - 1 and h - 1. The words are opaque
  // and run row by row from 0x00000000 in the first corner to 0x00FFFFFF in the last.
  Words words;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = static_cast<uint32_t>(x * 255 / (w - 1));
      const uint32_t g = static_cast<uint32_t>(y * 255 / (h - 1));
      const uint32_t b = static_cast<uint32_t>((x + y) * 255 / (w + h - 2));
      words.push_back(r << 16 | g << 8 | b);
    }
  return words;
}

// The palette's opaque entries, searched by the plain scan in the space of
// the dithering (error diffusion compares by luma).
struct Nearest {
  quantize::Search s;
  quantize::Space space;
  // Leaves out the transparent entry, 0xFFFFFFFF. As that entry comes last in a palette, the
  // positions in the search stay equal to the palette indices; an entry skipped in the middle
  // would shift the ones after it.
  explicit Nearest(const Words &map, int dither = PIXMAP_DITHER_NONE)
      : space(dither == PIXMAP_DITHER_DIFFUSE ? quantize::Space::luma
                                              : quantize::Space::perceptual) {
    std::vector<quantize::Lab> labs;
    for (uint32_t c : map)
      if (c != 0xFFFFFFFFu) labs.push_back(quantize::lab_of(c, space));
    quantize::search_build(&s, labs.data(), static_cast<int>(labs.size()));
  }
  // Converts the colour in the same space as the entries, since distances between two different
  // spaces would mean nothing.
  int operator()(uint32_t rgb) const {
    return quantize::search_nearest_plain(&s, quantize::lab_of(rgb, space));
  }
};

// Builds the whole search again on every call. A loop over one palette does better to keep a
// Nearest, as ManyColoursTakeTheirNearestEntry does.
int nearest(const Words &map, uint32_t rgb, int dither) { return Nearest(map, dither)(rgb); }

// Looks up the colour each index stands for and averages the root of its distance to the input
// colour. The input must have at least one pixel, as the sum is divided by their number.
double mean_lab_error(const Words &in, const Pixmap *out) {
  double sum = 0;
  for (size_t i = 0; i < in.size(); ++i)
    sum += std::sqrt(
        quantize::distance(quantize::lab_of(in[i]), quantize::lab_of(out->cmap[out->pixels[i]])));
  return sum / static_cast<double>(in.size());
}

// The transparent entry counts towards the colours asked for, so two colours can mean one opaque
// entry and one transparent. In the alpha case 0x81 on top means alpha 255 - 129 = 126, below 128
// and so transparent, while 0x7F means alpha 128 and stays opaque. Palettes come out in ascending
// order, which puts 0xFFFFFFFF last.
TEST(Quantize, FewColoursGetAnExactPalette) {
  struct Case {
    const char *name;
    Words pixels;
    int colors;
    int threshold;
    Words map;
    Bytes indices;
  } cases[] = {
      {"one colour", {0x00123456, 0x00123456}, 2, 128, {0x00123456}, {0, 0}},
      {"ascending, top bytes below the threshold's dropped",
       {0x00FF0000, 0x400000FF, 0x00FF0000},
       2,
       128,
       {0x000000FF, 0x00FF0000},
       {1, 0, 1}},
      {"alpha below the threshold: one transparent entry, last",
       {0x81123456, 0x00000000, 0xFF000000, 0x7F000000},
       2,
       128,
       {0x00000000, 0xFFFFFFFF},
       {1, 0, 1, 0}},
      {"threshold 256 makes every pixel transparent",
       {0x00123456, 0x00654321},
       2,
       256,
       {0xFFFFFFFF},
       {0, 0}},
      {"threshold 0 makes none transparent", {0xFF123456}, 2, 0, {0x00123456}, {0}},
      {"exactly N colours, transparent included",
       {0x00000001, 0x00000002, 0xFF000000},
       3,
       128,
       {0x00000001, 0x00000002, 0xFFFFFFFF},
       {0, 1, 2}},
  };
  for (const Case &c : cases) {
    Pixmap *in = make32(static_cast<int>(c.pixels.size()), 1, c.pixels);
    // Kept to show further down that quantising does not change its input.
    const std::string before = image_test::dump(in);
    // Diffusion is switched on deliberately: with an exact palette there is no error to spread, so
    // every pixel must still get its own colour's index.
    const PixmapQuantize o = options(c.colors, PIXMAP_DITHER_DIFFUSE, c.threshold);
    Pixmap *out = pixmap_quantize(in, &o);
    ASSERT_NE(out, nullptr) << c.name;
    EXPECT_EQ(out->depth, 8) << c.name;
    EXPECT_EQ(cmap_of(out), c.map) << c.name;
    EXPECT_EQ(bytes_of(out), c.indices) << c.name;
    EXPECT_EQ(image_test::dump(in), before) << c.name;
    pixmap_destroy(out);
    pixmap_destroy(in);
  }
}

TEST(Quantize, ManyColoursTakeTheirNearestEntry) {
  // A gradient (thousands of colours, gathered exactly) and noise (too many
  // colours for that: bins, folded to 5 bits a channel).
  Words noise;
  Rng rng(9);
  // 136000 random pixels, with the top byte masked off so that all are opaque and no palette entry
  // goes to transparency.
  for (int i = 0; i < 400 * 340; ++i) noise.push_back(rng.next() & 0x00FFFFFFu);
  // The colour counts run from 2, the smallest accepted, to 256, the most an 8-bit index can
  // reach. Noise is limited to two of them, each pixel being checked with a plain scan over the
  // palette.
  const struct Picture {
    const char *name;
    int w, h;
    Words words;
    std::vector<int> colors;
  } pictures[] = {{"gradient", 96, 64, gradient(96, 64), {2, 3, 16, 255, 256}},
                  {"noise", 400, 340, noise, {16, 256}}};
  for (const Picture &pic : pictures) {
    Pixmap *p = make32(pic.w, pic.h, pic.words);
    for (int colors : pic.colors) {
      const PixmapQuantize o = options(colors);
      Pixmap *out = pixmap_quantize(p, &o);
      ASSERT_NE(out, nullptr) << pic.name << " " << colors;
      ASSERT_LE(out->cmap_size, colors);
      // The palette may have fewer entries than asked for, but these pictures have enough colours
      // for at least two.
      ASSERT_GE(out->cmap_size, 2);
      const Words map = cmap_of(out);
      for (size_t j = 1; j < map.size(); ++j)
        ASSERT_LT(map[j - 1], map[j]) << "ascending, no repeats";
      // Built once per palette and used for every pixel. The entries keep their palette order, so
      // its answer can be compared with the stored index directly.
      const Nearest near(map);
      for (size_t i = 0; i < pic.words.size(); ++i)
        ASSERT_EQ(out->pixels[i], near(pic.words[i]))
            << pic.name << " " << colors << " colours, pixel " << i;
      // Only the full palette is held to a mean error. Noise spreads over the whole colour cube,
      // so its 256 entries lie further apart and the bound is 12 instead of 3.
      if (colors == 256) {
        EXPECT_EQ(out->cmap_size, 256) << pic.name;
        EXPECT_LT(mean_lab_error(pic.words, out), std::string(pic.name) == "noise" ? 12.0 : 3.0)
            << pic.name;
      }
      pixmap_destroy(out);
    }
    pixmap_destroy(p);
  }
}

TEST(Quantize, DitheringKeepsTheAverageColour) {
  // A grey ramp on four entries: undithered, each column takes one entry;
  // dithered, the entries mix so that the mean of each 8-column band
  // follows the ramp more closely.
  const int w = 128, h = 32;
  // Levels go from 0 to 254 in steps of 2 and all rows are alike, so any variation down a column
  // of the result comes from the dithering.
  Words in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in.push_back(static_cast<uint32_t>(x * 2) * 0x010101u);
  Pixmap *p = make32(w, h, in);
  double undithered = 0;
  // The undithered pass has to come first, since it sets the error that the other two are measured
  // against.
  for (int dither : {PIXMAP_DITHER_NONE, PIXMAP_DITHER_DIFFUSE, PIXMAP_DITHER_ORDERED}) {
    const PixmapQuantize o = options(4, dither);
    Pixmap *out = pixmap_quantize(p, &o);
    ASSERT_NE(out, nullptr) << dither;
    double error = 0;
    for (int band = 0; band < w; band += 8) {
      // Differences are summed with their sign, so pixels above and below the ramp cancel: half of
      // a band at +20 and half at -20 give 0. The absolute value is taken only after dividing by
      // the band's 8 * 32 = 256 pixels. Reading the low byte alone is enough for a grey entry.
      double sum = 0;
      for (int y = 0; y < h; ++y)
        for (int x = band; x < band + 8; ++x)
          sum += static_cast<double>(out->cmap[out->pixels[y * w + x]] & 0xFF) - x * 2;
      error += std::fabs(sum / (8 * h));
    }
    // Mean over the 128 / 8 = 16 bands.
    error /= w / 8;
    if (dither == PIXMAP_DITHER_NONE) {
      undithered = error;
      // Makes sure that four entries are coarse enough here for dithering to have something to
      // improve; with a small error the comparison below would say little.
      EXPECT_GT(error, 8.0);
    } else {
      EXPECT_LT(error, undithered / 2) << "dither " << dither;
    }
    pixmap_destroy(out);
  }
  pixmap_destroy(p);
}

TEST(Quantize, TransparentPixelsTakeTheLastEntry) {
  Words in = gradient(32, 32);
  // Every third pixel gets a top byte that follows its position, so alphas fall on both sides of
  // each threshold. Pixel 129 has alpha 255 - 129 = 126: transparent at 128 and 200, opaque at 1.
  // Threshold 1 needs alpha 0, which only pixels 255 and 1023 have, so the transparent entry is
  // required there too.
  for (size_t i = 0; i < in.size(); i += 3) in[i] |= static_cast<uint32_t>(i % 256) << 24;
  Pixmap *p = make32(32, 32, in);
  for (int dither : {PIXMAP_DITHER_NONE, PIXMAP_DITHER_DIFFUSE, PIXMAP_DITHER_ORDERED})
    for (int threshold : {1, 128, 200}) {
      const PixmapQuantize o = options(16, dither, threshold);
      Pixmap *out = pixmap_quantize(p, &o);
      ASSERT_NE(out, nullptr);
      // The limit of 16 includes the transparent entry, leaving at most 15 for colours.
      ASSERT_LE(out->cmap_size, 16);
      const int last = out->cmap_size - 1;
      EXPECT_EQ(out->cmap[last], 0xFFFFFFFFu);
      for (size_t i = 0; i < in.size(); ++i) {
        // The same rule as the quantiser's: transparent when alpha is below the threshold. The
        // comparison works both ways, so an opaque pixel on the last entry fails as well.
        const bool transparent = 255 - static_cast<int>(in[i] >> 24) < threshold;
        ASSERT_EQ(out->pixels[i] == last, transparent)
            << "dither " << dither << " threshold " << threshold << " pixel " << i;
      }
      pixmap_destroy(out);
    }
  pixmap_destroy(p);
}

TEST(Quantize, StillPixelsKeepTheirIndexAcrossFrames) {
  // Three frames over one gradient; a square moves. With one palette every
  // pixel whose word stays keeps its index, whatever the dithering; with a
  // palette each, a pixel that stays takes its nearest entry.
  const int w = 48, h = 40;
  std::vector<Words> words(3, gradient(w, h));
  // The 10x10 square covers columns 5..14, then 15..24, then 25..34, without overlap, and its blue
  // drops by one each frame. Its green is 0, which the gradient never has in these rows, so
  // exactly 200 pixels change from one frame to the next and the other 1720 must pass the check
  // below.
  for (int f = 0; f < 3; ++f)
    for (int y = 10; y < 20; ++y)
      for (int x = 5 + 10 * f; x < 15 + 10 * f; ++x) words[f][y * w + x] = 0x00FF00FFu - f;
  std::vector<Pixmap *> frames;
  for (const Words &f : words) frames.push_back(make32(w, h, f));
  for (int dither : {PIXMAP_DITHER_NONE, PIXMAP_DITHER_DIFFUSE, PIXMAP_DITHER_ORDERED})
    for (int per_frame : {0, 1}) {
      const PixmapQuantize o = options(32, dither, 128, per_frame);
      Pixmap *out[3] = {nullptr, nullptr, nullptr};
      ASSERT_EQ(pixmap_quantize_frames(frames.data(), 3, &o, out), 1);
      for (int f = 1; f < 3; ++f) {
        // An index can only be carried from frame to frame if it means the same colour in both, so
        // the shared palette must be identical.
        if (!per_frame) {
          EXPECT_EQ(cmap_of(out[f]), cmap_of(out[0]));
        }
        const Words map = cmap_of(out[f]);
        for (int i = 0; i < w * h; ++i) {
          // Pixels whose word changed may take any entry, so nothing is asked of them.
          if (words[f][i] != words[f - 1][i]) continue;
          // With a shared palette the earlier index is expected even where dithering chose an
          // entry that is not the nearest. With a palette each, the old index may mean another
          // colour, so the expected entry is the nearest in the new palette, measured in the
          // dithering's own space.
          const int want = per_frame ? nearest(map, words[f][i], dither) : out[f - 1]->pixels[i];
          ASSERT_EQ(out[f]->pixels[i], want) << "dither " << dither << " frame " << f;
        }
      }
      for (Pixmap *r : out) pixmap_destroy(r);
    }
  for (Pixmap *p : frames) pixmap_destroy(p);
}

TEST(Quantize, FramesOneAtATimeGiveTheSameResults) {
  // Frames given one at a time (gathered, then mapped) come out as from
  // the call that takes them all: a moving square, a frame of another size
  // between, and noise (too many colours for the exact table, so it moves
  // to bins part-way through the frames).
  const int w = 48, h = 40;
  Rng rng(11);
  std::vector<Words> words(5, gradient(w, h));
  // The square moves by only half its width, but its colour differs in each frame, so the
  // overlapping part still counts as changed.
  for (int f = 0; f < 5; ++f)
    for (int y = 10; y < 20; ++y)
      for (int x = 5 + 5 * f; x < 15 + 5 * f; ++x) words[f][y * w + x] = 0x00FF00FFu - f;
  Words noise;
  for (int i = 0; i < 400 * 340; ++i) noise.push_back(rng.next() & 0x00FFFFFFu);
  std::vector<Pixmap *> frames;
  for (int f = 0; f < 5; ++f) frames.push_back(make32(w, h, words[f]));
  // The gradient with its last row left out, placed third. Its neighbours have another size, so
  // positions do not simply carry over between them.
  frames.insert(frames.begin() + 2, make32(w, h - 1, Words(words[0].begin(), words[0].end() - w)));
  // Noise comes last, so the earlier frames have already been gathered when the colours become too
  // many.
  frames.push_back(make32(400, 340, noise));
  const int count = static_cast<int>(frames.size());
  for (int dither : {PIXMAP_DITHER_NONE, PIXMAP_DITHER_DIFFUSE, PIXMAP_DITHER_ORDERED})
    for (int per_frame : {0, 1}) {
      const PixmapQuantize o = options(64, dither, 128, per_frame);
      std::vector<Pixmap *> whole(frames.size());
      ASSERT_EQ(pixmap_quantize_frames(frames.data(), count, &o, whole.data()), 1);
      PixmapQuantizer *q = pixmap_quantizer_create(&o);
      ASSERT_NE(q, nullptr);
      // A shared palette depends on every frame, so all are gathered before the first is mapped.
      // With a palette per frame each one can be mapped straight away. The early map call must be
      // refused without spoiling the quantiser, which goes on to be used.
      if (!per_frame) {
        EXPECT_EQ(pixmap_quantizer_map(q, frames[0]), nullptr) << "nothing gathered";
        for (Pixmap *f : frames) ASSERT_EQ(pixmap_quantizer_gather(q, f), 1);
      }
      // Mapped in the order of the whole call, because still pixels take their index from the
      // frame before.
      for (int f = 0; f < count; ++f) {
        Pixmap *one = pixmap_quantizer_map(q, frames[f]);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(cmap_of(one), cmap_of(whole[f])) << dither << per_frame << " frame " << f;
        EXPECT_EQ(bytes_of(one), bytes_of(whole[f])) << dither << per_frame << " frame " << f;
        pixmap_destroy(one);
      }
      // Expected in both modes: another frame could change a palette that results already use.
      EXPECT_EQ(pixmap_quantizer_gather(q, frames[0]), 0) << "gathering after mapping";
      pixmap_quantizer_destroy(q);
      for (Pixmap *r : whole) pixmap_destroy(r);
    }
  {
    // Gathered frames without pixels leave no entry for a frame with some.
    const PixmapQuantize o = options(16);
    PixmapQuantizer *q = pixmap_quantizer_create(&o);
    // A frame of width 0 and height 3 is accepted for gathering though it adds no colour.
    Pixmap *empty = make32(0, 3, {});
    ASSERT_EQ(pixmap_quantizer_gather(q, empty), 1);
    EXPECT_EQ(pixmap_quantizer_map(q, frames[0]), nullptr);
    // The frame without pixels can still be mapped after the refusal above, and gets a palette of
    // no entries.
    Pixmap *none = pixmap_quantizer_map(q, empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->cmap_size, 0);
    pixmap_destroy(none);
    pixmap_destroy(empty);
    pixmap_quantizer_destroy(q);
  }
  // One colour is below the minimum of two, so no quantiser is made. The calls after it show that
  // none is accepted in place of a quantiser, also by the destroy function.
  const PixmapQuantize bad = options(1);
  EXPECT_EQ(pixmap_quantizer_create(&bad), nullptr);
  EXPECT_EQ(pixmap_quantizer_gather(nullptr, frames[0]), 0);
  EXPECT_EQ(pixmap_quantizer_map(nullptr, frames[0]), nullptr);
  pixmap_quantizer_destroy(nullptr);
  for (Pixmap *p : frames) pixmap_destroy(p);
}

TEST(Quantize, RefusalsLeaveTheOutputAlone) {
  Pixmap *good = make32(4, 1, {1, 2, 3, 4});
  Pixmap *eight = make8(1, 1, {0}, {0});
  Pixmap *shortened = make32(4, 1, {1, 2, 3, 4});
  // The block still holds four words, 16 bytes, while a width of 5 asks for 20; reading by the
  // fields would run past its end.
  shortened->width = 5;
  const struct Case {
    const char *name;
    const Pixmap *frame;
    PixmapQuantize o;
  } cases[] = {
      {"none", nullptr, options(256)},
      {"8 bits", eight, options(256)},
      {"block shorter than its fields", shortened, options(256)},
      {"1 colour", good, options(1)},
      {"257 colours", good, options(257)},
      {"unknown dithering", good, options(256, 3)},
      {"threshold below 0", good, options(256, 0, -1)},
      {"threshold above 256", good, options(256, 0, 257)},
      {"per_frame 2", good, options(256, 0, 128, 2)},
  };
  // Any pointer that is not null would do as a marker: after a refusal the output slot must still
  // hold it.
  Pixmap *const sentinel = good;
  for (const Case &c : cases) {
    EXPECT_EQ(pixmap_quantize(c.frame, &c.o), nullptr) << c.name;
    // The valid frame goes first, so a result stored before the second frame is refused would show
    // in out[0].
    const Pixmap *frames[2] = {good, c.frame};
    Pixmap *out[2] = {sentinel, sentinel};
    EXPECT_EQ(pixmap_quantize_frames(frames, 2, &c.o, out), 0) << c.name;
    EXPECT_EQ(out[0], sentinel) << c.name;
  }
  const Pixmap *frames[1] = {good};
  Pixmap *out[1] = {sentinel};
  const PixmapQuantize o = options(256);
  EXPECT_EQ(pixmap_quantize_frames(frames, 0, &o, out), 0);
  EXPECT_EQ(pixmap_quantize_frames(nullptr, 1, &o, out), 0);
  EXPECT_EQ(pixmap_quantize_frames(frames, 1, &o, nullptr), 0);
  EXPECT_EQ(out[0], sentinel);
  Pixmap *defaults = pixmap_quantize(good, nullptr);  // none: the defaults
  ASSERT_NE(defaults, nullptr);
  // Four different colours fit the default palette size, so each keeps an entry of its own.
  EXPECT_EQ(defaults->cmap_size, 4);
  pixmap_destroy(defaults);
  for (Pixmap *p : {good, eight, shortened}) pixmap_destroy(p);
}

TEST(QuantizeSearch, WalkAgreesWithThePlainScan) {
  Rng rng(2027);
  // A single entry, a pair, an odd count and a full palette, so that both very small and full
  // searches are walked.
  for (int count : {1, 2, 17, 256}) {
    std::vector<quantize::Lab> palette;
    for (int j = 0; j < count; ++j) {
      // Some repeats and shared lightness, for the tie rule.
      const uint32_t rgb = j % 5 == 4 ? 0x00808080u : rng.next() & 0x00FFFFFFu;
      palette.push_back(quantize::lab_of(rgb));
      // Gives entries 6, 13, 20 and so on the lightness of the first, so that lightness alone
      // cannot tell them apart.
      if (j % 7 == 6) palette.back().l = palette[0].l;
    }
    quantize::Search s;
    quantize::search_build(&s, palette.data(), count);
    for (int k = 0; k < 4000; ++k) {
      // The first 100 queries are the repeated grey itself. In the larger palettes several entries
      // then lie at distance 0.
      const quantize::Lab c = quantize::lab_of(k < 100 ? 0x00808080u : rng.next() & 0x00FFFFFFu);
      // Indices are compared, not distances, so among equally near entries both searches must
      // settle on the same one.
      ASSERT_EQ(quantize::search_nearest(&s, c), quantize::search_nearest_plain(&s, c))
          << count << " entries, colour " << k;
    }
  }
}

TEST(QuantizeSearch, SpacesRoundTrip) {
  // Every grey exactly; other colours to within a level or two a channel
  // (the luma space finds its lightness by halving).
  Rng rng(5);
  for (quantize::Space space : {quantize::Space::perceptual, quantize::Space::luma}) {
    // Greys are held to an exact return because a shift in one channel would give them a tint.
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t rgb = v * 0x010101u;
      EXPECT_EQ(quantize::rgb_of(quantize::lab_of(rgb, space), space), rgb) << v;
    }
    for (int k = 0; k < 2000; ++k) {
      const uint32_t rgb = rng.next() & 0x00FFFFFFu;
      const uint32_t back = quantize::rgb_of(quantize::lab_of(rgb, space), space);
      // Checks blue, green and red in turn, so that each channel has its own allowance of 2.
      for (int shift = 0; shift <= 16; shift += 8)
        ASSERT_LE(std::abs(static_cast<int>((rgb >> shift) & 0xFF) -
                           static_cast<int>((back >> shift) & 0xFF)),
                  2)
            << std::hex << rgb << " -> " << back;
    }
  }
}

}  // namespace
