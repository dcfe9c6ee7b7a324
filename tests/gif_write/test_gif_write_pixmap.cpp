// Pixmap to GIF: the tree built around a pixmap as it shows in the file,
// transparency, conversion of true colour, the name helpers, refusals and
// allocation failure.
#include <gtest/gtest.h>

#include <cstring>

#include "gif/gif_pixmap.h"
#include "image/internal/byte_order.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/pixmap_convert.h"
#include "image/sized.h"
#include "tests/gif_write/write_helpers.h"
#include "tests/support/plain_gif.h"

namespace {

// Owns one pixmap and destroys it at scope exit, also when an ASSERT leaves the test early. The
// pointer is plain and replaceable: whoever swaps it must destroy the old pixmap first. Do not
// copy an owner, since both copies would destroy the same pixmap.
struct OwnedPixmap {
  Pixmap *p;
  explicit OwnedPixmap(Pixmap *pixmap) : p(pixmap) {}
  ~OwnedPixmap() { pixmap_destroy(p); }
};

// An 8-bit pixmap with the colour map given and pixel (x, y) = f(x, y).
Pixmap *indexed(int w, int h, const std::vector<uint32_t> &cmap, int (*f)(int, int)) {
  // The caller owns the result. Pixels are stored at y * w + x, so rows of an 8-bit pixmap follow
  // each other without padding.
  Pixmap *p = pixmap_create(8, w, h);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(pixmap_set_cmap(p, static_cast<int>(cmap.size()), cmap.data()), 1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p->pixels[y * w + x] = static_cast<uint8_t>(f(x, y));
  return p;
}

// Multiplying by 0x010101 repeats i in red, green and blue: entry 7 is 0x070707, entry 255 is
// 0xFFFFFF. Up to 256 entries the top byte stays 0, so no entry is marked transparent.
std::vector<uint32_t> grey_ramp(int n) {
  std::vector<uint32_t> c(n);
  for (int i = 0; i < n; i++) c[i] = static_cast<uint32_t>(i * 0x010101);
  return c;
}

// The file is read back before the scratch directory goes out of scope. A wrong return value is
// only recorded, so callers check the size before they index the bytes.
Bytes write_and_read(const Pixmap *p, int expect = 1) {
  ScratchDir dir;
  const std::string path = dir.file("p.gif");
  EXPECT_EQ(pixmap_write_gif(p, path.c_str()), expect);
  return read_file_bytes(path);
}

TEST(PixmapWriteGif, TheSheet) {
  OwnedPixmap pm(indexed(300, 5, grey_ramp(256), [](int x, int y) { return (x * 7 + y) % 256; }));
  const Bytes b = write_and_read(pm.p);
  ASSERT_GT(b.size(), 13u + 768 + 11);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
  // The width 300 is 0x012C, stored low byte first as 2C 01. F7 sets the global table flag, and
  // its low three bits, 7, mean 2^(7+1) = 256 entries.
  EXPECT_EQ(hex(Bytes(b.begin() + 6, b.begin() + 13)), "2C 01 05 00 F7 00 00");
  EXPECT_EQ(hex(Bytes(b.begin() + 13 + 765, b.begin() + 13 + 768)), "FF FF FF");
  // The image follows the 13 header bytes and 768 table bytes: a 10-byte descriptor, the minimum
  // code size 08 and the first sub-block's length. Bit 7 of the descriptor's 07 is clear, so there
  // is no local table.
  EXPECT_EQ(hex(Bytes(b.begin() + 13 + 768, b.begin() + 13 + 768 + 12)),
            "2C 00 00 00 00 2C 01 05 00 07 08 FF");  // FF: first data sub-block full
  EXPECT_EQ(b.back(), 0x3B);
  PlainGif g;
  std::string why;
  ASSERT_TRUE(plain_gif_decode(b, g, &why)) << why;
  EXPECT_EQ(g.transparent, -1);
  EXPECT_EQ(g.palette, grey_ramp(256));
  EXPECT_EQ(g.pixels, Bytes(pm.p->pixels, pm.p->pixels + 300 * 5));
}

TEST(PixmapWriteGif, ColourMapSizes) {
  struct Case {
    int entries;
    int depth;  // table exponent written
    uint8_t packed;
  } cases[] = {{0, 1, 0xF0}, {1, 1, 0xF0},  {2, 1, 0xF0},   {3, 2, 0xF1},
               {5, 3, 0xF2}, {17, 5, 0xF4}, {128, 7, 0xF6}, {256, 8, 0xF7}};
  for (const Case &c : cases) {
    std::vector<uint32_t> cmap(c.entries);
    for (int i = 0; i < c.entries; i++) cmap[i] = 0x102030u + static_cast<uint32_t>(i);
    OwnedPixmap pm(indexed(7, 3, cmap, [](int x, int y) { return (x + y) % 2; }));
    const Bytes b = write_and_read(pm.p);
    ASSERT_GT(b.size(), 13u) << c.entries;
    EXPECT_EQ(b[10], c.packed) << c.entries;
    PlainGif g;
    std::string why;
    ASSERT_TRUE(plain_gif_decode(b, g, &why)) << c.entries << " " << why;
    std::vector<uint32_t> padded = cmap;
    padded.resize(size_t(1) << c.depth, 0);  // black up to 2^n
    EXPECT_EQ(g.palette, padded) << c.entries;
    EXPECT_EQ(g.min_code_size, std::max(c.depth, 2)) << c.entries;
    EXPECT_EQ(g.pixels, Bytes(pm.p->pixels, pm.p->pixels + 21)) << c.entries;
  }
}

TEST(PixmapWriteGif, FirstTransparentEntryGetsTheExtension) {
  std::vector<uint32_t> cmap = grey_ramp(8);
  // A top byte of FF marks an entry transparent. Two are marked to show that the lower index, 3,
  // is the one written.
  cmap[3] |= 0xFF000000u;
  cmap[7] |= 0xFF000000u;
  OwnedPixmap pm(indexed(4, 4, cmap, [](int x, int y) { return (x + 3 * y) % 8; }));
  const Bytes b = write_and_read(pm.p);
  const size_t after_table = 13 + 3 * 8;
  ASSERT_GT(b.size(), after_table + 9);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
  // After the 24-byte table comes the graphic control extension. Its flags 09 combine disposal
  // method 2 (2 << 2 = 8) with the transparency bit 1; then come a delay of 0, index 03, the
  // terminator and the image's 2C.
  EXPECT_EQ(hex(Bytes(b.begin() + after_table, b.begin() + after_table + 9)),
            "21 F9 04 09 00 00 03 00 2C");
  // The top byte never reaches the file: entry 7 is an ordinary grey.
  EXPECT_EQ(hex(Bytes(b.begin() + 13 + 21, b.begin() + 13 + 24)), "07 07 07");
  PlainGif g;
  ASSERT_TRUE(plain_gif_decode(b, g));
  EXPECT_EQ(g.transparent, 3);
  // The caller's map keeps its marks.
  EXPECT_EQ(pm.p->cmap[7] >> 24, 0xFFu);
}

TEST(PixmapWriteGif, TrueColourIsConvertedAndLeftAlone) {
  OwnedPixmap pm(pixmap_create(32, 5, 3));
  for (int i = 0; i < 15; i++)
    le32_store(pm.p->pixels + 4 * i, i % 3 == 0 ? 0x00FF0000u : 0x000000FFu + (i % 2));
  const Bytes before(pm.p->pixels, pm.p->pixels + 60);
  OwnedPixmap expected(pixmap_to_indexed(pm.p));
  ASSERT_NE(expected.p, nullptr);
  const Bytes b = write_and_read(pm.p);
  PlainGif g;
  std::string why;
  ASSERT_TRUE(plain_gif_decode(b, g, &why)) << why;
  EXPECT_EQ(g.pixels, Bytes(expected.p->pixels, expected.p->pixels + 15));
  ASSERT_GE(g.palette.size(), size_t(expected.p->cmap_size));
  for (int i = 0; i < expected.p->cmap_size; i++)
    EXPECT_EQ(g.palette[i], expected.p->cmap[i] & 0xFFFFFFu) << i;
  EXPECT_EQ(pm.p->depth, 32);
  EXPECT_EQ(Bytes(pm.p->pixels, pm.p->pixels + 60), before);
}

TEST(PixmapWriteGif, CallerKeepsItsPixels) {
  OwnedPixmap pm(indexed(3, 2, grey_ramp(4), [](int x, int) { return x; }));
  uint8_t *pixels = pm.p->pixels;
  write_and_read(pm.p);
  // The same address and contents, and a second write, show that the pixel block neither moved nor
  // went away with the tree.
  EXPECT_EQ(pm.p->pixels, pixels);
  EXPECT_EQ(hex(Bytes(pixels, pixels + 6)), "00 01 02 00 01 02");
  write_and_read(pm.p);  // and can write again
}

// Pixmaps the stream cannot describe: refused with 0 before the file is
// opened, so an existing file keeps its bytes.
TEST(PixmapWriteGif, RefusesWhatTheStreamCannotDescribe) {
  struct Case {
    const char *name;
    void (*spoil)(Pixmap *);
  } cases[] = {
      {"257 colours", [](Pixmap *p) { pixmap_set_cmap(p, 257, grey_ramp(257).data()); }},
      {"cmap block shorter than cmap_size", [](Pixmap *p) { p->cmap_size = 3; }},
      {"pixel beyond the table", [](Pixmap *p) { p->pixels[1] = 4; }},
      {"pixel block short", [](Pixmap *p) { p->height = 3; }},
      {"width above 65535",
       [](Pixmap *p) { ASSERT_EQ(pixmap_set_pixels(p, 65536, 1, Bytes(65536).data()), 1); }},
      {"negative height", [](Pixmap *p) { p->height = -1; }},
  };
  ScratchDir dir;
  const std::string path = dir.file("keep.gif");
  for (const Case &c : cases) {
    OwnedPixmap pm(indexed(2, 2, grey_ramp(2), [](int x, int) { return x; }));
    c.spoil(pm.p);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("old", f);
    std::fclose(f);
    EXPECT_EQ(pixmap_write_gif(pm.p, path.c_str()), 0) << c.name;
    EXPECT_EQ(read_file_bytes(path), (Bytes{'o', 'l', 'd'})) << c.name;
  }
  EXPECT_EQ(pixmap_write_gif(nullptr, path.c_str()), 0);
}

TEST(PixmapWriteGif, FailedWritesAreReported) {
  OwnedPixmap pm(indexed(64, 64, grey_ramp(256), [](int x, int y) { return x * y % 256; }));
  ScratchDir dir;
#ifndef _WIN32  // (Windows has no full device)
  EXPECT_EQ(pixmap_write_gif(pm.p, "/dev/full"), 0);
#endif
  EXPECT_EQ(pixmap_write_gif(pm.p, dir.file("missing/x.gif").c_str()), 0);
  EXPECT_EQ(pixmap_write_gif(pm.p, dir.path.c_str()), 0);
  EXPECT_EQ(write_pixmap_file(pm.p, dir.file("missing/x.gif").c_str()), 0);
}

// Every allocation made for the write fails in turn: each time the call
// returns 0, leaks nothing, leaves the pixmap alone and claims no file. (A
// true-colour pixmap may also succeed with the fixed palette when the exact
// reduction runs out of memory; that file must still be a whole GIF.)
TEST(PixmapWriteGif, AllocationFailureAtEveryStep) {
  for (int depth : {8, 32}) {
    std::vector<uint32_t> cmap = grey_ramp(6);
    cmap[2] |= 0xFF000000u;
    OwnedPixmap pm(indexed(9, 4, cmap, [](int x, int y) { return (x + y) % 6; }));
    if (depth == 32) {
      // The new pixmap is checked before the old one is destroyed, so a failed conversion leaves
      // the owner with a valid pointer.
      Pixmap *t = pixmap_to_truecolor(pm.p);
      ASSERT_NE(t, nullptr);
      pixmap_destroy(pm.p);
      pm.p = t;
    }
    const Bytes pixels_before(pm.p->pixels, pm.p->pixels + sized_length(pm.p->pixels));
    ScratchDir dir;
    const std::string path = dir.file("a.gif");
    const Bytes good = write_and_read(pm.p);
    ASSERT_FALSE(good.empty());
    std::remove(path.c_str());
    bool succeeded = false;
    // Raising k moves the failure one allocation further until the write no longer reaches it and
    // yields the reference file. The bound of 200 stops the loop if that never happens.
    for (long k = 1; k < 200 && !succeeded; k++) {
      const long live = heap_live();
      heap_fail_at(k);
      const int ok = pixmap_write_gif(pm.p, path.c_str());
      // Injection is switched off before the checks, so it cannot hit anything they allocate.
      heap_fail_at(0);
      EXPECT_EQ(heap_live(), live) << "depth " << depth << " k " << k;
      EXPECT_EQ(Bytes(pm.p->pixels, pm.p->pixels + sized_length(pm.p->pixels)), pixels_before);
      if (ok) {
        const Bytes got = read_file_bytes(path);
        // A success with other bytes keeps the loop going, because it came from a fallback and
        // later allocations are still untested.
        succeeded = got == good;
        PlainGif g;
        EXPECT_TRUE(plain_gif_decode(got, g)) << "depth " << depth << " k " << k;
        EXPECT_TRUE(succeeded || depth == 32) << "depth " << depth << " k " << k;
        // Without this, the next failing round would find the old file and wrongly report that one
        // was created.
        std::remove(path.c_str());
      } else {
        // Every allocation comes before the file is opened.
        EXPECT_FALSE(file_exists(path)) << "depth " << depth << " k " << k;
      }
    }
    EXPECT_TRUE(succeeded) << depth;
  }
}

TEST(GifColorBits, Table) {
  const struct {
    int32_t count, bits;
  } cases[] = {{-5, 1}, {0, 1},   {1, 1},   {2, 1},   {3, 2},   {4, 2},      {5, 3},
               {8, 3},  {9, 4},   {16, 4},  {17, 5},  {32, 5},  {33, 6},     {64, 6},
               {65, 7}, {128, 7}, {129, 8}, {256, 8}, {257, 9}, {1 << 30, 9}};
  for (const auto &c : cases) EXPECT_EQ(gif_color_bits(c.count), c.bits) << c.count;
}

TEST(HasSuffix, Table) {
  const struct {
    const char *name, *suffix;
    int result;
  } cases[] = {
      {"sheet.GIF", ".gif", 1},
      {"sheet.gif.bak", ".gif", 0},
      {".gif", ".gif", 1},
      {"gif", ".gif", 0},
      {"f", ".gif", 0},
      {"", ".gif", 0},
      {nullptr, ".gif", 0},
      {"anything", "", 1},
      {"", "", 1},
      {nullptr, nullptr, 1},
      {"x.gif", nullptr, 0},
      {"a.Gif", ".GIF", 1},
      {"a.g\xC9"
       "f",
       ".g\xE9"
       "f",
       0},  // bytes above 0x7F compare exactly
      {"A_GIF", "_gif", 1},
      {"a[gif", "{gif", 0},  // '[' is not a folded '{'
  };
  for (const auto &c : cases)
    EXPECT_EQ(has_suffix(c.name, c.suffix), c.result)
        << (c.name ? c.name : "(none)") << " / " << (c.suffix ? c.suffix : "(none)");
}

TEST(WritePixmapFile, OnlyGifNames) {
  OwnedPixmap pm(indexed(2, 2, grey_ramp(2), [](int x, int) { return x; }));
  ScratchDir dir;
  // The name is refused before anything is created, while the upper-case suffix below is accepted
  // and gives a readable GIF.
  EXPECT_EQ(write_pixmap_file(pm.p, dir.file("out.bmp").c_str()), 0);
  EXPECT_FALSE(file_exists(dir.file("out.bmp")));
  EXPECT_EQ(write_pixmap_file(pm.p, dir.file("OUT.GIF").c_str()), 1);
  PlainGif g;
  EXPECT_TRUE(plain_gif_decode(read_file_bytes(dir.file("OUT.GIF")), g));
  // A null name has no .gif suffix, so it is refused like any other wrong name.
  EXPECT_EQ(write_pixmap_file(pm.p, nullptr), 0);
}

}  // namespace
