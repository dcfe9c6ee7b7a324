/*
 * A program that uses the installed libraries the way another project would:
 * a C99 file of its own, built against the installed headers and libraries
 * (CMakeLists.txt here for find_package, or pkg-config gifsheet).
 *
 *   consumer FILE.gif
 *
 * Writes a small picture with a transparent entry to FILE.gif, reads it back
 * and compares; prints the dump of what it read. Exit status 0 when the
 * picture came back unchanged, 1 otherwise.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/sized.h"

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
  pixmap_destroy(picture);
  if (!same) {
    fprintf(stderr, "consumer: %s did not read back as written\n", argv[1]);
    return 1;
  }
  return 0;
}
