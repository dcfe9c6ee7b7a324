// The animation record and the frame-by-frame decoder: against the plain
// compositing twin on generated animations, the record's fields, the loop
// extension's variants, the budget, memory flat in the frame count, and
// memory failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anim_helpers.h"
#include "damaged_frames.h"
#include "gif/gif_anim.h"
#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "gif/internal/gif_anim_compose.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "plain_composite.h"
#include "tests/support/random.h"
#include "tests/support/scratch.h"
#include "tests/support/streams.h"

namespace {

// The kit's generator, counting in ints as the frame rectangles do.
struct IntRng : Rng {
  using Rng::Rng;
  int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<uint32_t>(n)) : 0; }
};

std::vector<uint32_t> random_table(IntRng &rng, int size) {
  std::vector<uint32_t> t(static_cast<size_t>(size));
  for (uint32_t &c : t) c = rng.next() & 0xFFFFFFu;
  return t;
}

// Pixels below `colours` in runs; the last column often holds the top
// value, so rows of 8-bit frames end with the byte a one-fill pass uses.
std::vector<uint8_t> random_pixels(IntRng &rng, int w, int h, int colours) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
  uint8_t v = 0;
  for (size_t i = 0; i < px.size(); i++) {
    if (rng.below(3) == 0) v = static_cast<uint8_t>(rng.below(colours));
    px[i] = v;
    if (w > 0 && static_cast<int>(i % static_cast<size_t>(w)) == w - 1 && rng.below(2))
      px[i] = static_cast<uint8_t>(colours - 1);
  }
  return px;
}

// Flips a code byte of the frame's image data (never a length byte), so
// the data holds undefined codes or ends early.
void damage(Bytes &file, size_t data_at, IntRng &rng) {
  size_t at = data_at + 1;
  std::vector<size_t> code_bytes;
  while (at < file.size() && file[at] != 0) {
    const size_t n = file[at];
    for (size_t k = 1; k <= n && at + k < file.size(); k++) code_bytes.push_back(at + k);
    at += n + 1;
  }
  if (code_bytes.empty()) return;
  file[code_bytes[static_cast<size_t>(rng.below(static_cast<int>(code_bytes.size())))]] ^=
      static_cast<uint8_t>(1 + rng.below(255));
}

struct Decoded {
  int first_result = GIF_READ_OK;
  int end_result = GIF_ANIM_END;
  std::vector<std::vector<uint8_t>> canvases;
  std::vector<GifFrame> frames;
  int width = 0, height = 0;
};

// Which frames' RGBA canvases decode_all asks for: every frame's; every
// third frame's; or all but every third frame's (so both right after a frame
// whose canvas was asked for and right after one whose was not).
enum class Ask { every, one_in_three, two_in_three };

// Every frame of the decoder; the indexed canvas, where there is one,
// checked against the RGBA one as it goes. Frames whose RGBA canvas is not
// asked for get an empty one; unless every frame's is, the indexed canvas is
// asked for first every other frame.
Decoded decode_all(const Bytes &file, const GifBudget *budget = nullptr, Ask ask = Ask::every) {
  Decoded out;
  GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), budget, &out.first_result);
  if (!d) return out;
  const GifAnimation *info = gif_anim_info(d);
  out.width = info->width;
  out.height = info->height;
  const size_t bytes = static_cast<size_t>(info->width) * static_cast<size_t>(info->height) * 4;
  int status;
  while ((status = gif_anim_next(d)) == GIF_ANIM_FRAME) {
    const size_t n = out.frames.size();
    const bool skip_rgba =
        ask == Ask::one_in_three ? n % 3 != 0 : ask == Ask::two_in_three && n % 3 == 2;
    const bool indexed_first = ask != Ask::every && n % 2 == 1;
    const Pixmap *pm = indexed_first ? gif_anim_indexed(d) : nullptr;
    out.frames.push_back(*gif_anim_frame(d));
    if (skip_rgba) {
      out.canvases.emplace_back();
      continue;
    }
    const uint8_t *rgba = gif_anim_rgba(d);
    out.canvases.emplace_back(rgba, rgba + (rgba ? bytes : 0));
    if (ask == Ask::every)
      pm = gif_anim_indexed(d);
    else if (!indexed_first)
      continue;
    EXPECT_EQ(pm != nullptr, info->one_table && bytes > 0);
    if (!pm) continue;
    const int clear = info->transparent >= 0 ? info->transparent : info->background;
    for (size_t i = 0; i < bytes / 4; i++) {
      const uint8_t idx = pm->pixels[i];
      if (rgba[4 * i + 3] == 0) {
        EXPECT_EQ(idx, clear) << i;
        continue;
      }
      const uint32_t c = idx < pm->cmap_size ? pm->cmap[idx] & 0xFFFFFFu : 0;
      const uint32_t got = static_cast<uint32_t>(rgba[4 * i]) << 16 |
                           static_cast<uint32_t>(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2];
      EXPECT_EQ(got, c) << i;
    }
  }
  out.end_result = status;
  gif_anim_close(d);
  return out;
}

void expect_twins_agree(const Bytes &file, const std::string &what) {
  const PlainAnimation plain = plain_composite(file);
  const Decoded fast = decode_all(file);
  ASSERT_EQ(fast.first_result, GIF_READ_OK) << what;
  ASSERT_EQ(fast.end_result, GIF_ANIM_END) << what;
  ASSERT_EQ(fast.width, plain.width) << what;
  ASSERT_EQ(fast.height, plain.height) << what;
  ASSERT_EQ(fast.canvases.size(), plain.frames.size()) << what;
  for (size_t i = 0; i < plain.frames.size(); i++) {
    const bool had_pixels = !plain.frames[i].canvas.empty();
    if (had_pixels) {
      if (fast.canvases[i] != plain.frames[i].canvas) {
        for (size_t k = 0; k < fast.canvases[i].size(); k += 4)
          if (std::memcmp(&fast.canvases[i][k], &plain.frames[i].canvas[k], 4) != 0) {
            std::printf("canvas %dx%d px %zu (%zu,%zu)\n", plain.width, plain.height, k / 4,
                        k / 4 % static_cast<size_t>(plain.width),
                        k / 4 / static_cast<size_t>(plain.width));
            break;
          }
        for (const PlainFrame &f : plain.frames)
          std::printf(" frame %d,%d %dx%d disp %d t %d il %d local %d table %zu\n", f.left, f.top,
                      f.width, f.height, f.disposal, f.transparent, f.interlaced, f.local,
                      f.table.size());
      }
      ASSERT_EQ(fast.canvases[i], plain.frames[i].canvas) << what << " frame " << i;
    } else {
      ASSERT_TRUE(fast.canvases[i].empty()) << what;
    }
    bool damaged = false;
    for (uint8_t s : plain.frames[i].supplied) damaged = damaged || !s;
    if (plain.frames[i].width > 0 && plain.frames[i].left < plain.width &&
        plain.frames[i].top < plain.height) {
      EXPECT_EQ(fast.frames[i].damaged != 0, damaged) << what << " frame " << i;
    }
  }
  // The RGBA canvas asked for now and then, the indexed one every other
  // frame: the same canvases where it is asked for.
  for (const Ask ask : {Ask::one_in_three, Ask::two_in_three}) {
    const Decoded sparse = decode_all(file, nullptr, ask);
    ASSERT_EQ(sparse.canvases.size(), fast.canvases.size()) << what;
    for (size_t i = 0; i < fast.canvases.size(); i++)
      if (ask == Ask::two_in_three ? i % 3 != 2 : i % 3 == 0) {
        ASSERT_EQ(sparse.canvases[i], fast.canvases[i])
            << what << " frame " << i << " (RGBA " << (ask == Ask::two_in_three ? "two" : "one")
            << " in three)";
      }
  }
}

// Every disposal sequence of three frames (4 standing for 4..7), with and
// without transparency, over frames placed at random: inside, across and
// outside the canvas, of no size, with local tables of 2..256 colours,
// interlaced, damaged, files cut inside a frame, and frames repeating the
// one before with a few pixels changed.
TEST(GifAnimDecode, AgreesWithThePlainTwin) {
  IntRng rng(77);
  int cases = 0;
  for (int seq = 0; seq < 125; seq++) {
    for (int transparency = 0; transparency < 2; transparency++) {
      for (int variant = 0; variant < 4; variant++) {
        AnimSpec spec;
        const bool zero_screen = rng.below(10) == 0;
        spec.width = zero_screen ? 0 : 1 + rng.below(24);
        spec.height = zero_screen ? 0 : 1 + rng.below(24);
        spec.background = rng.below(4);
        spec.global = random_table(rng, 1 << (1 + rng.below(3)));
        const int disposals[3] = {seq % 5, seq / 5 % 5, seq / 25};
        int cut_frame = variant == 2 ? rng.below(3) : -1;
        for (int i = 0; i < 3; i++) {
          FrameSpec f;
          f.disposal = disposals[i] == 4 ? 4 + rng.below(4) : disposals[i];
          const bool empty = rng.below(12) == 0;
          f.width = empty ? 0 : 1 + rng.below(20);
          f.height = empty ? (rng.below(2) ? 0 : 3) : 1 + rng.below(20);
          if (empty && f.height == 3) f.width = 0;
          f.left = rng.below(30) - (rng.below(4) == 0 ? 0 : 5);
          f.top = rng.below(30) - (rng.below(4) == 0 ? 0 : 5);
          if (f.left < 0) f.left = 0;
          if (f.top < 0) f.top = 0;
          f.interlaced = rng.below(3) == 0;
          int colours = static_cast<int>(spec.global.size());
          if (rng.below(3) == 0) {
            colours = 1 << (1 + rng.below(8));
            f.local = random_table(rng, colours);
          }
          f.transparent = transparency ? rng.below(colours) : -1;
          f.delay = rng.below(4);
          f.pixels = random_pixels(rng, f.width, f.height, colours);
          if (i == cut_frame) f.cut = rng.below(12);
          spec.frames.push_back(f);
          if (i == cut_frame) break;
        }
        if (variant == 3) {
          // The same rectangle, table and transparency each frame, the
          // pixels mostly those of the frame before (as full-frame
          // animations are): runs of equal pixels skip the drawing.
          for (size_t i = 1; i < spec.frames.size(); i++) {
            FrameSpec &f = spec.frames[i];
            const FrameSpec &p = spec.frames[i - 1];
            f.left = p.left;
            f.top = p.top;
            f.width = p.width;
            f.height = p.height;
            f.interlaced = p.interlaced;
            f.local = p.local;
            f.transparent = p.transparent;
            f.pixels = p.pixels;
            const int colours =
                static_cast<int>(f.local.empty() ? spec.global.size() : f.local.size());
            for (int k = rng.below(3); k > 0 && !f.pixels.empty(); k--)
              f.pixels[static_cast<size_t>(rng.below(static_cast<int>(f.pixels.size())))] =
                  static_cast<uint8_t>(rng.below(colours));
          }
          if (rng.below(2)) {
            // Wide frames, so rows hold several 64-pixel pieces.
            spec.width = spec.width ? 300 : 0;
            for (FrameSpec &f : spec.frames) {
              f.width = 200 + rng.below(100);
              f.height = 1 + rng.below(4);
              const int colours =
                  static_cast<int>(f.local.empty() ? spec.global.size() : f.local.size());
              f.pixels = random_pixels(rng, f.width, f.height, colours);
            }
            for (size_t i = 1; i < spec.frames.size(); i++) {
              spec.frames[i].width = spec.frames[0].width;
              spec.frames[i].height = spec.frames[0].height;
              spec.frames[i].pixels = spec.frames[i - 1].pixels;
              spec.frames[i].pixels[static_cast<size_t>(
                  rng.below(static_cast<int>(spec.frames[i].pixels.size())))] ^= 1;
            }
          }
        }
        Bytes file = build_gif(spec);
        if (variant == 1) {
          // Damage one frame's data.
          const size_t target = static_cast<size_t>(rng.below(3));
          const std::vector<size_t> data = image_data_offsets(file, spec.global.size());
          if (target < data.size()) damage(file, data[target], rng);
        }
        expect_twins_agree(file, "seq " + std::to_string(seq) + " t " +
                                     std::to_string(transparency) + " v " +
                                     std::to_string(variant));
        cases++;
      }
    }
  }
  EXPECT_EQ(cases, 1000);
}

// A frame past 2^22 pixels is decoded row by row, or whole when the canvas
// holds as many: damaged or cut off, plain or interlaced, in 4 and 256
// colours, it draws what the data gave as the plain twin does. The canvas
// shows the frame's first 20 rows whole (or all of it); the damage lands in
// the data of one of them.
TEST(GifAnimDecode, FramesPastTheWholePictureLimitAgreeWithThePlainTwin) {
  IntRng rng(22);
  constexpr int kSide = 2050;  // 4,202,500 pixels
  for (bool whole_canvas : {false, true})
    for (int colours : {4, 256})
      for (bool interlaced : {false, true})
        for (bool cut : {false, true}) {
          AnimSpec spec;
          spec.width = kSide;
          spec.height = whole_canvas ? kSide : 20;
          spec.global = random_table(rng, colours);
          FrameSpec under;
          under.width = kSide;
          under.height = 20;
          under.pixels.assign(static_cast<size_t>(kSide) * 20, 1);
          FrameSpec big;
          big.width = big.height = kSide;
          big.interlaced = interlaced;
          big.pixels = random_pixels(rng, kSide, kSide, colours);
          spec.frames = {under, big};
          Bytes file = build_gif(spec);
          // Stream rows 0..19 (plain), or 0..2 (rows 0, 8, 16) and 257, 258
          // (rows 4, 12) of the interlaced one, taking the data as even.
          const size_t data_at = image_data_offsets(file, spec.global.size())[1];
          const double row = static_cast<double>(file.size() - 1 - data_at) / kSide;
          const double from = interlaced && rng.below(2) ? 257 * row : 0;
          const double span = (interlaced ? 2 : 20) * row;
          size_t at = data_at + 2 + static_cast<size_t>(from + span * rng.below(1000) / 1000);
          if ((at - data_at - 1) % 256 == 0) at++;  // a code byte, not a length byte
          if (cut)
            file.resize(at);
          else
            file[at] = static_cast<uint8_t>(file[at] ^ (1 + rng.below(255)));
          expect_twins_agree(
              file, std::to_string(colours) + " colours" + (interlaced ? ", interlaced" : "") +
                        (cut ? ", cut" : ", damaged") + (whole_canvas ? ", canvas as large" : ""));
        }
}

// A damaged or cut frame after frames of the same place and size that the
// decoder kept: its rows are decoded over what an earlier frame left in the
// decoder's blocks, and rows the data abandons or ends in draw only what it
// wrote. Tables of 4 and 256 colours (codes below 8 bits and of 8).
TEST(GifAnimDecode, DamagedFrameAfterKeptFramesAgreesWithThePlainTwin) {
  IntRng rng(31);
  for (int colours : {4, 256})
    for (int round = 0; round < 150; round++) {
      AnimSpec spec;
      spec.width = 8 + rng.below(40);
      spec.height = 2 + rng.below(12);
      spec.global = random_table(rng, colours);
      const int count = 3 + rng.below(3);
      const bool cut = rng.below(3) == 0;
      for (int i = 0; i < count; i++) {
        FrameSpec f;
        f.disposal = 1;
        f.width = spec.width;
        f.height = spec.height;
        f.pixels = random_pixels(rng, f.width, f.height, colours);
        if (cut && i == count - 1) f.cut = 2 + rng.below(spec.width * spec.height / 2);
        spec.frames.push_back(f);
      }
      Bytes file = build_gif(spec);
      if (!cut) {
        // The last image's data.
        damage(file, image_data_offsets(file, spec.global.size()).back(), rng);
      }
      expect_twins_agree(file,
                         "colours " + std::to_string(colours) + " round " + std::to_string(round));
    }
}

// What the record and each frame say, as stored and as played.
// Frames sharing one table (so the indexed canvas exists and the RGBA one is
// made from it while it can be): no transparency, one transparent index on
// every frame, or on some frames only (the others may draw it opaquely);
// full-width rows and partial ones, every disposal, damaged data.
TEST(GifAnimDecode, SharedTableAgreesWithThePlainTwin) {
  IntRng rng(2024);
  for (int mode = 0; mode < 3; mode++) {
    for (int round = 0; round < 300; round++) {
      AnimSpec spec;
      spec.width = 1 + rng.below(40);  // rows of several 16-pixel pieces too
      spec.height = 1 + rng.below(16);
      spec.background = rng.below(4);
      spec.global = random_table(rng, 4);
      const int transparent = rng.below(4);
      const int count = 2 + rng.below(5);
      for (int i = 0; i < count; i++) {
        FrameSpec f;
        f.disposal = rng.below(4);
        const bool full = rng.below(2) == 0;
        f.left = full ? 0 : rng.below(spec.width);
        f.width = full ? spec.width : 1 + rng.below(spec.width);
        f.top = rng.below(spec.height);
        f.height = 1 + rng.below(spec.height);
        f.interlaced = rng.below(4) == 0;
        f.transparent = mode == 0 ? -1 : mode == 1 || rng.below(2) ? transparent : -1;
        f.pixels = random_pixels(rng, f.width, f.height, 4);
        if (rng.below(10) == 0) f.cut = rng.below(6);
        spec.frames.push_back(f);
        if (f.cut >= 0) break;
      }
      expect_twins_agree(build_gif(spec),
                         "mode " + std::to_string(mode) + " round " + std::to_string(round));
    }
  }
}

TEST(GifAnimDecode, RecordAndFrameFields) {
  AnimSpec spec;
  spec.width = 8;
  spec.height = 6;
  spec.background = 2;
  spec.global = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  spec.loop = 3;
  const int delays[] = {0, 1, 2, 65535};
  for (int i = 0; i < 4; i++) {
    FrameSpec f;
    f.left = i;
    f.top = 1;
    f.width = 3;
    f.height = 2;
    f.delay = delays[i];
    f.disposal = i + 4;
    f.user_input = i == 2;
    f.interlaced = i == 1;
    f.transparent = i == 3 ? 1 : -1;
    if (i == 2) f.local = {1, 2};
    f.pixels.assign(6, 1);
    spec.frames.push_back(f);
  }
  const Bytes file = build_gif(spec);
  int result = 99;
  GifAnimation *a = gif_anim_read_memory(file.data(), file.size(), &result);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(result, GIF_READ_OK);
  EXPECT_STREQ(a->version, "89a");
  EXPECT_EQ(a->width, 8);
  EXPECT_EQ(a->height, 6);
  EXPECT_EQ(a->background, 2);
  EXPECT_EQ(a->loop_count, 3);
  ASSERT_EQ(a->frame_count, 4);
  EXPECT_EQ(a->global_cmap_size, 4);
  EXPECT_EQ(a->one_table, 0);  // frame 2 has its own table
  const int played[] = {10, 10, 2, 65535};
  for (int i = 0; i < 4; i++) {
    const GifFrame &f = a->frames[i];
    EXPECT_EQ(f.left, i);
    EXPECT_EQ(f.width, 3);
    EXPECT_EQ(f.delay, delays[i]);
    EXPECT_EQ(f.play_delay, played[i]);
    EXPECT_EQ(f.disposal, i + 4);
    EXPECT_EQ(f.user_input, i == 2 ? 1 : 0);
    EXPECT_EQ(f.interlaced, i == 1 ? 1 : 0);
    EXPECT_EQ(f.transparent, i == 3 ? 1 : GIF_NO_TRANSPARENT);
    EXPECT_EQ(f.local_cmap, i == 2 ? 1 : 0);
    EXPECT_EQ(f.cmap_size, i == 2 ? 2 : 4);
    if (i == 2) {
      EXPECT_EQ(f.cmap[1], 2u);
    } else {
      EXPECT_EQ(f.cmap, a->global_cmap);
    }
    EXPECT_EQ(f.truncated, 0);
  }
  gif_anim_destroy(a);

  // One table and one transparent index: the indexed canvas, its
  // transparent entry marked, cleared pixels at that index.
  spec.frames[2].local.clear();
  spec.frames[0].transparent = 1;
  spec.frames[1].disposal = 2;
  const Bytes same = build_gif(spec);
  GifAnimDecoder *d = gif_anim_open_memory(same.data(), same.size(), nullptr, &result);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(gif_anim_info(d)->one_table, 1);
  EXPECT_EQ(gif_anim_info(d)->transparent, 1);
  EXPECT_EQ(gif_anim_info(d)->frames, nullptr);
  EXPECT_EQ(gif_anim_indexed(d), nullptr);  // before the first frame
  EXPECT_EQ(gif_anim_rgba(d), nullptr);
  ASSERT_EQ(gif_anim_next(d), GIF_ANIM_FRAME);
  const Pixmap *pm = gif_anim_indexed(d);
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->cmap_size, 4);
  EXPECT_EQ(pm->cmap[1], 0xFF405060u);
  EXPECT_EQ(pm->cmap[2], 0x708090u);
  EXPECT_EQ(pm->pixels[0], 1);
  while (gif_anim_next(d) == GIF_ANIM_FRAME) {
  }
  EXPECT_EQ(gif_anim_next(d), GIF_ANIM_END);
  gif_anim_close(d);
}

// The loop count: the first NETSCAPE2.0 or ANIMEXTS1.0 extension whose next
// sub-block is 01 and a count; anything else plays once.
TEST(GifAnimDecode, LoopExtensionVariants) {
  struct Case {
    const char *name;
    Bytes ext;  // what stands between the screen and the frame
    int loop;
  };
  auto app = [](const std::string &id, const Bytes &sub) {
    Bytes e;
    e.push_back(0x21);
    e.push_back(0xFF);
    e.push_back(static_cast<uint8_t>(id.size()));
    for (char c : id) e.push_back(static_cast<uint8_t>(c));
    e.push_back(static_cast<uint8_t>(sub.size()));
    e.insert(e.end(), sub.begin(), sub.end());
    e.push_back(0);
    return e;
  };
  const Bytes forever = app("NETSCAPE2.0", {1, 0, 0});
  const Bytes twice = app("ANIMEXTS1.0", {1, 2, 0});
  Bytes both = app("NETSCAPE2.0", {1, 7, 1});
  both.insert(both.end(), twice.begin(), twice.end());
  Bytes bad_then_good = app("NETSCAPE2.0", {2, 7, 1});
  bad_then_good.insert(bad_then_good.end(), twice.begin(), twice.end());
  Bytes good_then_bad = twice;
  const Bytes bad = app("NETSCAPE2.0", {2, 7, 1});
  good_then_bad.insert(good_then_bad.end(), bad.begin(), bad.end());
  const Case cases[] = {
      {"none", {}, GIF_LOOP_ONCE},
      {"forever", forever, GIF_LOOP_FOREVER},
      {"animexts", twice, 2},
      {"the last counts", both, 2},
      {"not a loop sub-block", app("NETSCAPE2.0", {2, 5, 0}), GIF_LOOP_ONCE},
      {"short sub-block", app("NETSCAPE2.0", {1, 5}), GIF_LOOP_ONCE},
      {"longer sub-block", app("NETSCAPE2.0", {1, 9, 0, 4}), 9},
      {"other application", app("XMP DataXMP", {1, 5, 0}), GIF_LOOP_ONCE},
      {"skips a malformed one", bad_then_good, 2},
      {"a malformed one after", good_then_bad, 2},
  };
  for (const Case &c : cases) {
    Bytes file{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    file.insert(file.end(), c.ext.begin(), c.ext.end());
    file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    int result = 99;
    GifAnimation *a = gif_anim_read_memory(file.data(), file.size(), &result);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->loop_count, c.loop) << c.name;
    EXPECT_EQ(a->frame_count, 1) << c.name;
    gif_anim_destroy(a);
    EXPECT_EQ(plain_composite(file).loop, c.loop) << c.name;
  }
}

// Each kind of damage, on a plain and an interlaced frame with each
// disposal, over a canvas holding other pixels: the pixels the data gave
// before it stopped are drawn, the rest of the frame leaves the canvas as
// it stood, the frame is marked damaged (and cut off, when the file ends in
// it), and its disposal applies to its whole rectangle. The plain twin
// gives the same canvases.
TEST(GifAnimDecode, DamagedAndCutFramesLeaveTheCanvasAsItStood) {
  for (const damaged_frames::Kind &k : damaged_frames::kinds())
    for (bool interlaced : {false, true})
      for (int disposal = 1; disposal <= 3; disposal++) {
        const std::string what = damaged_frames::name(k, interlaced, disposal);
        const Bytes file = damaged_frames::file(k, interlaced, disposal);
        const auto want = damaged_frames::canvases(k, interlaced, disposal);
        const Decoded got = decode_all(file);
        ASSERT_EQ(got.end_result, GIF_ANIM_END) << what;
        ASSERT_EQ(got.canvases.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); i++)
          EXPECT_EQ(got.canvases[i], want[i]) << what << ", frame " << i + 1;
        if (k.supplied >= 0) {
          EXPECT_EQ(got.frames[1].damaged, 1) << what;
          EXPECT_EQ(got.frames[1].truncated, k.cut ? 1 : 0) << what;
        }
        const PlainAnimation plain = plain_composite(file);
        ASSERT_EQ(plain.frames.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); i++)
          EXPECT_EQ(plain.frames[i].canvas, want[i]) << what << ", twin frame " << i + 1;
      }
}

// The canvas is the screen grown to the first frame's right and bottom
// edges (a screen of width or height 0 included); later frames are clipped
// to it. Where the first frame lies far out, the canvas it asks for is
// checked against the budget before it is made.
TEST(GifAnimDecode, CanvasGrowsToTheFirstFrame) {
  struct Case {
    const char *name;
    int screen_w, screen_h;
    int left, top, w, h;  // the first frame
    int canvas_w, canvas_h;
  } cases[] = {
      {"inside the screen", 10, 10, 2, 3, 4, 4, 10, 10},
      {"past the right and bottom edges", 4, 4, 2, 3, 5, 2, 7, 5},
      {"past the right edge only", 4, 6, 3, 0, 4, 2, 7, 6},
      {"no screen", 0, 0, 1, 2, 3, 4, 4, 6},
      {"a screen of no width", 0, 9, 0, 0, 3, 4, 3, 9},
  };
  for (const Case &c : cases) {
    AnimSpec spec;
    spec.width = c.screen_w;
    spec.height = c.screen_h;
    spec.global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    FrameSpec first;
    first.left = c.left;
    first.top = c.top;
    first.width = c.w;
    first.height = c.h;
    first.pixels.assign(static_cast<size_t>(c.w * c.h), 1);
    FrameSpec later = first;  // past every edge: clipped, grows nothing
    later.left = c.canvas_w - 1;
    later.top = c.canvas_h - 1;
    later.width = later.height = 3;
    later.pixels.assign(9, 2);
    spec.frames = {first, later};
    const Bytes file = build_gif(spec);
    int result = 99;
    GifAnimation *a = gif_anim_read_memory(file.data(), file.size(), &result);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->width, c.canvas_w) << c.name;
    EXPECT_EQ(a->height, c.canvas_h) << c.name;
    gif_anim_destroy(a);
    const Decoded got = decode_all(file);
    ASSERT_EQ(got.canvases.size(), 2u) << c.name;
    EXPECT_EQ(got.width, c.canvas_w) << c.name;
    EXPECT_EQ(got.height, c.canvas_h) << c.name;
    const auto &last = got.canvases[1];
    const size_t corner =
        (static_cast<size_t>(c.canvas_w) * static_cast<size_t>(c.canvas_h) - 1) * 4;
    EXPECT_EQ(last[corner + 1], 255) << c.name << ": the later frame's first pixel, green";
    expect_twins_agree(file, c.name);
  }
  // A first frame at 65535, 65535 of 65535 x 65535: a canvas of 131070 x
  // 131070, over any per-frame budget up to that: refused before it is made.
  AnimSpec far;
  far.width = far.height = 1;
  far.global = {0, 0xFFFFFF};
  FrameSpec f;
  f.width = f.height = 1;
  f.pixels = {1};
  far.frames = {f};
  Bytes file = build_gif(far);
  const size_t desc = image_data_offsets(file, 2)[0] - 10;
  for (size_t k = 1; k <= 8; k++) file[desc + k] = 0xFF;
  int result = 99;
  GifAnimation *a = gif_anim_read_memory(file.data(), file.size(), &result);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 131070);
  EXPECT_EQ(a->height, 131070);
  gif_anim_destroy(a);
  const GifBudget roomy{int64_t{131070} * 131070 - 1, 0};
  const long live = heap_live();
  EXPECT_EQ(gif_anim_open_memory(file.data(), file.size(), &roomy, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_BUDGET);
  EXPECT_EQ(heap_live(), live);
}

// Disposal 4 restores what the rectangle held, as 3 does; 5, 6 and 7 keep
// the frame, as 1 does. The frame record keeps the stored value.
TEST(GifAnimDecode, DisposalsAboveThreeActAsBrowsersDo) {
  for (int disposal = 4; disposal <= 7; disposal++) {
    AnimSpec spec;
    spec.width = spec.height = 4;
    spec.global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    FrameSpec red;
    red.width = red.height = 4;
    red.pixels.assign(16, 1);
    FrameSpec green;
    green.left = green.top = 1;
    green.width = green.height = 2;
    green.disposal = disposal;
    green.pixels.assign(4, 2);
    FrameSpec blue;
    blue.width = blue.height = 1;
    blue.pixels = {3};
    spec.frames = {red, green, blue};
    const Bytes file = build_gif(spec);
    const Decoded got = decode_all(file);
    ASSERT_EQ(got.canvases.size(), 3u);
    EXPECT_EQ(got.frames[1].disposal, disposal);
    const uint8_t *at_1_1 = &got.canvases[2][(4 + 1) * 4];
    EXPECT_EQ(at_1_1[0], disposal == 4 ? 255 : 0) << disposal << ": red again";
    EXPECT_EQ(at_1_1[1], disposal == 4 ? 0 : 255) << disposal << ": green kept";
    expect_twins_agree(file, "disposal " + std::to_string(disposal));
  }
}

AnimSpec sprite_frames(int count, int disposal) {
  AnimSpec spec;
  spec.width = 32;
  spec.height = 32;
  spec.global = {0, 0xFF0000, 0x00FF00, 0x0000FF};
  spec.loop = 0;
  for (int i = 0; i < count; i++) {
    FrameSpec f;
    f.left = i % 16;
    f.top = i % 12;
    f.width = 16;
    f.height = 20;
    f.disposal = disposal;
    f.transparent = 0;
    f.pixels.assign(320, static_cast<uint8_t>(i % 4));
    spec.frames.push_back(f);
  }
  return spec;
}

// A frame over the per-frame figure, or one taking the file over its total,
// is refused with the budget's result and leaves the canvas as it was; the
// result stays. A canvas over the per-frame figure is refused at opening.
TEST(GifAnimDecode, BudgetRefusesAndKeepsTheCanvas) {
  AnimSpec spec = sprite_frames(3, GIF_DISPOSE_BACKGROUND);
  spec.frames[2].pixels.assign(320, 3);
  const Bytes file = build_gif(spec);
  const GifBudget tight{1024, 320 * 2 + 100};
  int result = 99;
  GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), &tight, &result);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(gif_anim_next(d), GIF_ANIM_FRAME);
  ASSERT_EQ(gif_anim_next(d), GIF_ANIM_FRAME);
  const std::vector<uint8_t> second(gif_anim_rgba(d), gif_anim_rgba(d) + 32 * 32 * 4);
  EXPECT_EQ(gif_anim_next(d), GIF_READ_BUDGET);
  EXPECT_EQ(std::vector<uint8_t>(gif_anim_rgba(d), gif_anim_rgba(d) + 32 * 32 * 4), second);
  EXPECT_EQ(gif_anim_next(d), GIF_READ_BUDGET);
  gif_anim_close(d);

  const GifBudget per_frame{319, 0};
  d = gif_anim_open_memory(file.data(), file.size(), &per_frame, &result);
  EXPECT_EQ(d, nullptr);  // the 32 x 32 canvas itself is over it
  EXPECT_EQ(result, GIF_READ_BUDGET);
  const GifBudget frames_only{1024, 0};
  EXPECT_EQ(decode_all(file, &frames_only).end_result, GIF_ANIM_END);

  // A second frame (the first would grow the canvas) declared 65535 x 65535
  // at 1, 1 with a few bytes of data: over the default per-frame budget;
  // under a larger one it decodes what arrives and nothing more.
  AnimSpec huge = sprite_frames(2, 0);
  huge.frames[1].width = 65535;
  huge.frames[1].height = 1;
  huge.frames[1].pixels.assign(65535, 2);
  Bytes big = build_gif(huge);
  const size_t desc = image_data_offsets(big, 4)[1] - 10;
  ASSERT_EQ(big[desc], 0x2C);
  big[desc + 7] = big[desc + 8] = 0xFF;  // height 65535
  EXPECT_EQ(decode_all(big).end_result, GIF_READ_BUDGET);
  const GifBudget roomy{int64_t{1} << 33, int64_t{1} << 33};
  const Decoded got = decode_all(big, &roomy);
  EXPECT_EQ(got.end_result, GIF_ANIM_END);
  ASSERT_EQ(got.frames.size(), 2u);
  EXPECT_EQ(got.frames[1].damaged, 1);
  EXPECT_EQ(got.canvases[1][4 * (32 + 31) + 1], 255);  // row 0 drawn in green
  EXPECT_EQ(got.canvases[1][4 * (64 + 5) + 3], 0);     // row 1 never arrived
}

// The decoder's memory after each frame is the same for 10 frames as for
// 10,000, and its count of heap blocks does not move from frame to frame.
TEST(GifAnimDecode, MemoryIsFlatInTheFrameCount) {
  for (int disposal : {GIF_DISPOSE_BACKGROUND, GIF_DISPOSE_PREVIOUS}) {
    int64_t peak[2] = {0, 0};
    const int counts[2] = {10, 10000};
    for (int k = 0; k < 2; k++) {
      const Bytes file = build_gif(sprite_frames(counts[k], disposal));
      int result = 99;
      GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), nullptr, &result);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(gif_anim_info(d)->frame_count, counts[k]);
      ASSERT_EQ(gif_anim_next(d), GIF_ANIM_FRAME);
      const long live = heap_live();
      int frames = 1;
      do {
        EXPECT_EQ(heap_live(), live);
        const int64_t held = gif_anim::decoder_bytes(d);
        if (held > peak[k]) peak[k] = held;
      } while (gif_anim_next(d) == GIF_ANIM_FRAME && ++frames);
      EXPECT_EQ(frames, counts[k]);
      gif_anim_close(d);
    }
    EXPECT_EQ(peak[0], peak[1]) << disposal;
    EXPECT_LT(peak[0], 300000);
  }
}

// Each allocation made to fail in turn, over the record reader and the
// decoder: a named result, never a leak.
TEST(GifAnimDecode, MemoryFailuresLeakNothing) {
  AnimSpec spec = sprite_frames(4, GIF_DISPOSE_PREVIOUS);
  spec.frames[1].local = {1, 2, 3, 4};
  const Bytes file = build_gif(spec);
  bool record_done = false, decoder_done = false;
  for (long k = 1; k < 2000 && !(record_done && decoder_done); k++) {
    const long live = heap_live();
    heap_fail_at(k);
    int result = 99;
    GifAnimation *a = gif_anim_read_memory(file.data(), file.size(), &result);
    heap_fail_at(0);
    EXPECT_EQ(a != nullptr, result == GIF_READ_OK);
    if (!a) {
      EXPECT_EQ(result, GIF_READ_NO_MEMORY);
    }
    record_done = record_done || a;
    gif_anim_destroy(a);
    EXPECT_EQ(heap_live(), live) << k;

    heap_fail_at(k);
    GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), nullptr, &result);
    int frames = 0, status = GIF_READ_NO_MEMORY;
    if (d)
      while ((status = gif_anim_next(d)) == GIF_ANIM_FRAME) frames++;
    heap_fail_at(0);
    if (!d) {
      EXPECT_EQ(result, GIF_READ_NO_MEMORY);
    } else {
      EXPECT_TRUE(status == GIF_ANIM_END || status == GIF_READ_NO_MEMORY);
    }
    decoder_done = decoder_done || (status == GIF_ANIM_END && frames == 4);
    gif_anim_close(d);
    EXPECT_EQ(heap_live(), live) << k;
  }
  EXPECT_TRUE(record_done && decoder_done);
}

// A screen of no size whose first frame is 0 pixels wide: a canvas of no
// pixels, on which later frames and their disposals draw nothing.
TEST(GifAnimDecode, CanvasOfNoPixels) {
  AnimSpec spec;
  spec.global = {0, 0xFFFFFF};
  FrameSpec first;
  first.height = 40;
  spec.frames.push_back(first);
  for (int disposal : {GIF_DISPOSE_BACKGROUND, GIF_DISPOSE_PREVIOUS, GIF_DISPOSE_BACKGROUND}) {
    FrameSpec f;
    f.left = f.top = 2;
    f.width = f.height = 3;
    f.disposal = disposal;
    f.pixels.assign(9, 1);
    spec.frames.push_back(f);
  }
  const Decoded got = decode_all(build_gif(spec));
  EXPECT_EQ(got.first_result, GIF_READ_OK);
  EXPECT_EQ(got.end_result, GIF_ANIM_END);
  EXPECT_EQ(got.width, 0);
  EXPECT_EQ(got.height, 40);
  ASSERT_EQ(got.canvases.size(), 4u);
  for (const auto &canvas : got.canvases) EXPECT_TRUE(canvas.empty());
}

// A file opened by name is read through a buffer of the reader's own: what
// the four readers of files make of an animation several buffers long, whole
// and cut at places around the buffer's bounds and anywhere (in a table, a
// descriptor, a sub-block), is what their memory twins make of the same
// bytes: every frame's record and canvas, the record of frames, the tree's
// pictures and the first image.
TEST(GifAnimDecode, FilesReadAsTheirBytesInMemory) {
  IntRng rng(65536);
  AnimSpec spec;
  spec.width = spec.height = 100;
  spec.global = random_table(rng, 256);
  for (int i = 0; i < 14; i++) {
    FrameSpec f;
    f.width = 100 - i;
    f.height = 100;
    f.left = i;
    f.disposal = i % 4;
    f.transparent = i % 3 == 0 ? 7 : -1;
    if (i % 2) f.local = random_table(rng, 256);
    f.pixels.resize(static_cast<size_t>(f.width) * f.height);
    for (auto &v : f.pixels) v = static_cast<uint8_t>(rng.below(256));
    spec.frames.push_back(f);
  }
  const Bytes whole = build_gif(spec);
  ASSERT_GT(whole.size(), 2u * 65536 + 10000);
  std::vector<size_t> lengths = {whole.size(), 65535, 65536, 65537, 131071, 131072, 131073};
  for (int k = 0; k < 8; k++) lengths.push_back(14 + rng.below(static_cast<int>(whole.size())));
  ScratchDir dir("gif_anim_files");
  for (size_t length : lengths) {
    const Bytes file(whole.begin(), whole.begin() + static_cast<long>(length));
    const std::string path = dir.put("cut.gif", file);
    ASSERT_FALSE(path.empty());
    const std::string what = "length " + std::to_string(length);

    int from_file = 99, from_memory = 98;
    GifAnimDecoder *a = gif_anim_open_file(path.c_str(), nullptr, &from_file);
    GifAnimDecoder *b = gif_anim_open_memory(file.data(), file.size(), nullptr, &from_memory);
    ASSERT_EQ(from_file, from_memory) << what;
    ASSERT_NE(a, nullptr) << what;
    ASSERT_NE(b, nullptr) << what;
    for (int n = 0;; n++) {
      const int got = gif_anim_next(a);
      ASSERT_EQ(got, gif_anim_next(b)) << what << ", frame " << n;
      if (got != GIF_ANIM_FRAME) break;
      GifFrame fa = *gif_anim_frame(a), fb = *gif_anim_frame(b);
      fa.cmap = fb.cmap = nullptr;
      EXPECT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << what << ", frame " << n;
      EXPECT_EQ(std::memcmp(gif_anim_rgba(a), gif_anim_rgba(b), 100 * 100 * 4), 0)
          << what << ", frame " << n;
    }
    gif_anim_close(a);
    gif_anim_close(b);

    GifAnimation *ra = gif_anim_read_file(path.c_str(), &from_file);
    GifAnimation *rb = gif_anim_read_memory(file.data(), file.size(), &from_memory);
    ASSERT_NE(ra, nullptr) << what;
    ASSERT_NE(rb, nullptr) << what;
    ASSERT_EQ(ra->frame_count, rb->frame_count) << what;
    for (int32_t n = 0; n < ra->frame_count; n++) {
      GifFrame fa = ra->frames[n], fb = rb->frames[n];
      fa.cmap = fb.cmap = nullptr;
      EXPECT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0) << what << ", record frame " << n;
    }
    gif_anim_destroy(ra);
    gif_anim_destroy(rb);

    GifFile *ta = gif_read_all_file(path.c_str(), nullptr, &from_file);
    GifFile *tb = gif_read_all_memory(file.data(), file.size(), nullptr, &from_memory);
    EXPECT_EQ(from_file, from_memory) << what;
    ASSERT_EQ(ta != nullptr, tb != nullptr) << what;
    if (ta) {
      ASSERT_EQ(gif_block_count(ta), gif_block_count(tb)) << what;
      for (int32_t n = 0; n < gif_block_count(ta); n++) {
        const GifPicture *pa = ta->blocks[n]->picture, *pb = tb->blocks[n]->picture;
        ASSERT_EQ(pa != nullptr, pb != nullptr) << what << ", block " << n;
        if (pa && pa->pixels) {
          EXPECT_EQ(Bytes(pa->pixels, pa->pixels + sized_length(pa->pixels)),
                    Bytes(pb->pixels, pb->pixels + sized_length(pb->pixels)))
              << what << ", block " << n;
        }
      }
    }
    gif_destroy(ta);
    gif_destroy(tb);

    Pixmap *pa = pixmap_read_gif(path.c_str());
    Pixmap *pb = pixmap_read_gif_memory(file.data(), file.size());
    ASSERT_EQ(pa != nullptr, pb != nullptr) << what;
    if (pa) {
      EXPECT_EQ(std::memcmp(pa->pixels, pb->pixels, 100 * 100), 0) << what << ", first image";
    }
    pixmap_destroy(pa);
    pixmap_destroy(pb);
  }
}

// Files and streams: a pipe is read as well as memory; results of what
// cannot be opened or is not a GIF.
TEST(GifAnimDecode, FilesStreamsAndRefusals) {
  const Bytes file = build_gif(sprite_frames(5, GIF_DISPOSE_PREVIOUS));
  const Decoded expected = decode_all(file);
  ScratchDir dir("gif_anim");
  const std::string path = dir.put("sprites.gif", file);
  ASSERT_FALSE(path.empty());
  const char *name = path.c_str();
  int result = 99;
  for (int way = 0; way < 2; way++) {
    PipeStream pipe(file.data(), file.size());
    GifAnimDecoder *d = nullptr;
    if (way == 0) {
      d = gif_anim_open_file(name, nullptr, &result);
    } else {
      FILE *stream = pipe.open();
      ASSERT_NE(stream, nullptr);
      d = gif_anim_open_stream(stream, nullptr, &result);
    }
    ASSERT_NE(d, nullptr) << way;
    size_t i = 0;
    while (gif_anim_next(d) == GIF_ANIM_FRAME) {
      ASSERT_LT(i, expected.canvases.size());
      EXPECT_EQ(std::vector<uint8_t>(gif_anim_rgba(d), gif_anim_rgba(d) + 32 * 32 * 4),
                expected.canvases[i]);
      i++;
    }
    EXPECT_EQ(i, expected.canvases.size());
    gif_anim_close(d);
  }
  GifAnimation *a = gif_anim_read_file(name, &result);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->frame_count, 5);
  gif_anim_destroy(a);

  EXPECT_EQ(gif_anim_open_file("/nonexistent/x.gif", nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_NO_FILE);
  EXPECT_EQ(gif_anim_read_file(nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_NO_FILE);
  EXPECT_EQ(gif_anim_open_memory("BM6", 3, nullptr, &result), nullptr);
  EXPECT_EQ(result, GIF_READ_NOT_GIF);
  EXPECT_EQ(gif_anim_next(nullptr), GIF_READ_NO_MEMORY);
  EXPECT_EQ(gif_anim_rgba(nullptr), nullptr);
  gif_anim_close(nullptr);
  gif_anim_destroy(nullptr);
  // No frames: a canvas that never gets a frame.
  const Bytes empty{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B};
  const Decoded none = decode_all(empty);
  EXPECT_EQ(none.first_result, GIF_READ_OK);
  EXPECT_EQ(none.end_result, GIF_ANIM_END);
  EXPECT_TRUE(none.canvases.empty());
}

// 256 random colours as the drawers take them: the palette and its planes.
struct DrawColours {
  uint32_t palette[256];
  uint8_t planes[gif_anim::kPlanesBytes];
  explicit DrawColours(Rng &rng) {
    uint32_t colors[256];
    for (uint32_t &c : colors) c = rng.next();
    gif_anim::make_palette(colors, 256, palette);
    gif_anim::make_planes(palette, planes);
  }
};

}  // namespace

// The rectangle drawers against the row drawers one row at a time: rows
// narrower than the strides between them, with and without a transparent
// index, in each form, onto agreeing canvases for draw_changed_rows.
TEST(GifAnimCompose, RectangleDrawersAgreeWithRowByRow) {
  Rng rng(12);
  const DrawColours colours(rng);
  const uint32_t *palette = colours.palette;
  const uint8_t *planes = colours.planes;
  const int32_t forms[] = {gif_anim::kDrawPlain, gif_anim::kDrawSsse3, gif_anim::kDrawAvx2,
                           gif_anim::kDrawAvx512};
  for (int32_t count : {1, 31, 64, 70, 129})
    for (int32_t transparent : {-1, 0x21})
      for (int32_t form : forms) {
        const int32_t rows = 3, dst_stride = count + 5, src_stride = count + 3;
        std::vector<uint8_t> src(static_cast<size_t>(src_stride) * rows);
        std::vector<uint8_t> indices(static_cast<size_t>(dst_stride) * rows);
        for (auto &v : src) v = static_cast<uint8_t>(rng.below(4) ? rng.next() : 0x21);
        for (size_t i = 0; i < indices.size(); i++)
          indices[i] =
              rng.below(3) == 0 && i < src.size() ? src[i] : static_cast<uint8_t>(rng.next());
        std::vector<uint32_t> rgba(indices.size());
        for (size_t i = 0; i < rgba.size(); i++) rgba[i] = palette[indices[i]];
        const std::string how = std::to_string(count) + " pixels, transparent " +
                                std::to_string(transparent) + ", form " + std::to_string(form);

        std::vector<uint32_t> want_rgba = rgba, got_rgba = rgba;
        std::vector<uint8_t> want_indices = indices, got_indices = indices;
        for (int32_t y = 0; y < rows; y++)
          gif_anim::draw_row(want_rgba.data() + y * dst_stride,
                             want_indices.data() + y * dst_stride, src.data() + y * src_stride,
                             count, palette, transparent, nullptr, gif_anim::kDrawPlain);
        gif_anim::draw_rows(got_rgba.data(), got_indices.data(), dst_stride, src.data(), src_stride,
                            count, rows, palette, transparent, planes, form);
        EXPECT_EQ(got_rgba, want_rgba) << "draw_rows, " << how;
        EXPECT_EQ(got_indices, want_indices) << "draw_rows, " << how;

        got_rgba = rgba;
        got_indices = indices;
        gif_anim::draw_changed_rows(got_rgba.data(), got_indices.data(), dst_stride, src.data(),
                                    src_stride, count, rows, palette, transparent, planes, form);
        EXPECT_EQ(got_rgba, want_rgba) << "draw_changed_rows, " << how;
        EXPECT_EQ(got_indices, want_indices) << "draw_changed_rows, " << how;
      }
}

// The row drawers against a pixel-by-pixel rule, without the palette's
// planes and with them in each form (the vector ones where the machine has
// them): rows whose indices all share their top four bits (the vector
// pieces) or not, with transparent pixels among them or not, of lengths
// around the 16- and 32-pixel pieces and the 64 compared at a time.
// draw_changed starts from canvases that agree, as it requires.
TEST(GifAnimCompose, RowDrawersAgreeWithThePlainRule) {
  struct Kind {
    const char *name;
    uint8_t (*index)(Rng &, int32_t i);
  };
  const Kind kinds[] = {
      {"one group of 16", [](Rng &r, int32_t) { return uint8_t(0x50 | r.below(16)); }},
      {"any index", [](Rng &r, int32_t) { return uint8_t(r.next()); }},
      {"one group, an odd one out",
       [](Rng &r, int32_t i) { return uint8_t(i == 21 ? 0xE3 : 0x20 | r.below(16)); }},
      {"groups of 0 and 7", [](Rng &r, int32_t i) { return uint8_t(i & 16 ? 0x07 : r.below(16)); }},
      {"groups changing every 32",
       [](Rng &r, int32_t i) { return uint8_t((i & 32 ? 0x90 : 0x30) | r.below(16)); }},
      {"groups changing every 16",
       [](Rng &r, int32_t i) { return uint8_t((i & 16 ? 0xA0 : 0x40) | r.below(16)); }},
  };
  const int32_t counts[] = {1,  3,  15, 16, 17, 31,  32,  33,  47,
                            63, 64, 65, 70, 96, 127, 128, 129, 200};
  const int32_t transparents[] = {-1, 0x07, 0x55, 0xE3, 300};
  Rng rng(11);
  const DrawColours colours(rng);
  const uint32_t *palette = colours.palette;
  const uint8_t *planes = colours.planes;

  for (const Kind &kind : kinds)
    for (int32_t count : counts)
      for (int32_t transparent : transparents) {
        const std::string where = std::string(kind.name) + ", " + std::to_string(count) +
                                  " pixels, transparent " + std::to_string(transparent);
        std::vector<uint8_t> src(static_cast<size_t>(count)), old_indices(src.size());
        for (int32_t i = 0; i < count; i++) {
          src[static_cast<size_t>(i)] = kind.index(rng, i);
          // Transparent pixels now and then, in runs too.
          if (transparent >= 0 && transparent <= 255 &&
              (rng.below(4) == 0 || (i >= 32 && i < 48) || (i >= 64 && i < 128)))
            src[static_cast<size_t>(i)] = static_cast<uint8_t>(transparent);
          // The canvas keeps some of the row's indices, as a kept frame does.
          old_indices[static_cast<size_t>(i)] =
              rng.below(3) == 0 ? src[static_cast<size_t>(i)] : kind.index(rng, i);
        }
        std::vector<uint32_t> old_rgba(src.size());
        for (size_t i = 0; i < src.size(); i++)
          old_rgba[i] = rng.below(2) ? palette[old_indices[i]] : rng.next();
        std::vector<uint32_t> want_rgba = old_rgba;
        std::vector<uint8_t> want_indices = old_indices;
        for (size_t i = 0; i < src.size(); i++)
          if (static_cast<int32_t>(src[i]) != transparent)
            want_rgba[i] = palette[src[i]], want_indices[i] = src[i];

        struct Form {
          const uint8_t *planes;
          int32_t widest;
          const char *name;
        };
        const Form forms[] = {{nullptr, gif_anim::kDrawAvx512, "palette alone"},
                              {planes, gif_anim::kDrawPlain, "planes, plain form"},
                              {planes, gif_anim::kDrawSsse3, "planes, SSSE3"},
                              {planes, gif_anim::kDrawAvx2, "planes, AVX2"},
                              {planes, gif_anim::kDrawAvx512, "planes, AVX-512"}};
        for (const Form &form : forms) {
          const uint8_t *with = form.planes;
          const int32_t widest = form.widest;
          const std::string how = where + ", " + form.name;
          std::vector<uint32_t> rgba = old_rgba;
          std::vector<uint8_t> indices = old_indices;
          gif_anim::draw_row(rgba.data(), indices.data(), src.data(), count, palette, transparent,
                             with, widest);
          EXPECT_EQ(rgba, want_rgba) << "draw_row, " << how;
          EXPECT_EQ(indices, want_indices) << "draw_row, " << how;
          rgba = old_rgba;
          gif_anim::draw_row(rgba.data(), nullptr, src.data(), count, palette, transparent, with,
                             widest);
          EXPECT_EQ(rgba, want_rgba) << "draw_row without indices, " << how;

          // Agreeing canvases: every RGBA word its index's entry.
          std::vector<uint32_t> agreeing(src.size());
          for (size_t i = 0; i < src.size(); i++) agreeing[i] = palette[old_indices[i]];
          std::vector<uint32_t> want_agreeing = agreeing;
          for (size_t i = 0; i < src.size(); i++)
            if (static_cast<int32_t>(src[i]) != transparent) want_agreeing[i] = palette[src[i]];
          indices = old_indices;
          gif_anim::draw_changed(agreeing.data(), indices.data(), src.data(), count, palette,
                                 transparent, with, widest);
          EXPECT_EQ(agreeing, want_agreeing) << "draw_changed, " << how;
          EXPECT_EQ(indices, want_indices) << "draw_changed, " << how;

          indices = old_indices;
          gif_anim::draw_indices(indices.data(), src.data(), count, transparent, widest);
          EXPECT_EQ(indices, want_indices) << "draw_indices, " << how;
        }
      }
}
