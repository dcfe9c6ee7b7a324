// util_pixmap run on files of a scratch folder, as the tool suites of this
// folder run it, and the small two-frame animation they share.
#ifndef TESTS_GIF_ANIM_UTIL_PIXMAP_RUN_H
#define TESTS_GIF_ANIM_UTIL_PIXMAP_RUN_H

#include <cstdio>
#include <string>
#include <vector>

#include "tests/gif_anim/anim_helpers.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

// A scratch folder of the suite's own (made once, removed at exit) where
// util_pixmap (UTIL_PIXMAP, set by the build) reads and writes.
class UtilPixmapFolder {
 public:
  explicit UtilPixmapFolder(const char *name) : dir_(name) {}

  const std::string &path() const { return dir_.path; }

  RunResult run(const std::vector<std::string> &args) const {
    std::vector<std::string> argv{UTIL_PIXMAP};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }

  // The bytes as the folder's file `name`; its path.
  std::string write_file(const std::string &name, const Bytes &bytes) const {
    const std::string file = dir_.path + "/" + name;
    FILE *f = std::fopen(file.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return file;
  }

 private:
  ScratchDir dir_;
};

// A 5 x 4 canvas of a global table of four colours, looping forever: a
// whole first frame of entry 1 (disposal 2, 1 cs), then an interlaced 2 x 2
// frame at 1,1 with a local table of two colours and entry 0 transparent
// (25 cs).
inline AnimSpec two_frame_animation() {
  AnimSpec spec;
  spec.width = 5;
  spec.height = 4;
  spec.global = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  spec.loop = 0;
  FrameSpec a;
  a.width = 5;
  a.height = 4;
  a.delay = 1;
  a.disposal = 2;
  a.pixels.assign(20, 1);
  FrameSpec b;
  b.left = 1;
  b.top = 1;
  b.width = 2;
  b.height = 2;
  b.delay = 25;
  b.transparent = 0;
  b.interlaced = true;
  b.local = {0x000000, 0x123456};
  b.pixels = {1, 0, 0, 1};
  spec.frames = {a, b};
  return spec;
}

#endif  // TESTS_GIF_ANIM_UTIL_PIXMAP_RUN_H
