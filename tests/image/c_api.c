/*
 * The image library's public headers as a C99 program sees them: a create /
 * set_cmap / set_pixels / copy / print round trip into a temporary file,
 * compared with the exact dump text, and a quantisation. Exits 0 on
 * success, 1 on a mismatch.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "image/pixmap.h"
#include "image/pixmap_compact.h"
#include "image/pixmap_convert.h"
#include "image/pixmap_quantize.h"
#include "image/pixmap_read.h"
#include "image/sized.h"

static const char expected[] =
    "Pixmap:\n"
    " depth     = 8\n"
    " width     = 3\n"
    " height    = 2\n"
    " cmap_size = 3\n"
    " cmap:\n"
    "  00 = 00000000\n"
    "  01 = 00FFFFFF\n"
    "  02 = FF123456\n"
    " pixels:\n"
    "  [000102]\n"
    "  [02010A]\n";

int main(void) {
  const uint32_t colors[3] = {0x00000000u, 0x00FFFFFFu, 0xFF123456u};
  const uint8_t pixels[6] = {0, 1, 2, 2, 1, 10};
  char text[1024];
  size_t got;
  Pixmap *copy;
  FILE *f;
  Pixmap *p = pixmap_create(8, 1, 1);

  if (p == NULL || !pixmap_set_cmap(p, 3, colors) || !pixmap_set_pixels(p, 3, 2, pixels)) {
    fprintf(stderr, "c_api: building the pixmap failed\n");
    return 1;
  }
  copy = pixmap_copy(p);
  pixmap_destroy(p);
  if (copy == NULL || sized_length(copy->pixels) != 6) {
    fprintf(stderr, "c_api: copy failed\n");
    return 1;
  }
  f = tmpfile();
  if (f == NULL) {
    fprintf(stderr, "c_api: no temporary file\n");
    return 1;
  }
  pixmap_print(f, copy);
  {
    /* Three colours (one transparent) on two entries: one opaque, then
       the transparent one. */
    PixmapQuantize options;
    Pixmap *wide = pixmap_to_truecolor(copy);
    Pixmap *reduced;
    pixmap_quantize_defaults(&options);
    options.colors = 2;
    options.dither = PIXMAP_DITHER_DIFFUSE;
    reduced = pixmap_quantize(wide, &options);
    if (reduced == NULL || reduced->cmap_size != 2 || reduced->cmap[1] != 0xFFFFFFFFu) {
      fprintf(stderr, "c_api: quantize failed\n");
      return 1;
    }
    pixmap_destroy(reduced);
    {
      /* The same frame one at a time: gathered, then mapped. */
      PixmapQuantizer *q = pixmap_quantizer_create(&options);
      reduced = NULL;
      if (q != NULL && pixmap_quantizer_gather(q, wide) == 1)
        reduced = pixmap_quantizer_map(q, wide);
      pixmap_quantizer_destroy(q);
      if (reduced == NULL || reduced->cmap_size != 2) {
        fprintf(stderr, "c_api: quantizer failed\n");
        return 1;
      }
      pixmap_destroy(reduced);
    }
    pixmap_destroy(wide);
  }
  rewind(f);
  got = fread(text, 1, sizeof text - 1, f);
  text[got] = '\0';
  fclose(f);
  pixmap_destroy(copy);
  if (strcmp(text, expected) != 0) {
    fprintf(stderr, "c_api: dump differs:\n%s", text);
    return 1;
  }
  return 0;
}
