// GIF to Pixmap: the first image of a GIF tree, moved (not copied) into a
// new 8-bit Pixmap together with the colour table that applies to it.
//
// Invariant: the tree is destroyed on every path; the two blocks taken out
// of it (the chosen table's colors and the picture's pixels) are cleared in
// the tree first, so the destructors skip them and the Pixmap owns them.
//
// The result may hold pixel values at or beyond cmap_size (a file is free to
// use indices its table does not have): the image library's operations keep
// such a Pixmap in bounds themselves.
#include <cstdint>

#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "gif/internal/gif_format.h"
#include "image/sized.h"

namespace {

// The graphic control layout is drawn in gif/internal/gif_format.h.
using gif_format::kControlLength;
using gif_format::kControlTransparent;
constexpr uint32_t kTransparentTop = 0xFF000000u;

// The transparent index named by a well-formed graphic control extension,
// or -1.
int32_t transparent_index(const GifExtension *extension) {
  if (!extension || extension->label != GIF_LABEL_GRAPHIC_CONTROL) return -1;
  if (sized_count(extension->subblocks, sizeof(uint8_t *)) < 1) return -1;
  const uint8_t *control = extension->subblocks[0];
  if (sized_length(control) != kControlLength) return -1;
  if (!(control[0] & kControlTransparent)) return -1;
  return control[3];
}

Pixmap *pixmap_from_tree(GifFile *gif) {
  if (!gif) return nullptr;
  const int32_t count = gif_block_count(gif);
  const GifExtension *remembered = nullptr;
  GifPicture *picture = nullptr;
  for (int32_t i = 0; i < count && !picture; i++) {
    const GifBlock *block = gif->blocks[i];
    if (!block) continue;
    if (block->extension) remembered = block->extension;
    if (block->picture) picture = block->picture;
  }
  GifColorTable *table = nullptr;
  if (picture) {
    if (gif->screen && gif->screen->has_cmap)
      table = gif->screen->cmap;
    else if (picture->has_cmap)
      table = picture->cmap;
  }
  if (!table) {
    gif_destroy(gif);
    return nullptr;
  }
  // The reader fills every declared entry; never trust more than it holds.
  int32_t length = table->length;
  if (length > sized_count(table->colors, 4)) length = sized_count(table->colors, 4);
  const int32_t index = transparent_index(remembered);
  if (index >= 0 && index < length) table->colors[index] |= kTransparentTop;

  auto *pixmap = static_cast<Pixmap *>(sized_alloc(sizeof(Pixmap)));
  if (!pixmap) {
    gif_destroy(gif);
    return nullptr;
  }
  pixmap->depth = 8;
  pixmap->width = picture->width;
  pixmap->height = picture->height;
  pixmap->cmap_size = length;
  pixmap->cmap = table->colors;
  pixmap->pixels = picture->pixels;
  table->colors = nullptr;
  picture->pixels = nullptr;
  gif_destroy(gif);
  return pixmap;
}

}  // namespace

extern "C" {

Pixmap *pixmap_read_gif(const char *name) { return pixmap_from_tree(gif_read_file(name)); }

Pixmap *pixmap_read_gif_memory(const void *data, size_t size) {
  return pixmap_from_tree(gif_read_memory(data, size));
}

Pixmap *read_pixmap_file(const char *name) {
  if (!has_suffix(name, ".gif")) return nullptr;
  return pixmap_read_gif(name);
}

}  // extern "C"
