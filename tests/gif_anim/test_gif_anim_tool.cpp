// util_pixmap info and frames, run as a program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "anim_helpers.h"
#include "damaged_frames.h"
#include "plain_composite.h"
#include "tests/support/plain_gif.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tool/util_pixmap_anim.h"
#include "util_pixmap_run.h"

namespace {

const UtilPixmapFolder &folder() {
  static const UtilPixmapFolder dir("util_pixmap_anim");
  return dir;
}
const std::string &scratch() { return folder().path(); }
RunResult run(const std::vector<std::string> &args) { return folder().run(args); }
std::string write_file(const std::string &name, const Bytes &bytes) {
  return folder().write_file(name, bytes);
}

TEST(UtilPixmapAnim, InfoPrintsTheRecordAndEachFrame) {
  const std::string gif = write_file("two.gif", build_gif(two_frame_animation()));
  const RunResult r = run({"info", gif});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "version: GIF89a\n"
            "screen: 5 x 4\n"
            "canvas: 5 x 4\n"
            "background: 0\n"
            "global table: 4 entries\n"
            "loop: forever\n"
            "frames: 2\n"
            "frame 1: 5 x 4 at 0,0; delay 1 cs (plays 10); disposal 2; transparent none; "
            "global table 4 entries; not interlaced\n"
            "frame 2: 2 x 2 at 1,1; delay 25 cs (plays 25); disposal 0; transparent 0; "
            "local table 2 entries; interlaced\n");
  EXPECT_EQ(r.err, "");
  // Version bytes that are not printable show as '?'.
  const std::string odd =
      write_file("odd.gif", {'G', 'I', 'F', '8', 0x01, 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B});
  const RunResult o = run({"info", odd});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "version: GIF8?a");
}

// Each frame as a PAM file of the composited canvas: the header netpbm
// reads, then RGBA rows equal to the plain twin's.
TEST(UtilPixmapAnim, FramesWritesOnePamPerFrame) {
  const Bytes bytes = build_gif(two_frame_animation());
  const std::string gif = write_file("frames.gif", bytes);
  const std::string prefix = scratch() + "/out";
  const RunResult r = run({"frames", gif, prefix});
  EXPECT_EQ(r.status, 0) << r.err;
  const PlainAnimation plain = plain_composite(bytes);
  ASSERT_EQ(plain.frames.size(), 2u);
  const std::string header =
      "P7\nWIDTH 5\nHEIGHT 4\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (int i = 0; i < 2; i++) {
    const std::vector<uint8_t> pam =
        read_file_bytes(prefix + "-000" + std::to_string(i + 1) + ".pam");
    ASSERT_EQ(pam.size(), header.size() + 80) << i;
    EXPECT_EQ(std::string(pam.begin(), pam.begin() + static_cast<long>(header.size())), header);
    EXPECT_EQ(std::vector<uint8_t>(pam.begin() + static_cast<long>(header.size()), pam.end()),
              plain.frames[static_cast<size_t>(i)].canvas)
        << i;
  }
  EXPECT_TRUE(read_file_bytes(prefix + "-0003.pam").empty());
}

// A canvas mostly transparent, as the files show it: the zeros it is made of
// (left as holes where the file system has them) read back whole, at the
// start, in the middle and at the very end of a file.
TEST(UtilPixmapAnim, FramesOfAnEmptyCanvasReadBackWhole) {
  AnimSpec spec;
  spec.width = 300;
  spec.height = 300;
  spec.global = {0x000000, 0xFFFFFF};
  FrameSpec dot;
  dot.width = 1;
  dot.height = 1;
  dot.pixels = {1};
  dot.left = 150;
  dot.top = 150;
  FrameSpec corner = dot;
  corner.left = 0;
  corner.top = 0;
  spec.frames = {dot, corner};
  const Bytes bytes = build_gif(spec);
  const std::string gif = write_file("sparse.gif", bytes);
  const std::string prefix = scratch() + "/sparse";
  const RunResult r = run({"frames", gif, prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  const PlainAnimation plain = plain_composite(bytes);
  ASSERT_EQ(plain.frames.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const std::vector<uint8_t> pam =
        read_file_bytes(prefix + "-000" + std::to_string(i + 1) + ".pam");
    ASSERT_GT(pam.size(), 360000u) << i;
    EXPECT_EQ(std::vector<uint8_t>(pam.end() - 360000, pam.end()), plain.frames[i].canvas) << i;
  }
}

// What AnimFrames writes on standard error, and its status.
std::pair<std::string, int> frames_in_process(const std::string &gif, const std::string &prefix,
                                              const GifBudget &budget) {
  std::fflush(stderr);
  ScratchDir dir("frames_err");
  FILE *err = dir.path.empty() ? nullptr : std::fopen(dir.file("err").c_str(), "w+b");
  if (!err) return {"", -1};
  const int saved = dup(2);
  dup2(fileno(err), 2);
  const int status = AnimFrames(gif.c_str(), prefix.c_str(), &budget);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(err);
  for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
  std::fclose(err);
  return {text, status};
}

// Every frame file charges its canvas against the file's budget, beside the
// frame's own pixels: the file that would pass it is not written, and the
// run ends there with status 1. (The shape of a few bytes asking for
// terabytes: a screen far larger than its frames of 1 x 1.)
TEST(UtilPixmapAnim, FramesChargeTheCanvasesWrittenOut) {
  AnimSpec spec;
  spec.width = 10;
  spec.height = 10;
  spec.global = {0x000000, 0xFFFFFF};
  FrameSpec dot;
  dot.width = 1;
  dot.height = 1;
  dot.pixels = {1};
  spec.frames = {dot, dot, dot, dot};
  const std::string gif = write_file("dots.gif", build_gif(spec));
  struct Case {
    int64_t total;
    int written, status;
  } cases[] = {{404, 4, 0}, {403, 3, 1}, {100, 0, 1}};  // each frame: 1 + 100 pixels
  for (const Case &c : cases) {
    SCOPED_TRACE(c.total);
    const std::string prefix = scratch() + "/dots" + std::to_string(c.total);
    const auto [err, status] = frames_in_process(gif, prefix, GifBudget{0, c.total});
    EXPECT_EQ(status, c.status);
    for (int i = 1; i <= 4; i++)
      EXPECT_EQ(read_file_bytes(prefix + "-000" + std::to_string(i) + ".pam").empty(),
                i > c.written)
          << i;
    if (c.status)
      EXPECT_EQ(err, "util_pixmap: " + gif + ": over the decode budget (frame " +
                         std::to_string(c.written + 1) +
                         "'s file would take the pixels decoded and written out past " +
                         std::to_string(c.total) + "; the canvas is 10 x 10)\n");
    else
      EXPECT_EQ(err, "");
  }
}

// Damaged and cut frames: the PAM files hold the canvases a browser shows
// (the pixels the data gave, the rest as it stood).
TEST(UtilPixmapAnim, FramesOfDamagedFilesShowWhatTheDataGave) {
  const std::string header =
      "P7\nWIDTH 8\nHEIGHT 8\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  int n = 0;
  for (const damaged_frames::Kind &k : damaged_frames::kinds())
    for (bool interlaced : {false, true})
      for (int disposal = 1; disposal <= 3; disposal++) {
        const std::string what = damaged_frames::name(k, interlaced, disposal);
        const std::string gif =
            write_file("damaged.gif", damaged_frames::file(k, interlaced, disposal));
        const std::string prefix = scratch() + "/d" + std::to_string(n++);
        const RunResult r = run({"frames", gif, prefix});
        EXPECT_EQ(r.status, 0) << what << r.err;
        const auto want = damaged_frames::canvases(k, interlaced, disposal);
        for (size_t i = 0; i < want.size(); i++) {
          const std::vector<uint8_t> pam =
              read_file_bytes(prefix + "-000" + std::to_string(i + 1) + ".pam");
          ASSERT_EQ(pam.size(), header.size() + want[i].size()) << what << ", frame " << i + 1;
          EXPECT_EQ(std::vector<uint8_t>(pam.begin() + static_cast<long>(header.size()), pam.end()),
                    want[i])
              << what << ", frame " << i + 1;
        }
        EXPECT_TRUE(
            read_file_bytes(prefix + "-000" + std::to_string(want.size() + 1) + ".pam").empty())
            << what;
      }
}

TEST(UtilPixmapAnim, ErrorsNameTheFileAndTheReason) {
  const std::string junk = write_file("junk.gif", {'B', 'M', 1, 2, 3});
  const std::string empty =
      write_file("empty.gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B});
  const std::string missing = scratch() + "/missing.gif";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error must contain
  } cases[] = {
      {{"info", missing}, 1, missing + ": cannot open"},
      {{"info", junk}, 1, junk + ": not a GIF"},
      {{"frames", junk, scratch() + "/j"}, 1, junk + ": not a GIF"},
      {{"frames", empty, scratch() + "/e"}, 1, empty + ": the canvas has no pixels"},
      {{"frames", empty, scratch() + "/no/such/dir/x"}, 1, "the canvas has no pixels"},
      {{"info"}, 2, "usage:"},
      {{"info", junk, junk}, 2, "usage:"},
      {{"frames", junk}, 2, "usage:"},
  };
  for (const Case &c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A frame that cannot be written: the reason, status 1.
  const std::string gif = write_file("w.gif", build_gif(two_frame_animation()));
  const RunResult r = run({"frames", gif, scratch() + "/no/such/dir/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x-0001.pam: cannot write the frame"), std::string::npos) << r.err;
}

}  // namespace
