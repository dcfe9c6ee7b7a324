// GIF to Pixmap and the stream reader: round trips through the writer,
// hand-made files for tables, transparency and damage, memory failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "gif/gif_write.h"
#include "image/internal/byte_order.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/pixmap_compact.h"
#include "image/pixmap_convert.h"
#include "image/sized.h"
#include "read_helpers.h"
#include "tests/support/plain_gif.h"
#include "tests/support/scratch.h"

namespace {

Bytes write_pixmap(const Pixmap *pm) {
  ScratchDir dir("gif_read");
  const std::string name = dir.file("p.gif");
  if (dir.path.empty() || !pixmap_write_gif(pm, name.c_str())) return {};
  return read_file_bytes(name);
}

// The bytes the stream writer makes of a tree; empty when it refuses it.
Bytes stream_bytes(const GifFile *gif) {
  int ok = 0;
  const Bytes out = capture([&](FILE *f) { ok = gif_write_stream(f, gif); });
  return ok ? out : Bytes{};
}

Pixmap *grey_pixmap(int colours, int transparent) {
  Pixmap *pm = pixmap_create(8, 3, 2);
  std::vector<uint32_t> map(static_cast<size_t>(colours));
  for (int i = 0; i < colours; i++)
    map[i] = static_cast<uint32_t>(i) * 0x010101u | (i == transparent ? 0xFF000000u : 0);
  pixmap_set_cmap(pm, colours, map.data());
  const int shift = transparent < 0 ? 0 : transparent;
  for (int i = 0; i < 6; i++) pm->pixels[i] = static_cast<uint8_t>((i * 37 + shift) % colours);
  return pm;
}

Pixmap *make_pixmap(int w, int h, int colours, int transparent, Rng &rng) {
  Pixmap *pm = pixmap_create(8, w, h);
  std::vector<uint32_t> map(static_cast<size_t>(colours));
  for (int i = 0; i < colours; i++)
    map[i] = (rng.next() & 0xFFFFFFu) | (i == transparent ? 0xFF000000u : 0);
  pixmap_set_cmap(pm, colours, map.data());
  for (int i = 0; i < w * h; i++)
    pm->pixels[i] = static_cast<uint8_t>(colours ? rng.below(static_cast<uint32_t>(colours)) : 0);
  return pm;
}

// Every map size 0..256 with each transparent entry (sampled for the large
// maps), over awkward sizes: same size, pixels and colours, the table grown
// to a power of two with black, the same entry marked.
TEST(PixmapReadGif, RoundTripsThroughTheWriter) {
  Rng rng(5);
  const int sizes[][2] = {{1, 1}, {7, 3}, {257, 33}, {40, 1}, {1, 40}};
  for (int colours = 0; colours <= 256; colours++) {
    const int step = colours <= 16 ? 1 : 37;
    for (int t = -1; t < colours; t += (t < 0 ? 1 : step)) {
      const auto &sz = sizes[(colours + t + 1) % 5];
      Pixmap *pm = make_pixmap(sz[0], sz[1], colours, t, rng);
      const Bytes file = write_pixmap(pm);
      ASSERT_FALSE(file.empty()) << colours;
      Pixmap *back = pixmap_read_gif_memory(file.data(), file.size());
      ASSERT_NE(back, nullptr) << colours << " " << t;
      EXPECT_EQ(back->width, sz[0]);
      EXPECT_EQ(back->height, sz[1]);
      EXPECT_EQ(std::memcmp(back->pixels, pm->pixels, static_cast<size_t>(sz[0] * sz[1])), 0);
      const int want_size = 1 << gif_color_bits(colours);
      ASSERT_EQ(back->cmap_size, want_size) << colours;
      for (int i = 0; i < want_size; i++)
        EXPECT_EQ(back->cmap[i], i < colours ? pm->cmap[i] : 0u) << colours << " " << t << " " << i;
      pixmap_destroy(back);
      pixmap_destroy(pm);
    }
  }
}

// Screen 2x2 with optional global table, optional graphic control /
// comment extensions, one 2x2 image with optional local table.
Bytes hand_gif(bool global, bool local, const Bytes &extensions, bool interlaced = false) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, static_cast<uint8_t>(global ? 0x80 : 0), 0, 0};
  if (global) b.insert(b.end(), {1, 2, 3, 4, 5, 6});
  b.insert(b.end(), extensions.begin(), extensions.end());
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0});
  b.push_back(static_cast<uint8_t>((local ? 0x80 : 0) | (interlaced ? 0x40 : 0)));
  if (local) b.insert(b.end(), {7, 8, 9, 10, 11, 12});
  const Bytes data = pack_codes(2, {4, 0, 1, 1, 0, 5});
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0x3B);
  return b;
}

TEST(PixmapReadGif, TablesAndTransparency) {
  const Bytes gce1{0x21, 0xF9, 4, 1, 0, 0, 1, 0};
  const Bytes gce255{0x21, 0xF9, 4, 1, 0, 0, 255, 0};
  const Bytes gce_flag_clear{0x21, 0xF9, 4, 0, 0, 0, 1, 0};
  const Bytes gce_short{0x21, 0xF9, 3, 1, 0, 1, 0};
  const Bytes comment{0x21, 0xFE, 2, 'h', 'i', 0};
  Bytes gce_then_comment = gce1;
  gce_then_comment.insert(gce_then_comment.end(), comment.begin(), comment.end());
  struct Case {
    const char *name;
    Bytes file;
    bool some;
    uint32_t c0, c1;
  } cases[] = {
      {"global only", hand_gif(true, false, {}), true, 0x010203, 0x040506},
      {"global wins over local", hand_gif(true, true, {}), true, 0x010203, 0x040506},
      {"local only", hand_gif(false, true, {}), true, 0x070809, 0x0A0B0C},
      {"no table", hand_gif(false, false, {}), false, 0, 0},
      {"transparent 1", hand_gif(true, false, gce1), true, 0x010203, 0xFF040506},
      {"index beyond the table", hand_gif(true, false, gce255), true, 0x010203, 0x040506},
      {"flag clear", hand_gif(true, false, gce_flag_clear), true, 0x010203, 0x040506},
      {"sub-block not 4 bytes", hand_gif(true, false, gce_short), true, 0x010203, 0x040506},
      {"comment after control", hand_gif(true, false, gce_then_comment), true, 0x010203, 0x040506},
      {"interlaced", hand_gif(true, false, {}, true), true, 0x010203, 0x040506},
  };
  for (const Case &c : cases) {
    Pixmap *pm = pixmap_read_gif_memory(c.file.data(), c.file.size());
    ASSERT_EQ(pm != nullptr, c.some) << c.name;
    if (!pm) continue;
    ASSERT_EQ(pm->cmap_size, 2) << c.name;
    EXPECT_EQ(pm->cmap[0], c.c0) << c.name;
    EXPECT_EQ(pm->cmap[1], c.c1) << c.name;
    // Interlaced height 2: stream rows 0, 1 - the same order.
    EXPECT_EQ(Bytes(pm->pixels, pm->pixels + 4), (Bytes{0, 1, 1, 0})) << c.name;
    pixmap_destroy(pm);
  }
}

TEST(GifRead, StreamShapes) {
  struct Case {
    const char *name;
    Bytes file;
    bool tree;
    int blocks;
  } cases[] = {
      {"empty", {}, false, 0},
      {"not GIF", {'G', 'I', 'X', '8', '7', 'a'}, false, 0},
      {"signature only", {'G', 'I', 'F', '8', '7', 'a'}, true, 0},
      {"trailer after screen", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, true, 0},
      {"extension then end of file",
       {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 9, 'a'},
       true,
       1},
      {"two extensions, image, more", hand_gif(true, false, {0x21, 1, 0, 0x21, 2, 0}), true, 3},
  };
  for (const Case &c : cases) {
    GifFile *gif = gif_read_memory(c.file.data(), c.file.size());
    ASSERT_EQ(gif != nullptr, c.tree) << c.name;
    if (!gif) continue;
    EXPECT_EQ(gif_block_count(gif), c.blocks) << c.name;
    gif_destroy(gif);
  }
  // "GIF87a" alone: packed byte 0 gives color_res 1 and cmap_depth 1.
  const Bytes sig{'G', 'I', 'F', '8', '7', 'a'};
  GifFile *gif = gif_read_memory(sig.data(), sig.size());
  EXPECT_EQ(gif->screen->color_res, 1);
  EXPECT_EQ(gif->screen->cmap_depth, 1);
  EXPECT_EQ(gif->screen->cmap->colors, nullptr);
  gif_destroy(gif);
  // A sub-block past the end keeps its declared length, zero-filled; a
  // 16-bit field with one byte left reads 0.
  const Bytes cut{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 9, 'a'};
  gif = gif_read_memory(cut.data(), cut.size());
  const uint8_t *sub = gif->blocks[0]->extension->subblocks[0];
  EXPECT_EQ(sized_length(gif->blocks[0]->extension->subblocks),
            static_cast<int32_t>(sizeof(uint8_t *)));
  EXPECT_EQ(sized_length(sub), 9);
  EXPECT_EQ(Bytes(sub, sub + 9), (Bytes{'a', 0, 0, 0, 0, 0, 0, 0, 0}));
  gif_destroy(gif);
  const Bytes one_byte{'G', 'I', 'F', '8', '7', 'a', 7};
  gif = gif_read_memory(one_byte.data(), one_byte.size());
  EXPECT_EQ(gif->screen->width, 0);
  gif_destroy(gif);
}

TEST(GifRead, HugeOrEmptyPicturesAndInterlaceOrder) {
  // 65535 x 65535 is 2^32 - ...: no pixels, image data not read.
  Bytes huge = hand_gif(true, false, {});
  huge[19 + 5] = huge[19 + 6] = huge[19 + 7] = huge[19 + 8] = 0xFF;
  GifFile *gif = gif_read_memory(huge.data(), huge.size());
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->blocks[0]->picture->pixels, nullptr);
  gif_destroy(gif);
  // Width 0: a block of 0 bytes.
  Bytes empty = hand_gif(true, false, {});
  empty[19 + 5] = 0;
  gif = gif_read_memory(empty.data(), empty.size());
  EXPECT_NE(gif->blocks[0]->picture->pixels, nullptr);
  EXPECT_EQ(sized_length(gif->blocks[0]->picture->pixels), 0);
  gif_destroy(gif);
  // Interlaced height 5 with rows fed as 0, 4, 2, 1, 3 comes back top down.
  Pixmap *pm = pixmap_create(8, 1, 5);
  const uint32_t map[4] = {0, 1, 2, 3};
  pixmap_set_cmap(pm, 4, map);
  GifFile *tree = gif_create();
  tree->screen->width = 1;
  tree->screen->height = 5;
  tree->screen->color_res = tree->screen->cmap_depth = 2;
  auto *block = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  block->introducer = GIF_INTRODUCER_IMAGE;
  block->picture = gif_picture_create();
  GifPicture *p = block->picture;
  p->width = 1, p->height = 5, p->cmap_depth = 2, p->interlaced = 1, p->has_cmap = 1;
  p->cmap->length = 4;
  p->cmap->colors = static_cast<uint32_t *>(sized_alloc(16));
  p->pixels = static_cast<uint8_t *>(sized_alloc(5));
  for (int i = 0; i < 5; i++) p->pixels[i] = static_cast<uint8_t>(i % 4);
  gif_append_block(tree, block);
  ScratchDir dir("gif_read");
  const std::string path = dir.file("interlaced");  // no .gif suffix
  const char *name = path.c_str();
  ASSERT_EQ(gif_write_file(name, tree), 1);
  gif_destroy(tree);
  Pixmap *back = read_pixmap_file(name);  // no .gif suffix: none
  EXPECT_EQ(back, nullptr);
  back = pixmap_read_gif(name);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Bytes(back->pixels, back->pixels + 5), (Bytes{0, 1, 2, 3, 0}));
  pixmap_destroy(back);
  pixmap_destroy(pm);
}

// Pixel values beyond the map (files may hold them): compaction refuses,
// expansion clamps to the last entry, and writing carries them only as far
// as the stream can (here 2 bits per pixel, so they come back as they were).
TEST(PixmapReadGif, PixelsBeyondTheMapStayInBounds) {
  Bytes file = hand_gif(true, false, {});
  const Bytes data = pack_codes(2, {4, 3, 2, 1, 0, 5});  // 3 and 2 beyond a 2-entry map
  const size_t at = file.size() - 1 - pack_codes(2, {4, 0, 1, 1, 0, 5}).size();
  file.resize(at);
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  Pixmap *pm = pixmap_read_gif_memory(file.data(), file.size());
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(Bytes(pm->pixels, pm->pixels + 4), (Bytes{3, 2, 1, 0}));
  EXPECT_EQ(pixmap_sort_cmap(pm), 0);
  const Bytes again = write_pixmap(pm);
  Pixmap *back = pixmap_read_gif_memory(again.data(), again.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Bytes(back->pixels, back->pixels + 4), (Bytes{3, 2, 1, 0}));
  pixmap_destroy(back);
  Pixmap *tc = pixmap_to_truecolor(pm);
  ASSERT_NE(tc, nullptr);
  // Colour words, little-endian whatever the host.
  EXPECT_EQ(le32_load(tc->pixels), 0x040506u);
  EXPECT_EQ(le32_load(tc->pixels + 12), 0x010203u);
  pixmap_destroy(tc);
  pixmap_destroy(pm);
}

TEST(PixmapReadGif, MemoryFailureAtEveryStep) {
  const Bytes file = hand_gif(true, true, {0x21, 0xF9, 4, 1, 0, 0, 1, 0, 0x21, 0xFE, 1, 'x', 0});
  const long live = heap_live();
  for (long k = 1;; k++) {
    heap_fail_at(k);
    Pixmap *pm = pixmap_read_gif_memory(file.data(), file.size());
    heap_fail_at(0);
    const bool whole = pm && pm->pixels;
    pixmap_destroy(pm);
    EXPECT_EQ(heap_live(), live) << k;
    if (whole) break;
    ASSERT_LT(k, 100);
  }
}

// Interlaced pictures of heights 1 to 9 (every way the four passes can be
// cut short) come back with their rows in display order. Pixels run in
// strings across rows, so a row stored at the wrong place shows.
TEST(GifRead, InterlacedTreesOfEveryShortHeight) {
  Rng rng(17);
  for (int width : {1, 5, 300}) {
    for (int height = 1; height <= 9; height++) {
      GifFile *tree = gif_create();
      ASSERT_NE(tree, nullptr);
      GifScreen *s = tree->screen;
      s->width = width;
      s->height = height;
      s->has_cmap = 1;
      s->color_res = 8;
      s->cmap_depth = 2;
      s->cmap->length = 4;
      s->cmap->colors = static_cast<uint32_t *>(sized_alloc(16));
      auto *block = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
      block->introducer = GIF_INTRODUCER_IMAGE;
      block->picture = gif_picture_create();
      GifPicture *p = block->picture;
      p->width = width;
      p->height = height;
      p->cmap_depth = 2;
      p->interlaced = 1;
      const std::vector<uint8_t> px = runny_pixels(rng, static_cast<size_t>(width) * height, 2);
      p->pixels = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(px.size())));
      std::memcpy(p->pixels, px.data(), px.size());
      ASSERT_EQ(gif_append_block(tree, block), 1);
      const Bytes file = stream_bytes(tree);
      gif_destroy(tree);
      ASSERT_FALSE(file.empty());

      GifFile *back = gif_read_memory(file.data(), file.size());
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(gif_block_count(back), 1);
      const GifPicture *q = back->blocks[0]->picture;
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->interlaced, 1);
      ASSERT_EQ(sized_length(q->pixels), static_cast<int32_t>(px.size()));
      EXPECT_EQ(Bytes(q->pixels, q->pixels + px.size()), px) << width << "x" << height;
      gif_destroy(back);
    }
  }
}

// Only "GIF" is checked: the version is kept as read, a zero byte in it
// included (the writer then writes the characters before it). An extension
// whose label is followed by its terminator has no sub-blocks at all.
TEST(GifRead, AnyVersionAndAnEmptyExtension) {
  struct Case {
    Bytes version;
    const char *written;
  } cases[] = {{{'8', '9', 'a'}, "GIF89a"},
               {{'8', '7', 'a'}, "GIF87a"},
               {{'x', 'y', 'z'}, "GIFxyz"},
               {{'9', 0, 'b'}, "GIF9"}};
  for (const Case &c : cases) {
    Bytes file{'G', 'I', 'F'};
    file.insert(file.end(), c.version.begin(), c.version.end());
    file.insert(file.end(), {1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 0x00, 0x3B});
    GifFile *gif = gif_read_memory(file.data(), file.size());
    ASSERT_NE(gif, nullptr) << c.written;
    EXPECT_EQ(Bytes(gif->signature, gif->signature + 7),
              (Bytes{'G', 'I', 'F', c.version[0], c.version[1], c.version[2], 0}));
    ASSERT_EQ(gif_block_count(gif), 1) << c.written;
    const GifExtension *x = gif->blocks[0]->extension;
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->label, 0xFE);
    EXPECT_EQ(x->subblocks, nullptr) << c.written;
    const Bytes again = stream_bytes(gif);
    const std::string sig = c.written;
    ASSERT_GT(again.size(), sig.size());
    EXPECT_EQ(std::string(again.begin(), again.begin() + static_cast<long>(sig.size())), sig);
    EXPECT_EQ(again[sig.size()], 1) << "screen width follows the signature";
    gif_destroy(gif);
  }
}

// The transparent mark travels through the file as one index byte: every
// index 0..255 of a full map, and the last entry of every map size (the
// index that only just fits the written table), come back marked at the
// same entry and nowhere else.
TEST(PixmapReadGif, TransparentMarkAtEveryIndex) {
  ScratchDir dir("gif_read");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.file("t.gif");
  struct Case {
    int colours, transparent;
  };
  std::vector<Case> cases;
  for (int t = 0; t < 256; t++) cases.push_back({256, t});
  for (int k = 1; k < 256; k++) cases.push_back({k, k - 1});
  for (const Case &c : cases) {
    Pixmap *pm = grey_pixmap(c.colours, c.transparent);
    ASSERT_EQ(pixmap_write_gif(pm, path.c_str()), 1) << c.colours << " " << c.transparent;
    Pixmap *back = pixmap_read_gif(path.c_str());
    ASSERT_NE(back, nullptr) << c.colours << " " << c.transparent;
    ASSERT_EQ(back->cmap_size, 1 << gif_color_bits(c.colours));
    for (int i = 0; i < back->cmap_size; i++) {
      const uint32_t want = i < c.colours ? pm->cmap[i] : 0u;
      ASSERT_EQ(back->cmap[i], want)
          << c.colours << " colours, transparent " << c.transparent << ", entry " << i;
    }
    EXPECT_EQ(std::memcmp(back->pixels, pm->pixels, 6), 0);
    pixmap_destroy(back);
    pixmap_destroy(pm);
  }
}

// A file may hold pixels its table cannot index; here 200 with a table of
// two entries and 8-bit codes. The Pixmap keeps them, and writing it is
// refused before any file is made: 2-bit codes cannot carry 200.
TEST(PixmapReadGif, PixelsBeyondTheCodeSizeAreRefusedByTheWriter) {
  Bytes file{'G', 'I', 'F', '8', '9',  'a', 2, 0, 1, 0, 0x80, 0, 0, 1, 2,
             3,   4,   5,   6,   0x2C, 0,   0, 0, 0, 2, 0,    1, 0, 0};
  const Bytes data = pack_codes(8, {256, 200, 1, 257});
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  Pixmap *pm = pixmap_read_gif_memory(file.data(), file.size());
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->cmap_size, 2);
  EXPECT_EQ(Bytes(pm->pixels, pm->pixels + 2), (Bytes{200, 1}));
  ScratchDir dir("gif_read");
  const std::string out = dir.file("out.gif");
  EXPECT_EQ(pixmap_write_gif(pm, out.c_str()), 0);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no file is made";
  pixmap_destroy(pm);
}

}  // namespace
