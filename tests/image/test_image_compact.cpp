// Colour-map compaction: order by use, repeated colours, empty and full maps,
// counts past 2^23, refusals that leave the pixmap alone, and agreement with
// the plain form on random maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/pixmap_compact.h"
#include "image/sized.h"
#include "tests/image/image_helpers.h"
#include "tests/support/random.h"

namespace {

using image_test::bytes_of;
using image_test::cmap_of;
using image_test::make8;
using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Five different colours with a zero top byte, so the expected maps below show exactly which entry
// moved where.
constexpr uint32_t A = 0x00AA0000, B = 0x0000BB00, X = 0x00000011, Y = 0x00000022, Z = 0x00000033;

// Entries are ordered by falling use count, unused ones drop out and pixels are renumbered to
// match. In the first case Z is counted twice, X once and Y not at all, so the map becomes {Z, X};
// old index 2 turns into 0 and old index 0 into 1, which gives {0, 0, 1}.
TEST(SortCmap, Examples) {
  struct Case {
    const char *name;
    int width, height;
    Words map;
    Bytes pixels;
    Words new_map;  // cmap_size entries
    Bytes new_pixels;
  } cases[] = {
      {"unused entry dropped, most used first", 3, 1, {X, Y, Z}, {2, 2, 0}, {Z, X}, {0, 0, 1}},
      {"equal counts keep their order", 2, 1, {A, B}, {1, 0}, {A, B}, {1, 0}},
      {"repeated colour points at its first place",
       5,
       1,
       {A, A, B},
       {2, 2, 2, 0, 1},
       {B, A, A},
       {0, 0, 0, 1, 1}},
      {"width 0: nothing used", 0, 4, {X, Y}, {}, {}, {}},
      {"height 0: nothing used", 4, 0, {X, Y}, {}, {}, {}},
      {"transparent top byte tells colours apart",
       3,
       1,
       {A, A | 0xFF000000u},
       {1, 0, 1},
       {A | 0xFF000000u, A},
       {0, 1, 0}},
  };
  for (const Case &c : cases) {
    Pixmap *p = make8(c.width, c.height, c.map, c.pixels);
    ASSERT_EQ(pixmap_sort_cmap(p), 1) << c.name;
    EXPECT_EQ(cmap_of(p), c.new_map) << c.name;
    // In the repeated-colour case old indices 0 and 1 occur once apiece, so both copies of A stay
    // in the map, at 1 and 2. Both pixels still become 1, because a colour resolves to its first
    // place.
    EXPECT_EQ(bytes_of(p), c.new_pixels) << c.name;
    // Compaction lowers cmap_size without shrinking the block: the first case ends with 2 entries
    // in a block still 12 bytes long.
    EXPECT_EQ(sized_length(p->cmap), static_cast<int32_t>(c.map.size() * 4))
        << c.name;  // block kept
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->depth, 8);
    pixmap_destroy(p);
  }
}

TEST(SortCmap, AllValuesUsedKeepsSize256) {
  Words map;
  Bytes pixels;
  for (int v = 0; v < 256; ++v) {
    map.push_back(static_cast<uint32_t>(v) * 0x010101u);
    // Value v is pushed v % 5 + 1 times. The values 4, 9, 14 and so on occur five times and lead
    // the map in their old order; 0, 5, up to 255 occur once and end it.
    for (int k = 0; k <= v % 5; ++k) pixels.push_back(static_cast<uint8_t>(v));  // 4 is most used
  }
  Pixmap *p = make8(static_cast<int>(pixels.size()), 1, map, pixels);
  ASSERT_EQ(pixmap_sort_cmap(p), 1);
  EXPECT_EQ(p->cmap_size, 256);
  EXPECT_EQ(p->cmap[0], 4 * 0x010101u);
  EXPECT_EQ(p->cmap[1], 9 * 0x010101u);
  EXPECT_EQ(p->cmap[255], 255 * 0x010101u);  // used once, the last such value
  // Whatever the new order, a pixel must still look up the colour it had before.
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(p->cmap[p->pixels[i]], map[pixels[i]]) << i;
  pixmap_destroy(p);
}

// A 24-bit signed count reads 2^23 as negative and would put this value last.
TEST(SortCmap, CountsOf2To23AndMoreOrderCorrectly) {
  const int width = 4097, height = 2048;  // 8,390,656 pixels
  Bytes pixels(static_cast<size_t>(width) * height, 1);
  // Value 1 keeps 8,390,656 - 1,000 = 8,389,656 pixels, still above 2^23 = 8,388,608, while value
  // 0 has 1,000.
  for (int i = 0; i < 1000; ++i) pixels[static_cast<size_t>(i)] = 0;
  Pixmap *p = make8(width, height, {X, Y}, pixels);
  ASSERT_EQ(pixmap_sort_cmap(p), 1);
  EXPECT_EQ(cmap_of(p), (Words{Y, X}));
  EXPECT_EQ(p->pixels[0], 1);
  EXPECT_EQ(p->pixels[1000], 0);
  pixmap_destroy(p);
}

TEST(SortCmap, RefusalsLeaveThePixmapAlone) {
  struct Case {
    const char *name;
    Pixmap *(*build)();
  } cases[] = {
      {"32-bit",
       [] {
         return image_test::make32(2, 1, {0x1, 0x2});
       }},
      {"pixel beyond cmap_size",
       [] {
         return make8(3, 1, {X, Y}, {0, 1, 2});
       }},
      {"pixel 255 with 255 entries",
       [] {
         return make8(2, 1, Words(255, X), {0, 255});
       }},
      {"no map with pixels", [] { return make8(1, 1, {}, {0}); }},
      {"257 entries",
       [] {
         return make8(2, 1, Words(257, X), {0, 1});
       }},
      {"map block shorter than cmap_size",
       [] {
         Pixmap *p = make8(2, 1, {X, Y}, {0, 1});
         // Three entries need 12 bytes and the block holds 8, so the length has to be checked
         // before the map is read.
         p->cmap_size = 3;
         return p;
       }},
      {"pixel block shorter than the size",
       [] {
         Pixmap *p = make8(2, 1, {X, Y}, {0, 1});
         // Two rows of two pixels need 4 bytes and the block holds 2.
         p->height = 2;
         return p;
       }},
  };
  for (const Case &c : cases) {
    Pixmap *p = c.build();
    // The text taken beforehand shows a refusal that came too late, after part of the map or
    // pixels had been rewritten.
    const std::string before = image_test::dump(p);
    EXPECT_EQ(pixmap_sort_cmap(p), 0) << c.name;
    EXPECT_EQ(image_test::dump(p), before) << c.name;
    pixmap_destroy(p);
  }
  EXPECT_EQ(pixmap_sort_cmap(nullptr), 0);
}

TEST(SortCmap, MatchesThePlainForm) {
  Rng rng(5);
  for (int round = 0; round < 300; ++round) {
    const int size = 1 + static_cast<int>(rng() % 256);
    Words map;
    // About a quarter of the entries repeat an earlier colour. The i > 0 test keeps the first
    // entry away from a modulo by zero.
    for (int i = 0; i < size; ++i) map.push_back(rng() % 4 == 0 && i > 0 ? map[rng() % i] : rng());
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    // The spread lies between 1 and size, so the pixels drawn below are valid indices into the
    // map.
    const int spread = 1 + static_cast<int>(rng() % size);  // some maps leave entries unused
    Bytes pixels;
    for (int i = 0; i < w * h; ++i) pixels.push_back(static_cast<uint8_t>(rng() % spread));
    Pixmap *p = make8(w, h, map, pixels);
    ASSERT_EQ(pixmap_sort_cmap(p), 1);
    Words want_map = map;
    int want_size = size;
    // The plain form works in place, so from here on pixels holds the expected result and no
    // longer the input.
    image_test::plain_compact(&want_map, &want_size, &pixels);
    want_map.resize(static_cast<size_t>(want_size));
    ASSERT_EQ(cmap_of(p), want_map) << "round " << round;
    ASSERT_EQ(bytes_of(p), pixels) << "round " << round;
    pixmap_destroy(p);
  }
}

// A picture large enough for the two-pixel rewrite, in runs of random length
// (flat stretches are counted sixteen at a time): the same result as the
// plain form, and the same again when the rewrite's table cannot be had.
TEST(SortCmap, LargePictureMatchesThePlainFormWithOrWithoutItsTable) {
  Rng rng(9);
  Words map;
  for (int i = 0; i < 200; ++i) map.push_back(i % 7 == 6 ? map[rng() % i] : rng());
  // 281,101 leaves 13 over when divided by 16 and 1 when divided by 2, so the leftover pixels
  // after whole groups are exercised too.
  const int w = 701, h = 401;  // 281,101 pixels, not a multiple of 16
  Bytes pixels;
  while (pixels.size() < static_cast<size_t>(w) * h) {
    const uint8_t v = static_cast<uint8_t>(rng() % 200);
    pixels.insert(pixels.end(), 1 + rng() % 40, v);
  }
  // The last run may overshoot the picture and is cut here.
  pixels.resize(static_cast<size_t>(w) * h);
  Words want_map = map;
  int want_size = 200;
  Bytes want_pixels = pixels;
  image_test::plain_compact(&want_map, &want_size, &want_pixels);
  want_map.resize(static_cast<size_t>(want_size));

  for (bool table : {true, false}) {
    Pixmap *p = make8(w, h, map, pixels);
    // Taken after the pixmap is built, so a table left allocated by the sort shows up as a
    // difference.
    const long live = heap_live();
    // The next heap call fails, and the sort must still return 1 with the same picture.
    if (!table) heap_fail_at(1);
    EXPECT_EQ(pixmap_sort_cmap(p), 1);
    // Disarmed at once, so the failure cannot hit a later allocation; the check before it is an
    // EXPECT, which lets this line run even on a mismatch.
    heap_fail_at(0);
    EXPECT_EQ(heap_live(), live);
    EXPECT_EQ(cmap_of(p), want_map) << "table " << table;
    EXPECT_EQ(bytes_of(p), want_pixels) << "table " << table;
    pixmap_destroy(p);
  }
}

}  // namespace
