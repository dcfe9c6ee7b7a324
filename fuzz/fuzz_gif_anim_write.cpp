// Animations described by arbitrary bytes are written as given and through
// the frame-difference pass, and both files are decoded by the library's
// animation decoder: every frame must composite to the same canvas in both,
// and the difference pass may not make a file the checks refuse.
//
// The bytes, read in order (0 once they run out):
//   canvas width 1..16, height 1..16, table entries 1..256, loop byte,
//   frame count 1..8; per frame: left, top (0..canvas + 3), width, height
//   (0..canvas + 3), disposal 0..7, transparent (a byte: 0xFF none, else an
//   index below the table's 2^n), delay, interlaced; then the frames'
//   pixels, each byte taken below the table's 2^n entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/anim_frames.h"
#include "gif/gif_anim.h"
#include "gif/gif_anim_write.h"
#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/sized.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzBytes in{data, size};
  GifWriteAnimation anim{};
  anim.width = 1 + in.next() % 16;
  anim.height = 1 + in.next() % 16;
  const int entries = 1 + in.next();
  anim.global_table = 1;
  anim.loop_count = in.next() % 3 - 1;
  anim.frame_count = 1 + in.next() % 8;
  const int limit = 1 << gif_color_bits(entries);
  std::vector<uint32_t> colors(static_cast<size_t>(entries));
  for (int i = 0; i < entries; i++)
    colors[static_cast<size_t>(i)] = static_cast<uint32_t>(i) * 0x010307u;

  std::vector<GifWriteFrame> frames(static_cast<size_t>(anim.frame_count));
  std::vector<Pixmap *> pixmaps;
  bool made = true;
  for (GifWriteFrame &f : frames) {
    f.left = in.next() % (anim.width + 4);
    f.top = in.next() % (anim.height + 4);
    const int w = in.next() % (anim.width + 4), h = in.next() % (anim.height + 4);
    f.disposal = in.next() % 8;
    const uint8_t t = in.next();
    f.transparent = t == 0xFF ? GIF_NO_TRANSPARENT : t % limit;
    f.delay = in.next();
    f.interlaced = in.next() & 1;
    Pixmap *p = pixmap_create(8, w, h);
    if (!p || !pixmap_set_cmap(p, entries, colors.data())) made = false;
    if (p) pixmaps.push_back(p);
    f.pixmap = p;
  }
  for (Pixmap *p : pixmaps)
    for (int32_t i = 0; i < p->width * p->height; i++)
      p->pixels[i] = static_cast<uint8_t>(in.next() % limit);

  anim.frames = frames.data();
  if (made) {
    check(gif_anim_check(&anim) == 1);
    uint8_t *given = nullptr, *diff = nullptr;
    size_t given_size = 0, diff_size = 0;
    check(gif_anim_write_memory(&anim, &given, &given_size) == 1);
    anim.difference = 1;
    check(gif_anim_write_memory(&anim, &diff, &diff_size) == 1);
    check(fuzz_frames_of(given, given_size) == fuzz_frames_of(diff, diff_size));
    sized_free(given);
    sized_free(diff);
  }
  for (Pixmap *p : pixmaps) pixmap_destroy(p);
  return 0;
}
