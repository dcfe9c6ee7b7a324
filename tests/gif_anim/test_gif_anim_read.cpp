// The whole-stream reader: every block to the trailer, the budget, memory
// failures, and floods of blocks; the first-image reader left as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "anim_helpers.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "image/internal/heap.h"
#include "image/sized.h"
#include "tests/support/scratch.h"

namespace {

AnimSpec three_frames() {
  AnimSpec spec;
  spec.width = 4;
  spec.height = 3;
  spec.global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  spec.loop = 0;
  for (int i = 0; i < 3; i++) {
    FrameSpec f;
    f.left = i;
    f.width = 2;
    f.height = 3;
    f.delay = 5 * i;
    f.pixels.assign(6, static_cast<uint8_t>(i + 1));
    if (i == 1) f.local = {0x111111, 0x222222, 0x333333, 0x444444};
    spec.frames.push_back(f);
  }
  return spec;
}

// Every block in order: loop extension, then control and image for each
// frame, pixels decoded; the first-image reader stops after the first image.
TEST(GifReadAll, ReadsEveryBlockToTheTrailer) {
  const Bytes file = build_gif(three_frames());
  int result = 99;
  GifFile *gif = gif_read_all_memory(file.data(), file.size(), nullptr, &result);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(result, GIF_READ_OK);
  EXPECT_STREQ(gif->signature, "GIF89a");
  ASSERT_EQ(gif_block_count(gif), 7);
  EXPECT_EQ(gif->blocks[0]->extension->label, 0xFF);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(gif->blocks[1 + 2 * i]->extension->label, 0xF9);
    const GifPicture *p = gif->blocks[2 + 2 * i]->picture;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->left, i);
    EXPECT_EQ(p->has_cmap ? 1 : 0, i == 1 ? 1 : 0);
    ASSERT_EQ(sized_length(p->pixels), 6);
    for (int k = 0; k < 6; k++) EXPECT_EQ(p->pixels[k], i + 1);
  }
  gif_destroy(gif);

  GifFile *first = gif_read_memory(file.data(), file.size());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gif_block_count(first), 3);
  gif_destroy(first);

  // The same from a file and from a stream standing after other bytes.
  ScratchDir dir("gif_anim");
  const std::string path = dir.file("after_other_bytes.gif");
  const char *name = path.c_str();
  FILE *f = std::fopen(name, "w+b");
  ASSERT_NE(f, nullptr);
  std::fputs("xyz", f);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fflush(f);
  std::fseek(f, 3, SEEK_SET);
  gif = gif_read_all_stream(f, nullptr, &result);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif_block_count(gif), 7);
  gif_destroy(gif);
  std::fclose(f);
  gif = gif_read_all_file(name, nullptr, &result);
  EXPECT_EQ(result, GIF_READ_NOT_GIF);
  EXPECT_EQ(gif, nullptr);
}

TEST(GifReadAll, ResultsOfFilesThatAreNotRead) {
  int result = 99;
  EXPECT_EQ(gif_read_all_file("/nonexistent/dir/x.gif", nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_NO_FILE);
  EXPECT_EQ(gif_read_all_stream(nullptr, nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_NO_FILE);
  const char junk[] = "PNG and more";
  EXPECT_EQ(gif_read_all_memory(junk, sizeof junk, nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_NOT_GIF);
  EXPECT_EQ(gif_read_all_memory(junk, 0, nullptr, nullptr), nullptr);
  // Only the signature: a tree of no blocks (bytes past the end read 0).
  GifFile *gif = gif_read_all_memory("GIF89a", 6, nullptr, &result);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(result, GIF_READ_OK);
  EXPECT_EQ(gif_block_count(gif), 0);
  gif_destroy(gif);
}

// A picture over the per-frame figure, or one taking the file over its
// total, ends the read with the budget's result; what fits reads.
TEST(GifReadAll, BudgetIsADistinctResult) {
  const Bytes file = build_gif(three_frames());  // three pictures of 6 pixels
  struct Case {
    int64_t frame, total;
    int expected;
  } cases[] = {{6, 18, GIF_READ_OK},
               {5, 0, GIF_READ_BUDGET},
               {0, 17, GIF_READ_BUDGET},
               {6, 12, GIF_READ_BUDGET},
               {-1, -1, GIF_READ_OK}};
  for (const Case &c : cases) {
    const GifBudget budget{c.frame, c.total};
    int result = 99;
    GifFile *gif = gif_read_all_memory(file.data(), file.size(), &budget, &result);
    EXPECT_EQ(result, c.expected) << c.frame << " " << c.total;
    EXPECT_EQ(gif != nullptr, c.expected == GIF_READ_OK);
    gif_destroy(gif);
  }
  // A declared 65535 x 65535 picture with a few bytes of data: refused by
  // the default budget (2^32 - 2^17 + 1 pixels > 2^28) before anything is
  // allocated for it.
  AnimSpec huge;
  huge.width = huge.height = 65535;
  huge.global = {0, 0xFFFFFF};
  FrameSpec f;
  f.width = f.height = 1;
  f.pixels = {1};
  huge.frames.push_back(f);
  Bytes big = build_gif(huge);
  const size_t desc = 13 + 6 + 8;  // screen, table, control: the ','
  ASSERT_EQ(big[desc], 0x2C);
  big[desc + 5] = big[desc + 6] = big[desc + 7] = big[desc + 8] = 0xFF;
  int result = 99;
  EXPECT_EQ(gif_read_all_memory(big.data(), big.size(), nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_BUDGET);
  const GifBudget roomy{int64_t{1} << 33, int64_t{1} << 33};
  GifFile *gif = gif_read_all_memory(big.data(), big.size(), &roomy, &result);
  // 2^32 bytes cannot be one block: the picture is kept without pixels.
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(gif_block_count(gif), 2);
  EXPECT_EQ(gif->blocks[1]->picture->pixels, nullptr);
  gif_destroy(gif);
}

// Each allocation made to fail in turn: a clean refusal or a whole tree,
// nothing leaked either way.
TEST(GifReadAll, MemoryFailuresLeakNothing) {
  const Bytes file = build_gif(three_frames());
  for (long k = 1;; k++) {
    const long live = heap_live();
    heap_fail_at(k);
    int result = 99;
    GifFile *gif = gif_read_all_memory(file.data(), file.size(), nullptr, &result);
    heap_fail_at(0);
    if (gif) {
      EXPECT_EQ(result, GIF_READ_OK);
      const bool whole = gif_block_count(gif) == 7;
      gif_destroy(gif);
      EXPECT_EQ(heap_live(), live);
      if (whole && k > 200) break;
      continue;
    }
    EXPECT_EQ(result, GIF_READ_NO_MEMORY) << k;
    EXPECT_EQ(heap_live(), live) << k;
    ASSERT_LT(k, 10000);
  }
}

// 10^5 empty extensions and one extension of 10^5 sub-blocks: read in
// amortised steps; the lists handed over are exact sized blocks.
TEST(GifReadAll, FloodsOfBlocksAndSubBlocks) {
  Bytes file{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 100000; i++) file.insert(file.end(), {0x21, 0xFE, 0});
  file.insert(file.end(), {0x21, 0xFE});
  for (int i = 0; i < 100000; i++) file.insert(file.end(), {1, static_cast<uint8_t>(i)});
  file.insert(file.end(), {0, 0x3B});
  int result = 99;
  GifFile *gif = gif_read_all_memory(file.data(), file.size(), nullptr, &result);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(gif_block_count(gif), 100001);
  EXPECT_EQ(sized_length(gif->blocks), 100001 * static_cast<int32_t>(sizeof(GifBlock *)));
  const GifExtension *last = gif->blocks[100000]->extension;
  ASSERT_EQ(sized_length(last->subblocks), 100000 * static_cast<int32_t>(sizeof(uint8_t *)));
  EXPECT_EQ(last->subblocks[99999][0], static_cast<uint8_t>(99999));
  EXPECT_EQ(gif->blocks[0]->extension->subblocks, nullptr);
  gif_destroy(gif);
}

// A file cut inside the second image: the first two pictures, the second
// with what its data gave.
TEST(GifReadAll, ShortFileKeepsWhatWasRead) {
  AnimSpec spec = three_frames();
  spec.frames[1].cut = 3;
  const Bytes file = build_gif(spec);
  int result = 99;
  GifFile *gif = gif_read_all_memory(file.data(), file.size(), nullptr, &result);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(result, GIF_READ_OK);
  EXPECT_EQ(gif_block_count(gif), 5);
  gif_destroy(gif);
}

}  // namespace
