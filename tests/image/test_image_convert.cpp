// Depth conversion: the exact map and its normalisation, the split between
// the exact map and the fixed palette at 257 colours, the fixed palette's
// rounding boundaries and transparency, expansion back to true colour, and
// the fast loops against their plain forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/pixmap_convert.h"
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

// Words are normalised first: a top byte of 0x10 or more turns the word into 0xFFFFFFFF, a smaller
// one is cleared. The distinct results are sorted as unsigned numbers, and a pixel becomes its
// colour's position. In the last case the sorted map is 1, 3, 0x200, 0x10000, so the input 3,
// 0x10000, 0x200, 1 becomes {1, 3, 2, 0}.
TEST(ExactIndexed, MapInAscendingOrderAndPositionsAsPixels) {
  struct Case {
    const char *name;
    Words pixels;
    Words map;
    Bytes indices;
  } cases[] = {
      {"two colours", {0x00FF0000, 0x000000FF, 0x00FF0000}, {0x000000FF, 0x00FF0000}, {1, 0, 1}},
      {"top byte 0x12 and 0xFF: one transparent entry, last",
       {0x12345678, 0x00000000, 0xFF000000},
       {0x00000000, 0xFFFFFFFF},
       {1, 0, 1}},
      {"top byte 0x0F is dropped", {0x0F123456, 0x00123456}, {0x00123456}, {0, 0}},
      {"0x10000000 is the first transparent word",
       {0x10000000, 0x0FFFFFFF},
       {0x00FFFFFF, 0xFFFFFFFF},
       {1, 0}},
      {"0x80000000 is transparent too", {0x80000000, 0x7FFFFFFF}, {0xFFFFFFFF}, {0, 0}},
      {"ascending unsigned order",
       {0x00000003, 0x00010000, 0x00000200, 0x00000001},
       {0x00000001, 0x00000003, 0x00000200, 0x00010000},
       {1, 3, 2, 0}},
  };
  for (const Case &c : cases) {
    Pixmap *in = make32(static_cast<int>(c.pixels.size()), 1, c.pixels);
    Pixmap *out = pixmap_exact_indexed(in);
    ASSERT_NE(out, nullptr) << c.name;
    EXPECT_EQ(out->depth, 8) << c.name;
    EXPECT_EQ(cmap_of(out), c.map) << c.name;
    EXPECT_EQ(bytes_of(out), c.indices) << c.name;
    // In the second case this word is 0x12345678, which would read 0xFFFFFFFF if normalisation
    // were written back to the source.
    EXPECT_EQ(image_test::word_at(in, 0), c.pixels[0]) << c.name;  // input unchanged
    pixmap_destroy(out);
    pixmap_destroy(in);
  }
}

// A picture without pixels is a success with zero colours, not a refusal, and the result keeps
// both sides even though one of them is 0.
TEST(ExactIndexed, EmptyPictureGivesAnEmptyMap) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    Pixmap *in = pixmap_create(32, w, h);
    Pixmap *out = pixmap_to_indexed(in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->cmap_size, 0);
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->height, h);
    EXPECT_EQ(sized_length(out->pixels), 0);
    pixmap_destroy(out);
    pixmap_destroy(in);
  }
}

// n distinct colours, each pixel a different one, with a repeat of the first.
Pixmap *distinct_colours(int n) {
  Words words;
  // The factor makes the colours rise with i and keeps the top byte zero for the sizes used here,
  // so colour i lands at position i of the exact map. For i = 255 the word is 0x000FF0FF.
  for (int i = 0; i < n; ++i) words.push_back(static_cast<uint32_t>(i) * 0x00001001u);
  // The repeat gives n + 1 pixels for n colours, so a limit that counted pixels instead of colours
  // would already refuse at 256.
  words.push_back(0);
  return make32(static_cast<int>(words.size()), 1, words);
}

TEST(ToIndexed, ExactUpTo256ColoursFixedFrom257) {
  Pixmap *in = distinct_colours(256);
  Pixmap *out = pixmap_to_indexed(in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cmap_size, 256);
  EXPECT_EQ(out->cmap[255], 255u * 0x00001001u);
  EXPECT_EQ(out->pixels[255], 255);
  pixmap_destroy(out);
  pixmap_destroy(in);

  in = distinct_colours(257);
  // Refused before allocating anything: a failure armed for the next heap
  // call is still pending afterwards.
  heap_fail_at(1);
  EXPECT_EQ(pixmap_exact_indexed(in), nullptr);
  // A null result from the conversion does not tell a refusal from a failed allocation. The probe
  // does: it comes back null if the armed failure is still waiting, and non-null if the conversion
  // has already used it up.
  void *probe = sized_alloc(1);
  heap_fail_at(0);
  EXPECT_EQ(probe, nullptr) << "the 257th colour was found after an allocation";
  // Null when the test passes; the release matters when the expectation above fails.
  sized_free(probe);
  out = pixmap_to_indexed(in);
  ASSERT_NE(out, nullptr);
  // The same picture that the exact form refused now gets the complete fixed palette, not a map
  // cut to 256 entries.
  EXPECT_EQ(cmap_of(out), image_test::plain_fixed_palette());
  EXPECT_EQ(out->pixels[256], image_test::plain_fixed_index(256u * 0x00001001u));
  pixmap_destroy(out);
  pixmap_destroy(in);
}

TEST(ToIndexed, EightBitGivesAnEqualCopy) {
  Pixmap *in = make8(2, 1, {0xFF00FF00, 0x1}, {1, 0});
  Pixmap *out = pixmap_to_indexed(in);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, in);
  // The map is carried over as it is: 0xFF00FF00 is not normalised here as it would be for a
  // 32-bit source.
  EXPECT_EQ(image_test::dump(out), image_test::dump(in));
  pixmap_destroy(out);
  pixmap_destroy(in);
  EXPECT_EQ(pixmap_to_indexed(nullptr), nullptr);
}

TEST(FixedIndexed, PaletteSteps) {
  // The palette does not depend on the picture, so one pixel is enough to read it.
  Pixmap *in = pixmap_create(32, 1, 1);
  Pixmap *out = pixmap_fixed_indexed(in);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->cmap_size, 256);
  // The levels are even divisions of 255, rounded down: 255 * r / 6 for red and green, 255 * k / 4
  // for blue and 255 * j / 8 for grey. For example 255 / 6 = 42.5 gives 42, and 255 * 3 / 8 = 95.6
  // gives 95.
  const uint32_t rg[7] = {0, 42, 85, 127, 170, 212, 255};
  const uint32_t b[5] = {0, 63, 127, 191, 255};
  const uint32_t grey[9] = {0, 31, 63, 95, 127, 159, 191, 223, 255};
  // The colour cube takes 7 * 7 * 5 = 245 entries, 0 to 244, with blue changing fastest. Its last
  // one is 6 * 35 + 6 * 5 + 4 = 244, white.
  for (int r = 0; r < 7; ++r)
    for (int g = 0; g < 7; ++g)
      for (int k = 0; k < 5; ++k)
        EXPECT_EQ(out->cmap[r * 35 + g * 5 + k], rg[r] << 16 | rg[g] << 8 | b[k]) << r << g << k;
  for (int j = 0; j < 9; ++j) EXPECT_EQ(out->cmap[246 + j], grey[j] * 0x010101u) << j;
  // Entry 245 lies between the cube and the nine greys at 246 to 254 and is black; 255 is the
  // transparent entry.
  EXPECT_EQ(out->cmap[245], 0x00000000u);
  EXPECT_EQ(out->cmap[255], 0xFFFFFFFFu);
  EXPECT_EQ(out->cmap[244], 0x00FFFFFFu);
  EXPECT_EQ(out->cmap[210], 0x00FF0000u);
  pixmap_destroy(out);
  pixmap_destroy(in);
}

uint8_t fixed_index_of(uint32_t word) {
  Pixmap *in = make32(1, 1, {word});
  Pixmap *out = pixmap_fixed_indexed(in);
  // Read before the pixmap that owns the pixel block is destroyed.
  const uint8_t index = out->pixels[0];
  pixmap_destroy(out);
  pixmap_destroy(in);
  return index;
}

// A word with the top bit set goes to 255. Otherwise equal channels select the grey ramp, and the
// rest go to the cube: 0x00FFFFFF is grey level 8 and gives 246 + 8 = 254, while 0x00FFFFFE is not
// grey and gives the cube's white, 244. Transparency starts at 0x80000000 here, not at 0x10000000
// as in the exact map.
TEST(FixedIndexed, Examples) {
  struct Case {
    uint32_t word;
    uint8_t index;
  } cases[] =
      {
          {0x00000000, 0},   {0x000F0F0F, 0},   {0x00101010, 247}, {0x00FFFFFF, 254},
          {0x00FFFFFE, 244}, {0x00FF0000, 210}, {0x0000FF00, 30},  {0x000000FF, 4},
          {0x7F00FF00, 30},  // a top byte below 0x80 is ignored
          {0x01FF0000, 210}, {0x80000000, 255}, {0x80FFFFFF, 255}, {0xFFFFFFFF, 255},
          {0x7F101010, 247},
      };
  for (const Case &c : cases) EXPECT_EQ(fixed_index_of(c.word), c.index) << std::hex << c.word;
}

// The table holds the values on both sides of the steps. They agree with (v + 21) / 42 for red and
// green, (v + 32) / 64 for blue and (v + 16) / 32 for grey, rounded down: red 62 gives 83 / 42 = 1
// and red 63 gives 84 / 42 = 2.
TEST(FixedIndexed, RoundingBoundaries) {
  enum Channel { kRed, kGreen, kBlue, kGrey };
  struct Case {
    Channel channel;
    uint32_t value;
    uint32_t level;
  } cases[] = {
      {kRed, 20, 0},    {kRed, 21, 1},    {kRed, 62, 1},   {kRed, 63, 2},   {kRed, 104, 2},
      {kRed, 105, 3},   {kRed, 146, 3},   {kRed, 147, 4},  {kRed, 188, 4},  {kRed, 189, 5},
      {kRed, 230, 5},   {kRed, 231, 6},   {kRed, 255, 6},  {kGreen, 20, 0}, {kGreen, 21, 1},
      {kGreen, 230, 5}, {kGreen, 231, 6}, {kBlue, 31, 0},  {kBlue, 32, 1},  {kBlue, 95, 1},
      {kBlue, 96, 2},   {kBlue, 159, 2},  {kBlue, 160, 3}, {kBlue, 223, 3}, {kBlue, 224, 4},
      {kBlue, 255, 4},  {kGrey, 15, 0},   {kGrey, 16, 1},  {kGrey, 47, 1},  {kGrey, 48, 2},
      {kGrey, 79, 2},   {kGrey, 80, 3},   {kGrey, 111, 3}, {kGrey, 112, 4}, {kGrey, 143, 4},
      {kGrey, 144, 5},  {kGrey, 175, 5},  {kGrey, 176, 6}, {kGrey, 207, 6}, {kGrey, 208, 7},
      {kGrey, 239, 7},  {kGrey, 240, 8},  {kGrey, 255, 8},
  };
  for (const Case &c : cases) {
    uint32_t word = 0, index = 0;
    switch (c.channel) {  // the other channels sit at level 0 and differ, so no grey
      case kRed:
        // Blue 1 rounds to level 0, so it adds nothing to the index but keeps red 0 from matching
        // the other channels.
        word = c.value << 16 | 1;
        index = c.level * 35;
        break;
      case kGreen:
        word = c.value << 8 | 1;
        index = c.level * 5;
        break;
      case kBlue:
        word = 0x00010000 | c.value;
        index = c.level;
        break;
      case kGrey:
        word = c.value * 0x010101u;
        // Grey level 0 maps to the cube's black at 0, not to the equal entry at 246; level 1 gives
        // 247.
        index = c.level == 0 ? 0 : 246 + c.level;
        break;
    }
    EXPECT_EQ(fixed_index_of(word), index) << "channel " << c.channel << " value " << c.value;
  }
}

TEST(ToTruecolor, LooksEveryIndexUp) {
  // The map has three entries, so index 200 is out of range and is clamped to the last, 2. The top
  // byte 0x7F must come through unchanged.
  Pixmap *in = make8(4, 1, {0x00112233, 0xFFFFFFFF, 0x7F445566}, {0, 1, 2, 200});
  Pixmap *out = pixmap_to_truecolor(in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->depth, 32);
  EXPECT_EQ(out->cmap_size, 0);
  EXPECT_EQ(sized_length(out->pixels), 16);
  const Words want = {0x00112233, 0xFFFFFFFF, 0x7F445566, 0x7F445566};  // 200: the last entry
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(image_test::word_at(out, i), want[i]) << i;
  pixmap_destroy(out);
  pixmap_destroy(in);
}

TEST(ToTruecolor, Refusals) {
  Pixmap *no_map = make8(2, 1, {}, {0, 0});  // nothing to expand to
  EXPECT_EQ(pixmap_to_truecolor(no_map), nullptr);
  Pixmap *deep = pixmap_create(32, 1, 1);
  // A picture that is already 32-bit is refused, not copied, unlike pixmap_to_indexed with an
  // 8-bit one.
  EXPECT_EQ(pixmap_to_truecolor(deep), nullptr);
  EXPECT_EQ(pixmap_to_truecolor(nullptr), nullptr);
  EXPECT_EQ(pixmap_exact_indexed(nullptr), nullptr);
  EXPECT_EQ(pixmap_fixed_indexed(nullptr), nullptr);
  Pixmap *lying = make8(2, 2, {0x1}, {0, 0, 0, 0});
  lying->cmap_size = 3;  // the map block holds one entry
  EXPECT_EQ(pixmap_to_truecolor(lying), nullptr);
  // Set back to the true count, so that the next refusal can come from the pixel block alone.
  lying->cmap_size = 1;
  lying->height = 3;  // the pixel block holds two rows
  EXPECT_EQ(pixmap_to_truecolor(lying), nullptr);
  deep->width = 2;  // a 32-bit block of one pixel for two
  EXPECT_EQ(pixmap_to_indexed(deep), nullptr);
  for (Pixmap *p : {no_map, deep, lying}) pixmap_destroy(p);
}

// ---- the fast loops against the plain forms ----------------------------------

// Pictures built to stress the caches: runs of one colour, alternation, the
// words next to the normalisation edges, and random words.
std::vector<Words> awkward_pictures(Rng &rng, int colours, int n) {
  // These twelve words normalise to just four colours: 0, 1, 0x00FFFFFF and 0xFFFFFFFF. The
  // colours argument therefore counts words before normalisation, and a palette of 257 gives at
  // most 4 + 245 = 249 entries in the exact map.
  const Words edges = {0x00000000, 0x0FFFFFFF, 0x10000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                       0x00FFFFFF, 0x0F000000, 0x0F000001, 0x00000001, 0x01FFFFFF, 0x7F101010};
  Words palette = edges;
  while (static_cast<int>(palette.size()) < colours) palette.push_back(rng() & 0x00FFFFFF);
  // Cuts the edge list when fewer than twelve colours are asked for; 2 leaves 0x00000000 and
  // 0x0FFFFFFF.
  palette.resize(static_cast<size_t>(colours));
  std::vector<Words> pictures(3);
  for (int i = 0; i < n; ++i) {
    pictures[0].push_back(palette[rng() % palette.size()]);
    // Seven pixels in a row share a colour before the next palette entry comes up.
    pictures[1].push_back(palette[(i / 7) % palette.size()]);  // runs
    // About a quarter of the words are fully random, so this picture can hold many more colours
    // than its palette.
    pictures[2].push_back(rng() % 4 == 0 ? rng() : palette[rng() % palette.size()]);
  }
  return pictures;
}

TEST(ConvertTwins, ExactMatchesThePlainSearch) {
  Rng rng(11);
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {257, 33}};
  for (int colours : {1, 2, 12, 200, 256, 257, 300}) {
    for (auto [w, h] : sizes) {
      for (const Words &words : awkward_pictures(rng, colours, w * h)) {
        Words map;
        Bytes indices;
        // Whether the colours fit in one map is decided by the plain search, since the requested
        // count does not settle it; a picture that does not fit must give null.
        const bool fits = image_test::plain_exact(words, &map, &indices);
        Pixmap *in = make32(w, h, words);
        Pixmap *out = pixmap_exact_indexed(in);
        ASSERT_EQ(out != nullptr, fits) << colours << " colours " << w << "x" << h;
        if (out != nullptr) {
          EXPECT_EQ(cmap_of(out), map) << colours << " colours " << w << "x" << h;
          EXPECT_EQ(bytes_of(out), indices) << colours << " colours " << w << "x" << h;
          // Reads one byte past the stated length, so the pixel block must own at least one more
          // byte, and it must be zero.
          EXPECT_EQ(out->pixels[sized_length(out->pixels)], 0);  // the tail past the length
        }
        // Null for the pictures that did not fit, which pixmap_destroy accepts.
        pixmap_destroy(out);
        pixmap_destroy(in);
      }
    }
  }
}

TEST(ConvertTwins, FixedMatchesThePlainRounding) {
  Rng rng(13);
  Words words;
  for (uint32_t v = 0; v < 256; ++v) words.push_back(v * 0x010101u);  // every grey
  for (uint32_t v = 0; v < 256; ++v) {  // every value of each channel, the others apart
    // The two fixed channels differ from one another in these three words, so none of them is a
    // grey and the cube's rounding is tested for all 256 values of a channel.
    words.push_back(0x7F000000u | v << 16 | 0x0001);  // top byte ignored
    words.push_back(v << 8 | 0x00020000);
    words.push_back(0x00010300 | v);
  }
  for (int i = 0; i < 40000; ++i) words.push_back(rng());
  Pixmap *in = make32(static_cast<int>(words.size()), 1, words);
  Pixmap *out = pixmap_fixed_indexed(in);
  ASSERT_NE(out, nullptr);
  for (size_t i = 0; i < words.size(); ++i)
    ASSERT_EQ(out->pixels[i], image_test::plain_fixed_index(words[i])) << std::hex << words[i];
  EXPECT_EQ(out->pixels[sized_length(out->pixels)], 0);  // the tail past the length
  pixmap_destroy(out);
  pixmap_destroy(in);
}

TEST(ConvertTwins, TruecolorMatchesThePlainLookup) {
  Rng rng(17);
  // Small maps send most of the random indices to the last entry; with 300 entries a byte cannot
  // reach past 255, so no clamping takes place.
  for (int size : {1, 2, 100, 256, 300}) {
    Words map;
    for (int i = 0; i < size; ++i) map.push_back(rng());
    Bytes pixels;
    for (int i = 0; i < 999; ++i) pixels.push_back(static_cast<uint8_t>(rng()));
    // 37 * 27 = 999, the number of indices drawn above.
    Pixmap *in = make8(37, 27, map, pixels);
    Pixmap *out = pixmap_to_truecolor(in);
    ASSERT_NE(out, nullptr);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int v = pixels[i] < size ? pixels[i] : size - 1;
      ASSERT_EQ(image_test::word_at(out, i), map[static_cast<size_t>(v)]) << size << " " << i;
    }
    EXPECT_EQ(out->pixels[sized_length(out->pixels)], 0);  // the tail past the length
    pixmap_destroy(out);
    pixmap_destroy(in);
  }
}

}  // namespace
