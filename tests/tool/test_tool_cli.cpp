// util_combine run as a user runs it: command line, checks, layout, output
// file. Every case builds its BMP inputs from a description in a fresh
// folder and looks at the status, both output streams and the GIF.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support/bmp_file.h"
#include "tests/support/plain_gif.h"
#include "tests/support/scratch.h"
#include "tests/tool/tool_folder.h"
#include "tests/tool/tool_run.h"
#include "tool/font.h"

namespace fs = std::filesystem;

namespace {

class ToolTest : public ToolFolderTest {
 public:
  ToolTest() : ToolFolderTest("tool_test") {}
  PlainGif Decode(const std::string &path) {
    PlainGif gif;
    std::string why;
    EXPECT_TRUE(plain_gif_decode(read_file_bytes(path), gif, &why)) << why;
    return gif;
  }
};

int32_t TextWidth(const std::string &s) { return FontTextWidth(FontCreate(), s.data(), s.size()); }

TEST_F(ToolTest, UsageLineWithoutPairs) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {Path("out.gif")}}) {
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("usage: ") + ToolPath() + " output.bmp input_base_filenames ... ");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Extra().empty());
  }
}

// Every refusal: the exact diagnostic, status 3, nothing on standard output
// and no output (or temporary) file.
TEST_F(ToolTest, EveryCheckStopsWithItsDiagnostic) {
  struct Case {
    const char *name;
    std::function<std::vector<std::string>(ToolTest &)> args;
    int line;
    const char *expression;
  };
  auto one = [](BmpFixture fixture) {
    return [fixture](ToolTest &t) {
      return std::vector<std::string>{t.Path("out.gif"), t.Bmp("in.bmp", fixture), "x"};
    };
  };
  auto fixture = [](auto change) {
    BmpFixture s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"4-bit file too short for a palette", one(fixture([](BmpFixture &s) {
         s.bit_count = 4;
         s.cut_to = 60;
       })),
       62, "Info.Header.biBitCount == 8"},
      {"biClrUsed 0", one(fixture([](BmpFixture &s) { s.clr_used = 0; })), 63,
       "Info.Header.biClrUsed == 256"},
      {"biClrUsed 255", one(fixture([](BmpFixture &s) { s.clr_used = 255; })), 63,
       "Info.Header.biClrUsed == 256"},
      {"4-bit run lengths", one(fixture([](BmpFixture &s) { s.compression = 2; })), 64,
       "Info.Header.biCompression == 0"},
      {"bit fields", one(fixture([](BmpFixture &s) { s.compression = 3; })), 64,
       "Info.Header.biCompression == 0"},
      {"run-length rows above the top row", one(fixture([](BmpFixture &s) {
         s.rle8_data = Rle8().end_of_line().end_of_line().run(1, 1).end().bytes;
       })),
       80, "!\"couldn't decode bits\""},
      {"run-length image of 1,080 bytes and 2.1 G pixels", one(fixture([](BmpFixture &s) {
         s.width = 65535;
         s.height = 32767;
         s.rows = false;
         s.rle8_data = Rle8().end().bytes;
       })),
       70, "(int64_t)Width * Height <= Rle8PixelLimit"},
      {"run-length rows cut short", one(fixture([](BmpFixture &s) {
         s.rle8 = true;
         s.cut_to = 1078 + 3;
       })),
       80, "!\"couldn't decode bits\""},
      {"biSize 56", one(fixture([](BmpFixture &s) { s.info_size = 56; })), 65,
       "Info.Header.biSize == 40 || Info.Header.biSize == 108 || Info.Header.biSize == 124"},
      {"biSize 12", one(fixture([](BmpFixture &s) {
         s.info_size = 12;
         s.rows = false;
       })),
       65, "Info.Header.biSize == 40 || Info.Header.biSize == 108 || Info.Header.biSize == 124"},
      {"bfOffBits 2^31", one(fixture([](BmpFixture &s) {
         s.off_bits = 0x80000000LL;
         s.rows = false;
       })),
       66, "OffBits < 0x80000000u"},
      {"width 0", one(fixture([](BmpFixture &s) { s.width = 0; })), 68,
       "(Width > 0) && (Height > 0)"},
      {"top-down", one(fixture([](BmpFixture &s) { s.height = -2; })), 68,
       "(Width > 0) && (Height > 0)"},
      {"rows beyond 2^31 bytes", one(fixture([](BmpFixture &s) {
         s.width = 65536;
         s.height = 32768;
         s.rows = false;
       })),
       69, "(int64_t)Stride * Height <= INT32_MAX"},
      {"53 bytes", one(fixture([](BmpFixture &s) { s.cut_to = 53; })), 88,
       "!\"couldn't read headers\""},
      {"empty file", one(fixture([](BmpFixture &s) { s.cut_to = 0; })), 88,
       "!\"couldn't read headers\""},
      {"palette one byte short", one(fixture([](BmpFixture &s) { s.cut_to = 1077; })), 86,
       "!\"couldn't read palette\""},
      {"long header, palette short", one(fixture([](BmpFixture &s) {
         s.info_size = 124;
         s.cut_to = 1100;
       })),
       86, "!\"couldn't read palette\""},
      {"rows one byte short", one(fixture([](BmpFixture &s) {
         s.width = 5;
         s.height = 3;
         s.cut_to = 1078 + 23;
       })),
       82, "!\"couldn't read bits\""},
      {"bfOffBits at the end", one(fixture([](BmpFixture &s) {
         s.off_bits = 1078;
         s.rows = false;
       })),
       82, "!\"couldn't read bits\""},
      {"label of 260 characters",
       [](ToolTest &t) {
         return std::vector<std::string>{t.Path("out.gif"), t.Bmp("in.bmp", {}),
                                         std::string(260, 'a')};
       },
       60, "strlen(label) < sizeof(Label)"},
      {"path of 260 characters (checked before opening)",
       [](ToolTest &t) {
         return std::vector<std::string>{t.Path("out.gif"), "/" + std::string(259, 'p'), "x"};
       },
       61, "strlen(path) < sizeof(FileName)"},
      {"path without label",
       [](ToolTest &t) {
         return std::vector<std::string>{t.Path("out.gif"), t.Bmp("in.bmp", {}), "x",
                                         t.Path("b.bmp")};
       },
       118, "(argc % 2) == 0"},
      {"fourth byte of a palette entry differs",
       [](ToolTest &t) {
         BmpFixture other;
         other.palette[200][3] = 1;
         return std::vector<std::string>{t.Path("out.gif"), t.Bmp("a.bmp", {}), "a",
                                         t.Bmp("b.bmp", other), "b"};
       },
       146, "memcmp(Bitmaps[0].Info.Palette,b.Info.Palette,sizeof(b.Info.Palette)) == 0"},
      {"sheet wider than 65535",
       [](ToolTest &t) {
         BmpFixture wide;
         wide.width = 32764;  // W = 3 + 2 * (32764 + 3) = 65537
         wide.height = 1;
         const std::string p = t.Bmp("wide.bmp", wide);
         return std::vector<std::string>{t.Path("out.gif"), p, "", p, ""};
       },
       147, "((W + 3) & ~3) <= 65535 && (Tallest + 19) <= 65535"},
      {"sheet taller than 65535",
       [](ToolTest &t) {
         BmpFixture tall;
         tall.width = 1;
         tall.height = 65517;  // H = 65536
         return std::vector<std::string>{t.Path("out.gif"), t.Bmp("tall.bmp", tall), ""};
       },
       147, "((W + 3) & ~3) <= 65535 && (Tallest + 19) <= 65535"},
      {"sheet pixels beyond a sized block",
       [](ToolTest &t) {
         BmpFixture tall, wide;
         tall.width = 1;
         tall.height = 60000;
         wide.width = 40000;
         wide.height = 1;  // 40012 x 60019 pixels: more than 2^31
         return std::vector<std::string>{t.Path("out.gif"), t.Bmp("tall.bmp", tall), "",
                                         t.Bmp("wide.bmp", wide), ""};
       },
       155, "Sheet"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    inputs_.clear();
    const RunResult r = RunTool(c.args(*this));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Diagnostic(c.expression, c.line));
    EXPECT_TRUE(Extra().empty());
  }
}

TEST_F(ToolTest, UnopenableInputPrintsItsLineBeforeTheDiagnostic) {
  RunOptions merged;
  merged.merge = true;
  const std::string missing = Path("missing.bmp");
  const RunResult r = RunTool({Path("out.gif"), Bmp("a.bmp", {}), "a", missing, "stonem"}, merged);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "couldn't open " + missing + " (stonem)\n" + Diagnostic("!\"couldn't open file\"", 92));
  EXPECT_TRUE(Extra().empty());
}

#if defined(__SANITIZE_ADDRESS__)
#define TOOL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOL_UNDER_ASAN 1
#endif
#endif

TEST_F(ToolTest, NoMemoryForTheRows) {
#if defined(TOOL_UNDER_ASAN)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#elif defined(_WIN32)
  GTEST_SKIP() << "POSIX only: an address-space limit (setrlimit)";
#elif SHEET_TEST_EMULATED
  GTEST_SKIP() << "under an emulator the address-space limit is the emulator's, not the tool's";
#else
  BmpFixture huge;
  huge.width = 46000;
  huge.height = 46000;  // 2.1 GB of rows, more than the child may map
  huge.rows = false;
  RunOptions limited;
  limited.address_limit = 512u << 20;
  const RunResult r = RunTool({Path("out.gif"), Bmp("huge.bmp", huge), "x"}, limited);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, Diagnostic("!\"couldn't allocate bits\"", 84));
  EXPECT_TRUE(Extra().empty());
#endif
}

TEST_F(ToolTest, FiveHundredPairsAndNotOneMore) {
  BmpFixture dot;
  dot.width = dot.height = 1;
  const std::string p = Bmp("dot.bmp", dot);
  std::vector<std::string> args{Path("out.gif")};
  for (int i = 0; i < 500; ++i) args.insert(args.end(), {p, ""});
  RunResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const PlainGif gif = Decode(Path("out.gif"));
  EXPECT_EQ(gif.width, 2004);  // W = 3 + 500 * (1 + 3) = 2003, rounded up to 4
  EXPECT_EQ(gif.height, 20);

  fs::remove(Path("out.gif"));
  args.insert(args.end(), {Path("never-opened.bmp"), "x"});
  r = RunTool(args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");  // no "couldn't open" line: the 501st file is not touched
  EXPECT_EQ(r.err, Diagnostic("NumberOfBitmaps < TotalNumberOfBitmaps", 129));
  EXPECT_TRUE(Extra().empty());
}

// The whole layout on one sheet, checked pixel by pixel: images of several
// heights on the shared bottom row H - 17, the mirror and label rules,
// labels centred in the band with cells in the entry nearest to black and
// glyphs in the entry nearest to white, index 0 everywhere else (even though
// entry 0 is red), the padding columns, the palette taken over exactly.
TEST_F(ToolTest, SheetLayoutPixelByPixel) {
  Palette pal = GreyPalette();
  pal[0] = {0, 0, 255, 0};        // red: the background index is 0 all the same
  pal[7] = {0, 0, 0, 0};          // black
  pal[9] = {255, 255, 255, 0};    // white
  pal[12] = {255, 255, 255, 0};   // white again: the lower index wins
  pal[255] = {250, 250, 250, 0};  // near white, not nearest
  struct Input {
    int w, h;
    const char *label;
    bool mirrored;
    const char *drawn;
  };
  const Input inputs[] = {
      {10, 20, "Ab", false, "Ab"},
      {30, 10, "xym", true, "xy"},
      {5, 3, "", false, ""},
      {3, 4, "m", true, ""},
      {3, 2, "mm", true, "m"},
      {7, 5, "qM", false, "qM"},
      {2, 1, "wider than its image", false, "wider than its image"},
  };
  std::vector<std::string> args{Path("sheet.bmp")};  // a .bmp name still receives GIF data
  const int n = int(std::size(inputs));
  for (int k = 0; k < n; ++k) {
    BmpFixture s;
    s.palette = pal;
    s.width = inputs[k].w;
    s.height = inputs[k].h;
    s.pixel = [k](int x, int y) { return uint8_t(20 + (x * 7 + y * 13 + k * 31) % 200); };
    args.push_back(Bmp("in" + std::to_string(k) + ".bmp", s));
    args.push_back(inputs[k].label);
  }
  const RunResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const PlainGif gif = Decode(Path("sheet.bmp"));
  EXPECT_EQ(gif.signature, "GIF87a");
  EXPECT_EQ(gif.transparent, -1);
  ASSERT_EQ(gif.palette.size(), 256u);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(gif.palette[i], uint32_t(pal[i][2] << 16 | pal[i][1] << 8 | pal[i][0])) << i;

  int W = 3, tallest = 0;
  std::vector<int> x0, column;
  for (const Input &in : inputs) {
    x0.push_back(W);
    column.push_back(std::max(in.w, TextWidth(in.label)));
    W += column.back() + 3;
    tallest = std::max(tallest, in.h);
  }
  const int H = tallest + 19, S = (W + 3) & ~3;
  ASSERT_EQ(gif.width, S);
  ASSERT_EQ(gif.height, H);
  ASSERT_EQ(gif.pixels.size(), size_t(S) * H);
  auto at = [&](int x, int y) { return int(gif.pixels[size_t(y) * S + x]); };

  std::vector<int> expected(size_t(S) * H, -1);  // -1: label band, checked below
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < S; ++x)
      if (y < H - 19 || x >= W) expected[size_t(y) * S + x] = 0;
  for (int k = 0; k < n; ++k) {
    const Input &in = inputs[k];
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        const int sx = in.mirrored ? in.w - 1 - x : x;
        expected[size_t(H - 16 - in.h + y) * S + x0[k] + x] = 20 + (sx * 7 + y * 13 + k * 31) % 200;
      }
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < S; ++x)
      if (expected[size_t(y) * S + x] >= 0) {
        ASSERT_EQ(at(x, y), expected[size_t(y) * S + x]) << x << "," << y;
      }

  // The label band outside the images: cells centred in each column.
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(inputs[k].label);
    const int text = TextWidth(inputs[k].drawn);
    const int left = x0[k] + (column[k] - text) / 2;
    for (int y = H - 19; y < H; ++y)
      for (int x = x0[k] - 3; x < x0[k] + column[k]; ++x) {
        if (expected[size_t(y) * S + x] >= 0) continue;
        const bool cell = x >= left && x < left + text && y >= H - 15 && y < H - 5;
        if (cell) {
          ASSERT_TRUE(at(x, y) == 7 || at(x, y) == 9) << x << "," << y;
        } else {
          ASSERT_EQ(at(x, y), 0) << x << "," << y;
        }
      }
    int ink = 0;
    for (int y = H - 15; y < H - 5; ++y)
      for (int x = left; x < left + text; ++x) ink += at(x, y) == 9;
    EXPECT_EQ(ink > 0, text > 0);
  }
  // The last gap and the padding columns.
  for (int y = H - 19; y < H; ++y)
    for (int x = W - 3; x < S; ++x) ASSERT_EQ(at(x, y), 0);
}

// Longer headers put the palette right after themselves; the rows come from
// bfOffBits wherever it points; the signature is not looked at.
TEST_F(ToolTest, HeaderSizesAndRowOffsets) {
  Palette pal = GreyPalette();
  pal[3] = {1, 2, 3, 0};
  struct Case {
    uint32_t info_size;
    int64_t off_bits;
  } cases[] = {{40, -1}, {108, -1}, {124, -1}, {40, 1200}, {124, 2000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.info_size << " " << c.off_bits);
    BmpFixture s;
    s.palette = pal;
    s.info_size = c.info_size;
    s.off_bits = c.off_bits;
    s.signature[0] = 'X';
    s.width = 5;
    s.height = 3;
    const RunResult r = RunTool({Path("o.gif"), Bmp("in.bmp", s), ""});
    ASSERT_EQ(r.status, 0) << r.err;
    const PlainGif gif = Decode(Path("o.gif"));
    ASSERT_EQ(gif.width, 12);  // W = 3 + 5 + 3 = 11
    ASSERT_GE(gif.palette.size(), 4u);
    ASSERT_GE(gif.pixels.size(), size_t(6) * 12);
    EXPECT_EQ(gif.palette[3], 0x030201u);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(gif.pixels[size_t(3 + y) * 12 + 3 + x], s.pixel(x, y));
  }
  // bfOffBits 54: the rows are the palette's first bytes (grey i is i, i, i, 0).
  BmpFixture inside;
  inside.off_bits = 54;
  inside.rows = false;
  inside.width = 4;
  inside.height = 2;
  inside.cut_to = 1078;
  ASSERT_EQ(RunTool({Path("o.gif"), Bmp("in.bmp", inside), ""}).status, 0);
  const PlainGif gif = Decode(Path("o.gif"));
  // A file that does not decode fails above; nothing is read past its pixels.
  ASSERT_GE(gif.width, 7);
  ASSERT_GE(gif.pixels.size(), size_t(5) * gif.width);
  const uint8_t top[] = {1, 1, 1, 0}, bottom[] = {0, 0, 0, 0};  // file rows: entry 0, then entry 1
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(gif.pixels[size_t(3) * gif.width + 3 + x], top[x]);
    EXPECT_EQ(gif.pixels[size_t(4) * gif.width + 3 + x], bottom[x]);
  }
}

// A run-length encoded input draws exactly as its uncompressed twin, beside
// uncompressed inputs of the same palette, whatever its header and offset.
TEST_F(ToolTest, RunLengthEncodedInputsDrawAsUncompressedOnes) {
  BmpFixture plain;
  plain.width = 37;
  plain.height = 9;
  plain.pixel = [](int x, int y) { return uint8_t(x < 20 ? (x / 4 + y) % 3 : x * 7 + y); };
  BmpFixture encoded = plain;
  encoded.rle8 = true;
  encoded.info_size = 124;
  encoded.off_bits = 1300;
  // As ImageMagick writes them: rows padded to the stride by runs past their end.
  BmpFixture padded = encoded;
  std::vector<uint8_t> pixels;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x) pixels.push_back(plain.pixel(x, y));
  padded.rle8_data = rle8_encode_to_stride(pixels.data(), plain.width, plain.height);
  const std::string a = Bmp("a.bmp", plain), b = Bmp("b.bmp", encoded), c = Bmp("c.bmp", padded);
  ASSERT_EQ(RunTool({Path("plain.gif"), a, "one", a, "twom", a, "three"}).status, 0);
  const RunResult r = RunTool({Path("encoded.gif"), a, "one", b, "twom", c, "three"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file_bytes(Path("encoded.gif")), read_file_bytes(Path("plain.gif")));
}

TEST_F(ToolTest, FirstEntryWithFourthByteFFIsTransparent) {
  BmpFixture s;
  s.palette[5][3] = 0xFF;
  s.palette[9][3] = 0xFF;
  ASSERT_EQ(RunTool({Path("o.gif"), Bmp("in.bmp", s), ""}).status, 0);
  EXPECT_EQ(Decode(Path("o.gif")).transparent, 5);
}

TEST_F(ToolTest, OutputReplacedOnlyWhenComplete) {
  const std::string in = Bmp("in.bmp", {});
  const std::string out = Path("out.gif");
  WriteFile(out, {'o', 'l', 'd'});

  // A refused run leaves the existing file alone.
  BmpFixture other;
  other.palette[1][0] = 9;
  RunResult r = RunTool({out, in, "", Bmp("other.bmp", other), ""});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file_bytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));

#ifdef _WIN32
  // A complete run replaces it (Windows has no mode bits to hand over).
  r = RunTool({out, in, ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decode(out).signature, "GIF87a");
#else
  // A complete run replaces it, keeping its permissions whatever the umask;
  // a new file gets 0666 less the umask.
  chmod(out.c_str(), 0600);
  for (int mask : {022, 077}) {
    RunOptions opt;
    opt.umask_value = mask;
    r = RunTool({out, in, ""}, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Decode(out).signature, "GIF87a");
    const std::string fresh = Path("new" + std::to_string(mask) + ".gif");
    ASSERT_EQ(RunTool({fresh, in, ""}, opt).status, 0);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~unsigned(mask));
    fs::remove(fresh);
  }
#endif
  EXPECT_EQ(Extra(), (std::set<std::string>{"out.gif"}));  // no temporary file left
}

// The temporary file beside the output must be creatable whenever the
// output is: a name as long as the system allows still gets its sheet.
TEST_F(ToolTest, LongestOutputNameIsWritten) {
  const std::string in = Bmp("in.bmp", {});
  const std::string name(255, 'n');  // NAME_MAX on Linux file systems
  const RunResult r = RunTool({Path(name), in, ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decode(Path(name)).width, 8);
  EXPECT_EQ(Extra(), (std::set<std::string>{name}));
}

// A sheet that cannot be written is reported with the name and the reason,
// and nothing is left behind: no temporary file, an existing output keeps
// its bytes. Only names inside the test's folder are used, so no fault of
// the tool can touch a file of the system.
TEST_F(ToolTest, FailedWriteIsReported) {
  const std::string in = Bmp("in.bmp", {});
  fs::create_directory(Path("folder"));
  WriteFile(Path("old.gif"), {'o', 'l', 'd'});
  RunOptions small_files;
  // Room for the captured messages, not for the sheet (its colour table
  // alone is 768 bytes).
  small_files.file_size_limit = 400;
  struct Case {
    std::string name;
    int reason;
    RunOptions options;
  } cases[] = {
      {Path("no/such/dir/out.gif"), ENOENT, {}},
#ifdef _WIN32
      {Path("folder"), EACCES, {}},  // exists and is no file: written directly
  // (a file-size limit, for a write that fails itself, is POSIX only)
#else
      {Path("folder"), EISDIR, {}},           // exists and is no regular file: written directly
      {Path("old.gif"), EFBIG, small_files},  // the write itself fails: "disk full"
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunTool({c.name, in, ""}, c.options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "couldn't write " + c.name + " (" + std::strerror(c.reason) + ")\n" +
                         Diagnostic("!\"couldn't write sheet\"", 170));
    EXPECT_EQ(Extra(), (std::set<std::string>{"folder", "old.gif"}));
    EXPECT_EQ(read_file_bytes(Path("old.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

// A link that leads to no file yet: the sheet is made beside the file the
// link names and appears there only when complete; the link stays.
TEST_F(ToolTest, LinkToAFileNotYetThere) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a link to no file is written through directly on Windows, "
                  "and a file-size limit (setrlimit)";
#else
  const std::string in = Bmp("in.bmp", {});
  fs::create_directory(Path("sub"));
  fs::create_symlink("sub/new.gif", Path("link.gif"));  // relative to the link's folder
  RunOptions small_files;
  small_files.file_size_limit = 400;  // as in FailedWriteIsReported
  RunResult r = RunTool({Path("link.gif"), in, ""}, small_files);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(fs::exists(Path("sub/new.gif")));
  EXPECT_TRUE(fs::is_empty(Path("sub")));

  r = RunTool({Path("link.gif"), in, ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Path("link.gif")));
  EXPECT_EQ(Decode(Path("sub/new.gif")).width, 8);
  EXPECT_EQ(Extra(), (std::set<std::string>{"link.gif", "sub"}));
#endif
}

// An output that exists and is not a regular file (here a FIFO, reached by
// its name or through a link) is written directly and stays what it was. A
// link to a regular file stays a link and the file it leads to is replaced,
// also when it is standard output (here through /proc, whose links cannot be
// renamed over). Every name lies in the test's folder or in /proc.
TEST_F(ToolTest, NonRegularOutputsAndLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: FIFOs, symbolic links any user may make, /proc";
#else
  const std::string in = Bmp("in.bmp", {});
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  fs::create_symlink(Path("pipe"), Path("pipe-link"));
  for (const std::string name : {"pipe", "pipe-link"}) {
    SCOPED_TRACE(name);
    // A reader is there first, so the tool's open does not wait; the small
    // sheet fits the pipe's buffer.
    const int reader = open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const RunResult r = RunTool({Path(name), in, ""});
    std::vector<uint8_t> bytes(65536);
    const ssize_t n = read(reader, bytes.data(), bytes.size());
    close(reader);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(n, 0);
    bytes.resize(size_t(n));
    PlainGif gif;
    EXPECT_TRUE(plain_gif_decode(bytes, gif));
    EXPECT_EQ(gif.width, 8);
    EXPECT_EQ(fs::symlink_status(Path("pipe")).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(Path("pipe-link")));
  }

  WriteFile(Path("real.gif"), {'o', 'l', 'd'});
  fs::create_symlink(Path("real.gif"), Path("link.gif"));
  RunResult r = RunTool({Path("link.gif"), in, ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Path("link.gif")));
  EXPECT_EQ(Decode(Path("real.gif")).width, 8);
  EXPECT_EQ(Extra(), (std::set<std::string>{"link.gif", "pipe", "pipe-link", "real.gif"}));

  r = RunTool({"/proc/self/fd/1", in, ""});  // standard output is a capture file
  ASSERT_EQ(r.status, 0) << r.err;
  PlainGif gif;
  EXPECT_TRUE(plain_gif_decode(std::vector<uint8_t>(r.out.begin(), r.out.end()), gif));
  EXPECT_EQ(gif.width, 8);
#endif
}

#ifdef _WIN32
// A device (NUL) is written directly and stays what it was; the folder
// gets no temporary file.
TEST_F(ToolTest, DeviceOutputIsWrittenDirectly) {
  const std::string in = Bmp("in.bmp", {});
  const RunResult r = RunTool({"NUL", in, ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Extra().empty());
}
#endif

}  // namespace
