// Writes the inputs of the optimize benchmark into FOLDER:
//   still-<kind>.gif, still-<kind>-interlaced.gif   the bench pictures
//       (bench/gif_write/pictures.h, SIZE x SIZE) as the standard writer
//       writes them, rows in order and interlaced;
//   walk-flat/f0000.bmp ..., walk-photo/f0000.bmp ...   FRAMES frames of
//       320 x 240: a sprite walking over a still background of flat art
//       (8 colours) or of the photo picture (256 colours), one palette;
//       the benchmark makes them into animations with util_animate.
//
//   make_optimize_inputs FOLDER SIZE FRAMES
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gif_write/pictures.h"
#include "gif/gif_anim_write.h"
#include "gif/gif_pixmap.h"
#include "tests/support/bmp_file.h"

namespace {

bool WriteStill(const std::string &path, bench_pictures::Kind kind, int size, bool interlaced) {
  Pixmap *p = bench_pictures::pixmap(kind, size, size);
  if (!p) return false;
  GifWriteFrame f{};
  f.pixmap = p;
  f.transparent = GIF_NO_TRANSPARENT;
  f.interlaced = interlaced ? 1 : 0;
  GifWriteAnimation a{};
  a.width = size;
  a.height = size;
  a.global_table = 1;
  a.loop_count = GIF_LOOP_ONCE;
  a.frame_count = 1;
  a.frames = &f;
  // One frame with no extension: the single-image writer's bytes, the
  // interlace flag aside.
  const bool ok = interlaced ? gif_anim_write_file(path.c_str(), &a) == 1
                             : pixmap_write_gif(p, path.c_str()) == 1;
  pixmap_destroy(p);
  return ok;
}

// A 24 x 32 figure of four colours (palette entries 250..253), its legs
// moving with the frame.
uint8_t Sprite(int x, int y, int frame) {
  const int cx = x - 12, cy = y - 8;
  if (cx * cx + cy * cy <= 36) return 250;                                    // head
  if (y >= 14 && y < 24 && x >= 6 && x < 18) return (x + y) % 5 ? 251 : 252;  // body
  const int swing = (frame % 8 < 4 ? frame % 4 : 3 - frame % 4) - 1;
  if (y >= 24 && ((x >= 7 + swing && x < 10 + swing) || (x >= 14 - swing && x < 17 - swing)))
    return 253;  // legs
  return 0;      // not the sprite
}

bool WriteWalk(const std::string &folder, bench_pictures::Kind kind, int frames) {
  mkdir(folder.c_str(), 0777);
  const int w = 320, h = 240;
  const std::vector<uint8_t> background = bench_pictures::pixels(kind, w, h);
  std::vector<uint32_t> colours = bench_pictures::palette();
  colours[250] = 0xF0D0A0;
  colours[251] = 0x2040C0;
  colours[252] = 0x102060;
  colours[253] = 0x303030;
  uint8_t palette[1024];
  for (int i = 0; i < 256; i++) {
    const uint32_t c = colours[static_cast<size_t>(i)];
    palette[4 * i] = static_cast<uint8_t>(c);
    palette[4 * i + 1] = static_cast<uint8_t>(c >> 8);
    palette[4 * i + 2] = static_cast<uint8_t>(c >> 16);
    palette[4 * i + 3] = 0;
  }
  std::vector<uint8_t> px(background.size());
  for (int f = 0; f < frames; f++) {
    px = background;
    const int left = (f * 3) % (w - 24), top = 150 + (f % 6 < 3 ? f % 3 : 2 - f % 3);
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 24; x++)
        if (const uint8_t v = Sprite(x, y, f)) px[static_cast<size_t>(top + y) * w + left + x] = v;
    BmpFile bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.palette = palette;
    bmp.pixels = px.data();
    char name[64];
    std::snprintf(name, sizeof name, "/f%04d.bmp", f);
    if (!bmp_file_write(folder + name, bmp_file_bytes(bmp))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_optimize_inputs FOLDER SIZE FRAMES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int size = std::atoi(argv[2]), frames = std::atoi(argv[3]);
  if (size <= 0 || size > 4096 || frames <= 0 || frames > 500) return 2;
  using bench_pictures::Kind;
  for (const Kind k : {Kind::photo, Kind::flat, Kind::noise, Kind::sprite})
    for (const bool interlaced : {false, true}) {
      const std::string name = dir + "/still-" + bench_pictures::kind_name(k) +
                               (interlaced ? "-interlaced" : "") + ".gif";
      if (!WriteStill(name, k, size, interlaced)) return 1;
    }
  if (!WriteWalk(dir + "/walk-flat", Kind::flat, frames) ||
      !WriteWalk(dir + "/walk-photo", Kind::photo, frames))
    return 1;
  return 0;
}
