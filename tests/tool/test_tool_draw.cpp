// The drawing layer, the label font and the BMP loader, in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "image/internal/heap.h"
#include "tests/support/bmp_file.h"
#include "tests/support/streams.h"
#include "tests/tool/tool_run.h"
#include "tool/bitmap.h"
#include "tool/check.h"
#include "tool/draw.h"
#include "tool/font.h"
#include "tool/sheet.h"

namespace {

std::vector<uint8_t> GlyphOf(unsigned char c) {
  int width = 0;
  const uint8_t *rows = FontGlyph(FontCreate(), c, &width);
  std::vector<uint8_t> g(rows, rows + FontCellHeight);
  g.push_back(uint8_t(width));
  return g;
}

// Legible means told apart: every printable character has a glyph of its
// own, inked (but the blank), within its width, with a blank leading row;
// every other byte shows the same visible box, unlike any character.
TEST(Font, EveryCharacterHasItsOwnGlyph) {
  std::set<std::vector<uint8_t>> seen;
  for (int c = 0x20; c <= 0x7E; ++c) {
    SCOPED_TRACE(char(c));
    const std::vector<uint8_t> g = GlyphOf(uint8_t(c));
    const int width = g.back();
    EXPECT_GE(width, 1);
    EXPECT_LE(width, 5);
    EXPECT_EQ(g[0], 0);  // leading
    uint8_t all = 0;
    for (int r = 0; r < FontCellHeight; ++r) all |= g[r];
    EXPECT_EQ(all >> width, 0);
    EXPECT_EQ(all != 0, c != ' ');
    EXPECT_TRUE(seen.insert(g).second) << "looks like another character";
  }
  const std::vector<uint8_t> box = GlyphOf(0x01);
  EXPECT_FALSE(seen.count(box));
  EXPECT_NE(box[1], 0);
  for (int c : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0xE9, 0xFF}) EXPECT_EQ(GlyphOf(uint8_t(c)), box) << c;
}

TEST(Font, WidthIsTheSumOfTheCells) {
  const Font *f = FontCreate();
  EXPECT_EQ(FontTextWidth(f, "", 0), 0);
  int widths = 0;
  for (char c : std::string("Hello, 42!")) widths += GlyphOf(uint8_t(c)).back() + 1;
  EXPECT_EQ(FontTextWidth(f, "Hello, 42!", 10), widths);
  EXPECT_EQ(FontTextWidth(f, "i\x80", 2), 2 + 6);  // the box is 5 wide
}

Palette Grey() { return GreyPalette(); }

// The palette as the drawing layer takes it (std::array rows hold exactly
// their four bytes).
using RawPalette = const uint8_t (*)[4];
RawPalette Raw(const Palette &p) { return reinterpret_cast<RawPalette>(p.data()); }
static_assert(sizeof(Palette) == 1024);

TEST(Surface, NearestEntryLowestIndexOnTie) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, std::array<uint8_t, 4>>> entries;  // over a mid-grey palette
    uint32_t rgb;
    int expected;
  } cases[] = {
      {"exact black at 5", {{5, {0, 0, 0, 0}}}, 0x000000, 5},
      {"two whites: the lower",
       {{200, {255, 255, 255, 0}}, {100, {255, 255, 255, 0}}},
       0xFFFFFF,
       100},
      {"fourth byte ignored", {{3, {255, 255, 255, 0xFF}}}, 0xFFFFFF, 3},
      {"squared distance, not the sum", {{1, {0, 0, 60, 0}}, {2, {30, 30, 30, 0}}}, 0x000000, 2},
      {"every entry equal: index 0", {}, 0x123456, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Palette p;
    for (auto &e : p) e = {128, 128, 128, 0};
    for (const auto &[i, e] : c.entries) p[size_t(i)] = e;
    DrawSurface *s = SurfaceCreate(1, 1, Raw(p), nullptr);
    ASSERT_NE(s, nullptr);
    // The text and the background colour find their entries the same way.
    SurfaceSetTextColors(s, c.rgb, c.rgb);
    EXPECT_EQ(s->text_index, c.expected);
    EXPECT_EQ(s->back_index, c.expected);
    SurfaceDestroy(s);
  }
}

// A surface drawn on a caller's block with guard bytes after it: nothing
// lands past the rows, in the row padding or outside a clip.
struct Guarded {
  static constexpr uint8_t kGuard = 0xEE;
  std::vector<uint8_t> block;
  DrawSurface *s;
  Guarded(int w, int h) : block(size_t((w + 3) & ~3) * h + 64, kGuard) {
    const Palette p = Grey();
    s = SurfaceCreate(w, h, Raw(p), block.data());
  }
  ~Guarded() { SurfaceDestroy(s); }
  uint8_t At(int x, int y) const { return block[size_t(y) * s->stride + x]; }
  void ExpectIntact() const {
    for (size_t i = size_t(s->stride) * s->height; i < block.size(); ++i)
      ASSERT_EQ(block[i], kGuard);
    for (int y = 0; y < s->height; ++y)
      for (int x = s->width; x < s->stride; ++x) ASSERT_EQ(At(x, y), 0) << "padding";
  }
};

TEST(Surface, CreationZeroesAndRefusesBadSizes) {
  Guarded g(5, 3);
  ASSERT_NE(g.s, nullptr);
  EXPECT_EQ(g.s->stride, 8);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(g.block[size_t(i)], 0);
  g.ExpectIntact();
  const Palette p = Grey();
  for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {-1, 5}, {65536, 32768}})
    EXPECT_EQ(SurfaceCreate(w, h, Raw(p), nullptr), nullptr) << w << "x" << h;
}

// A 3 x 2 image stored bottom row first: the surface shows it upright,
// mirrored when asked, and cut where it leaves the surface.
TEST(Surface, CopyIsUprightMirroredAndClipped) {
  const uint8_t src[] = {4, 5, 6, 0,   // bottom row, padded to 4
                         1, 2, 3, 0};  // top row
  struct Case {
    int left, top, mirrored;
    std::vector<std::string> rows;  // the 5 x 3 surface afterwards, one char a pixel
  } cases[] = {
      {1, 0, 0, {".123.", ".456.", "....."}},   {1, 1, 1, {".....", ".321.", ".654."}},
      {-1, -1, 0, {"56...", ".....", "....."}}, {3, 2, 1, {".....", ".....", "...32"}},
      {-1, 2, 1, {".....", ".....", "21..."}},  {7, 0, 0, {".....", ".....", "....."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " m" << c.mirrored);
    Guarded g(5, 3);
    SurfaceCopyImage(g.s, c.left, c.top, 3, 2, c.mirrored, src, 4);
    for (int y = 0; y < 3; ++y) {
      std::string row;
      for (int x = 0; x < 5; ++x) row += g.At(x, y) ? char('0' + g.At(x, y)) : '.';
      EXPECT_EQ(row, c.rows[size_t(y)]);
    }
    g.ExpectIntact();
  }
}

TEST(Surface, FillSetsIndexZeroInsideOnly) {
  Guarded g(6, 4);
  std::memset(g.block.data(), 9, 32);
  for (int y = 0; y < 4; ++y) std::memset(g.block.data() + y * 8 + 6, 0, 2);
  SurfaceFillZero(g.s, 2, -3, 100, 5);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(g.At(x, y), (y < 2 && x >= 2) ? 0 : 9) << x << "," << y;
  g.ExpectIntact();
}

// Text centred in a rectangle: cells in the background entry, ink in the
// text entry, nothing outside the rectangle even for a text far too wide.
TEST(Surface, TextIsCentredAndClipped) {
  const Font *f = FontCreate();
  struct Case {
    const char *text;
    int left, top, right, bottom;
  } cases[] = {
      {"Hi", 3, 2, 23, 21}, {"a much wider text than its box", 4, 0, 12, 6}, {"x", -2, -5, 4, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Guarded g(30, 25);
    SurfaceSetTextColors(g.s, 0xFFFFFF, 0x000000);  // grey palette: 255 and 0
    std::memset(g.block.data(), 77, size_t(g.s->stride) * 25);
    for (int y = 0; y < 25; ++y) std::memset(g.block.data() + y * 32 + 30, 0, 2);
    SurfaceDrawText(g.s, f, c.text, c.left, c.top, c.right, c.bottom);
    const int tw = FontTextWidth(f, c.text, std::strlen(c.text));
    const int x0 = c.left + (c.right - c.left - tw) / 2,
              y0 = c.top + (c.bottom - c.top - FontCellHeight) / 2;
    int ink = 0;
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 30; ++x) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        const bool cell = x >= x0 && x < x0 + tw && y >= y0 && y < y0 + FontCellHeight;
        if (!inside || !cell) {
          ASSERT_EQ(g.At(x, y), 77) << x << "," << y;
        } else {
          ASSERT_TRUE(g.At(x, y) == 0 || g.At(x, y) == 255) << x << "," << y;
          ink += g.At(x, y) == 255;
        }
      }
    EXPECT_GT(ink, 0);
    g.ExpectIntact();
  }
}

// In-process loading with a throwing check handler, as the fuzz target does.
struct CheckFailed {
  int line;
};
void Throw(const CheckRow &row) { throw CheckFailed{row.line}; }

int LoadLine(BitmapSource &in, const char *label, Bitmap &b) {
  CheckHandler old = CheckSetHandler(Throw);
  int line = 0;
  try {
    b.Load(in, "in.bmp", label);
  } catch (const CheckFailed &e) {
    line = e.line;
  }
  CheckSetHandler(old);
  return line;
}

int LoadLine(const std::vector<uint8_t> &bytes, const char *label, Bitmap &b) {
  BitmapBytes in(bytes.data(), bytes.size());
  return LoadLine(in, label, b);
}

int LoadLine(FILE *stream, const char *label, Bitmap &b) {
  BitmapStream in(stream);
  return LoadLine(in, label, b);
}

TEST(Loader, LabelAndMirrorRules) {
  struct Case {
    const char *label, *kept;
    int mirrored;
  } cases[] = {{"stonem", "stone", 1},  {"m", "", 1},   {"mm", "m", 1}, {"", "", 0},
               {"stoneM", "stoneM", 0}, {"m ", "m ", 0}};
  const std::vector<uint8_t> bmp = MakeBmp({});
  for (const Case &c : cases) {
    Bitmap b{};
    ASSERT_EQ(LoadLine(bmp, c.label, b), 0) << c.label;
    EXPECT_STREQ(b.Label, c.kept);
    EXPECT_EQ(b.Mirrored, c.mirrored) << c.label;
    EXPECT_STREQ(b.FileName, "in.bmp");
    std::free(b.Bits);
  }
}

// A row width of 1 gives 4 bytes, 4 gives 4, 5 gives 8: rows are read in
// file order, padding included, and nothing is left allocated on a refusal.
TEST(Loader, RowsAndRefusalsInProcess) {
  for (int w : {1, 4, 5}) {
    BmpFixture s;
    s.width = w;
    s.height = 3;
    const std::vector<uint8_t> bytes = MakeBmp(s);
    Bitmap b{};
    ASSERT_EQ(LoadLine(bytes, "", b), 0);
    const size_t stride = size_t((w + 3) & ~3);
    ASSERT_EQ(bytes.size(), 1078 + stride * 3);
    EXPECT_EQ(std::memcmp(b.Bits, bytes.data() + 1078, stride * 3), 0) << w;
    EXPECT_EQ(std::memcmp(b.Info.Palette, bytes.data() + 54, 1024), 0);
    EXPECT_EQ(b.Info.Header.biWidth, w);
    std::free(b.Bits);

    Bitmap cut{};
    EXPECT_EQ(LoadLine(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "", cut), 82);
    EXPECT_EQ(cut.Bits, nullptr);
  }
}

// BI_RLE8 data for a 5 x 3 image (rows of 8 bytes), and what the loader
// makes of it: the rows, bottom first, one digit a pixel (the padding must
// be 0), or the check that refuses it.
TEST(Loader, RunLengthEncodedRows) {
  using R = Rle8;
  struct Case {
    const char *name;
    Rle8 data;
    int line;
    std::vector<std::string> rows;  // bottom row first
  } cases[] = {
      {"runs and ends of lines",
       R().run(5, 1).end_of_line().run(2, 2).run(3, 3).end_of_line().run(5, 4).end(),
       0,
       {"11111", "22333", "44444"}},
      {"pixels as given, odd and even",
       R().pixels({1, 2, 3}).run(2, 9).end_of_line().pixels({4, 5, 6, 7}).run(1, 8).end(),
       0,
       {"12399", "45678", "00000"}},
      {"end of bitmap early: the rest is index 0",
       R().run(2, 7).end(),
       0,
       {"77000", "00000", "00000"}},
      {"nothing but the end of bitmap", R().end(), 0, {"00000", "00000", "00000"}},
      {"move right and up",
       R().run(1, 1).move(2, 1).run(1, 2).move(0, 1).run(1, 3).end(),
       0,
       {"10000", "00020", "00003"}},
      {"end of line after the top row",
       R().end_of_line().end_of_line().run(5, 6).end_of_line().end(),
       0,
       {"00000", "00000", "66666"}},
      {"move to the left end above the top row",
       R().move(0, 3).end(),
       0,
       {"00000", "00000", "00000"}},
      {"bytes after the end of bitmap",
       R().run(5, 1).end().put({0xFF, 0xFF, 0, 2}),
       0,
       {"11111", "00000", "00000"}},
      // Past a row's end, runs are cut and the position stays there until
      // the end of line.
      {"a run past its row", R().run(6, 1).end(), 0, {"11111", "00000", "00000"}},
      {"runs after the row's end",
       R().run(5, 1).run(1, 2).run(255, 3).end_of_line().run(1, 4).end(),
       0,
       {"11111", "40000", "00000"}},
      {"pixels past their row",
       R().pixels({1, 2, 3}).pixels({4, 5, 6}).run(1, 7).end_of_line().run(1, 8).end(),
       0,
       {"12345", "80000", "00000"}},
      {"odd pixels past the row, padding and all",
       R().run(4, 1).pixels({2, 3, 4}).run(1, 5).end_of_line().run(1, 6).end(),
       0,
       {"11112", "60000", "00000"}},
      {"a run past the top row",
       R().end_of_line().end_of_line().run(9, 5).end_of_line().end(),
       0,
       {"00000", "00000", "55555"}},
      {"a move after a run cut at the row's end", R().run(6, 1).move(1, 0).end(), 80, {}},
      {"pixels past the row cut before their padding", R().run(3, 1).put({0, 3, 1, 2, 3}), 80, {}},
      {"a run above the top row",
       R().end_of_line().end_of_line().end_of_line().run(1, 1).end(),
       80,
       {}},
      {"pixels above the top row", R().move(0, 3).pixels({1, 2, 3}).end(), 80, {}},
      {"an end of line above the top row",
       R().end_of_line().end_of_line().end_of_line().end_of_line().end(),
       80,
       {}},
      {"a move past the right edge", R().run(1, 1).move(5, 0).end(), 80, {}},
      {"a move past the top", R().move(0, 4).end(), 80, {}},
      {"a move beside the position after the top row", R().move(1, 3).end(), 80, {}},
      {"no end of bitmap",
       R().run(5, 1).end_of_line().run(5, 1).end_of_line().run(5, 1).end_of_line(),
       80,
       {}},
      {"no data at all", R(), 80, {}},
      {"cut after a count", R().put({5}), 80, {}},
      {"cut inside a move", R().put({0, 2, 1}), 80, {}},
      {"cut inside the pixels", R().put({0, 4, 1, 2}), 80, {}},
      {"cut before the padding", R().put({0, 3, 1, 2, 3}), 80, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BmpFixture s;
    s.width = 5;
    s.height = 3;
    s.rle8_data = c.data.bytes;
    if (c.data.bytes.empty()) {  // encoded rows, then cut where they begin
      s.rle8 = true;
      s.cut_to = 1078;
    }
    Bitmap b{};
    ASSERT_EQ(LoadLine(MakeBmp(s), "", b), c.line);
    if (c.line) {
      EXPECT_EQ(b.Bits, nullptr);
      continue;
    }
    for (int y = 0; y < 3; ++y) {
      std::string row;
      for (int x = 0; x < 8; ++x) row += char('0' + b.Bits[y * 8 + x]);
      EXPECT_EQ(row, c.rows[size_t(y)] + "000") << "row " << y;
    }
    std::free(b.Bits);
  }
}

// Encoded rows read back as the very rows of the uncompressed file: runs
// longer than 255 split, stretches of pixels as given, odd widths.
TEST(Loader, RunLengthEncodedRowsMatchUncompressedOnes) {
  for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {257, 2}, {600, 5}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    BmpFixture plain;
    plain.width = w;
    plain.height = h;
    plain.pixel = [](int x, int y) { return uint8_t(x >= 300 ? 9 : x % 11 < 4 ? x * 37 + y : 9); };
    BmpFixture encoded = plain;
    encoded.rle8 = true;
    Bitmap a{}, b{};
    ASSERT_EQ(LoadLine(MakeBmp(plain), "", a), 0);
    ASSERT_EQ(LoadLine(MakeBmp(encoded), "", b), 0);
    const size_t stride = size_t((w + 3) & ~3);
    for (size_t i = 0; i < stride * size_t(h); ++i)
      ASSERT_EQ(b.Bits[i], i % stride < size_t(w) ? a.Bits[i] : 0)
          << i;  // padding: 0, not the file's
    EXPECT_EQ(std::memcmp(a.Info.Palette, b.Info.Palette, 1024), 0);
    EXPECT_EQ(b.Info.Header.biCompression, 1u);
    std::free(a.Bits);
    std::free(b.Bits);
  }
}

// Rows as ImageMagick writes them, each padded to its stride with runs past
// the row's end, read as the uncompressed file's rows (padding 0), at every
// width up to 9 and at 50.
TEST(Loader, RunsPaddedToTheStrideReadAsUncompressedRows) {
  for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 50}) {
    SCOPED_TRACE(w);
    BmpFixture plain;
    plain.width = w;
    plain.height = 4;
    plain.pixel = [](int x, int y) {
      return uint8_t(x % 3 == 1 ? 200 + y : 0);
    };  // 0 meets the padding
    std::vector<uint8_t> pixels;
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < w; ++x) pixels.push_back(plain.pixel(x, y));
    BmpFixture encoded = plain;
    encoded.rle8_data = rle8_encode_to_stride(pixels.data(), w, plain.height);
    encoded.info_size = 124;
    Bitmap a{}, b{};
    ASSERT_EQ(LoadLine(MakeBmp(plain), "", a), 0);
    ASSERT_EQ(LoadLine(MakeBmp(encoded), "", b), 0);
    const size_t stride = size_t((w + 3) & ~3);
    for (size_t i = 0; i < stride * size_t(plain.height); ++i)
      ASSERT_EQ(b.Bits[i], i % stride < size_t(w) ? a.Bits[i] : 0) << i;
    std::free(a.Bits);
    std::free(b.Bits);
  }
}

// An encoded image may have at most the pixel limit: a header over it is
// refused before its rows are had, the file holding nothing but an end of
// bitmap; at the limit it loads. Uncompressed rows are not limited so.
TEST(Loader, RunLengthPixelLimit) {
  struct Case {
    const char *name;
    int32_t w, h;
    int64_t limit;  // 0: the default
    bool rle8;
    int line;
  } cases[] = {
      {"over the default", 16384, 16385, 0, true, 70},
      {"the 1,080-byte bomb", 65535, 32767, 0, true, 70},
      {"at a given limit", 100, 30, 3000, true, 0},
      {"one row over a given limit", 100, 31, 3000, true, 70},
      {"uncompressed rows over the limit", 100, 31, 3000, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BmpFixture s;
    s.width = c.w;
    s.height = c.h;
    s.rows = !c.rle8;
    if (c.rle8) s.rle8_data = Rle8().end().bytes;
    const std::vector<uint8_t> bytes = MakeBmp(s);
    if (c.rle8) {
      ASSERT_EQ(bytes.size(), 1080u);
    }
    BitmapBytes in(bytes.data(), bytes.size());
    Bitmap b{};
    CheckHandler old = CheckSetHandler(Throw);
    int line = 0;
    try {
      if (c.limit)
        b.Load(in, "in.bmp", "", c.limit);
      else
        b.Load(in, "in.bmp", "");
    } catch (const CheckFailed &e) {
      line = e.line;
    }
    CheckSetHandler(old);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(b.Bits != nullptr, line == 0);
    std::free(b.Bits);
  }
}

// Streams that cannot seek back (a pipe) or past their end (a buffer opened
// as a stream) read the rows from bfOffBits all the same, or come short
// there as a file does; they never take the rows from where they stood.
TEST(Loader, StreamsThatCannotSeekReadFromTheOffset) {
  struct Case {
    const char *name;
    int64_t off_bits, cut_to;
    bool rle8;
    int pipe_line;  // what a pipe gives; a buffer stream gives what memory gives
  } cases[] = {
      {"rows after a gap", 1200, -1, false, 0},
      {"encoded rows after a gap", 1300, -1, true, 0},
      {"rows inside the palette", 600, -1, false, 82},
      {"rows past the end", 5000, 1100, false, 82},
      {"encoded rows past the end", 5000, 1100, true, 80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BmpFixture s;
    s.width = 5;
    s.height = 3;
    s.off_bits = c.off_bits;
    s.cut_to = c.cut_to;
    s.rle8 = c.rle8;
    std::vector<uint8_t> bytes = MakeBmp(s);
    Bitmap memory{};
    const int memory_line = LoadLine(bytes, "", memory);
    PipeStream pipe(bytes.data(), bytes.size());
    struct Stream {
      const char *kind;
      FILE *file;
      int expected;
    } streams[] = {{"buffer", memory_stream(bytes.data(), bytes.size()), memory_line},
                   {"pipe", pipe.open(), c.pipe_line}};
    for (const Stream &st : streams) {
      ASSERT_NE(st.file, nullptr) << st.kind;
      Bitmap b{};
      EXPECT_EQ(LoadLine(st.file, "", b), st.expected) << st.kind;
      if (st.expected == 0 && memory_line == 0) {
        EXPECT_EQ(std::memcmp(b.Bits, memory.Bits, 8 * 3), 0) << st.kind;
      }
      if (st.file != streams[1].file) std::fclose(st.file);  // the pipe's own closes it
      std::free(b.Bits);
    }
    std::free(memory.Bits);
  }
}

// The sheet pixmap: Stride x H pixels, all 0, the palette as colour words;
// when any of its blocks cannot be had, none and nothing left allocated.
TEST(Sheet, CreateWholeOrNothing) {
  Palette p = Grey();
  p[7] = {0x11, 0x22, 0x33, 0xFF};  // blue, green, red, fourth byte
  const long live = heap_live();
  Pixmap *sheet = nullptr;
  for (long k = 1; !sheet; ++k) {
    ASSERT_LT(k, 10);
    heap_fail_at(k);
    sheet = SheetCreate(54, 39, Raw(p));
    heap_fail_at(0);
    if (!sheet) {
      EXPECT_EQ(heap_live(), live) << "failure at allocation " << k;
    }
  }
  EXPECT_EQ(sheet->depth, 8);
  EXPECT_EQ(sheet->width, 56);
  EXPECT_EQ(sheet->height, 39);
  ASSERT_EQ(sheet->cmap_size, 256);
  EXPECT_EQ(sheet->cmap[7], 0xFF332211u);
  EXPECT_EQ(sheet->cmap[200], 0x00C8C8C8u);
  for (int i = 0; i < 56 * 39; ++i) ASSERT_EQ(sheet->pixels[i], 0) << i;
  pixmap_destroy(sheet);
  EXPECT_EQ(heap_live(), live);
}

}  // namespace
