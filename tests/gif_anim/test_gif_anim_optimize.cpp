// util_pixmap optimize, run as a program: for every input, in both modes,
// the output shows the same composited frames (the tests' own compositor),
// keeps the delays and the loop count, and is never larger than the input;
// frames written whole shrink to their changes; errors as the other
// commands give them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "anim_helpers.h"
#include "plain_composite.h"
#include "tests/support/plain_gif.h"
#include "tests/support/random.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "util_pixmap_run.h"

namespace {

const UtilPixmapFolder &folder() {
  static const UtilPixmapFolder dir("util_pixmap_optimize");
  return dir;
}
const std::string &scratch() { return folder().path(); }
RunResult run(const std::vector<std::string> &args) { return folder().run(args); }
std::string write_file(const std::string &name, const Bytes &bytes) {
  return folder().write_file(name, bytes);
}

Bytes read_file(const std::string &path) { return read_file_bytes(path); }

std::vector<uint32_t> ramp(int n, uint32_t step) {
  std::vector<uint32_t> t(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    t[static_cast<size_t>(i)] = (static_cast<uint32_t>(i) * step) & 0xFFFFFF;
  return t;
}

// A sprite walking over a background of 64 colours, every frame whole.
AnimSpec walking(bool transparent_sprite) {
  AnimSpec spec;
  spec.width = 60;
  spec.height = 40;
  spec.global = ramp(256, 0x010203);
  spec.loop = 3;
  Rng rng(4);
  std::vector<uint8_t> background(60 * 40);
  for (auto &v : background) v = static_cast<uint8_t>(100 + rng.below(64));
  for (int i = 0; i < 8; i++) {
    FrameSpec f;
    f.width = 60;
    f.height = 40;
    f.delay = 5 + i;
    f.disposal = 1;
    f.pixels = background;
    for (int y = 10; y < 20; y++)
      for (int x = 5 * i; x < 5 * i + 8; x++)
        f.pixels[static_cast<size_t>(y) * 60 + x] = static_cast<uint8_t>(7 + (x + y) % 3);
    if (transparent_sprite) {
      f.transparent = 9;
      f.disposal = 2;
    }
    spec.frames.push_back(f);
  }
  return spec;
}

// Local tables of 128 colours each, none shared: more than 256 colours in
// all, so only the frames as stored can be kept.
AnimSpec many_colours() {
  AnimSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.loop = -1;
  Rng rng(8);
  for (int i = 0; i < 3; i++) {
    FrameSpec f;
    f.width = 16;
    f.height = 16;
    f.delay = 10;
    f.local = ramp(128, 0x030507 + static_cast<uint32_t>(i) * 0x100);
    for (auto &c : f.local) c = (c + static_cast<uint32_t>(i) * 0x404040) & 0xFFFFFF;
    f.pixels.resize(256);
    for (auto &v : f.pixels) v = static_cast<uint8_t>(rng.below(128));
    spec.frames.push_back(f);
  }
  return spec;
}

// The shared two frames, then a third of the first's size and table at 3,0
// (disposal 3).
AnimSpec small_mixed() {
  AnimSpec spec = two_frame_animation();
  FrameSpec c = spec.frames[0];
  c.disposal = 3;
  c.left = 3;
  c.width = 2;
  c.height = 2;
  c.pixels = {2, 3, 3, 2};
  spec.frames.push_back(c);
  return spec;
}

// Small frames in rows of their own, each disposed of (to the background,
// or to what lay there) where the next one does not reach: what a frame
// changes lies also outside its own rows.
AnimSpec disposed_elsewhere() {
  AnimSpec spec;
  spec.width = 40;
  spec.height = 48;
  spec.global = ramp(256, 0x112233);  // a few used: the file shrinks
  spec.loop = 0;
  FrameSpec whole;
  whole.width = 40;
  whole.height = 48;
  whole.delay = 4;
  whole.disposal = 1;
  whole.pixels.assign(40 * 48, 3);
  spec.frames.push_back(whole);
  const int tops[] = {2, 30, 12, 40, 0};
  for (int i = 0; i < 5; i++) {
    FrameSpec f;
    f.left = 4 * i;
    f.top = tops[i];
    f.width = 12;
    f.height = 6;
    f.delay = 6;
    f.disposal = i % 2 == 0 ? 2 : 3;
    f.pixels.assign(12 * 6, static_cast<uint8_t>(5 + i));
    spec.frames.push_back(f);
  }
  return spec;
}

void expect_same_show(const Bytes &in, const Bytes &out, const std::string &what) {
  const PlainAnimation a = plain_composite(in), b = plain_composite(out);
  ASSERT_TRUE(b.gif) << what;
  EXPECT_EQ(b.width, a.width) << what;
  EXPECT_EQ(b.height, a.height) << what;
  EXPECT_EQ(b.loop, a.loop) << what;
  ASSERT_EQ(b.frames.size(), a.frames.size()) << what;
  for (size_t i = 0; i < a.frames.size(); i++) {
    EXPECT_EQ(b.frames[i].delay, a.frames[i].delay) << what << " frame " << i;
    EXPECT_EQ(b.frames[i].canvas, a.frames[i].canvas) << what << " frame " << i;
  }
}

TEST(UtilPixmapOptimize, SameFramesNeverLarger) {
  struct Case {
    const char *name;
    AnimSpec spec;
  };
  AnimSpec cut = walking(false);
  cut.frames[5].cut = 40;
  AnimSpec no_screen = small_mixed();
  no_screen.width = no_screen.height = 0;
  AnimSpec still = walking(false);
  still.frames.resize(1);
  still.loop = -1;
  const Case cases[] = {
      {"walking", walking(false)},
      {"transparent sprite", walking(true)},
      {"many colours", many_colours()},
      {"mixed tables", small_mixed()},
      {"cut off", cut},
      {"no screen", no_screen},
      {"still", still},
  };
  for (const Case &c : cases)
    for (const bool keep : {false, true}) {
      const std::string what = std::string(c.name) + (keep ? " --keep-indices" : "");
      const Bytes in = build_gif(c.spec);
      const std::string path = write_file("in.gif", in), out = scratch() + "/out.gif";
      std::vector<std::string> args{"optimize", path, out};
      if (keep) args.push_back("--keep-indices");
      const RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << what << r.err;
      const Bytes got = read_file(out);
      EXPECT_LE(got.size(), in.size()) << what;
      expect_same_show(in, got, what);
    }
}

TEST(UtilPixmapOptimize, WholeFramesShrinkToTheirChanges) {
  const Bytes in = build_gif(walking(false));
  const std::string path = write_file("walk.gif", in), out = scratch() + "/walk-out.gif";
  ASSERT_EQ(run({"optimize", path, out}).status, 0);
  EXPECT_LT(read_file(out).size() * 3, in.size());
}

// Files written anew, not kept as they came (where a pass went wrong the
// check would keep the input): small frames disposed of outside the rows
// the next frame covers; a walk past pixels that stay transparent; and a still, decoded once for
// both of its passes, whose 256-entry table the picture uses a few entries of, with and without
// transparent pixels, where the frame shows every colour a 4-entry table
// holds and so needs a fifth entry for its transparent index.
// The walk with a hole that stays transparent in every frame, and a pixel
// in the corner that blinks: frames given to the writer as the rectangles
// they change (which hold the hole), their transparent pixels showing the
// canvas below.
AnimSpec walking_by_a_hole() {
  AnimSpec spec = walking(false);
  int i = 0;
  for (FrameSpec &f : spec.frames) {
    f.transparent = 250;
    for (int y = 28; y < 36; y++)
      for (int x = 30; x < 50; x++) f.pixels[static_cast<size_t>(y) * 60 + x] = 250;
    f.pixels[39 * 60 + 58] = static_cast<uint8_t>(i++ % 2 == 0 ? 20 : 21);
  }
  return spec;
}

TEST(UtilPixmapOptimize, ChangesWrittenAnew) {
  struct Case {
    const char *name;
    AnimSpec spec;
  };
  const Case cases[] = {
      {"disposed elsewhere", disposed_elsewhere()},
      {"walking by a hole", walking_by_a_hole()},
  };
  for (const Case &c : cases) {
    const Bytes in = build_gif(c.spec);
    const std::string path = write_file("changes.gif", in), out = scratch() + "/changes-out.gif";
    ASSERT_EQ(run({"optimize", path, out}).status, 0) << c.name;
    const Bytes got = read_file(out);
    EXPECT_LT(got.size() * 2, in.size()) << c.name;
    expect_same_show(in, got, c.name);
  }
}

TEST(UtilPixmapOptimize, StillsAreWrittenAnew) {
  for (const bool clear : {false, true}) {
    AnimSpec spec;
    spec.width = 48;
    spec.height = 32;
    spec.global = ramp(256, 0x050301);
    spec.loop = -1;
    FrameSpec f;
    f.width = 48;
    f.height = 32;
    f.pixels.resize(48 * 32);
    for (size_t i = 0; i < f.pixels.size(); i++)
      f.pixels[i] = static_cast<uint8_t>(200 + (i / 7 + i / 48) % (clear ? 5 : 4));
    if (clear) f.transparent = 204;
    spec.frames.push_back(f);
    const std::string what = clear ? "with transparent pixels" : "opaque";
    const Bytes in = build_gif(spec);
    const std::string path = write_file("still.gif", in), out = scratch() + "/still-out.gif";
    ASSERT_EQ(run({"optimize", path, out}).status, 0) << what;
    const Bytes got = read_file(out);
    EXPECT_LT(got.size() * 2, in.size()) << what;
    expect_same_show(in, got, what);
  }
}

TEST(UtilPixmapOptimize, Errors) {
  const std::string good = write_file("good.gif", build_gif(small_mixed()));
  const std::string junk = write_file("junk.gif", {'n', 'o', 'p', 'e'});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"optimize", scratch() + "/none.gif", scratch() + "/o.gif"},
       1,
       "util_pixmap: " + scratch() + "/none.gif: cannot open"},
      {{"optimize", junk, scratch() + "/o.gif"}, 1, "util_pixmap: " + junk + ": not a GIF"},
      {{"optimize", good, scratch() + "/no/such/o.gif"},
       1,
       "util_pixmap: " + scratch() + "/no/such/o.gif: cannot write"},
      {{"optimize", good}, 2, "util_pixmap: optimize takes"},
      {{"optimize", good, scratch() + "/o.gif", "--keep"}, 2, "util_pixmap: optimize takes"},
  };
  for (const Case &c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.args.back();
  }
  EXPECT_TRUE(read_file(scratch() + "/o.gif").empty());
}

}  // namespace
