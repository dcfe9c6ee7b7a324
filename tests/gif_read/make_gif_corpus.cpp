// Writes the seed corpus of the GIF fuzz targets with the project's own
// writer: every colour depth (so every LZW minimum code size 2..8), plain and
// interlaced, transparent, global-only, local-only and both tables, a comment
// extension, and one picture large enough for a clear code mid-stream.
//
//   make_gif_corpus FOLDER     (files are named for what they hold)
#include <cstdio>
#include <string>
#include <vector>

#include "gif/gif_pixmap.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/support/random.h"

namespace {

// One sequence for the whole corpus, in the order the files are written.
Rng rng(12345);

uint8_t *pattern(int w, int h, int bits) {
  auto *px = static_cast<uint8_t *>(sized_alloc(w * h));
  uint8_t v = 0;
  for (int i = 0; i < w * h; i++) {
    if (rng.next() % 3 == 0) v = static_cast<uint8_t>(rng.next() % (1u << bits));
    px[i] = v;
  }
  return px;
}

uint32_t *colors(int n) {
  auto *c = static_cast<uint32_t *>(sized_alloc(4 * n));
  for (int i = 0; i < n; i++) c[i] = static_cast<uint32_t>(i * 0x010203 + 0x102030) & 0xFFFFFFu;
  return c;
}

// A tree with one picture; tables and extensions as asked.
bool write_tree(const std::string &name, int w, int h, int bits, bool global, bool local,
                bool interlaced, int transparent, bool comment) {
  GifFile *gif = gif_create();
  if (!gif) return false;
  GifScreen *s = gif->screen;
  s->width = w;
  s->height = h;
  s->color_res = bits;
  s->cmap_depth = bits;
  s->has_cmap = global;
  if (global) {
    s->cmap->length = 1 << bits;
    s->cmap->colors = colors(1 << bits);
  }
  if (comment || transparent >= 0) {
    auto *block = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
    auto *ext = static_cast<GifExtension *>(sized_alloc(sizeof(GifExtension)));
    block->introducer = GIF_INTRODUCER_EXTENSION;
    block->extension = ext;
    auto *sub = static_cast<uint8_t *>(sized_alloc(4));
    ext->subblocks = static_cast<uint8_t **>(sized_alloc(sizeof(uint8_t *)));
    ext->subblocks[0] = sub;
    if (transparent >= 0) {
      ext->label = GIF_LABEL_GRAPHIC_CONTROL;
      sub[0] = 1;
      sub[3] = static_cast<uint8_t>(transparent);
    } else {
      ext->label = 0xFE;
      sub[0] = 'n', sub[1] = 'o', sub[2] = 't', sub[3] = 'e';
    }
    gif_append_block(gif, block);
  }
  auto *block = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  block->introducer = GIF_INTRODUCER_IMAGE;
  GifPicture *p = block->picture = gif_picture_create();
  p->width = w;
  p->height = h;
  p->cmap_depth = bits;
  p->interlaced = interlaced;
  p->has_cmap = local;
  if (local) {
    p->cmap->length = 1 << bits;
    p->cmap->colors = colors(1 << bits);
  }
  p->pixels = pattern(w, h, bits);
  gif_append_block(gif, block);
  const int ok = gif_write_file(name.c_str(), gif);
  gif_destroy(gif);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_gif_corpus FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (int bits = 1; bits <= 8; bits++) {
    const std::string b = std::to_string(bits);
    ok &= write_tree(dir + "/global_" + b + "bit.gif", 7, 3, bits, true, false, false, -1, false);
    ok &=
        write_tree(dir + "/interlaced_" + b + "bit.gif", 5, 9, bits, true, false, true, -1, false);
  }
  ok &= write_tree(dir + "/local_only.gif", 6, 6, 4, false, true, false, -1, false);
  ok &= write_tree(dir + "/global_and_local.gif", 6, 6, 3, true, true, true, -1, false);
  ok &= write_tree(dir + "/transparent_5.gif", 4, 4, 3, true, false, false, 5, false);
  ok &= write_tree(dir + "/comment_before_image.gif", 3, 2, 2, true, false, false, -1, true);
  ok &= write_tree(dir + "/one_row.gif", 33, 1, 2, true, false, false, -1, false);
  ok &= write_tree(dir + "/one_column.gif", 1, 17, 2, true, false, true, -1, false);
  ok &= write_tree(dir + "/clear_mid_stream.gif", 96, 64, 8, true, false, false, -1, false);
  // Through the Pixmap bridge as well: a transparent entry in an odd-sized map.
  Pixmap *pm = pixmap_create(8, 5, 5);
  uint32_t map[3] = {0x112233, 0xFF445566u, 0x778899};
  pixmap_set_cmap(pm, 3, map);
  for (int i = 0; i < 25; i++) pm->pixels[i] = static_cast<uint8_t>(i % 3);
  ok &= pixmap_write_gif(pm, (dir + "/pixmap_3_colours_transparent.gif").c_str()) == 1;
  pixmap_destroy(pm);
  if (!ok) std::fprintf(stderr, "make_gif_corpus: a file could not be written\n");
  return ok ? 0 : 1;
}
