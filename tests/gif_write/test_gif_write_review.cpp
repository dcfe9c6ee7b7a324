// The stream writer over trees of several pictures, and the block list when
// it cannot grow.
#include <gtest/gtest.h>

#include <cstring>

#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "image/heap.h"
#include "image/sized.h"
#include "tests/gif_write/write_helpers.h"
#include "tests/support/plain_gif.h"

namespace {

GifBlock *picture_block(int w, int h, int depth, bool interlaced, uint32_t seed) {
  GifPicture *p = gif_picture_create();
  p->width = w;
  p->height = h;
  p->cmap_depth = depth;
  p->interlaced = interlaced;
  p->pixels = static_cast<uint8_t *>(sized_alloc(w * h));
  const int bits = depth < 2 ? 2 : depth;
  for (int i = 0; i < w * h; i++) {
    seed = seed * 1103515245u + 12345u;
    // Noise with runs: long strings, and enough misses to clear the table.
    p->pixels[i] = static_cast<uint8_t>(i % 7 < 3 ? (seed >> 16) % (1u << bits) : i / 7 % (1u << bits));
  }
  auto *b = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  b->introducer = GIF_INTRODUCER_IMAGE;
  b->picture = p;
  return b;
}

// A tree of several pictures is written as if each picture had an encoder
// of its own: whatever the first picture left in the encoder (a full table,
// wide codes, gathered sub-blocks) must not reach the next one.
TEST(GifWriteReview, EachPictureIsEncodedAfresh) {
  GifFile *gif = gif_create();
  ASSERT_NE(gif, nullptr);
  gif->screen->width = 300;
  gif->screen->height = 200;
  gif->screen->color_res = 8;
  gif->screen->cmap_depth = 8;
  ASSERT_EQ(gif_append_block(gif, picture_block(300, 200, 8, false, 1)), 1);
  ASSERT_EQ(gif_append_block(gif, picture_block(40, 9, 1, true, 2)), 1);
  ASSERT_EQ(gif_append_block(gif, picture_block(250, 120, 5, false, 3)), 1);
  const Bytes whole = capture([&](FILE *f) { EXPECT_EQ(gif_write_stream(f, gif), 1); });
  // gif_write_block makes a fresh encoder for every call.
  const Bytes parts = capture([&](FILE *f) {
    std::fputs("GIF87a", f);
    EXPECT_EQ(gif_write_screen(f, gif->screen), 1);
    for (int i = 0; i < gif_block_count(gif); i++) EXPECT_EQ(gif_write_block(f, gif->blocks[i]), 1);
    std::fputc(GIF_TRAILER, f);
  });
  ASSERT_GT(whole.size(), 300u * 200 / 2) << "the first picture crosses table clears";
  EXPECT_EQ(whole.size(), parts.size());
  EXPECT_TRUE(whole == parts);
  ScratchDir dir;
  const std::string path = dir.file("three.gif");
  EXPECT_EQ(gif_write_file(path.c_str(), gif), 1);
  EXPECT_TRUE(read_file_bytes(path) == whole);
  gif_destroy(gif);
}

// A block list that cannot grow leaves the tree as it was and the block
// with the caller.
TEST(GifWriteReview, AppendThatCannotGrowChangesNothing) {
  GifFile *gif = gif_create();
  ASSERT_NE(gif, nullptr);
  auto *first = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  ASSERT_EQ(gif_append_block(gif, first), 1);
  GifBlock **list = gif->blocks;
  auto *second = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  const long live = heap_live();
  heap_fail_at(1);
  EXPECT_EQ(gif_append_block(gif, second), 0);
  heap_fail_at(0);
  EXPECT_EQ(heap_live(), live);
  EXPECT_EQ(gif->blocks, list);
  EXPECT_EQ(gif_block_count(gif), 1);
  EXPECT_EQ(gif->blocks[0], first);
  EXPECT_EQ(gif_append_block(nullptr, second), 0);
  gif_block_destroy(second);  // still ours
  gif_destroy(gif);
}

}  // namespace
