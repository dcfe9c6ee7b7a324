/*
 * A program that uses the installed libraries the way another project would:
 * a C99 file of its own, built against the installed headers and libraries
 * (CMakeLists.txt here for find_package, or pkg-config gifsheet).
 *
 *   consumer FILE.gif
 *
 * Writes a small picture with a transparent entry to FILE.gif, reads it back
 * and compares; prints the dump of what it read. Then writes the picture as a
 * two-frame animation into memory and reads that back. Exit status 0 when
 * both came back as written, 1 otherwise.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "gif/gif_anim.h"
#include "gif/gif_anim_write.h"
#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/sized.h"

/* The picture as two frames of an animation in memory, read back: 1 when
 * the reader finds both frames on a 3 x 2 canvas looping forever. */
static int animation_round_trip(const Pixmap *picture) {
  GifWriteFrame frames[2];
  GifWriteAnimation animation;
  GifAnimation *back;
  uint8_t *data = NULL;
  size_t size = 0;
  int result = 0, ok;

  memset(frames, 0, sizeof frames);
  frames[0].pixmap = frames[1].pixmap = picture;
  frames[0].delay = frames[1].delay = 10;
  frames[0].transparent = frames[1].transparent = GIF_NO_TRANSPARENT;
  memset(&animation, 0, sizeof animation);
  animation.width = 3;
  animation.height = 2;
  animation.global_table = 1;
  animation.loop_count = GIF_LOOP_FOREVER;
  animation.frame_count = 2;
  animation.frames = frames;
  if (!gif_anim_write_memory(&animation, &data, &size)) return 0;
  back = gif_anim_read_memory(data, size, &result);
  ok = back && back->frame_count == 2 && back->width == 3 && back->height == 2 &&
       back->loop_count == GIF_LOOP_FOREVER;
  gif_anim_destroy(back);
  sized_free(data);
  return ok;
}

int main(int argc, char **argv) {
  static const uint32_t colours[3] = {0x000000, 0xFFFFFF, 0xFF00FF00};
  static const uint8_t pixels[3 * 2] = {0, 1, 2, 2, 1, 0};
  int same = 0;
  Pixmap *picture;
  Pixmap *back;

  if (argc != 2) {
    fprintf(stderr, "usage: consumer FILE.gif\n");
    return 1;
  }
  picture = pixmap_create(8, 3, 2);
  if (!picture || !pixmap_set_cmap(picture, 3, colours) ||
      !pixmap_set_pixels(picture, 3, 2, pixels) || !pixmap_write_gif(picture, argv[1])) {
    fprintf(stderr, "consumer: cannot write %s\n", argv[1]);
    pixmap_destroy(picture);
    return 1;
  }
  back = pixmap_read_gif(argv[1]);
  if (back && back->depth == 8 && back->width == 3 && back->height == 2 &&
      sized_length(back->pixels) == (int32_t)sizeof pixels &&
      memcmp(back->pixels, pixels, sizeof pixels) == 0 && back->cmap_size >= 3 &&
      back->cmap[1] == colours[1] && back->cmap[2] == colours[2])
    same = 1;
  pixmap_print(stdout, back);
  pixmap_destroy(back);
  if (!same) {
    fprintf(stderr, "consumer: %s did not read back as written\n", argv[1]);
    pixmap_destroy(picture);
    return 1;
  }
  same = animation_round_trip(picture);
  pixmap_destroy(picture);
  if (!same) {
    fprintf(stderr, "consumer: the animation did not read back as written\n");
    return 1;
  }
  return 0;
}
