// util_animate run as a user runs it: arguments, the loader's checks under
// the tool's own source name, the frames' layout, palette and indices, the
// graphic control values and the output file. Inputs are built from
// descriptions in a fresh folder; the GIF is read back with the tests' plain
// reader of whole animations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/check_doc.h"
#include "tests/support/plain_anim.h"
#include "tests/support/plain_gif.h"
#include "tests/support/scratch.h"
#include "tests/tool/tool_folder.h"
#include "tests/tool/tool_run.h"

namespace fs = std::filesystem;

namespace {

RunResult RunAnimate(const std::vector<std::string> &args) {
  std::vector<std::string> argv{UTIL_ANIMATE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::string AnimateDiagnostic(const std::string &expression, int line) {
  return "Assertion failed: " + expression + ", file util_animate, line " + std::to_string(line) +
         "\n\r\nabnormal program termination\r\n";
}

class AnimateTest : public ToolFolderTest {
 public:
  AnimateTest() : ToolFolderTest("animate_test") {}
  plain_anim::Anim Read(const std::string &path) {
    plain_anim::Anim a;
    std::string why;
    EXPECT_TRUE(plain_anim::parse(read_file_bytes(path), a, why)) << why;
    return a;
  }
};

// Whole frames (--whole-frames, the tool's first way): a canvas of the
// largest width and height, each image on the bottom row and centred, index
// 0 around it, the palette and every index as in the inputs, the delay on
// every frame, looping forever.
TEST_F(AnimateTest, FramesOnOneCanvas) {
  Palette palette = GreyPalette();
  palette[0] = {10, 20, 30, 0};  // index 0 is not black: the fill is the index
  BmpFixture a, b, c;
  a.width = 5, a.height = 2, a.palette = palette,
  a.pixel = [](int x, int y) { return uint8_t(1 + x + 5 * y); };
  b.width = 2, b.height = 4, b.palette = palette,
  b.pixel = [](int x, int y) { return uint8_t(100 + x + 2 * y); };
  c.width = 4, c.height = 1, c.palette = palette,
  c.pixel = [](int x, int) { return uint8_t(250 + x); };
  const std::string out = Path("out.gif");
  const RunResult r =
      RunAnimate({"--whole-frames", out, "7", Bmp("a.bmp", a), Bmp("b.bmp", b), Bmp("c.bmp", c)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Extra(), std::set<std::string>{"out.gif"});

  const plain_anim::Anim anim = Read(out);
  EXPECT_EQ(anim.signature, "GIF89a");
  EXPECT_EQ(anim.width, 5);
  EXPECT_EQ(anim.height, 4);
  EXPECT_EQ(anim.loop, 0);
  ASSERT_EQ(anim.global.size(), 256u);
  for (int i = 0; i < 256; i++) {
    const auto &e = palette[i];
    EXPECT_EQ(anim.global[i], uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]) << i;
  }
  const BmpFixture *inputs[3] = {&a, &b, &c};
  ASSERT_EQ(anim.frames.size(), 3u);
  for (int f = 0; f < 3; f++) {
    const plain_anim::Frame &fr = anim.frames[f];
    EXPECT_EQ(fr.delay, 7) << f;
    EXPECT_EQ(fr.disposal, 1) << f;
    EXPECT_EQ(fr.transparent, -1) << f;
    EXPECT_TRUE(fr.local.empty()) << f;
    ASSERT_EQ(fr.width, 5);
    ASSERT_EQ(fr.height, 4);
    ASSERT_EQ(fr.pixels.size(), 20u);
    const BmpFixture &in = *inputs[f];
    const int left = (5 - in.width) / 2, top = 4 - in.height;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 5; x++) {
        const bool inside = x >= left && x < left + in.width && y >= top;
        const uint8_t want = inside ? in.pixel(x - left, y - top) : 0;
        EXPECT_EQ(fr.pixels[y * 5 + x], want) << "frame " << f << " at " << x << "," << y;
      }
  }
}

// The sheet's transparency rule: the first entry whose fourth byte is 0xFF
// is every frame's transparent index, and whole frames clear when done.
TEST_F(AnimateTest, TransparentEntry) {
  BmpFixture a;
  a.palette[9][3] = 0xFF;
  a.palette[12][3] = 0xFF;
  const std::string out = Path("t.gif");
  const std::string in = Bmp("a.bmp", a);
  ASSERT_EQ(RunAnimate({"--whole-frames", out, "65535", in, in}).status, 0);
  const plain_anim::Anim anim = Read(out);
  ASSERT_EQ(anim.frames.size(), 2u);
  for (const plain_anim::Frame &f : anim.frames) {
    EXPECT_EQ(f.transparent, 9);
    EXPECT_EQ(f.disposal, 2);
    EXPECT_EQ(f.delay, 65535);
  }
}

// By default the frames go through the difference pass: what a viewer shows
// after each frame is exactly the whole frame (transparent where the frame
// holds the transparent index), in fewer bytes for frames that share most
// pixels; delays per frame (the list's last holding on) and the loop count.
TEST_F(AnimateTest, DifferencePassDelaysAndLoop) {
  Palette palette = GreyPalette();
  palette[3][3] = 0xFF;  // index 3 transparent
  std::vector<std::string> inputs;
  for (int f = 0; f < 5; f++) {
    BmpFixture b;
    b.width = 40, b.height = f == 2 ? 31 : 30;
    b.palette = palette;
    // A background with a square moving over it; frame 2 a row taller (all
    // of it moves down), frame 4 with a hole of the transparent index where
    // frame 3 had colour.
    b.pixel = [f](int x, int y) {
      if (x >= 4 * f && x < 4 * f + 6 && y >= 10 && y < 16) return uint8_t(200);
      if (f == 4 && x < 8 && y < 8) return uint8_t(3);
      return uint8_t((x / 5 + y / 7) % 3 == 0 ? 3 : 10 + (x + y) % 7);
    };
    inputs.push_back(Bmp("f" + std::to_string(f) + ".bmp", b));
  }
  struct Case {
    std::vector<std::string> options;
    std::string delays;
    std::vector<int> want_delays;
    int want_loop;
  };
  const Case cases[] = {
      {{}, "5", {5, 5, 5, 5, 5}, 0},
      {{"--loop", "3"}, "10,20", {10, 20, 20, 20, 20}, 3},
      {{"--loop", "once"}, "1,2,3,4,5", {1, 2, 3, 4, 5}, -1},
      {{"--loop", "0", "--whole-frames"}, "7,8", {7, 8, 8, 8, 8}, 0},
  };
  const std::string whole_path = Path("whole.gif");
  ASSERT_EQ(RunAnimate({"--whole-frames", whole_path, "5", inputs[0], inputs[1], inputs[2],
                        inputs[3], inputs[4]})
                .status,
            0);
  const auto want = plain_anim::composite(Read(whole_path));
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    const std::string out = Path("d.gif");
    args.push_back(out);
    args.push_back(c.delays);
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunAnimate(args);
    ASSERT_EQ(r.status, 0) << c.delays << r.err << r.out;
    const plain_anim::Anim anim = Read(out);
    EXPECT_EQ(anim.loop, c.want_loop) << c.delays;
    ASSERT_EQ(anim.frames.size(), 5u);
    for (size_t f = 0; f < 5; f++) EXPECT_EQ(anim.frames[f].delay, c.want_delays[f]) << c.delays;
    EXPECT_EQ(plain_anim::composite(anim), want) << c.delays;
    if (c.options.empty()) {
      EXPECT_LT(read_file_bytes(out).size(), read_file_bytes(whole_path).size());
    }
  }
}

TEST_F(AnimateTest, BadArgumentsGiveTheUsageLine) {
  const std::string in = Bmp("a.bmp", BmpFixture{});
  const std::string out = Path("out.gif");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {out},
      {out, "5"},
      {out, "0", in},
      {out, "65536", in},
      {out, "-5", in},
      {out, "", in},
      {out, "5x", in},
      {out, "x", in},
      {out, " 5", in},
      {out, "99999999999", in},
      {out, "5,", in},
      {out, ",5", in},
      {out, "5,0", in},
      {out, "5,5", in},
      {"--loop", out, "5", in},
      {"--loop", "65536", out, "5", in},
      {"--loop", "-1", out, "5", in},
      {"--loop", "x", out, "5", in},
      {"--frames", out, "5", in},
      {"--loop", "1"},
      {"--colors", "1", out, "5", in},
      {"--colors", "257", out, "5", in},
      {"--dither", "dots", out, "5", in},
      {"--colors"},
  };
  for (const auto &args : cases) {
    const RunResult r = RunAnimate(args);
    std::string shown;
    for (const auto &a : args) shown += "[" + a + "]";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out,
              std::string("usage: ") + UTIL_ANIMATE_PATH +
                  " [--loop N|once] [--whole-frames] [--colors N] [--dither none|diffuse|ordered] "
                  "[--palette-per-frame] OUTPUT DELAY[,DELAY...] PICTURE [PICTURE ...]\n")
        << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_TRUE(Extra().empty()) << shown;
  }
  EXPECT_EQ(RunAnimate({out, "1", in}).status, 0);
}

// The loader's diagnostics and the tool's own checks, under the source name
// util_animate; nothing is written.
TEST_F(AnimateTest, ChecksStopTheRun) {
  BmpFixture other;
  other.palette[200][1] = 1;
  BmpFixture four_bit;
  four_bit.bit_count = 4;
  struct Case {
    const char *name;
    std::vector<std::string> inputs;
    Check check;
    std::string out;
  };
  const std::string good = Bmp("good.bmp", BmpFixture{});
  const Case cases[] = {
      {"missing file",
       {good, Path("none.bmp")},
       Check::OpenFile,
       "couldn't open " + Path("none.bmp") + " ()\n"},
      {"4-bit input", {Bmp("four.bmp", four_bit)}, Check::BitCount, ""},
      {"another palette", {good, Bmp("other.bmp", other)}, Check::SameFramePalette, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{Path("out.gif"), "5"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const RunResult r = RunAnimate(args);
    const CheckRow &row = CheckRowOf(c.check);
    EXPECT_EQ(r.status, CheckExitStatus) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, AnimateDiagnostic(row.text, row.line)) << c.name;
    EXPECT_TRUE(Extra().empty()) << c.name;
  }
  // A 501st image stops the run before its file is opened.
  std::vector<std::string> args{Path("out.gif"), "5"};
  for (int i = 0; i < 500; i++) args.push_back(good);
  args.push_back(Path("none.bmp"));
  const RunResult r = RunAnimate(args);
  EXPECT_EQ(r.status, CheckExitStatus);
  EXPECT_EQ(r.out, "");
  const CheckRow &row = CheckRowOf(Check::TooManyFrames);
  EXPECT_EQ(r.err, AnimateDiagnostic(row.text, row.line));
  EXPECT_TRUE(Extra().empty());
}

// Written like the sheet: an output that cannot be written is reported and
// leaves nothing; a run over an existing file replaces it whole.
TEST_F(AnimateTest, OutputFile) {
  const std::string in = Bmp("a.bmp", BmpFixture{});
  const std::string bad = Path("no/folder/out.gif");
  RunResult r = RunAnimate({bad, "5", in});
  EXPECT_EQ(r.status, CheckExitStatus);
  const CheckRow &row = CheckRowOf(Check::WriteAnimation);
  EXPECT_EQ(r.err, "couldn't write " + bad + " (No such file or directory)\n" +
                       AnimateDiagnostic(row.text, row.line));
  EXPECT_TRUE(Extra().empty());

  const std::string out = Path("out.gif");
  WriteFile(out, {'o', 'l', 'd'});
  r = RunAnimate({out, "5", in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(out).frames.size(), 1u);
  EXPECT_EQ(Extra(), std::set<std::string>{"out.gif"});
}

TEST(AnimateToolsDoc, ShowsEveryCheckOfUtilAnimate) {
  std::ifstream in(SHEET_SOURCE_DIR "/docs/tools.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t section = readme.find("\n## util_animate");
  ASSERT_NE(section, std::string::npos);
  EXPECT_EQ(check_rows_difference(documented_checks(CheckOwner::Animate),
                                  markdown_check_rows(readme.substr(section))),
            "");
}

}  // namespace
