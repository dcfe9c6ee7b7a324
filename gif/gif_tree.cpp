// The GIF document tree: constructors, the block list and destructors.
//
// Invariant: every record and list is a sized block, so a new record is all
// zeros and every reference none. A constructor that cannot allocate an inner
// record (a screen, a colour table) releases what it made and returns none:
// the writer and the destructors may then assume that every screen and
// picture has its colour table.
#include "gif/gif_tree.h"

#include <cstring>

#include "image/sized.h"

namespace {

GifColorTable *color_table_create() {
  return static_cast<GifColorTable *>(sized_alloc(sizeof(GifColorTable)));
}

}  // namespace

extern "C" {

GifFile *gif_create(void) {
  auto *gif = static_cast<GifFile *>(sized_alloc(sizeof(GifFile)));
  if (!gif) return nullptr;
  std::memcpy(gif->signature, "GIF87a", 7);
  gif->screen = gif_screen_create();
  if (!gif->screen) {
    sized_free(gif);
    return nullptr;
  }
  return gif;
}

GifScreen *gif_screen_create(void) {
  auto *screen = static_cast<GifScreen *>(sized_alloc(sizeof(GifScreen)));
  if (!screen) return nullptr;
  screen->cmap = color_table_create();
  if (!screen->cmap) {
    sized_free(screen);
    return nullptr;
  }
  return screen;
}

GifPicture *gif_picture_create(void) {
  auto *picture = static_cast<GifPicture *>(sized_alloc(sizeof(GifPicture)));
  if (!picture) return nullptr;
  picture->cmap = color_table_create();
  if (!picture->cmap) {
    sized_free(picture);
    return nullptr;
  }
  return picture;
}

int gif_append_block(GifFile *gif, GifBlock *block) {
  if (!gif) return 0;
  // sized_push leaves the old list valid when it fails, so the tree is
  // unchanged and the block still belongs to the caller.
  void *grown = sized_push(gif->blocks, &block, sizeof block);
  if (!grown) return 0;
  gif->blocks = static_cast<GifBlock **>(grown);
  return 1;
}

int32_t gif_block_count(const GifFile *gif) {
  if (!gif) return 0;
  return sized_count(gif->blocks, sizeof(GifBlock *));
}

void gif_destroy(GifFile *gif) {
  if (!gif) return;
  gif_screen_destroy(gif->screen);
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++) gif_block_destroy(gif->blocks[i]);
  sized_free(gif->blocks);
  sized_free(gif);
}

void gif_screen_destroy(GifScreen *screen) {
  if (!screen) return;
  gif_color_table_destroy(screen->cmap);
  sized_free(screen);
}

void gif_color_table_destroy(GifColorTable *table) {
  if (!table) return;
  sized_free(table->colors);
  table->colors = nullptr;
  sized_free(table);
}

void gif_block_destroy(GifBlock *block) {
  if (!block) return;
  gif_picture_destroy(block->picture);
  gif_extension_destroy(block->extension);
  sized_free(block);
}

void gif_picture_destroy(GifPicture *picture) {
  if (!picture) return;
  gif_color_table_destroy(picture->cmap);
  sized_free(picture->pixels);
  picture->pixels = nullptr;
  sized_free(picture);
}

void gif_extension_destroy(GifExtension *extension) {
  if (!extension) return;
  const int32_t n = sized_count(extension->subblocks, sizeof(uint8_t *));
  for (int32_t i = 0; i < n; i++) {
    sized_free(extension->subblocks[i]);
    extension->subblocks[i] = nullptr;
  }
  sized_free(extension->subblocks);
  extension->subblocks = nullptr;
  sized_free(extension);
}

}  // extern "C"
