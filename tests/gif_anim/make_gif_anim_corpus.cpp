// Writes the seeds of the animation fuzz target:  make_gif_anim_corpus FOLDER
// Small animations covering the decoder's paths: every disposal, transparency,
// local tables of 2 and 256 colours, interlacing, a screen of no size, frames
// outside the canvas, a file cut inside a frame, the loop extensions, other
// extensions, a frame declared past 2^22 pixels, and damaged frames (an
// early end code, a code above the next free slot, a cut inside a code,
// inside a local table).
#include <cstdio>
#include <string>

#include "anim_helpers.h"
#include "damaged_frames.h"

namespace {

FrameSpec frame(int left, int top, int w, int h, int disposal, int transparent, int colours) {
  FrameSpec f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  f.disposal = disposal;
  f.transparent = transparent;
  f.delay = disposal * 5;
  for (int i = 0; i < w * h; i++)
    f.pixels.push_back(static_cast<uint8_t>((i / 3 + i % w) % colours));
  return f;
}

std::vector<uint32_t> table(int n) {
  std::vector<uint32_t> t;
  for (int i = 0; i < n; i++)
    t.push_back(static_cast<uint32_t>(i * 0x010305 + 0x203040) & 0xFFFFFFu);
  return t;
}

bool write(const std::string &folder, const char *name, const Bytes &bytes) {
  FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_gif_anim_corpus FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;

  AnimSpec disposals;
  disposals.width = 12;
  disposals.height = 10;
  disposals.global = table(4);
  disposals.loop = 0;
  for (int d = 0; d < 5; d++) disposals.frames.push_back(frame(d, d, 6, 5, d, d % 2 ? 1 : -1, 4));
  ok = ok && write(folder, "disposals.gif", build_gif(disposals));

  AnimSpec local = disposals;
  local.loop = 3;
  local.loop_name = "ANIMEXTS1.0";
  local.frames[1].local = table(256);
  local.frames[1].pixels = frame(0, 0, 6, 5, 0, -1, 256).pixels;
  local.frames[1].pixels[5] = 255;
  local.frames[2].interlaced = true;
  local.frames[3].local = table(2);
  local.frames[3].pixels = frame(0, 0, 6, 5, 0, -1, 2).pixels;
  ok = ok && write(folder, "local_interlaced.gif", build_gif(local));

  AnimSpec outside;
  outside.global = table(8);
  outside.frames = {frame(2, 1, 5, 4, 2, -1, 8), frame(4, 3, 6, 6, 3, 7, 8),
                    frame(30, 0, 3, 3, 1, -1, 8), frame(0, 0, 0, 0, 2, -1, 8)};
  ok = ok && write(folder, "zero_screen_outside.gif", build_gif(outside));

  AnimSpec cut = disposals;
  cut.frames[2].cut = 4;
  ok = ok && write(folder, "cut_in_frame.gif", build_gif(cut));

  // Comment and plain-text extensions around the frames, a second loop
  // extension that does not count.
  Bytes extended = build_gif(disposals);
  const Bytes comment{0x21, 0xFE, 3, 'h', 'i', '!', 0};
  const Bytes text{0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 2, 'o', 'k', 0};
  const size_t at = 13 + 12;
  extended.insert(extended.begin() + static_cast<long>(at), text.begin(), text.end());
  extended.insert(extended.begin() + static_cast<long>(at), comment.begin(), comment.end());
  extended.insert(extended.end() - 1, comment.begin(), comment.end());
  ok = ok && write(folder, "extensions.gif", extended);

  // A second frame 4096 x 2049 declared, a few pixels of data (the first
  // one would grow the canvas).
  AnimSpec huge;
  huge.width = 16;
  huge.height = 16;
  huge.global = table(4);
  huge.frames = {frame(1, 1, 3, 3, 0, 0, 4), frame(0, 0, 4096, 1, 2, -1, 4)};
  Bytes big = build_gif(huge);
  big[image_data_offsets(big, 4)[1] - 10 + 8] = 0x08;  // its height: 0x0801
  ok = ok && write(folder, "declared_huge.gif", big);

  const std::vector<damaged_frames::Kind> kinds = damaged_frames::kinds();
  const struct {
    const char *name;
    size_t kind;
    bool interlaced;
    int disposal;
  } damaged[] = {{"damaged_end_code.gif", 0, true, 3},
                 {"damaged_bad_code.gif", 1, false, 2},
                 {"damaged_cut_in_code.gif", 5, true, 1},
                 {"damaged_cut_in_table.gif", 9, false, 1}};
  for (const auto &d : damaged)
    ok = ok && write(folder, d.name, damaged_frames::file(kinds[d.kind], d.interlaced, d.disposal));

  if (!ok) {
    std::fprintf(stderr, "make_gif_anim_corpus: cannot write the seeds in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
