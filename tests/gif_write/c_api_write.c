/* The writing half of the GIF codec used from C99: a 2 x 2 pixmap with a
 * two-colour map is written to the file named on the command line, into
 * memory and through a callback, and each result is compared with the
 * stream worked out by hand. */
#include <stdio.h>
#include <string.h>

#include "gif/gif_anim_write.h"
#include "gif/gif_pixmap.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "gif/lzw_encode.h"
#include "image/pixmap.h"
#include "image/sized.h"

struct collected {
  unsigned char bytes[64];
  size_t n;
};

static int collect(void *context, const void *data, size_t size) {
  struct collected *c = (struct collected *)context;
  if (size > sizeof c->bytes - c->n) return 0;
  memcpy(c->bytes + c->n, data, size);
  c->n += size;
  return 1;
}

static const unsigned char expected[] = {
    'G',  'I',  'F',  '8',  '7',  'a',  0x02, 0x00, 0x02, 0x00, 0xF0,
    0x00, 0x00,                         /* 2 x 2, table of 2, colour res 8 */
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, /* black, white */
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, /* minimum code size */
    0x03, 0x44, 0x02, 0x05, /* codes 4 0 1 1 (3 bits), 0 5 (4 bits) */
    0x00, 0x3B};

int main(int argc, char **argv) {
  static const uint32_t colors[2] = {0x000000u, 0xFFFFFFu};
  static const unsigned char pixels[4] = {0, 1, 1, 0};
  unsigned char got[sizeof expected + 16];
  GifWriteFrame frame;
  GifWriteAnimation anim;
  uint8_t *memory = NULL;
  size_t memory_size = 0;
  size_t n;
  FILE *f;
  Pixmap *p;
  int ok;
  if (argc < 2) return 2;
  p = pixmap_create(8, 2, 2);
  if (!p || !pixmap_set_cmap(p, 2, colors) || !pixmap_set_pixels(p, 2, 2, pixels)) return 1;
  /* The name ends in .gif, so this is pixmap_write_gif(). */
  ok = write_pixmap_file(p, argv[1]) == 1;
  {
    uint8_t *data = NULL;
    size_t size = 0;
    struct collected c;
    c.n = 0;
    if (pixmap_write_gif_memory(p, &data, &size) != 1 || size != sizeof expected ||
        memcmp(data, expected, size) != 0)
      ok = 0;
    sized_free(data);
    if (pixmap_write_gif_callback(p, collect, &c) != 1 || c.n != sizeof expected ||
        memcmp(c.bytes, expected, c.n) != 0)
      ok = 0;
  }
  pixmap_destroy(p);
  if (!ok) {
    fprintf(stderr, "write failed\n");
    return 1;
  }
  f = fopen(argv[1], "rb");
  if (!f) return 1;
  n = fread(got, 1, sizeof got, f);
  fclose(f);
  if (n != sizeof expected || memcmp(got, expected, n) != 0) {
    size_t i;
    fprintf(stderr, "got %u bytes:", (unsigned)n);
    for (i = 0; i < n; i++) fprintf(stderr, " %02X", got[i]);
    fprintf(stderr, "\n");
    return 1;
  }
  if (gif_check_tree(NULL) != 1 || gif_color_bits(3) != 2 || !has_suffix("A.GIF", ".gif")) return 1;
  /* The same pixmap as a one-frame animation without extensions: the same
     bytes, written to the stream. */
  p = pixmap_create(8, 2, 2);
  if (!p || !pixmap_set_cmap(p, 2, colors) || !pixmap_set_pixels(p, 2, 2, pixels)) return 1;
  memset(&frame, 0, sizeof frame);
  frame.pixmap = p;
  frame.transparent = GIF_NO_TRANSPARENT;
  frame.disposal = GIF_DISPOSE_UNSPECIFIED;
  memset(&anim, 0, sizeof anim);
  anim.width = 2;
  anim.height = 2;
  anim.global_table = 1;
  anim.loop_count = GIF_LOOP_ONCE;
  anim.frame_count = 1;
  anim.frames = &frame;
  f = fopen(argv[1], "w+b");
  ok = f && gif_anim_check(&anim) == 1 && gif_anim_write_stream(f, &anim) == 1;
  pixmap_destroy(p);
  if (!ok) {
    if (f) fclose(f);
    return 1;
  }
  rewind(f);
  n = fread(got, 1, sizeof got, f);
  fclose(f);
  if (n != sizeof expected || memcmp(got, expected, n) != 0) {
    fprintf(stderr, "animation: got %u bytes\n", (unsigned)n);
    return 1;
  }
  /* And into memory: the same bytes in a sized block. */
  p = pixmap_create(8, 2, 2);
  if (!p || !pixmap_set_cmap(p, 2, colors) || !pixmap_set_pixels(p, 2, 2, pixels)) return 1;
  frame.pixmap = p;
  ok = gif_anim_write_memory(&anim, &memory, &memory_size) == 1 && memory_size == sizeof expected &&
       memcmp(memory, expected, memory_size) == 0;
  sized_free(memory);
  pixmap_destroy(p);
  if (!ok) {
    fprintf(stderr, "animation in memory differs\n");
    return 1;
  }
  return 0;
}
