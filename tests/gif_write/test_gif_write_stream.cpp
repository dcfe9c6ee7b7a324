// The document tree and the stream writer: exact bytes of small trees, the
// interlaced row order, trees the stream cannot describe, and failed writes.
#include <gtest/gtest.h>

#include <cstring>

#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "image/internal/heap.h"
#include "image/sized.h"
#include "tests/gif_write/write_helpers.h"
#include "tests/support/plain_gif.h"

namespace {

// A picture block of w x h at `depth` bits whose pixels come from `seed`.
GifBlock *picture_block(int w, int h, int depth, bool interlaced, uint32_t seed) {
  // The caller owns the returned block until gif_append_block takes it. Only the picture is
  // attached; the extension field is left as sized_alloc gave it.
  GifPicture *p = gif_picture_create();
  p->width = w;
  p->height = h;
  p->cmap_depth = depth;
  p->interlaced = interlaced;
  p->pixels = static_cast<uint8_t *>(sized_alloc(w * h));
  // Depth 1 still draws from four values, 0 to 3, because the stream's smallest code size is 2
  // bits. The tree check accepts the same range: 3 passes at depth 1 and 4 is refused.
  const int bits = depth < 2 ? 2 : depth;
  for (int i = 0; i < w * h; i++) {
    // Unsigned arithmetic wraps, so a given seed yields the same picture on every run and sizes
    // can be compared between two encodings.
    seed = seed * 1103515245u + 12345u;
    // Noise with runs: long strings, and enough misses to clear the table.
    p->pixels[i] =
        static_cast<uint8_t>(i % 7 < 3 ? (seed >> 16) % (1u << bits) : i / 7 % (1u << bits));
  }
  auto *b = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  b->introducer = GIF_INTRODUCER_IMAGE;
  b->picture = p;
  return b;
}

// Owns a tree for the length of a test.
struct Tree {
  // The tree takes over whatever a test hangs on it: blocks, pictures, tables and pixels are
  // released by gif_destroy. A test that attaches memory it wants to keep must detach it before
  // this goes out of scope.
  GifFile *gif = gif_create();
  ~Tree() { gif_destroy(gif); }
};

// The block's own length is in bytes, four per colour. The table's length field counts entries and
// has to be set separately by the caller.
uint32_t *colors_of(std::initializer_list<uint32_t> words) {
  auto *c = static_cast<uint32_t *>(sized_alloc(static_cast<int32_t>(words.size() * 4)));
  std::memcpy(c, words.begin(), words.size() * 4);
  return c;
}

// An empty input gives a block of length zero, not null. The copy is skipped then because data()
// of an empty vector may be null, which memcpy does not allow.
uint8_t *bytes_of(const Bytes &b) {
  auto *p = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(b.size())));
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

// The pixel count is not compared with w * h, so a test can build a mismatched picture on purpose.
// The returned pointer stays usable after the append, since the tree holds the same picture, and
// tests use it to change fields such as interlaced.
GifPicture *append_picture(GifFile *gif, int w, int h, int depth, const Bytes &pixels) {
  GifPicture *p = gif_picture_create();
  p->width = w;
  p->height = h;
  p->cmap_depth = depth;
  p->pixels = bytes_of(pixels);
  auto *b = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  b->introducer = GIF_INTRODUCER_IMAGE;
  b->picture = p;
  EXPECT_EQ(gif_append_block(gif, b), 1);
  return p;
}

// With no subs the list is left unset, which the writer treats as an extension with no data:
// introducer, label and terminator, as in 21 01 00.
GifExtension *append_extension(GifFile *gif, int label, const std::vector<Bytes> &subs) {
  auto *x = static_cast<GifExtension *>(sized_alloc(sizeof(GifExtension)));
  x->label = label;
  for (const Bytes &s : subs) {
    uint8_t *bytes = bytes_of(s);
    // The element stored is the pointer itself, hence its address and size. The list has to be
    // taken from the return value, because growing it can move it. Each sub-block's length travels
    // in its own sized block.
    x->subblocks = static_cast<uint8_t **>(sized_push(x->subblocks, &bytes, sizeof bytes));
  }
  auto *b = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  b->introducer = GIF_INTRODUCER_EXTENSION;
  b->extension = x;
  EXPECT_EQ(gif_append_block(gif, b), 1);
  return x;
}

// 1 x 1 screen, color_res 1, cmap_depth 1, no table.
void small_screen(GifFile *gif) {
  // Needed before a tree can be written: a new tree has every screen field at 0, and a color_res
  // of 0 is refused.
  gif->screen->width = 1;
  gif->screen->height = 1;
  gif->screen->color_res = 1;
  gif->screen->cmap_depth = 1;
}

Bytes stream_of(const GifFile *gif) {
  return capture([&](FILE *f) { EXPECT_EQ(gif_write_stream(f, gif), 1); });
}

TEST(GifTree, NewTreeAndBlockOrder) {
  Tree t;
  ASSERT_NE(t.gif, nullptr);
  EXPECT_STREQ(t.gif->signature, "GIF87a");
  const GifScreen *s = t.gif->screen;
  ASSERT_NE(s, nullptr);
  // The OR is 0 only if every field is 0, so one check covers all eight.
  EXPECT_EQ(s->width | s->height | s->has_cmap | s->color_res | s->sorted | s->cmap_depth |
                s->background | s->aspect,
            0);
  ASSERT_NE(s->cmap, nullptr);
  EXPECT_EQ(s->cmap->length, 0);
  EXPECT_EQ(s->cmap->colors, nullptr);
  EXPECT_EQ(t.gif->blocks, nullptr);
  EXPECT_EQ(gif_block_count(t.gif), 0);

  GifBlock *made[3];
  for (GifBlock *&b : made) {
    b = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
    ASSERT_EQ(gif_append_block(t.gif, b), 1);
  }
  ASSERT_EQ(gif_block_count(t.gif), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(t.gif->blocks[i], made[i]) << i;
}

TEST(GifTree, LentMemorySurvivesDestroy) {
  uint8_t *pixels = bytes_of({1, 2, 3});
  uint32_t *colors = colors_of({0x123456});
  {
    // The inner scope makes the tree's destructor run before the checks below, which look at the
    // memory after the tree has gone.
    Tree t;
    t.gif->screen->cmap->colors = colors;
    GifPicture *p = append_picture(t.gif, 3, 1, 2, {});
    // append_picture gave the picture a zero-length block of its own. It has to be released before
    // the pointer is overwritten, or it would leak.
    sized_free(p->pixels);
    p->pixels = pixels;
    append_extension(t.gif, 0xFE, {});  // no sub-blocks: record alone
    // Both borrowed pointers are taken back before the destructor runs. Left in place, they would
    // be released with the tree and again by the sized_free calls at the end.
    t.gif->screen->cmap->colors = nullptr;
    p->pixels = nullptr;
  }
  // Still ours and intact (the sanitizer build would flag a double free).
  EXPECT_EQ(pixels[2], 3);
  EXPECT_EQ(colors[0], 0x123456u);
  sized_free(pixels);
  sized_free(colors);
}

// A block list that cannot grow leaves the tree as it was and the block
// with the caller.
TEST(GifTree, AppendThatCannotGrowChangesNothing) {
  GifFile *gif = gif_create();
  ASSERT_NE(gif, nullptr);
  auto *first = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  ASSERT_EQ(gif_append_block(gif, first), 1);
  GifBlock **list = gif->blocks;
  auto *second = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  // Counted after both blocks exist, so the comparison below sees just what the failed append took
  // or gave back.
  const long live = heap_live();
  // The next heap call fails, which is the one that would grow the list. Setting 0 afterwards
  // turns failing off again, so that later allocations work.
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

TEST(GifStream, SmallTreesExactBytes) {
  {
    Tree t;
    small_screen(t.gif);
    // Six signature bytes, width 1 and height 1 with the low byte first, a packed byte, background
    // and aspect, then the trailer 3B. The packed byte is 00 because color_res and cmap_depth are
    // stored less one and there is no table.
    EXPECT_EQ(hex(stream_of(t.gif)), "47 49 46 38 37 61 01 00 01 00 00 00 00 3B");
  }
  {
    Tree t;
    small_screen(t.gif);
    t.gif->screen->has_cmap = 1;
    t.gif->screen->cmap->length = 2;
    t.gif->screen->cmap->colors = colors_of({0x000000, 0xFFFFFF});
    append_picture(t.gif, 1, 1, 1, {0});
    // The packed byte is now 80 for the global table, whose six bytes follow. The pixel data has
    // code size 2, so codes start 3 bits wide: clear 4, pixel 0, end 5. Packed from the low bit up
    // that is 4 + (0 << 3) + (5 << 6) = 0x144, written as 44 01 in a sub-block of 2 bytes.
    EXPECT_EQ(hex(stream_of(t.gif)),
              "47 49 46 38 37 61 01 00 01 00 80 00 00 00 00 00 FF FF FF "
              "2C 00 00 00 00 01 00 01 00 00 02 02 44 01 00 3B");
  }
}

TEST(GifStream, ExtensionsAndBareBlocks) {
  Tree t;
  small_screen(t.gif);
  append_extension(t.gif, 0xFE, {{'a', 'b', 'c', 'd'}, {'e', 'f'}});
  append_extension(t.gif, 0x01, {});
  auto *bare = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  // An image introducer with no picture behind it is written as that single byte, without a
  // descriptor or data.
  bare->introducer = 0x2C;
  gif_append_block(t.gif, bare);
  const Bytes b = stream_of(t.gif);
  ASSERT_GT(b.size(), 13u);
  // The first 13 bytes are the signature (6) and the screen descriptor (7); no global table
  // follows them here.
  EXPECT_EQ(hex(Bytes(b.begin() + 13, b.end())), "21 FE 04 61 62 63 64 02 65 66 00 21 01 00 2C 3B");
}

TEST(GifStream, PackedBytes) {
  // Flags count as set for any nonzero value, even a negative one. In the second case the screen
  // byte is 0x80 for the table plus 0x08 for sorted, with color_res 1 and depth 1 adding 0, giving
  // 0x88. The image byte adds 0x80 local, 0x40 interlaced, 0x20 sorted and 0x10 reserved, giving
  // 0xF0. In the first, color_res 8 adds 0x70 and depth 8 adds 7, giving 0xF7.
  struct Case {
    const char *name;
    int has_cmap, color_res, sorted, depth, local, interlaced, reserved;
    uint8_t screen, image;
  } cases[] = {
      {"sheet", 1, 8, 0, 8, 0, 0, 0, 0xF7, 0x07},
      {"flags normalised", 7, 1, -3, 1, -2, 9, 1, 0x88, 0xF0},
      {"two colours", 1, 8, 0, 1, 0, 0, 0, 0xF0, 0x00},
  };
  for (const Case &c : cases) {
    Tree t;
    GifScreen *s = t.gif->screen;
    s->width = 1;
    s->height = 1;
    s->has_cmap = c.has_cmap;
    s->color_res = c.color_res;
    s->sorted = c.sorted;
    s->cmap_depth = c.depth;
    s->cmap->length = 1 << c.depth;
    s->cmap->colors = static_cast<uint32_t *>(sized_alloc(4 << c.depth));
    GifPicture *p = append_picture(t.gif, 1, 1, c.depth, {0});
    p->interlaced = c.interlaced;
    p->reserved = c.reserved;
    p->sorted = c.sorted;
    p->has_cmap = c.local;
    p->cmap->length = s->cmap->length;
    p->cmap->colors = static_cast<uint32_t *>(sized_alloc(4 << c.depth));
    const Bytes b = stream_of(t.gif);
    // Three bytes per entry in the file against four in memory. At depth 8 the table takes 768
    // bytes, so the image descriptor starts at 781 and its packed byte, the tenth, is at 790.
    const size_t table = 3u << c.depth;  // global; the local one comes after
    ASSERT_GT(b.size(), 13 + table + 10) << c.name;
    EXPECT_EQ(b[10], c.screen) << c.name;
    EXPECT_EQ(b[13 + table + 9], c.image) << c.name;
  }
}

TEST(GifStream, InterlacedRowOrder) {
  struct Case {
    int height;
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1. For
    // height 10 these give 0 8, then 4, then 2 6, then 1 3 5 7 9. A pass that starts beyond the
    // last row adds nothing, as heights 1 and 2 show.
    std::vector<int> rows;
  } cases[] = {
      {5, {0, 4, 2, 1, 3}},
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {1, {0}},
      {2, {0, 1}},
  };
  for (const Case &c : cases) {
    Tree t;
    small_screen(t.gif);
    Bytes pixels;
    // Each row is filled with its own number, so the decoded values reveal the row order. Depth 4
    // leaves room for rows up to 15.
    for (int y = 0; y < c.height; y++) pixels.insert(pixels.end(), 3, static_cast<uint8_t>(y));
    append_picture(t.gif, 3, c.height, 4, pixels)->interlaced = 1;
    PlainGif g;
    std::string why;
    ASSERT_TRUE(plain_gif_decode(stream_of(t.gif), g, &why)) << why;
    EXPECT_TRUE(g.interlaced);
    // The decoder puts interlaced rows back in place, so this shows the picture survives but not
    // the order in the file; the raw codes below show that.
    EXPECT_EQ(g.pixels, pixels) << "height " << c.height;
    // The raw code stream holds the rows in the order they were fed.
    Bytes codes;
    for (const auto &s : g.data_subblocks) codes.insert(codes.end(), s.begin(), s.end());
    const Bytes fed = plain_lzw_decode(codes, g.min_code_size);
    Bytes expected;
    for (int y : c.rows) expected.insert(expected.end(), 3, static_cast<uint8_t>(y));
    EXPECT_EQ(fed, expected) << "height " << c.height;
  }
}

// Every way a tree can break the stream's limits is refused before a byte
// is written, and the same tree with the field repaired is accepted.
TEST(GifStream, RefusesTreesTheStreamCannotDescribe) {
  // Each spoil breaks one thing in the tree built in the loop, where blocks[0] is the extension
  // and blocks[1] the picture. Spoils that drop or replace owned memory release it first, so the
  // tree can still be destroyed without a leak.
  struct Case {
    const char *name;
    std::function<void(GifFile *)> spoil;
  } cases[] = {
      {"screen width 65536", [](GifFile *g) { g->screen->width = 65536; }},
      {"screen height -1", [](GifFile *g) { g->screen->height = -1; }},
      {"color_res 0", [](GifFile *g) { g->screen->color_res = 0; }},
      {"color_res 9", [](GifFile *g) { g->screen->color_res = 9; }},
      {"screen cmap_depth 9", [](GifFile *g) { g->screen->cmap_depth = 9; }},
      {"global table short", [](GifFile *g) { g->screen->cmap->length = 5; }},
      {"global table negative", [](GifFile *g) { g->screen->cmap->length = -1; }},
      {"no screen table",
       [](GifFile *g) {
         gif_color_table_destroy(g->screen->cmap);
         g->screen->cmap = nullptr;
       }},
      {"picture left 70000", [](GifFile *g) { g->blocks[1]->picture->left = 70000; }},
      {"picture top -5", [](GifFile *g) { g->blocks[1]->picture->top = -5; }},
      {"picture cmap_depth 0", [](GifFile *g) { g->blocks[1]->picture->cmap_depth = 0; }},
      {"reserved 2", [](GifFile *g) { g->blocks[1]->picture->reserved = 2; }},
      {"local table short",
       [](GifFile *g) {
         // The count is right for depth 1, but append_picture attached no local colours to back
         // it.
         g->blocks[1]->picture->has_cmap = 1;
         g->blocks[1]->picture->cmap->length = 2;
       }},
      {"pixels short", [](GifFile *g) { g->blocks[1]->picture->height = 3; }},
      {"pixels none",
       [](GifFile *g) {
         sized_free(g->blocks[1]->picture->pixels);
         g->blocks[1]->picture->pixels = nullptr;
       }},
      {"pixel 4 at depth 1", [](GifFile *g) { g->blocks[1]->picture->pixels[5] = 4; }},
      {"pixel 8 at depth 3",
       [](GifFile *g) {
         // Depth 3 allows 0 to 7, so 8 is the first value out of range.
         g->blocks[1]->picture->cmap_depth = 3;
         g->blocks[1]->picture->pixels[0] = 8;
       }},
      {"empty sub-block",
       [](GifFile *g) {
         // A length byte of 0 is what ends a sub-block chain, so an empty sub-block would cut the
         // extension short.
         sized_free(g->blocks[0]->extension->subblocks[0]);
         g->blocks[0]->extension->subblocks[0] = static_cast<uint8_t *>(sized_alloc(0));
       }},
      {"sub-block of 256",
       [](GifFile *g) {
         // The length is stored in one byte, so 255 is the longest a sub-block can be.
         sized_free(g->blocks[0]->extension->subblocks[0]);
         g->blocks[0]->extension->subblocks[0] = static_cast<uint8_t *>(sized_alloc(256));
       }},
      {"block none",
       [](GifFile *g) {
         gif_block_destroy(g->blocks[0]);
         g->blocks[0] = nullptr;
       }},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    Tree t;
    small_screen(t.gif);
    t.gif->screen->has_cmap = 1;
    t.gif->screen->cmap->length = 2;
    t.gif->screen->cmap->colors = colors_of({0, 0xFFFFFF});
    append_extension(t.gif, 0xFE, {{1, 2}});
    append_picture(t.gif, 3, 2, 1, {0, 1, 2, 3, 0, 1});
    // The untouched tree must pass first; otherwise the refusal below could come from something
    // other than the spoiled field.
    ASSERT_EQ(gif_check_tree(t.gif), 1) << c.name;
    c.spoil(t.gif);
    EXPECT_EQ(gif_check_tree(t.gif), 0) << c.name;
    const Bytes b = capture([&](FILE *f) { EXPECT_EQ(gif_write_stream(f, t.gif), 0) << c.name; });
    EXPECT_TRUE(b.empty()) << c.name;
    // The file is not even opened: an existing file keeps its bytes.
    const std::string path = dir.file("keep.gif");
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("old", f);
    std::fclose(f);
    EXPECT_EQ(gif_write_file(path.c_str(), t.gif), 0) << c.name;
    EXPECT_EQ(read_file_bytes(path), (Bytes{'o', 'l', 'd'})) << c.name;
  }
}

TEST(GifStream, PartsRefuseWhatTheyCannotWrite) {
  // The table claims 3 entries while its block holds 2. It lives on the stack and belongs to no
  // tree, so its colours are released by hand at the end.
  GifColorTable table{3, colors_of({1, 2})};
  uint8_t *big = static_cast<uint8_t *>(sized_alloc(300));
  uint8_t *empty = static_cast<uint8_t *>(sized_alloc(0));
  const Bytes none = capture([&](FILE *f) {
    EXPECT_EQ(gif_write_color_table(f, &table), 0);
    EXPECT_EQ(gif_write_sub_block(f, big), 0);
    EXPECT_EQ(gif_write_sub_block(f, empty), 0);
    EXPECT_EQ(gif_write_block(f, nullptr), 0);
    EXPECT_EQ(gif_write_picture(f, nullptr), 0);
    EXPECT_EQ(gif_write_stream(f, nullptr), 0);
  });
  EXPECT_TRUE(none.empty()) << hex(none);
  table.length = 2;
  // Words 1 and 2 come out as red, green, blue: 00 00 01 and 00 00 02. 0x12345 keeps its low 16
  // bits, low byte first, as 45 23. A null sub-block is the terminator, 00, and counts as success,
  // unlike the empty block refused above.
  EXPECT_EQ(hex(capture([&](FILE *f) {
              EXPECT_EQ(gif_write_color_table(f, &table), 1);
              EXPECT_EQ(gif_put_u16(f, 0x12345), 1);
              EXPECT_EQ(gif_write_sub_block(f, nullptr), 1);
            })),
            "00 00 01 00 00 02 45 23 00");
  sized_free(table.colors);
  sized_free(big);
  sized_free(empty);
}

// A tree of several pictures is written as if each picture had an encoder
// of its own: whatever the first picture left in the encoder (a full table,
// wide codes, gathered sub-blocks) must not reach the next one.
TEST(GifStream, EachPictureIsEncodedAfresh) {
  GifFile *gif = gif_create();
  ASSERT_NE(gif, nullptr);
  gif->screen->width = 300;
  gif->screen->height = 200;
  gif->screen->color_res = 8;
  gif->screen->cmap_depth = 8;
  // The order matters: a large noisy picture at 8 bits comes first, so a small interlaced one at
  // depth 1 has to start from narrow codes right after it.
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
  // Compared as a boolean so that a mismatch does not print both streams in full; the size check
  // above gives the useful numbers.
  EXPECT_TRUE(whole == parts);
  ScratchDir dir;
  const std::string path = dir.file("three.gif");
  EXPECT_EQ(gif_write_file(path.c_str(), gif), 1);
  EXPECT_TRUE(read_file_bytes(path) == whole);
  gif_destroy(gif);
}

TEST(GifWriteFile, NoneTreeLeavesAnEmptyFile) {
  ScratchDir dir;
  const std::string path = dir.file("empty.gif");
  // Old content is put in first, so an empty result proves that the file was opened and truncated.
  // This differs from a refused tree, which leaves the file alone.
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fputs("previous", f);
  std::fclose(f);
  EXPECT_EQ(gif_write_file(path.c_str(), nullptr), 1);
  EXPECT_TRUE(file_exists(path));
  EXPECT_TRUE(read_file_bytes(path).empty());
}

TEST(GifWriteFile, WholeFileMatchesTheStream) {
  Tree t;
  small_screen(t.gif);
  append_picture(t.gif, 2, 2, 2, {0, 1, 2, 3});
  ScratchDir dir;
  const std::string path = dir.file("a.gif");
  EXPECT_EQ(gif_write_file(path.c_str(), t.gif), 1);
  EXPECT_EQ(read_file_bytes(path), stream_of(t.gif));
}

TEST(GifWriteFile, FailedWritesAreReported) {
  Tree t;
  small_screen(t.gif);
  Bytes many(200 * 200);
  for (size_t i = 0; i < many.size(); i++) many[i] = static_cast<uint8_t>(i * 7 % 4);
  append_picture(t.gif, 200, 200, 2, many);
  ScratchDir dir;
  struct Case {
    const char *name;
    std::string path;
    bool opens;  // an empty file (tree of none) can still be made
  } cases[] = {
#ifndef _WIN32  // (Windows has no full device)
      {"full device", "/dev/full", true},
#endif
      {"missing folder", dir.file("no/such/folder/x.gif"), false},
      {"a folder as the name", dir.path, false},
      {"empty name", "", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(gif_write_file(c.path.c_str(), t.gif), 0) << c.name;
    // With no tree nothing is written, so the result depends only on whether the path can be
    // opened. The full device opens and fails only on data, hence 1 here and 0 for the real tree.
    EXPECT_EQ(gif_write_file(c.path.c_str(), nullptr), c.opens ? 1 : 0) << c.name << " (none)";
  }
  // A failed write must not create the folders missing from its path.
  EXPECT_FALSE(file_exists(dir.file("no")));
  EXPECT_EQ(gif_write_file(nullptr, t.gif), 0);
#ifndef _WIN32
  // A stream that fails is reported by the stream writer too.
  FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Without buffering the error appears during the write itself. Otherwise the bytes could wait in
  // the buffer until fclose, after gif_write_stream had already returned.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(gif_write_stream(full, t.gif), 0);
  std::fclose(full);
#endif
}

}  // namespace
