// util_pixmap, run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace {

// A fresh directory per run, so that builds running their tests at the same
// time never share files.
const std::string &scratch() {
  // The function-local static is built on the first call and reused by later ones, so paths put
  // together from separate calls lie in the same directory.
  static const ScratchDir dir("util_pixmap");
  return dir.path;
}

// The standard error of the last run.
std::string last_err;

// Runs util_pixmap with the words of `args` (split at spaces) as its
// arguments.
RunResult run(const std::string &args, const RunOptions &options = {}) {
  std::vector<std::string> argv{UTIL_PIXMAP};
  for (size_t at = 0; at < args.size();) {
    // After the last space find() gives npos, which the clamp turns into the end of the string, so
    // the last word is still taken. The test on the next line drops empty words: the trailing
    // space left by an empty option adds no argument. A path that holds a space would be cut in
    // two.
    const size_t end = std::min(args.find(' ', at), args.size());
    if (end > at) argv.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  RunResult r = run_program(argv, options);
  last_err = r.err;
  return r;
}

std::string err() { return last_err; }

TEST(UtilPixmap, DumpCopyAndErrors) {
  ASSERT_FALSE(scratch().empty());
  const std::string in = scratch() + "/in.gif", out = scratch() + "/out.gif";
  Pixmap *pm = pixmap_create(8, 2, 1);
  const uint32_t map[3] = {0x000000, 0xFFFFFF, 0x123456};
  pixmap_set_cmap(pm, 3, map);
  // Both pixels use entry 2, the last of three. Three colours need 2 bits, so the table in the
  // file has 4 entries, which is the cmap_size the dump must show; the row of two pixels prints as
  // 0202.
  pm->pixels[0] = 2;
  pm->pixels[1] = 2;
  ASSERT_EQ(pixmap_write_gif(pm, in.c_str()), 1);
  pixmap_destroy(pm);

  RunResult r = run("dump " + in);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("cmap_size = 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[0202]"), std::string::npos) << r.out;

  for (const char *opts : {"", "--compact", "--truecolor", "--compact --truecolor"}) {
    // Without this a copy that wrote nothing could pass on the output of the round before.
    std::remove(out.c_str());
    r = run("copy " + in + " " + out + " " + opts);
    EXPECT_EQ(r.status, 0) << opts << err();
    Pixmap *back = pixmap_read_gif(out.c_str());
    ASSERT_NE(back, nullptr) << opts;
    // The colour is compared through the map, not by index, so the check holds even where an
    // option numbers the entries anew.
    EXPECT_EQ(back->cmap[back->pixels[0]] & 0xFFFFFFu, 0x123456u) << opts;
    EXPECT_EQ(back->pixels[0], back->pixels[1]);
    pixmap_destroy(back);
  }

  // Status 2 stands for a command line that is not understood, 1 for a file that cannot be read or
  // written. The program's own binary serves as a file that exists but is no GIF.
  struct Case {
    std::string args;
    int status;
    const char *in_err;
  } cases[] = {{"", 2, "usage"},
               {"dump", 2, "usage"},
               {"copy " + in, 2, "usage"},
               {"copy " + in + " " + out + " --fast", 2, "--fast"},
               {"frob x", 2, "frob"},
               {"dump /nonexistent/x.gif", 1, "/nonexistent/x.gif"},
               {"dump " + std::string(UTIL_PIXMAP), 1, "not a GIF"},
               {"copy " + in + " /nonexistent/dir/o.gif", 1, "/nonexistent/dir/o.gif"}};
  for (const Case &c : cases) {
    r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(err().find(c.in_err), std::string::npos) << c.args << ": " << err();
  }
  r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage"), std::string::npos);
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
}

// Every failed write ends with status 1 and one line on standard error that
// names where it went and why, the dump to standard output included.
TEST(UtilPixmap, FailedWritesSayWhereAndWhy) {
  ScratchDir dir("util_pixmap");
  ASSERT_FALSE(dir.path.empty());
  const std::string in = dir.file("in.gif");
  Pixmap *pm = pixmap_create(8, 3, 2);
  const uint32_t map[4] = {0x000000, 0x404040, 0x808080, 0xC0C0C0};
  pixmap_set_cmap(pm, 4, map);
  ASSERT_EQ(pixmap_write_gif(pm, in.c_str()), 1);
  pixmap_destroy(pm);
  struct Case {
    std::string args, out_path, names, why;
  } cases[] = {
#ifndef _WIN32  // (Windows has no full device)
      {"dump " + in, "/dev/full", "standard output", "No space left on device"},
      {"copy " + in + " /dev/full", "", "/dev/full", "No space left on device"},
#endif
      {"copy " + in + " " + dir.file("missing/out.gif"), "", dir.file("missing/out.gif"),
       "No such file or directory"},
  };
  for (const Case &c : cases) {
    RunOptions options;
    options.out_path = c.out_path;
    const RunResult r = run(c.args, options);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

// dump and copy take the first image only when it is within the default
// decode budget for one picture (2^28 pixels): a few bytes declaring more
// get one line and status 1 before anything is made or written. Only the
// first image counts, as only it is read.
TEST(UtilPixmap, FirstImageOverTheBudgetIsRefused) {
  ScratchDir dir("util_pixmap");
  ASSERT_FALSE(dir.path.empty());
  // Screen 1 x 1 with a table of 2; images without data, as given.
  auto gif = [](std::vector<std::pair<int, int>> images) {
    std::vector<uint8_t> b = {'G',  'I', 'F', '8', '9', 'a', 1,   0,   1,  0,
                              0x80, 0,   0,   0,   0,   0,   255, 255, 255};
    for (auto [w, h] : images)
      b.insert(b.end(), {',', 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                         0, 2, 0});
    b.push_back(';');
    return b;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int status;
    std::string err;
  } cases[] = {
      {"over", gif({{16385, 16384}}), 1,
       "over the decode budget (its first image has 16385 x 16384 pixels, more than 268435456)\n"},
      {"largest", gif({{65535, 65535}, {1, 1}}), 1,
       "over the decode budget (its first image has 65535 x 65535 pixels, more than 268435456)\n"},
      {"first-counts", gif({{2, 1}, {65535, 65535}}), 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file(std::string(c.name) + ".gif"), out = dir.file("out.gif");
    FILE *f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    const std::string want = c.status ? "util_pixmap: " + in + ": " + c.err : "";
    RunResult r = run("dump " + in);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out.empty(), c.status != 0);
    r = run("copy " + in + " " + out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
    std::remove(out.c_str());
  }
}

}  // namespace
