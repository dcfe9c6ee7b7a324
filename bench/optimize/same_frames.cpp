// Exit 0 when two GIF files show the same animation through the library's
// decoder: the same canvas, loop count and frame count, and frame by frame
// the same delay and the same composited RGBA canvas; 1 otherwise (a line on
// standard error says where), 2 for bad arguments.
//
//   same_frames A.gif B.gif
#include <cstdio>
#include <cstring>

#include "gif/gif_anim.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: same_frames A.gif B.gif\n");
    return 2;
  }
  int ra = 0, rb = 0;
  GifAnimDecoder *a = gif_anim_open_file(argv[1], nullptr, &ra);
  GifAnimDecoder *b = gif_anim_open_file(argv[2], nullptr, &rb);
  int status = 0;
  const char *why = nullptr;
  int frame = 0;
  if (!a || !b) {
    why = "cannot be opened";
  } else {
    const GifAnimation *ia = gif_anim_info(a), *ib = gif_anim_info(b);
    if (ia->width != ib->width || ia->height != ib->height)
      why = "canvas";
    else if (ia->loop_count != ib->loop_count)
      why = "loop count";
    else if (ia->frame_count != ib->frame_count)
      why = "frame count";
    const size_t bytes = static_cast<size_t>(ia->width) * static_cast<size_t>(ia->height) * 4;
    while (!why) {
      const int na = gif_anim_next(a), nb = gif_anim_next(b);
      if (na != nb)
        why = "decoding";
      else if (na != GIF_ANIM_FRAME)
        break;
      else if (gif_anim_frame(a)->delay != gif_anim_frame(b)->delay)
        why = "delay";
      else {
        const uint8_t *pa = gif_anim_rgba(a), *pb = gif_anim_rgba(b);
        if ((pa == nullptr) != (pb == nullptr) || (pa && std::memcmp(pa, pb, bytes) != 0))
          why = "pixels";
      }
      frame++;
    }
  }
  if (why) {
    std::fprintf(stderr, "same_frames: %s and %s differ: %s (frame %d)\n", argv[1], argv[2], why,
                 frame);
    status = 1;
  }
  gif_anim_close(a);
  gif_anim_close(b);
  return status;
}
