// util_pixmap, run as a program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"

namespace {

// A fresh directory per run, so that builds running their tests at the same
// time never share files.
const std::string &scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/util_pixmap_XXXXXX";
    const char *made = mkdtemp(name);
    return std::string(made ? made : "");
  }();
  return dir;
}

struct Ran {
  int status;
  std::string out;
};

Ran run(const std::string &args) {
  const std::string cmd = std::string(UTIL_PIXMAP) + " " + args + " 2>" + scratch() + "/err";
  FILE *p = popen(cmd.c_str(), "r");
  Ran r{-1, ""};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string err() {
  std::string s;
  FILE *f = std::fopen((scratch() + "/err").c_str(), "r");
  for (int c; f && (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  if (f) std::fclose(f);
  return s;
}

TEST(UtilPixmap, DumpCopyAndErrors) {
  ASSERT_FALSE(scratch().empty());
  const std::string in = scratch() + "/in.gif", out = scratch() + "/out.gif";
  Pixmap *pm = pixmap_create(8, 2, 1);
  const uint32_t map[3] = {0x000000, 0xFFFFFF, 0x123456};
  pixmap_set_cmap(pm, 3, map);
  pm->pixels[0] = 2;
  pm->pixels[1] = 2;
  ASSERT_EQ(pixmap_write_gif(pm, in.c_str()), 1);
  pixmap_destroy(pm);

  Ran r = run("dump " + in);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("cmap_size = 4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[0202]"), std::string::npos) << r.out;

  for (const char *opts : {"", "--compact", "--truecolor", "--compact --truecolor"}) {
    std::remove(out.c_str());
    r = run("copy " + in + " " + out + " " + opts);
    EXPECT_EQ(r.status, 0) << opts << err();
    Pixmap *back = pixmap_read_gif(out.c_str());
    ASSERT_NE(back, nullptr) << opts;
    EXPECT_EQ(back->cmap[back->pixels[0]] & 0xFFFFFFu, 0x123456u) << opts;
    EXPECT_EQ(back->pixels[0], back->pixels[1]);
    pixmap_destroy(back);
  }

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

}  // namespace
