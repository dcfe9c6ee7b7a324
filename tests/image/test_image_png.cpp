// PNG reading through libspng: every colour type and bit depth, with and
// without tRNS, interlaced or not, over awkward sizes, read to the colour
// words the samples stand for; damaged and hostile files refused with
// their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/pixmap.h"
#include "png/pixmap_png.h"
#include "tests/image/image_helpers.h"
#include "tests/support/png_file.h"
#include "tests/support/random.h"

namespace {

// One way of storing samples in a PNG. color_type holds PNG's own code (0 grey, 2 RGB, 3 palette,
// 4 grey with alpha, 6 RGBA) and depth the bits of one sample, or of one index in a palette file.
// With trns set the file gets a tRNS chunk: alphas for the first entries of a palette, or a single
// transparent colour for grey and RGB.
struct Kind {
  const char *name;
  int color_type, depth;
  bool trns;
};

// The order matters to DamagedAndHostileFiles, which takes entry 5 as RGB 8. Types 4 and 6 carry
// their own alpha, and PNG allows no tRNS beside it, so trns stays false there.
constexpr Kind kKinds[] = {
    {"grey 1", 0, 1, false},         {"grey 2", 0, 2, false},   {"grey 4", 0, 4, true},
    {"grey 8", 0, 8, true},          {"grey 16", 0, 16, false}, {"RGB 8", 2, 8, true},
    {"RGB 16", 2, 16, false},        {"palette 1", 3, 1, true}, {"palette 2", 3, 2, false},
    {"palette 4", 3, 4, true},       {"palette 8", 3, 8, true}, {"grey+alpha 8", 4, 8, false},
    {"grey+alpha 16", 4, 16, false}, {"RGBA 8", 6, 8, false},   {"RGBA 16", 6, 16, false},
};

// A file of the kind with random samples, and the colour words it stands
// for (16-bit samples: their high byte, within one).
void make(const Kind &k, int w, int h, bool interlaced, Rng *rng, std::vector<uint8_t> *file,
          std::vector<uint32_t> *words) {
  png_test::Spec s{w, h, k.depth, k.color_type, interlaced, {}, {}};
  const int ch = png_test::channels(k.color_type);
  // Largest sample of the depth, used as the mask for random samples, as the last palette index
  // and as the divisor when scaling to 8 bits: 15 for depth 4.
  const uint32_t top = (1u << k.depth) - 1;
  std::vector<uint16_t> samples;
  for (int i = 0; i < w * h * ch; ++i) samples.push_back(static_cast<uint16_t>(rng->next() & top));
  if (k.color_type == 3) {
    // The palette gets all top + 1 entries, so that any random index below refers to a colour that
    // exists.
    for (uint32_t j = 0; j <= top; ++j)
      for (int c = 0; c < 3; ++c) s.plte.push_back(static_cast<uint8_t>(rng->next()));
    // The alpha list is shorter than the palette where the depth leaves room: 9 of 16 entries at
    // depth 4, 129 of 256 at depth 8, but both entries at depth 1. Indices past it must read as
    // opaque.
    if (k.trns)
      for (uint32_t j = 0; j < (top + 1) / 2 + 1 && j <= top; ++j)
        s.trns.push_back(static_cast<uint8_t>(rng->next()));
  } else if (k.trns) {
    // The first pixel's colour is the transparent one.
    for (int c = 0; c < ch; ++c) {
      // tRNS stores each grey or RGB sample in two bytes, high byte first, even when the depth is
      // 8 or less; the high byte is then 0.
      s.trns.push_back(static_cast<uint8_t>(samples[c] >> 8));
      s.trns.push_back(static_cast<uint8_t>(samples[c]));
    }
  }
  *file = png_test::file(s, samples);
  words->clear();
  // Below 16 bits the division has no remainder, since 255 is a multiple of 1, 3, 15 and 255:
  // sample 9 at depth 4 becomes 9 * 255 / 15 = 153.
  auto eight = [&](uint16_t v) { return k.depth == 16 ? v >> 8 : v * 255u / top; };
  for (int i = 0; i < w * h; ++i) {
    const uint16_t *p = &samples[static_cast<size_t>(i) * ch];
    uint32_t r, g, b, a = 255;
    switch (k.color_type) {
      case 0: r = g = b = eight(p[0]); break;
      case 2: r = eight(p[0]), g = eight(p[1]), b = eight(p[2]); break;
      case 3:
        r = s.plte[3 * p[0]], g = s.plte[3 * p[0] + 1], b = s.plte[3 * p[0] + 2];
        if (p[0] < s.trns.size()) a = s.trns[p[0]];
        break;
      case 4: r = g = b = eight(p[0]), a = eight(p[1]); break;
      default: r = eight(p[0]), g = eight(p[1]), b = eight(p[2]), a = eight(p[3]); break;
    }
    // Compares the samples as stored, before any scaling to 8 bits. The first pixel matches
    // itself, so at least one pixel is transparent; its colour bytes are kept in the word.
    if (k.trns && k.color_type != 3 && std::equal(p, p + ch, samples.begin())) a = 0;
    // The top byte holds 255 minus alpha, so opaque red is 0x00FF0000 and a fully transparent
    // pixel has 0xFF on top.
    words->push_back((255 - a) << 24 | r << 16 | g << 8 | b);
  }
}

TEST(ReadPng, EveryKindSizeAndInterlace) {
  Rng rng(21);
  // At 1x1 most interlace passes are empty. The odd widths leave a row's last byte partly used at
  // small depths: 33 pixels of 1 bit take five bytes, with one bit in the fifth.
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {13, 9}, {33, 2}};
  for (const Kind &k : kKinds)
    for (auto [w, h] : sizes)
      for (bool interlaced : {false, true}) {
        std::vector<uint8_t> file;
        std::vector<uint32_t> words;
        make(k, w, h, interlaced, &rng, &file, &words);
        const std::string name = std::string(k.name) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + (interlaced ? " interlaced" : "");
        int error = -1;
        Pixmap *p = pixmap_read_png(file.data(), file.size(), &error);
        ASSERT_NE(p, nullptr) << name << ": " << pixmap_read_error_text(error);
        EXPECT_EQ(error, PIXMAP_READ_OK);
        // Depth and size are asserted before the loop, which reads w * h words from the picture.
        ASSERT_EQ(p->depth, 32) << name;
        ASSERT_EQ(p->width, w) << name;
        ASSERT_EQ(p->height, h) << name;
        for (int i = 0; i < w * h; ++i) {
          const uint32_t got = image_test::word_at(p, static_cast<size_t>(i));
          // Each byte is compared by itself, so that a difference in one channel cannot carry into
          // the next.
          for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((got >> shift) & 0xFF) -
                          static_cast<int>((words[i] >> shift) & 0xFF);
            // Sixteen bits can be cut to the high byte or rounded to the nearest level: 0x00FF
            // gives 0 the first way and 1 the second. Smaller depths must match exactly.
            ASSERT_LE(std::abs(d), k.depth == 16 ? 1 : 0)
                << name << " pixel " << i << " byte " << shift / 8;
          }
        }
        pixmap_destroy(p);
      }
}

TEST(ReadPng, DamagedAndHostileFiles) {
  Rng rng(5);
  std::vector<uint8_t> good;
  std::vector<uint32_t> words;
  make(kKinds[5], 40, 30, false, &rng, &good, &words);  // RGB 8
  // Changes one byte of a copy and leaves the chunk CRCs as they were; ihdr below also renews the
  // CRC.
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> f = good;
    f[at] = v;
    return f;
  };
  // The zlib stream of IDAT: 78 01, then the first block's header byte.
  const size_t idat = static_cast<size_t>(
      std::search(good.begin(), good.end(), std::begin("IDAT"), std::begin("IDAT") + 4) -
      good.begin());
  // IHDR's data starts at 16: width 16..19, height 20..23, depth 24, type 25.
  auto ihdr = [&](int at, uint8_t v) {
    std::vector<uint8_t> f = with(static_cast<size_t>(at), v);
    // The CRC covers the chunk type at 12..15 and the 13 data bytes after it, 17 in all, and is
    // stored high byte first at 29..32. Without the new value a reader could stop at the CRC and
    // never judge the changed field.
    const uint32_t crc = png_test::crc32(f.data() + 12, 17);
    for (int i = 0; i < 4; ++i) f[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return f;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    std::vector<int> errors;  // any of these
  } cases[] = {
      {"empty", {}, {PIXMAP_READ_UNKNOWN}},
      {"signature damaged", with(1, 'Q'), {PIXMAP_READ_UNKNOWN}},
      {"only the signature",
       std::vector<uint8_t>(good.begin(), good.begin() + 8),
       {PIXMAP_READ_CUT_SHORT, PIXMAP_READ_BAD_HEADER}},
      {"cut in the pixel data",
       std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
       {PIXMAP_READ_CUT_SHORT}},
      {"IHDR's CRC damaged", with(30, 0), {PIXMAP_READ_BAD_DATA, PIXMAP_READ_BAD_HEADER}},
      {"a deflate block of the reserved type", with(idat + 6, 0x07), {PIXMAP_READ_BAD_DATA}},
      {"width 0", ihdr(19, 0), {PIXMAP_READ_BAD_HEADER}},
      {"width past the limit", ihdr(17, 1), {PIXMAP_READ_TOO_LARGE}},  // 40 + 65536
      {"bit depth 3", ihdr(24, 3), {PIXMAP_READ_BAD_HEADER}},
      {"colour type 5", ihdr(25, 5), {PIXMAP_READ_BAD_HEADER}},
  };
  for (const Case &c : cases) {
    int error = -1;
    EXPECT_EQ(pixmap_read_png(c.file.data(), c.file.size(), &error), nullptr) << c.name;
    bool expected = false;
    // Some kinds of damage can be noticed at more than one stage of reading, so one match in the
    // list is enough.
    for (int e : c.errors) expected |= e == error;
    EXPECT_TRUE(expected) << c.name << ": " << error << " " << pixmap_read_error_text(error);
  }
  // No data and nowhere to put the reason: the call must still return none.
  EXPECT_EQ(pixmap_read_png(nullptr, 0, nullptr), nullptr);
}

}  // namespace
