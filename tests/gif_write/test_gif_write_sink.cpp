// The writing core's entries: a file name, an open stream, a memory block
// and a callback must give the same bytes for every picture, and each must
// report a failure with its errno and leave nothing behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "image/internal/byte_order.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/gif_write/write_helpers.h"
#include "tests/support/plain_gif.h"
#include "tests/support/random.h"

namespace {

// A picture of w x h with k colours (entry `transparent` gets the top byte
// 0xFF when >= 0), pixels random below k; depth 32 gives the words.
Pixmap *Picture(int depth, int w, int h, int k, int transparent, uint32_t seed) {
  Rng rng(seed);
  Pixmap *p = pixmap_create(depth, w, h);
  if (!p) return nullptr;
  if (depth == 8) {
    std::vector<uint32_t> map(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i)
      map[size_t(i)] = (rng.next() & 0xFFFFFFu) | (i == transparent ? 0xFF000000u : 0);
    if (k > 0) pixmap_set_cmap(p, k, map.data());
    for (int i = 0; i < w * h; ++i) p->pixels[i] = uint8_t(rng.below(uint32_t(k)));
  } else {
    for (int i = 0; i < w * h; ++i)
      le32_store(p->pixels + 4 * i, rng.below(uint32_t(k)) * 0x00010203u);
  }
  return p;
}

struct Collected {
  Bytes bytes;
  int calls = 0;
  int fail_at = 0;  // call number that fails (0: none)
  int fail_errno = 0;
  int calls_after_failure = 0;  // calls after the failed one
};

int Collect(void *context, const void *data, size_t size) {
  auto *c = static_cast<Collected *>(context);
  if (++c->calls == c->fail_at) {
    errno = c->fail_errno;
    return 0;
  }
  if (c->fail_at && c->calls > c->fail_at) ++c->calls_after_failure;
  EXPECT_GE(size, 1u);
  const auto *b = static_cast<const uint8_t *>(data);
  c->bytes.insert(c->bytes.end(), b, b + size);
  return 1;
}

// Each entry's bytes for a pixmap; empty when the entry failed.
struct Entry {
  const char *name;
  std::function<Bytes(const Pixmap *)> write;
};

std::vector<Entry> Entries(const std::string &dir) {
  return {
      {"file name",
       [dir](const Pixmap *p) {
         const std::string name = dir + "/out.gif";
         return pixmap_write_gif(p, name.c_str()) ? read_file_bytes(name) : Bytes{};
       }},
      {"stream",
       [](const Pixmap *p) {
         int ok = 0;
         const Bytes b = capture([&](FILE *f) { ok = pixmap_write_gif_stream(p, f); });
         return ok ? b : Bytes{};
       }},
      {"memory",
       [](const Pixmap *p) {
         uint8_t *data = nullptr;
         size_t size = 0;
         if (!pixmap_write_gif_memory(p, &data, &size)) return Bytes{};
         EXPECT_EQ(size_t(sized_length(data)), size);
         Bytes b(data, data + size);
         sized_free(data);
         return b;
       }},
      {"callback",
       [](const Pixmap *p) {
         Collected c;
         return pixmap_write_gif_callback(p, Collect, &c) ? c.bytes : Bytes{};
       }},
  };
}

TEST(WriteEntries, EveryEntryGivesTheSameBytes) {
  ScratchDir dir("gif_sink");
  ASSERT_FALSE(dir.path.empty());
  struct Case {
    int depth, w, h, k, transparent;
  } cases[] = {
      {8, 1, 1, 2, -1},       {8, 7, 3, 5, 3},       {8, 257, 33, 256, -1},
      {8, 1000, 700, 256, 7},  // image data well past the encoder's staging area
      {8, 64, 64, 0, -1},     {32, 40, 30, 200, -1}, {8, 0, 4, 2, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " k " + std::to_string(c.k));
    Pixmap *p = Picture(c.depth, c.w, c.h, c.k, c.transparent, uint32_t(c.w * 31 + c.h));
    ASSERT_NE(p, nullptr);
    Bytes first;
    for (const Entry &e : Entries(dir.path)) {
      SCOPED_TRACE(e.name);
      const Bytes b = e.write(p);
      ASSERT_FALSE(b.empty());
      if (first.empty()) {
        first = b;
        PlainGif gif;
        if (c.w > 0) {
          EXPECT_TRUE(plain_gif_decode(b, gif));
        }
      } else {
        EXPECT_EQ(b, first);
      }
    }
    pixmap_destroy(p);
  }
}

// The tree entries as well, on a tree with an interlaced picture, an
// extension and a local table; a tree of none gives an empty GIF.
TEST(WriteEntries, TreeEntriesGiveTheSameBytes) {
  Pixmap *p = Picture(8, 19, 11, 16, 2, 5);
  GifFile *gif = nullptr;
  {
    // The pixmap's tree, read back, with its picture made interlaced.
    uint8_t *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixmap_write_gif_memory(p, &data, &size), 1);
    gif = gif_read_memory(data, size);
    sized_free(data);
  }
  ASSERT_NE(gif, nullptr);
  for (int32_t i = 0; i < gif_block_count(gif); ++i)
    if (gif->blocks[i]->picture) gif->blocks[i]->picture->interlaced = 1;

  for (const GifFile *tree :
       {static_cast<const GifFile *>(gif), static_cast<const GifFile *>(nullptr)}) {
    const Bytes by_stream =
        tree ? capture([&](FILE *f) { EXPECT_EQ(gif_write_stream(f, tree), 1); }) : Bytes{};
    uint8_t *data = nullptr;
    size_t size = 99;
    ASSERT_EQ(gif_write_memory(tree, &data, &size), 1);
    EXPECT_EQ(Bytes(data, data + size), by_stream);
    sized_free(data);
    Collected c;
    ASSERT_EQ(gif_write_callback(tree, Collect, &c), 1);
    EXPECT_EQ(c.bytes, by_stream);
    if (!tree) {
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(c.calls, 0);
    }
  }
  gif_destroy(gif);
  pixmap_destroy(p);
}

// A callback that fails at its k-th call, for every k: 0 with its errno (EIO
// when it gave none), never called again, and what it took is a prefix of
// the GIF.
TEST(WriteFailures, FailingCallback) {
  Pixmap *p = Picture(8, 600, 400, 256, -1, 9);
  Collected whole;
  ASSERT_EQ(pixmap_write_gif_callback(p, Collect, &whole), 1);
  ASSERT_GT(whole.calls, 2);
  for (int errno_value : {ENOSPC, 0}) {
    for (int k = 1; k <= whole.calls; ++k) {
      SCOPED_TRACE("call " + std::to_string(k) + " errno " + std::to_string(errno_value));
      Collected c;
      c.fail_at = k;
      c.fail_errno = errno_value;
      errno = 0;
      EXPECT_EQ(pixmap_write_gif_callback(p, Collect, &c), 0);
      EXPECT_EQ(errno, errno_value ? errno_value : EIO);
      EXPECT_EQ(c.calls, k);
      EXPECT_EQ(c.calls_after_failure, 0);
      ASSERT_LE(c.bytes.size(), whole.bytes.size());
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), whole.bytes.begin()));
    }
  }
  pixmap_destroy(p);
}

// Memory running out at every step of the memory entry (reduction, tree,
// encoder, each growth of the block): 0 with ENOMEM, the out-parameters
// untouched, nothing leaked, until a run gives the right bytes.
TEST(WriteFailures, MemoryRunningOut) {
  for (int depth : {8, 32}) {
    SCOPED_TRACE(depth);
    Pixmap *p = Picture(depth, 300, 200, depth == 8 ? 256 : 100, 4, 3);
    uint8_t *expected = nullptr;
    size_t expected_size = 0;
    ASSERT_EQ(pixmap_write_gif_memory(p, &expected, &expected_size), 1);
    for (long k = 1;; ++k) {
      ASSERT_LT(k, 100) << "never succeeded";
      uint8_t sentinel = 0;
      uint8_t *data = &sentinel;
      size_t size = 12345;
      const long live = heap_live();
      heap_fail_at(k);
      errno = 0;
      const int ok = pixmap_write_gif_memory(p, &data, &size);
      const int why = errno;
      heap_fail_at(0);
      if (ok) {
        // A 32-bit picture whose exact reduction ran out of memory is
        // written with the fixed palette: a whole GIF, not yet the one.
        const bool same = Bytes(data, data + size) == Bytes(expected, expected + expected_size);
        sized_free(data);
        EXPECT_EQ(heap_live(), live);
        if (same) {
          EXPECT_GT(k, 1);
          break;
        }
        EXPECT_EQ(depth, 32) << "k " << k;
        continue;
      }
      EXPECT_EQ(why, ENOMEM) << "k " << k;
      EXPECT_EQ(data, &sentinel);
      EXPECT_EQ(size, 12345u);
      EXPECT_EQ(heap_live(), live) << "k " << k;
    }
    sized_free(expected);
    pixmap_destroy(p);
  }
}

// Refusals before any output: EINVAL, and no entry writes a byte.
TEST(WriteFailures, RefusalsSayEinval) {
  Pixmap *beyond = Picture(8, 4, 4, 3, -1, 1);
  beyond->pixels[5] = 200;  // no code of a 2-bit table carries it
  Pixmap *good = Picture(8, 4, 4, 3, -1, 1);
  uint8_t *data = nullptr;
  size_t size = 0;
  Collected c;
  struct Case {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"pixel beyond the table, memory",
       [&] { return pixmap_write_gif_memory(beyond, &data, &size); }},
      {"pixel beyond the table, callback",
       [&] { return pixmap_write_gif_callback(beyond, Collect, &c); }},
      {"pixel beyond the table, stream",
       [&] {
         int r = 1;
         EXPECT_TRUE(capture([&](FILE *f) { r = pixmap_write_gif_stream(beyond, f); }).empty());
         return r;
       }},
      {"pixmap of none", [&] { return pixmap_write_gif_memory(nullptr, &data, &size); }},
      {"no data pointer", [&] { return pixmap_write_gif_memory(good, nullptr, &size); }},
      {"no callback", [&] { return pixmap_write_gif_callback(good, nullptr, nullptr); }},
      {"no stream", [&] { return pixmap_write_gif_stream(good, nullptr); }},
      {"no name", [&] { return pixmap_write_gif(good, nullptr); }},
      {"tree, no callback", [&] { return gif_write_callback(nullptr, nullptr, nullptr); }},
  };
  for (const Case &t : cases) {
    errno = 0;
    EXPECT_EQ(t.call(), 0) << t.name;
    EXPECT_EQ(errno, EINVAL) << t.name;
  }
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(c.calls, 0);
  pixmap_destroy(beyond);
  pixmap_destroy(good);
}

// The system's own failures come back with their errno: a file that cannot
// be opened, a stream whose writes fail, a stream in error already.
TEST(WriteFailures, SystemErrorsKeepTheirErrno) {
  Pixmap *p = Picture(8, 30, 20, 16, -1, 2);
  errno = 0;
  EXPECT_EQ(pixmap_write_gif(p, "/nonexistent-folder/x.gif"), 0);
  EXPECT_EQ(errno, ENOENT);

#ifndef _WIN32
  // (Windows has no full device, and its C library sets no error on a read
  // from a write-only stream.)
  FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device
  errno = 0;
  EXPECT_EQ(pixmap_write_gif_stream(p, full), 0);
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(full);

  // A stream in error already (here a read from a write-only stream), whose
  // writes themselves succeed: EIO.
  ScratchDir dir("gif_sink");
  ASSERT_FALSE(dir.path.empty());
  FILE *f = std::fopen(dir.file("x.gif").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fgetc(f);
  ASSERT_TRUE(std::ferror(f));
  errno = 0;
  EXPECT_EQ(pixmap_write_gif_stream(p, f), 0);
  EXPECT_EQ(errno, EIO);
  std::fclose(f);
#endif
  pixmap_destroy(p);
}

}  // namespace
