// Reading what the writer made, seen from the reading side: interlaced
// trees of every small height, the transparent mark at every index, pixels a
// file holds beyond its table, and util_pixmap's failed writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "gif/gif_write.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "read_helpers.h"

namespace {

// A fresh folder, removed with its files when the object goes.
struct Scratch {
  std::string path;
  Scratch() {
    char name[] = "/tmp/gif_read_review_XXXXXX";
    const char *made = mkdtemp(name);
    path = made ? made : "";
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string file(const char *name) const { return path + "/" + name; }
};

Bytes stream_bytes(const GifFile *gif) {
  FILE *f = std::tmpfile();
  if (!f) return {};
  const int ok = gif_write_stream(f, gif);
  Bytes out;
  std::rewind(f);
  for (int c; ok && (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

// Interlaced pictures of heights 1 to 9 (every way the four passes can be
// cut short) come back with their rows in display order. Pixels run in
// strings across rows, so a row stored at the wrong place shows.
TEST(GifReadReview, InterlacedTreesOfEveryShortHeight) {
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
TEST(GifReadReview, AnyVersionAndAnEmptyExtension) {
  struct Case {
    Bytes version;
    const char *written;
  } cases[] = {{{'8', '9', 'a'}, "GIF89a"}, {{'8', '7', 'a'}, "GIF87a"},
               {{'x', 'y', 'z'}, "GIFxyz"}, {{'9', 0, 'b'}, "GIF9"}};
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

// The transparent mark travels through the file as one index byte: every
// index 0..255 of a full map, and the last entry of every map size (the
// index that only just fits the written table), come back marked at the
// same entry and nowhere else.
TEST(GifReadReview, TransparentMarkAtEveryIndex) {
  Scratch dir;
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
      ASSERT_EQ(back->cmap[i], want) << c.colours << " colours, transparent " << c.transparent
                                     << ", entry " << i;
    }
    EXPECT_EQ(std::memcmp(back->pixels, pm->pixels, 6), 0);
    pixmap_destroy(back);
    pixmap_destroy(pm);
  }
}

// A file may hold pixels its table cannot index; here 200 with a table of
// two entries and 8-bit codes. The Pixmap keeps them, and writing it is
// refused before any file is made: 2-bit codes cannot carry 200.
TEST(GifReadReview, PixelsBeyondTheCodeSizeAreRefusedByTheWriter) {
  Bytes file{'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 1, 2, 3, 4, 5, 6,
             0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0};
  const Bytes data = pack_codes(8, {256, 200, 1, 257});
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  Pixmap *pm = pixmap_read_gif_memory(file.data(), file.size());
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->cmap_size, 2);
  EXPECT_EQ(Bytes(pm->pixels, pm->pixels + 2), (Bytes{200, 1}));
  Scratch dir;
  const std::string out = dir.file("out.gif");
  EXPECT_EQ(pixmap_write_gif(pm, out.c_str()), 0);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no file is made";
  pixmap_destroy(pm);
}

struct Ran {
  int status;
  std::string err;
};

Ran run_tool(const Scratch &dir, const std::string &args) {
  const std::string err = dir.file("err");
  const std::string cmd = std::string(UTIL_PIXMAP) + " " + args + " 2>" + err;
  const int st = std::system(cmd.c_str());
  Ran r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, ""};
  FILE *f = std::fopen(err.c_str(), "r");
  for (int c; f && (c = std::fgetc(f)) != EOF;) r.err.push_back(static_cast<char>(c));
  if (f) std::fclose(f);
  return r;
}

// Every failed write ends with status 1 and one line on standard error that
// names where it went and why, the dump to standard output included.
TEST(UtilPixmapReview, FailedWritesSayWhereAndWhy) {
  Scratch dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string in = dir.file("in.gif");
  Pixmap *pm = grey_pixmap(4, -1);
  ASSERT_EQ(pixmap_write_gif(pm, in.c_str()), 1);
  pixmap_destroy(pm);
  struct Case {
    std::string args, names, why;
  } cases[] = {
      {"dump " + in + " >/dev/full", "standard output", "No space left on device"},
      {"copy " + in + " /dev/full", "/dev/full", "No space left on device"},
      {"copy " + in + " " + dir.file("missing/out.gif"), dir.file("missing/out.gif"),
       "No such file or directory"},
  };
  for (const Case &c : cases) {
    const Ran r = run_tool(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

}  // namespace
