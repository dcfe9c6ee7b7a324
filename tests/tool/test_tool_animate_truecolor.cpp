// util_animate with true-colour inputs (PNG, PAM, PPM; BMPs beside them):
// one shared palette whose still pixels never change, pictures of few
// colours kept exactly on their canvas, a palette per frame on request, and
// an unreadable picture stopped by its check with nothing written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "gif/gif_anim.h"
#include "tests/support/png_file.h"
#include "tests/tool/tool_folder.h"
#include "tests/tool/tool_run.h"

#ifndef SHEET_HAVE_PNG
#define SHEET_HAVE_PNG 0  // the tools read no PNG: libspng was not found
#endif

namespace {

RunResult RunAnimate(const std::vector<std::string> &args) {
  std::vector<std::string> argv{UTIL_ANIMATE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

using Rgba = std::vector<uint8_t>;

// A PAM file (RGB_ALPHA) of the pixels.
std::vector<uint8_t> Pam(int w, int h, const Rgba &rgba) {
  const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  b.insert(b.end(), rgba.begin(), rgba.end());
  return b;
}

// A smooth background of many colours with a square moved along for frame f.
Rgba Scene(int w, int h, int f) {
  Rgba p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool square = y >= 4 && y < 9 && x >= 2 + 6 * f && x < 7 + 6 * f;
      p.insert(p.end(), {static_cast<uint8_t>(square ? 250 : x * 10),
                         static_cast<uint8_t>(square ? 20 : y * 15),
                         static_cast<uint8_t>(square ? 200 : (x * y) % 256), 255});
    }
  return p;
}

struct Shown {
  std::vector<Rgba> canvases;
  std::vector<bool> local;
};

Shown Decode(const std::string &path) {
  Shown s;
  int result = 0;
  GifAnimDecoder *d = gif_anim_open_file(path.c_str(), nullptr, &result);
  if (!d) return s;
  const GifAnimation *info = gif_anim_info(d);
  const size_t bytes = static_cast<size_t>(info->width) * info->height * 4;
  while (gif_anim_next(d) == GIF_ANIM_FRAME) {
    const uint8_t *rgba = gif_anim_rgba(d);
    s.canvases.emplace_back(rgba, rgba + bytes);
    s.local.push_back(gif_anim_frame(d)->local_cmap != 0);
  }
  gif_anim_close(d);
  return s;
}

class AnimateTrueColour : public ToolFolderTest {
 public:
  AnimateTrueColour() : ToolFolderTest("animate_truecolor") {}
  std::string File(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = Path(name);
    WriteFile(path, bytes);
    inputs_.insert(name);
    return path;
  }
};

TEST_F(AnimateTrueColour, OnePaletteAndStillPixelsStay) {
  const int w = 30, h = 16;
  std::vector<std::string> inputs;
  std::vector<Rgba> scenes;
  for (int f = 0; f < 3; ++f) {
    scenes.push_back(Scene(w, h, f));
    // The same pictures as PNG and as PAM (PAM alone in a build that reads
    // no PNG).
    if (f == 1 && SHEET_HAVE_PNG) {
      std::vector<uint16_t> samples(scenes[f].begin(), scenes[f].end());
      inputs.push_back(File("f1.png", png_test::file({w, h, 8, 6, false, {}, {}}, samples)));
    } else {
      inputs.push_back(File("f" + std::to_string(f) + ".pam", Pam(w, h, scenes[f])));
    }
  }
  for (const char *dither : {"none", "diffuse", "ordered"}) {
    const std::string out = Path(std::string("out-") + dither + ".gif");
    std::vector<std::string> args{"--dither", dither, "--colors", "64", out, "5"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunAnimate(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Shown s = Decode(out);
    ASSERT_EQ(s.canvases.size(), 3u) << dither;
    for (int f = 0; f < 3; ++f) {
      EXPECT_FALSE(s.local[f]) << dither;
      long error = 0;
      for (int i = 0; i < w * h * 4; ++i) error += std::abs(s.canvases[f][i] - scenes[f][i]);
      EXPECT_LT(error / (w * h * 3.0), 12.0) << dither << " frame " << f;
      if (f == 0) continue;
      for (int i = 0; i < w * h; ++i)
        if (std::equal(&scenes[f][4 * i], &scenes[f][4 * i + 4], &scenes[f - 1][4 * i])) {
          ASSERT_TRUE(std::equal(&s.canvases[f][4 * i], &s.canvases[f][4 * i + 4],
                                 &s.canvases[f - 1][4 * i]))
              << dither << ": still pixel " << i << " changed in frame " << f;
        }
    }
  }
}

TEST_F(AnimateTrueColour, FewColoursStayExactBesideABitmap) {
  // A 4 x 2 BMP and a 6 x 3 PPM: the canvas is 6 x 3, the BMP stands on the
  // bottom row from column 1, transparent around it.
  BmpFixture bmp;
  bmp.width = 4, bmp.height = 2;
  bmp.palette[7] = {0xFF, 0xFF, 0xFF, 0xFF};  // entry 7 transparent
  bmp.pixel = [](int x, int y) { return uint8_t(x == 3 && y == 0 ? 7 : 1 + x + y); };
  std::vector<uint8_t> ppm = {'P', '6', ' ', '6', ' ', '3', ' ', '2', '5', '5', '\n'};
  for (int i = 0; i < 18; ++i) ppm.insert(ppm.end(), {uint8_t(i * 9), 40, uint8_t(255 - i)});
  const std::string out = Path("out.gif");
  const RunResult r = RunAnimate({out, "10", Bmp("a.bmp", bmp), File("b.ppm", ppm)});
  ASSERT_EQ(r.status, 0) << r.err;
  const Shown s = Decode(out);
  ASSERT_EQ(s.canvases.size(), 2u);
  Rgba first(6 * 3 * 4, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t v = bmp.pixel(x, y);
      if (v == 7) continue;
      uint8_t *q = &first[((1 + y) * 6 + 1 + x) * 4];
      q[0] = q[1] = q[2] = v;  // grey palette
      q[3] = 255;
    }
  EXPECT_EQ(s.canvases[0], first);
  Rgba second;
  for (int i = 0; i < 18; ++i)
    second.insert(second.end(), {uint8_t(i * 9), 40, uint8_t(255 - i), 255});
  EXPECT_EQ(s.canvases[1], second);
}

TEST_F(AnimateTrueColour, ManyColoursOnALargerCanvasLeaveThePaddingTransparent) {
  // A picture of many colours smaller than the canvas, under one palette
  // and under its own: the padding around it is transparent, the picture
  // within it close to its source.
  const std::string big = File("big.pam", Pam(30, 16, Scene(30, 16, 0)));
  const Rgba small_scene = Scene(20, 10, 1);
  const std::string small = File("small.pam", Pam(20, 10, small_scene));
  for (bool per_frame : {false, true}) {
    const std::string out = Path(per_frame ? "own.gif" : "shared.gif");
    std::vector<std::string> args{"--colors", "64", "--dither", "diffuse", out, "5", big, small};
    if (per_frame) args.insert(args.begin(), "--palette-per-frame");
    const RunResult r = RunAnimate(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Shown s = Decode(out);
    ASSERT_EQ(s.canvases.size(), 2u);
    long error = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 30; ++x) {
        const uint8_t *q = &s.canvases[1][(y * 30 + x) * 4];
        const bool inside = y >= 6 && x >= 5 && x < 25;
        ASSERT_EQ(q[3], inside ? 255 : 0) << per_frame << " at " << x << "," << y;
        if (!inside) continue;
        const uint8_t *want = &small_scene[((y - 6) * 20 + x - 5) * 4];
        for (int k = 0; k < 3; ++k) error += std::abs(q[k] - want[k]);
      }
    EXPECT_LT(error / (20 * 10 * 3.0), 12.0) << per_frame;
  }
}

TEST_F(AnimateTrueColour, APaletteForEachFrame) {
  const std::string a = File("a.pam", Pam(30, 16, Scene(30, 16, 0)));
  const std::string b = File("b.pam", Pam(30, 16, Scene(30, 16, 2)));
  const std::string out = Path("out.gif");
  const RunResult r = RunAnimate({"--palette-per-frame", "--colors", "16", out, "10", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  const Shown s = Decode(out);
  ASSERT_EQ(s.canvases.size(), 2u);
  EXPECT_TRUE(s.local[0]);
  EXPECT_TRUE(s.local[1]);
}

TEST_F(AnimateTrueColour, AnUnreadablePictureStopsTheRun) {
  const std::string good = File("good.pam", Pam(2, 1, {1, 2, 3, 255, 4, 5, 6, 255}));
  const std::string cut =
      File("cut.ppm", {'P', '6', ' ', '2', ' ', '2', ' ', '2', '5', '5', '\n', 1, 2, 3});
  const std::string out = Path("out.gif");
  const RunResult r = RunAnimate({out, "10", good, cut});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "couldn't read " + cut + " (the pixel data ends early)\n" +
                       "Assertion failed: !\"couldn't read picture\", file util_animate, line 131\n"
                       "\r\nabnormal program termination\r\n");
  EXPECT_EQ(Extra(), std::set<std::string>{});
}

}  // namespace
