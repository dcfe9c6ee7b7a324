// Writing animations: the blocks as they show in the file, local tables,
// refusals and write status, allocation failure, and the frame-difference
// pass, whose output must composite to exactly the canvases of the frames
// given (checked with a plain reader and compositor of the tests' own, and
// with the library's animation decoder).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gif/gif_anim.h"
#include "gif/gif_anim_write.h"
#include "gif/gif_optimize.h"
#include "gif/gif_pixmap.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/gif_write/write_helpers.h"
#include "tests/support/anim_canvases.h"
#include "tests/support/plain_anim.h"
#include "tests/support/plain_gif.h"
#include "tests/support/random.h"

namespace {

// Lets a unique_ptr hand its pixmap to pixmap_destroy(), the counterpart of the pixmap_create()
// call in indexed(), instead of calling delete.
struct PixmapFree {
  void operator()(Pixmap *p) const { pixmap_destroy(p); }
};
using Owned = std::unique_ptr<Pixmap, PixmapFree>;

std::vector<uint32_t> ramp(int n) {
  std::vector<uint32_t> c(n);
  // The multiplier is odd, so entries stay distinct after the cut to 24 bits, and a wrong index
  // shows up as a wrong colour. Entry 1 is 0x030507 and entry 2 is 0x060A0E; the top byte stays
  // zero.
  for (int i = 0; i < n; i++) c[i] = static_cast<uint32_t>(i * 0x030507 & 0xFFFFFF);
  return c;
}

Owned indexed(int w, int h, const std::vector<uint32_t> &cmap, const std::vector<uint8_t> &px) {
  Owned p(pixmap_create(8, w, h));
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_TRUE(p);
  EXPECT_EQ(pixmap_set_cmap(p.get(), static_cast<int>(cmap.size()), cmap.data()), 1);
  // Frames of zero width or height come with no pixel bytes and keep what pixmap_create() gave
  // them. Otherwise px must hold w * h bytes, as no length is passed on.
  if (!px.empty()) {
    EXPECT_EQ(pixmap_set_pixels(p.get(), w, h, px.data()), 1);
  }
  return p;
}

// An animation that owns its frames' pixmaps.
struct Movie {
  // Runs parallel to frames: frames[i].pixmap points at the object pixmaps[i] owns. The pointers
  // survive growth of this vector, since only the unique_ptrs move and not the pixmaps.
  std::vector<Owned> pixmaps;
  std::vector<GifWriteFrame> frames;
  GifWriteAnimation anim{};
  Movie(int w, int h) {
    anim.width = w;
    anim.height = h;
    anim.global_table = 1;
    anim.loop_count = GIF_LOOP_FOREVER;
  }
  // The reference returned points into the frames vector, so it may dangle after the next add().
  // Callers set a frame's fields before they add another.
  GifWriteFrame &add(Owned p, int left = 0, int top = 0) {
    GifWriteFrame f{};
    // The raw pointer has to be taken before the move below, which leaves p empty.
    f.pixmap = p.get();
    f.left = left;
    f.top = top;
    f.transparent = GIF_NO_TRANSPARENT;
    pixmaps.push_back(std::move(p));
    frames.push_back(f);
    return frames.back();
  }
  // Growth of the vector can move the frames, so the pointer and the count are refreshed here on
  // each call. A change made by hand to anim.frames or anim.frame_count is lost at the next get().
  const GifWriteAnimation *get() {
    anim.frames = frames.empty() ? nullptr : frames.data();
    anim.frame_count = static_cast<int32_t>(frames.size());
    return &anim;
  }
};

Bytes write_movie(Movie &m, int expect = 1) {
  ScratchDir dir;
  const std::string path = dir.file("a.gif");
  EXPECT_EQ(gif_anim_write_file(path.c_str(), m.get()), expect);
  return read_file_bytes(path);
}

// The frames given, as the plain reader would see them written as given.
plain_anim::Anim as_read(const GifWriteAnimation &a) {
  // Loop count and delays are not carried over; expect_same_canvases() compares those with the
  // movie directly.
  plain_anim::Anim out;
  out.width = a.width;
  out.height = a.height;
  for (int i = 0; i < a.frame_count; i++) {
    const GifWriteFrame &g = a.frames[i];
    plain_anim::Frame f;
    f.left = g.left;
    f.top = g.top;
    f.width = g.pixmap->width;
    f.height = g.pixmap->height;
    f.disposal = g.disposal;
    f.transparent = g.transparent;
    f.pixels.assign(g.pixmap->pixels, g.pixmap->pixels + f.width * f.height);
    out.frames.push_back(f);
  }
  return out;
}

// A stream that does not parse is reported but does not stop the caller, which goes on with
// whatever was filled in.
plain_anim::Anim parse(const Bytes &b) {
  plain_anim::Anim a;
  std::string why;
  EXPECT_TRUE(plain_anim::parse(b, a, why)) << why;
  return a;
}

TEST(AnimWrite, BlocksAsTheyShowInTheFile) {
  Movie m(3, 2);
  // 513 is 0x0201 and the delay below is 0x0102. Their two bytes differ, so a swapped byte order
  // would show in the hex: the file must hold 01 02 for the loop count and 02 01 for the delay.
  m.anim.loop_count = 513;
  GifWriteFrame &f0 = m.add(indexed(3, 2, ramp(4), {0, 1, 2, 3, 2, 1}));
  f0.delay = 0x0102;
  f0.disposal = GIF_DISPOSE_BACKGROUND;
  f0.transparent = 3;
  m.add(indexed(1, 1, ramp(4), {1}), 2, 1);  // no control values: no extension
  const Bytes b = write_movie(m);
  // The screen part ends at byte 13, 6 of signature and 7 of descriptor, and the table adds 4
  // entries of 3 bytes. The slices that follow rest on these offsets: 19 bytes of loop extension,
  // 8 of control extension, 10 of image descriptor.
  ASSERT_GT(b.size(), 13u + 12);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
  const Bytes screen(b.begin() + 6, b.begin() + 13);
  // F1 is the table flag 80, the colour resolution 8 stored as 7 in bits 4 to 6, and the table
  // size 4 stored as 1, for 2 to the power 1 + 1.
  EXPECT_EQ(hex(screen), "03 00 02 00 F1 00 00");  // table of 4, colour res 8
  const size_t after_table = 13 + 12;
  const Bytes loop(b.begin() + after_table, b.begin() + after_table + 19);
  EXPECT_EQ(hex(loop), "21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 03 01 01 02 00");
  const Bytes control(b.begin() + after_table + 19, b.begin() + after_table + 27);
  // The packed byte 09 is disposal 2 shifted left by two, which gives 8, plus 1 for the flag that
  // a transparent index follows.
  EXPECT_EQ(hex(control), "21 F9 04 09 02 01 03 00");  // disposal 2, transparent 3
  const Bytes image(b.begin() + after_table + 27, b.begin() + after_table + 37);
  // The last byte has the local table flag clear, yet its low bits still carry the depth, 2 stored
  // as 1.
  EXPECT_EQ(hex(image), "2C 00 00 00 00 03 00 02 00 01");  // global table: depth 2
  EXPECT_EQ(b.back(), 0x3B);

  const plain_anim::Anim a = parse(b);
  EXPECT_EQ(a.loop, 513);
  ASSERT_EQ(a.frames.size(), 2u);
  EXPECT_TRUE(a.frames[0].has_control);
  EXPECT_FALSE(a.frames[1].has_control);
  EXPECT_EQ(a.frames[1].left, 2);
  EXPECT_EQ(a.frames[1].top, 1);
  EXPECT_EQ(a.frames[0].pixels, (std::vector<uint8_t>{0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(a.global, ramp(4));
}

// With no extension at all the stream is what the single-image writer makes
// of the same pixmap, signature GIF87a included.
TEST(AnimWrite, WithoutExtensionsTheSingleImageBytes) {
  Movie m(5, 3);
  // Playing once needs no loop extension, and the frame below sets no control value, so nothing in
  // the stream calls for the 89a signature.
  m.anim.loop_count = GIF_LOOP_ONCE;
  m.add(indexed(5, 3, ramp(7), {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0}));
  ScratchDir dir;
  ASSERT_EQ(pixmap_write_gif(m.pixmaps[0].get(), dir.file("one.gif").c_str()), 1);
  const Bytes single = read_file_bytes(dir.file("one.gif"));
  EXPECT_EQ(write_movie(m), single);
  // No frames at all: screen, no table, trailer.
  Movie empty(4, 4);
  empty.anim.loop_count = GIF_LOOP_ONCE;
  // The packed byte is 70 here: colour resolution 8 as before, but with the table flag clear.
  EXPECT_EQ(hex(write_movie(empty)), "47 49 46 38 37 61 04 00 04 00 70 00 00 3B");
}

TEST(AnimWrite, LocalTables) {
  Movie m(4, 4);
  m.anim.global_table = 0;
  m.add(indexed(2, 2, ramp(2), {0, 1, 1, 0}));
  m.add(indexed(3, 1, ramp(200), {199, 7, 0}), 1, 3).delay = 5;
  m.add(indexed(1, 1, {}, {0}), 3, 0);  // an empty colour map: two black entries
  const plain_anim::Anim a = parse(write_movie(m));
  EXPECT_TRUE(a.global.empty());
  ASSERT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.frames[0].local, ramp(2));
  // 200 colours need 8 bits, so the table is written with 256 entries and the 56 past the map are
  // black.
  std::vector<uint32_t> padded = ramp(200);
  padded.resize(256, 0);
  EXPECT_EQ(a.frames[1].local, padded);
  EXPECT_EQ(a.frames[1].pixels, (std::vector<uint8_t>{199, 7, 0}));
  EXPECT_EQ(a.frames[1].delay, 5);
  EXPECT_EQ(a.frames[2].local, (std::vector<uint32_t>{0, 0}));
}

TEST(AnimWrite, InterlacedFramesKeepDisplayOrder) {
  Movie m(3, 10);
  std::vector<uint8_t> px(30);
  // Each row holds its number modulo 4. Ten rows give work to all four interlace passes: rows 0
  // and 8, then 4, then 2 and 6, then the odd ones. Rows left in file order would read back as 0 0
  // 0 2 2 1 3 1 3 1 instead of 0 1 2 3 0 1 2 3 0 1.
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(i / 3 % 4);
  m.add(indexed(3, 10, ramp(4), px)).interlaced = 1;
  const plain_anim::Anim a = parse(write_movie(m));
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_TRUE(a.frames[0].interlaced);
  EXPECT_EQ(a.frames[0].pixels, px);
}

TEST(AnimWrite, RefusesWhatTheStreamCannotDescribe) {
  struct Case {
    const char *name;
    void (*spoil)(Movie &);
  };
  const Case cases[] = {
      {"negative frame count", [](Movie &m) { m.anim.frame_count = -1; }},
      {"frames none", [](Movie &m) { m.anim.frames = nullptr; }},
      {"canvas too wide", [](Movie &m) { m.anim.width = 65536; }},
      {"canvas negative", [](Movie &m) { m.anim.height = -1; }},
      {"loop count too large", [](Movie &m) { m.anim.loop_count = 65536; }},
      {"loop count below none", [](Movie &m) { m.anim.loop_count = -2; }},
      {"pixmap none", [](Movie &m) { m.frames[1].pixmap = nullptr; }},
      {"true colour frame", [](Movie &m) { m.pixmaps[1]->depth = 32; }},
      {"left too far", [](Movie &m) { m.frames[1].left = 65536; }},
      {"top negative", [](Movie &m) { m.frames[0].top = -1; }},
      {"delay too long", [](Movie &m) { m.frames[0].delay = 65536; }},
      {"delay negative", [](Movie &m) { m.frames[0].delay = -1; }},
      {"disposal 8", [](Movie &m) { m.frames[1].disposal = 8; }},
      {"transparent 256", [](Movie &m) { m.frames[0].transparent = 256; }},
      {"transparent -2", [](Movie &m) { m.frames[0].transparent = -2; }},
      {"pixel beyond the table", [](Movie &m) { m.pixmaps[1]->pixels[0] = 8; }},
      {"pixels short", [](Movie &m) { m.pixmaps[1]->width = 3; }},
      {"global table of 257", [](Movie &m) { m.pixmaps[0]->cmap_size = 257; }},
      {"global table block short", [](Movie &m) { m.pixmaps[0]->cmap_size = 6; }},
      {"local table block short",
       [](Movie &m) {
         m.anim.global_table = 0;
         m.pixmaps[1]->cmap_size = 6;
       }},
  };
  for (const Case &c : cases) {
    Movie m(4, 4);
    m.add(indexed(2, 2, ramp(5), {0, 1, 2, 3}));
    m.add(indexed(2, 2, ramp(5), {4, 4, 4, 4}), 1, 1);
    m.get();
    c.spoil(m);
    EXPECT_EQ(gif_anim_check(&m.anim), 0) << c.name;
    ScratchDir dir;
    const std::string path = dir.file("keep.gif");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("old", f);
    std::fclose(f);
    EXPECT_EQ(gif_anim_write_file(path.c_str(), &m.anim), 0) << c.name;
    EXPECT_EQ(read_file_bytes(path), (Bytes{'o', 'l', 'd'})) << c.name;
    int status = -1;
    EXPECT_TRUE(capture([&](FILE *s) { status = gif_anim_write_stream(s, &m.anim); }).empty())
        << c.name;
    EXPECT_EQ(status, 0) << c.name;
    uint8_t *data = nullptr;
    size_t size = 7;
    errno = 0;
    EXPECT_EQ(gif_anim_write_memory(&m.anim, &data, &size), 0) << c.name;
    EXPECT_EQ(errno, EINVAL) << c.name;
    EXPECT_EQ(data, nullptr) << c.name;
    EXPECT_EQ(size, 7u) << c.name;
    int calls = 0;
    EXPECT_EQ(
        gif_anim_write_callback(
            &m.anim, [](void *n, const void *, size_t) { return ++*static_cast<int *>(n), 1; },
            &calls),
        0)
        << c.name;
    EXPECT_EQ(calls, 0) << c.name;
  }
  EXPECT_EQ(gif_anim_check(nullptr), 0);
  EXPECT_EQ(gif_anim_write_file(nullptr, nullptr), 0);
  // Pixel values up to 2^2 - 1 pass with a two-entry table (codes are at
  // least 2 bits wide), as in the single-image writer.
  Movie m(1, 1);
  m.add(indexed(1, 1, ramp(2), {3}));
  EXPECT_EQ(gif_anim_check(m.get()), 1);
}

TEST(AnimWrite, WriteStatus) {
  Movie m(2, 2);
  m.add(indexed(2, 2, ramp(2), {0, 1, 1, 0}));
  // A stream open for reading only: every write fails.
  ScratchDir dir;
  const std::string path = dir.file("r.gif");
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fclose(f);
  f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(gif_anim_write_stream(f, m.get()), 0);
  std::fclose(f);
  EXPECT_EQ(gif_anim_write_stream(nullptr, m.get()), 0);
  EXPECT_EQ(gif_anim_write_file(dir.file("no/such/folder.gif").c_str(), m.get()), 0);
  int status = -1;
  const Bytes streamed = capture([&](FILE *s) { status = gif_anim_write_stream(s, m.get()); });
  EXPECT_EQ(status, 1);
  const Bytes file = write_movie(m);
  EXPECT_EQ(streamed, file);
  // Memory and callback: the same bytes.
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_EQ(gif_anim_write_memory(m.get(), &data, &size), 1);
  EXPECT_EQ(Bytes(data, data + size), file);
  sized_free(data);
  Bytes pieces;
  ASSERT_EQ(gif_anim_write_callback(
                m.get(),
                [](void *to, const void *p, size_t n) {
                  auto *b = static_cast<Bytes *>(to);
                  b->insert(b->end(), static_cast<const uint8_t *>(p),
                            static_cast<const uint8_t *>(p) + n);
                  return 1;
                },
                &pieces),
            1);
  EXPECT_EQ(pieces, file);
  // A failing callback: its errno, and no further call.
  int calls = 0;
  errno = 0;
  EXPECT_EQ(gif_anim_write_callback(
                m.get(),
                [](void *n, const void *, size_t) {
                  ++*static_cast<int *>(n);
                  errno = ENOSPC;
                  return 0;
                },
                &calls),
            0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(calls, 1);
  errno = 0;
  EXPECT_EQ(gif_anim_write_file(nullptr, m.get()), 0);
  EXPECT_EQ(errno, EINVAL);
}

// ---- the frame-difference pass ----

// A sprite of a few colours moving over a flat background, with a second
// one blinking; frames are whole canvases.
void sprites(Movie &m, int frames, uint32_t seed) {
  const int w = m.anim.width, h = m.anim.height;
  Rng rng(seed);
  int x = 0, y = 0;
  for (int i = 0; i < frames; i++) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 1);
    // The sprite steps 3 right and 2 down and wraps at the edges, so w and h must not be zero. The
    // loops below clip its 7 by 9 pixels at the right and bottom border.
    x = (x + 3) % w;
    y = (y + 2) % h;
    for (int dy = 0; dy < 9 && y + dy < h; dy++)
      for (int dx = 0; dx < 7 && x + dx < w; dx++)
        px[static_cast<size_t>(y + dy) * w + x + dx] = static_cast<uint8_t>(2 + (dx ^ dy) % 5);
    // The dot appears in frames 0, 3, 6 and so on, at a random place. Index 9 is used neither by
    // the background, which is 1, nor by the sprite, which uses 2 to 6, so the next frame has to
    // restore what the dot covered.
    if (i % 3 == 0) px[static_cast<size_t>(rng.below(h)) * w + rng.below(w)] = 9;
    m.add(indexed(w, h, ramp(16), px)).delay = 4;
  }
}

// The library's own decoder: every composited frame as RGBA.
std::vector<Bytes> decoded_rgba(const Bytes &file) {
  int result = 0;
  GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), nullptr, &result);
  EXPECT_NE(d, nullptr) << result;
  return anim_canvases(d);
}

// A canvas of indices as RGBA through the global table: kClear is 0, 0, 0, 0.
Bytes to_rgba(const plain_anim::Canvas &canvas, const std::vector<uint32_t> &table) {
  Bytes out;
  for (int v : canvas) {
    // kClear is not a table index, so it is tested before the lookup. Any other value is opaque:
    // 0x030507 becomes 3, 5, 7, 255.
    const uint32_t c = v == plain_anim::kClear ? 0 : table[static_cast<size_t>(v)];
    const uint8_t alpha = v == plain_anim::kClear ? 0 : 255;
    out.insert(out.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c), alpha});
  }
  return out;
}

// The written file composites to the canvases of the frames given, frame by
// frame, under the plain compositor and under the library's decoder.
void expect_same_canvases(Movie &m, const Bytes &written, const char *what) {
  // The movie has to have a global table, since the decoded frames are compared through the one
  // read back from the file.
  const plain_anim::Anim got = parse(written);
  const auto want = plain_anim::composite(as_read(*m.get()));
  const auto have = plain_anim::composite(got);
  // The counts must agree before frames are compared by index, so a frame that repeats the one
  // before it still has to appear as a canvas of its own. ASSERT leaves only this helper; the
  // calling test carries on.
  ASSERT_EQ(have.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(have[i], want[i]) << what << " frame " << i;
  const std::vector<Bytes> rgba = decoded_rgba(written);
  ASSERT_EQ(rgba.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(rgba[i], to_rgba(want[i], got.global)) << what << " decoded frame " << i;
  for (size_t i = 0; i < got.frames.size(); i++)
    EXPECT_EQ(got.frames[i].delay, m.frames[i].delay) << what << " frame " << i;
  EXPECT_EQ(got.loop, m.anim.loop_count) << what;
}

TEST(AnimDifference, SpritesCompositeAsGivenAndShrink) {
  Movie m(64, 48);
  sprites(m, 30, 7);
  // The plain file is written before the flag is set, as the size to beat.
  const Bytes plain = write_movie(m);
  m.anim.difference = 1;
  const Bytes diff = write_movie(m);
  expect_same_canvases(m, diff, "sprites");
  EXPECT_LT(diff.size(), plain.size());
  // The pass leaves the caller's frames alone.
  EXPECT_EQ(m.frames[0].left, 0);
  // Frame 3 is looked at as well as frame 0, since the pass may give its own frames a new position
  // or disposal and must not store these in the caller's.
  EXPECT_EQ(m.frames[3].disposal, 0);
}

// Random frames over a small canvas: every disposal, transparency on and
// off, frames reaching past the canvas or lying outside it, empty frames,
// repeats, and colours that become transparent canvas again.
TEST(AnimDifference, RandomAnimationsCompositeAsGiven) {
  for (uint32_t seed = 1; seed <= 300; seed++) {
    Rng rng(seed);
    const int w = 1 + static_cast<int>(rng.below(12)), h = 1 + static_cast<int>(rng.below(9));
    const int colours = 2 + static_cast<int>(rng.below(seed % 5 == 0 ? 255 : 6));
    Movie m(w, h);
    m.anim.loop_count = static_cast<int32_t>(rng.below(3)) - 1;
    const int frames = 1 + static_cast<int>(rng.below(6));
    for (int i = 0; i < frames; i++) {
      const int fw = static_cast<int>(rng.below(w + 3)), fh = static_cast<int>(rng.below(h + 3));
      std::vector<uint8_t> px(static_cast<size_t>(fw) * fh);
      const int bits = gif_color_bits(colours);
      for (auto &v : px) v = static_cast<uint8_t>(rng.below(rng.below(2) ? 2 : 1u << bits));
      GifWriteFrame &f =
          m.add(indexed(fw, fh, ramp(colours), px), static_cast<int>(rng.below(w + 2)),
                static_cast<int>(rng.below(h + 2)));
      f.disposal = static_cast<int32_t>(rng.below(8));
      f.transparent = rng.below(2) ? static_cast<int32_t>(rng.below(4)) : GIF_NO_TRANSPARENT;
      f.delay = static_cast<int32_t>(rng.below(300));
      f.interlaced = static_cast<int32_t>(rng.below(2));
    }
    m.anim.difference = 1;
    const std::string what = "seed " + std::to_string(seed);
    expect_same_canvases(m, write_movie(m), what.c_str());
    if (HasFailure()) break;
  }
}

TEST(AnimDifference, AppliesOnlyWithAGlobalTableAndACanvas) {
  for (int variant = 0; variant < 2; variant++) {
    Movie m(8, 8);
    sprites(m, 4, 3);
    if (variant == 0) m.anim.global_table = 0;
    // The width is cleared only after sprites() has run, because that function takes positions
    // modulo the width.
    if (variant == 1) m.anim.width = 0;
    const Bytes plain = write_movie(m);
    m.anim.difference = 1;
    // Where the pass cannot apply, the flag must be ignored and not refused: the write still
    // succeeds, with the same bytes as without it.
    EXPECT_EQ(write_movie(m), plain) << variant;
  }
}

TEST(AnimWrite, AllocationFailureAtEveryStep) {
  for (int difference = 0; difference < 2; difference++) {
    Movie m(12, 10);
    sprites(m, 3, 11);
    // Index 1 is the background of the sprites, so the middle frame is mostly see-through and its
    // control extension is part of the path under test.
    m.frames[1].transparent = 1;
    m.anim.difference = difference;
    const Bytes good = write_movie(m);
    ASSERT_FALSE(good.empty());
    ScratchDir dir;
    const std::string path = dir.file("a.gif");
    bool succeeded = false;
    // Each round moves the failure one allocation further on, until a write needs fewer than k and
    // goes through. The bound only keeps the loop finite; if no write succeeds before it, the
    // check after the loop fails.
    for (long k = 1; k < 400 && !succeeded; k++) {
      const long live = heap_live();
      heap_fail_at(k);
      const int ok = gif_anim_write_file(path.c_str(), m.get());
      // Failing is switched off before anything is checked, so that the checks themselves cannot
      // run into it.
      heap_fail_at(0);
      // Holds for failed and successful writes alike: whatever the writer allocated is released
      // when it returns.
      EXPECT_EQ(heap_live(), live) << "difference " << difference << " k " << k;
      if (ok) {
        // Success alone is not enough. A failed allocation that was swallowed, leaving a different
        // but complete file, is caught by comparing with the bytes of the undisturbed write.
        succeeded = read_file_bytes(path) == good;
        EXPECT_TRUE(succeeded) << "difference " << difference << " k " << k;
      } else {
        EXPECT_EQ(errno, ENOMEM) << "difference " << difference << " k " << k;
        // A failure must leave no partial file behind, whether it strikes before or after the file
        // is opened.
        EXPECT_FALSE(file_exists(path)) << "difference " << difference << " k " << k;
      }
    }
    EXPECT_TRUE(succeeded) << difference;
  }
}

// ---- the streaming writer ----

int append_bytes(void *context, const void *data, size_t n) {
  auto *out = static_cast<Bytes *>(context);
  out->insert(out->end(), static_cast<const uint8_t *>(data),
              static_cast<const uint8_t *>(data) + n);
  return 1;
}

// The movie through the streaming writer; 0 and errno as the last call left
// them when a call failed.
int stream_movie(Movie &m, Bytes &out) {
  const GifWriteAnimation *a = m.get();
  GifAnimWriter *w = gif_anim_writer_open(a, append_bytes, &out);
  if (!w) return 0;
  for (int32_t i = 0; i < a->frame_count; i++)
    if (!gif_anim_writer_add(w, &a->frames[i])) {
      const int why = errno;
      gif_anim_writer_close(w);
      errno = why;
      return 0;
    }
  return gif_anim_writer_close(w);
}

// Frame by frame the same bytes as the whole writers (the signature always
// GIF89a), with and without the difference pass, global or local tables.
TEST(AnimStream, TheWholeWritersBytes) {
  for (uint32_t seed = 1; seed <= 200; seed++) {
    Rng rng(seed);
    const int w = static_cast<int>(rng.below(12)), h = 1 + static_cast<int>(rng.below(9));
    const int colours = 2 + static_cast<int>(rng.below(seed % 5 == 0 ? 255 : 6));
    Movie m(w, h);
    m.anim.loop_count = static_cast<int32_t>(rng.below(3)) - 1;
    m.anim.global_table = rng.below(4) != 0;
    m.anim.difference = rng.below(4) != 0;
    const int frames = static_cast<int>(rng.below(6));
    for (int i = 0; i < frames; i++) {
      const int fw = static_cast<int>(rng.below(w + 3)), fh = static_cast<int>(rng.below(h + 3));
      std::vector<uint8_t> px(static_cast<size_t>(fw) * fh);
      for (auto &v : px)
        v = static_cast<uint8_t>(rng.below(rng.below(2) ? 2 : 1u << gif_color_bits(colours)));
      GifWriteFrame &f =
          m.add(indexed(fw, fh, ramp(colours), px), static_cast<int>(rng.below(w + 2)),
                static_cast<int>(rng.below(h + 2)));
      f.disposal = static_cast<int32_t>(rng.below(8));
      f.transparent = rng.below(2) ? static_cast<int32_t>(rng.below(4)) : GIF_NO_TRANSPARENT;
      f.delay = static_cast<int32_t>(rng.below(3));
    }
    Bytes whole;
    {
      uint8_t *data = nullptr;
      size_t size = 0;
      ASSERT_EQ(gif_anim_write_memory(m.get(), &data, &size), 1);
      whole.assign(data, data + size);
      sized_free(data);
    }
    Bytes streamed;
    const int ok = stream_movie(m, streamed);
    const std::string what = "seed " + std::to_string(seed);
    if (!ok) {
      // Only where the whole writers fell back to the frames as given.
      EXPECT_EQ(errno, EINVAL) << what;
      m.anim.difference = 0;
      EXPECT_EQ(write_movie(m), whole) << what;
      continue;
    }
    ASSERT_GE(whole.size(), 6u);
    std::memcpy(whole.data(), "GIF89a", 6);
    EXPECT_EQ(streamed, whole) << what;
  }
}

// A refused frame writes nothing and the writer goes on; a failed callback
// ends it; memory running out at any step leaks nothing.
TEST(AnimStream, RefusalsAndFailures) {
  Movie m(12, 10);
  sprites(m, 3, 11);
  m.anim.difference = 1;
  Bytes good;
  ASSERT_EQ(stream_movie(m, good), 1);

  Bytes out;
  GifAnimWriter *w = gif_anim_writer_open(m.get(), append_bytes, &out);
  ASSERT_TRUE(w);
  Owned small = indexed(2, 2, ramp(2), {0, 1, 7, 0});  // index 7 beyond its table
  GifWriteFrame bad = m.frames[0];
  bad.disposal = 8;
  for (size_t i = 0; i < m.frames.size(); i++) {
    EXPECT_EQ(gif_anim_writer_add(w, &bad), 0) << i;
    EXPECT_EQ(errno, EINVAL);
    if (i == 0) {
      GifWriteFrame beyond = m.frames[0];
      beyond.pixmap = small.get();
      EXPECT_EQ(gif_anim_writer_add(w, &beyond), 0);
    }
    EXPECT_EQ(gif_anim_writer_add(w, &m.frames[i]), 1) << i;
  }
  EXPECT_EQ(gif_anim_writer_add(w, nullptr), 0);
  EXPECT_EQ(gif_anim_writer_close(w), 1);
  EXPECT_EQ(out, good);

  GifWriteAnimation bad_header = *m.get();
  bad_header.loop_count = 65536;
  errno = 0;
  EXPECT_EQ(gif_anim_writer_open(&bad_header, append_bytes, &out), nullptr);
  EXPECT_EQ(errno, EINVAL);

  int calls = 0;
  const auto failing = [](void *context, const void *, size_t) {
    ++*static_cast<int *>(context);
    errno = ENOSPC;
    return 0;
  };
  w = gif_anim_writer_open(m.get(), failing, &calls);
  ASSERT_TRUE(w);
  EXPECT_EQ(gif_anim_writer_add(w, &m.frames[0]), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(gif_anim_writer_add(w, &m.frames[1]), 0);
  EXPECT_EQ(gif_anim_writer_close(w), 0);
  EXPECT_EQ(calls, 1);

  bool succeeded = false;
  for (long k = 1; k < 400 && !succeeded; k++) {
    const long live = heap_live();
    Bytes got;
    heap_fail_at(k);
    const int ok = stream_movie(m, got);
    const int why = errno;
    heap_fail_at(0);
    EXPECT_EQ(heap_live(), live) << k;
    if (ok) {
      succeeded = got == good;
    } else {
      EXPECT_EQ(why, ENOMEM) << k;
    }
  }
  EXPECT_TRUE(succeeded);
}

// ---- the optimising writer ----

// What the written file shows is what the frames given show, colour for
// colour (indices may be renumbered), under the plain compositor and under
// the library's decoder; delays and loop count as given.
void expect_same_pictures(Movie &m, const Bytes &written, const char *what) {
  const plain_anim::Anim got = parse(written);
  const auto want = plain_anim::composite(as_read(*m.get()));
  const auto have = plain_anim::composite(got);
  ASSERT_EQ(have.size(), want.size()) << what;
  std::vector<uint32_t> given(256, 0);
  const Pixmap *first = m.frames[0].pixmap;
  for (int i = 0; i < first->cmap_size; i++)
    given[static_cast<size_t>(i)] = first->cmap[i] & 0xFFFFFF;
  std::vector<uint32_t> table = got.global;
  table.resize(256, 0);
  const std::vector<Bytes> rgba = decoded_rgba(written);
  ASSERT_EQ(rgba.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(to_rgba(have[i], table), to_rgba(want[i], given)) << what << " frame " << i;
    EXPECT_EQ(rgba[i], to_rgba(want[i], given)) << what << " decoded frame " << i;
  }
  for (size_t i = 0; i < got.frames.size(); i++)
    EXPECT_EQ(got.frames[i].delay, m.frames[i].delay) << what << " frame " << i;
  EXPECT_EQ(got.loop, m.anim.loop_count) << what;
}

Bytes write_optimized(Movie &m, const GifOptimize &o) {
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(gif_anim_write_optimized_memory(m.get(), &o, &data, &size), 1) << errno;
  Bytes out(data, data + size);
  sized_free(data);
  return out;
}

// Random animations (the difference pass's own cases, local tables too)
// under every option: the same pictures, frame for frame.
TEST(AnimOptimized, RandomAnimationsShowTheSame) {
  for (uint32_t seed = 1; seed <= 240; seed++) {
    Rng rng(seed);
    const int w = 1 + static_cast<int>(rng.below(12)), h = 1 + static_cast<int>(rng.below(9));
    const int colours = 2 + static_cast<int>(rng.below(seed % 5 == 0 ? 255 : 6));
    Movie m(w, h);
    m.anim.loop_count = static_cast<int32_t>(rng.below(3)) - 1;
    m.anim.global_table = seed % 7 != 0;
    m.anim.difference = seed % 11 != 0;
    const int frames = 1 + static_cast<int>(rng.below(6));
    for (int i = 0; i < frames; i++) {
      const int fw = static_cast<int>(rng.below(w + 3)), fh = static_cast<int>(rng.below(h + 3));
      std::vector<uint8_t> px(static_cast<size_t>(fw) * fh);
      for (auto &v : px)
        v = static_cast<uint8_t>(rng.below(rng.below(2) ? 2 : 1u << gif_color_bits(colours)));
      std::vector<uint32_t> cmap = ramp(colours);
      if (colours > 3) cmap[3] = cmap[1];  // two entries of one colour
      GifWriteFrame &f = m.add(indexed(fw, fh, cmap, px), static_cast<int>(rng.below(w + 2)),
                               static_cast<int>(rng.below(h + 2)));
      f.disposal = static_cast<int32_t>(rng.below(8));
      f.transparent = rng.below(2) ? static_cast<int32_t>(rng.below(4)) : GIF_NO_TRANSPARENT;
      f.delay = static_cast<int32_t>(rng.below(300));
      f.interlaced = static_cast<int32_t>(rng.below(2));
    }
    const GifOptimize o{static_cast<int32_t>(seed % 2), static_cast<int32_t>(seed % 3 != 0),
                        static_cast<int32_t>(seed % 4 != 0)};
    const std::string what = "seed " + std::to_string(seed);
    if (m.anim.global_table) {
      expect_same_pictures(m, write_optimized(m, o), what.c_str());
    } else {
      // Local tables: colours compared through each frame's own table.
      const std::vector<Bytes> want = decoded_rgba(write_movie(m));
      EXPECT_EQ(decoded_rgba(write_optimized(m, o)), want) << what;
    }
    if (HasFailure()) break;
  }
}

// A sprite over a still background, all in high entries of a 256-entry
// table: renumbered, the few colours used come first and need 4-bit codes
// instead of 8; the whole is well below the standard writer's pass.
TEST(AnimOptimized, SpritesOverABackgroundShrink) {
  Movie m(96, 64);
  std::vector<uint8_t> background(96 * 64);
  Rng rng(5);
  for (auto &v : background) v = static_cast<uint8_t>(200 + rng.below(8));
  for (int i = 0; i < 12; i++) {
    std::vector<uint8_t> px = background;
    for (int dy = 0; dy < 10; dy++)
      for (int dx = 0; dx < 8; dx++)
        px[static_cast<size_t>(20 + dy) * 96 + 6 * i + dx] =
            static_cast<uint8_t>(250 + (dx + dy) % 4);
    m.add(indexed(96, 64, ramp(256), px)).delay = 3;
  }
  m.anim.difference = 1;
  const Bytes standard = write_movie(m);
  const Bytes optimized = write_optimized(m, GifOptimize{1, 1, 1});
  expect_same_pictures(m, optimized, "sprites");
  EXPECT_LT(optimized.size(), standard.size());
  EXPECT_LT(optimized.size() * 10, write_optimized(m, GifOptimize{1, 0, 1}).size() * 8);
  EXPECT_EQ(parse(optimized).global.size(), 16u);
}

// Frames that go back to what was shown before them are restored
// (disposal 3), so the frame after draws only what it adds: a sprite moving
// over a background first shown bare is drawn alone at each place, an
// overlay shown every other frame costs nothing to take away. Frames that
// move on from the one before (the sprite over a background it was drawn
// on from the start) are kept.
TEST(AnimOptimized, FramesThatGoBackAreRestored) {
  struct Case {
    const char *what;
    bool bare_first;  // frame 0 is the background alone
    bool blink;       // the sprite stays put, on in every other frame
    int restored;     // frames written with disposal 3
    int widest;       // widest frame after the first
  };
  const Case cases[] = {
      {"moving over a bare background", true, false, 6, 8},
      {"blinking", true, true, 3, 8},
      {"moving from the start", false, false, 0, 11},
  };
  for (const Case &c : cases) {
    Movie m(64, 32);
    std::vector<uint8_t> background(64 * 32);
    Rng rng(9);
    for (auto &v : background) v = static_cast<uint8_t>(rng.below(16));
    for (int i = 0; i < 8; i++) {
      std::vector<uint8_t> px = background;
      const bool drawn = c.blink ? i % 2 == 1 : !(c.bare_first && i == 0);
      const int left = c.blink ? 20 : 3 + 3 * i;
      for (int dy = 0; drawn && dy < 10; dy++)
        for (int dx = 0; dx < 8; dx++)
          px[static_cast<size_t>(10 + dy) * 64 + left + dx] = static_cast<uint8_t>(16 + dx % 2);
      m.add(indexed(64, 32, ramp(32), px)).delay = 5;
    }
    m.anim.difference = 1;
    const Bytes optimized = write_optimized(m, GifOptimize{1, 1, 1});
    expect_same_pictures(m, optimized, c.what);
    const plain_anim::Anim got = parse(optimized);
    int restored = 0, widest = 0;
    for (size_t i = 0; i < got.frames.size(); i++) {
      restored += got.frames[i].disposal == GIF_DISPOSE_PREVIOUS;
      if (i > 0 && got.frames[i].width > widest) widest = got.frames[i].width;
    }
    EXPECT_EQ(restored, c.restored) << c.what;
    EXPECT_EQ(widest, c.widest) << c.what;
  }
}

// Streaming: the same pictures; a refused frame still writes nothing.
TEST(AnimOptimized, StreamingWriter) {
  Movie m(12, 10);
  sprites(m, 5, 3);
  m.anim.difference = 1;
  Bytes out;
  const GifOptimize o{1, 0, 1};
  GifAnimWriter *w = gif_anim_writer_open_optimized(m.get(), &o, append_bytes, &out);
  ASSERT_TRUE(w);
  for (const GifWriteFrame &f : m.frames) ASSERT_EQ(gif_anim_writer_add(w, &f), 1);
  ASSERT_EQ(gif_anim_writer_close(w), 1);
  expect_same_pictures(m, out, "streamed");
  EXPECT_EQ(out, write_optimized(m, o));
}

TEST(AnimOptimized, AllocationFailureAtEveryStep) {
  Movie m(12, 10);
  sprites(m, 3, 11);
  m.anim.difference = 1;
  const GifOptimize o{1, 1, 1};
  const Bytes good = write_optimized(m, o);
  bool succeeded = false;
  for (long k = 1; k < 400 && !succeeded; k++) {
    const long live = heap_live();
    uint8_t *data = nullptr;
    size_t size = 0;
    heap_fail_at(k);
    const int ok = gif_anim_write_optimized_memory(m.get(), &o, &data, &size);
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

}  // namespace
