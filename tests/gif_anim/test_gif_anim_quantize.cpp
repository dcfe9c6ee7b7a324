// util_pixmap quantize, run as a program: the frames util_pixmap frames
// writes come back as the same pictures; PNG pictures of many colours are
// reduced within --colors under each dithering; bad files and arguments
// get their message and status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "anim_helpers.h"
#include "gif/gif_anim.h"
#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "tests/support/anim_canvases.h"
#include "tests/support/png_file.h"
#include "tests/support/random.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "util_pixmap_run.h"

namespace {

// Checks the quantize command from outside: a test builds a picture, writes it to disk, runs the
// program on it and judges the exit status, the error text and the GIF that comes out. That GIF is
// read back through the library, as RGBA canvases or as a Pixmap with its colour table. The tests
// share one scratch folder, made on first use, so a file name used twice is overwritten. For that
// reason the status is checked before an output is read.
const UtilPixmapFolder &folder() {
  static const UtilPixmapFolder dir("util_pixmap_quantize");
  return dir;
}
const std::string &scratch() { return folder().path(); }
RunResult run(const std::vector<std::string> &args) { return folder().run(args); }
std::string write_file(const std::string &name, const Bytes &bytes) {
  return folder().write_file(name, bytes);
}

// The RGBA canvases of every frame of a GIF file.
std::vector<std::vector<uint8_t>> canvases(const std::string &name) {
  // The result code is not passed on; callers check the number of canvases instead.
  int result = 0;
  return anim_canvases(gif_anim_open_file(name.c_str(), nullptr, &result));
}

// Three frames over a 256-entry table whose first `colours` entries the
// first frame uses.
AnimSpec animation(int colours) {
  // Seeding with the count gives the same table on every run, and a different one for each count.
  Rng rng(static_cast<uint32_t>(colours));
  AnimSpec spec;
  spec.width = 23;
  spec.height = 17;
  for (int i = 0; i < 256; ++i) spec.global.push_back(rng.next() & 0xFFFFFF);
  FrameSpec a;
  a.width = 23;
  a.height = 17;
  // 23 x 17 is 391 pixels, so even 256 colours all appear: entries 0 to 255, then 0 to 134 again.
  for (int i = 0; i < 23 * 17; ++i) a.pixels.push_back(static_cast<uint8_t>(i % colours));
  FrameSpec b;  // a transparent hole over the first frame's pixels
  b.left = 3;
  b.top = 2;
  b.width = 6;
  b.height = 5;
  b.transparent = 0;
  b.disposal = 2;
  // Entries 0, 1, 2 repeat, so every third pixel is transparent and leaves the first frame
  // showing.
  for (int i = 0; i < 30; ++i) b.pixels.push_back(static_cast<uint8_t>(i % 3));
  FrameSpec c = b;  // disposed to the background: transparent pixels on the canvas
  // The second frame's area, columns 3 to 8, is cleared before this frame is drawn at columns 10
  // to 15, so the cleared pixels stay uncovered in the third canvas.
  c.left = 10;
  spec.frames = {a, b, c};
  return spec;
}

TEST(UtilPixmapQuantize, FramesComeBackAsTheSamePictures) {
  // 255 colours and a transparent entry just fill a table of 256; with 256 colours there is no
  // entry to spare.
  for (int colours : {3, 16, 255, 256}) {
    const std::string gif = write_file("anim.gif", build_gif(animation(colours)));
    const std::string prefix = scratch() + "/frame" + std::to_string(colours);
    ASSERT_EQ(run({"frames", gif, prefix}).status, 0);
    // The expected pictures come from the GIF itself, not from the PAM files, so a mistake in
    // writing those would show too.
    const std::vector<std::vector<uint8_t>> shown = canvases(gif);
    ASSERT_EQ(shown.size(), 3u);
    for (size_t f = 0; f < shown.size(); ++f) {
      const std::string pam = prefix + "-000" + std::to_string(f + 1) + ".pam";
      const std::string out = prefix + "-back.gif";
      for (const char *dither : {"none", "diffuse"}) {
        // Without --colors the tool's default limit applies.
        const RunResult r = run({"quantize", pam, out, "--dither", dither});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::vector<uint8_t>> back = canvases(out);
        ASSERT_EQ(back.size(), 1u);
        // At most 256 colours with the transparent one: exact. A frame of
        // 256 opaque colours and a transparent hole has 257, and is not.
        const bool exact = colours < 256 || f == 0;
        if (exact) {
          EXPECT_EQ(back[0], shown[f]) << colours << " colours, frame " << f + 1 << ", " << dither;
        }
      }
    }
  }
}

TEST(UtilPixmapQuantize, ManyColoursWithinTheirPalette) {
#if !SHEET_HAVE_PNG
  GTEST_SKIP() << "this build reads no PNG (libspng was not found)";
#endif
  Rng rng(3);
  const png_test::Spec spec{40, 30, 8, 6, true, {}, {}};  // RGBA, interlaced
  std::vector<uint16_t> samples;
  for (int i = 0; i < 40 * 30; ++i) {
    for (int c = 0; c < 3; ++c) samples.push_back(static_cast<uint16_t>(rng.next() & 0xFF));
    // Pixels 0, 7, 14 and so on are fully transparent over a random colour; the other 1028 are
    // opaque, with far more colours than any limit below.
    samples.push_back(i % 7 == 0 ? 0 : 255);
  }
  const std::string png = write_file("many.png", png_test::file(spec, samples));
  for (const char *dither : {"none", "diffuse", "ordered"})
    for (const char *colors : {"2", "16", "256"}) {
      const std::string out = scratch() + "/many.gif";
      const RunResult r = run({"quantize", png, out, "--colors", colors, "--dither", dither});
      ASSERT_EQ(r.status, 0) << r.err;
      Pixmap *p = pixmap_read_gif(out.c_str());
      ASSERT_NE(p, nullptr);
      // The transparent entry counts towards the limit, so --colors 2 leaves one opaque colour.
      EXPECT_LE(p->cmap_size, std::stoi(colors)) << dither;
      for (int i = 0; i < 40 * 30; ++i) {
        // A table entry with 0xFF in its top byte is transparent; an opaque one has 0 there, as in
        // 0x00010203.
        const bool transparent = p->cmap[p->pixels[i]] >> 24 == 0xFF;
        // Dithering may change colours but must not move the transparent pixels.
        ASSERT_EQ(transparent, i % 7 == 0) << dither << " " << colors << " pixel " << i;
      }
      pixmap_destroy(p);
    }
}

TEST(UtilPixmapQuantize, BadFilesAndArguments) {
  const std::string pam = write_file("short.pam", Bytes{'P', '7', '\n', 'W', 'I', 'D'});
  const std::string text = write_file("text.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  const std::string good = write_file(
      "good.ppm", Bytes{'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3});
  const std::string out = scratch() + "/never.gif";
  const std::string missing = scratch() + "/missing.png";
  // Status 1 is for files that cannot be used, 2 for wrong arguments; 1 and 257 lie just outside
  // the accepted range.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of standard error
  } cases[] = {
    {{missing, out},
     1,
     "util_pixmap: " + missing + ": cannot open or read (No such file or directory)"},
#if SHEET_HAVE_PNG
    {{text, out}, 1, "util_pixmap: " + text + ": not a PNG, PAM or PPM picture"},
#else
    {{text, out},
     1,
     "util_pixmap: " + text + ": not a PAM or PPM picture (this build reads no PNG)"},
#endif
    {{pam, out}, 1, "util_pixmap: " + pam + ": the header is malformed"},
    {{good, out, "--colors", "1"}, 2, "util_pixmap: --colors needs a number from 2 to 256"},
    {{good, out, "--colors", "257"}, 2, "util_pixmap: --colors needs a number from 2 to 256"},
    {{good, out, "--colors", "16x"}, 2, "util_pixmap: --colors needs a number from 2 to 256"},
    {{good, out, "--colors"}, 2, "util_pixmap: --colors needs a number from 2 to 256"},
    {{good, out, "--dither", "dots"}, 2, "util_pixmap: --dither needs none, diffuse or ordered"},
    {{good, out, "--fast"}, 2, "util_pixmap: unknown option --fast"},
    {{good}, 2, "util_pixmap: quantize takes two files"},
    {{good, out, out}, 2, "util_pixmap: quantize takes two files"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"quantize"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, c.status) << c.first_line;
    // Only the first line is compared, so more text may follow; without a newline the whole text
    // is taken.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    // All cases name the same output, so it must not exist until the successful run after the
    // loop.
    EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr) << c.first_line;
  }
  // The same two files without a bad option succeed, so the refusals above came from the options.
  ASSERT_EQ(run({"quantize", good, out}).status, 0);
  Pixmap *p = pixmap_read_gif(out.c_str());
  ASSERT_NE(p, nullptr);
  // The single pixel's bytes 1, 2, 3 come back unchanged, red highest.
  EXPECT_EQ(p->cmap[p->pixels[0]], 0x00010203u);
  pixmap_destroy(p);
}

}  // namespace
