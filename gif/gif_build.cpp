// Blocks and tables for the writers that build a tree around caller data
// (gif/internal/gif_build.h).
#include <cstring>

#include "gif/gif_pixmap.h"
#include "gif/internal/gif_build.h"
#include "gif/internal/gif_format.h"
#include "image/internal/byte_order.h"
#include "image/sized.h"

// Relies on sized_alloc handing back zeroed memory, so every field but the introducer starts as
// zero or null; returns null when memory runs out.
GifBlock *gif_block_new(int32_t introducer) {
  auto *b = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
  if (b) b->introducer = introducer;
  return b;
}

GifBlock *gif_extension_block_new(int32_t label, int32_t count, const int32_t *sizes,
                                  const uint8_t *const *data) {
  auto *x = static_cast<GifExtension *>(sized_alloc(sizeof(GifExtension)));
  GifBlock *b = gif_block_new(GIF_INTRODUCER_EXTENSION);
  if (!x || !b) {
    // The two are not linked yet, so each is released by itself; either may be null here.
    sized_free(x);
    sized_free(b);
    return nullptr;
  }
  // Linked before the sub-blocks are allocated, so that from here on one gif_block_destroy
  // releases everything.
  b->extension = x;
  x->label = label;
  if (count > 0) {
    x->subblocks =
        static_cast<uint8_t **>(sized_alloc(count * static_cast<int32_t>(sizeof(uint8_t *))));
    if (!x->subblocks) {
      gif_block_destroy(b);
      return nullptr;
    }
  }
  for (int32_t i = 0; i < count; i++) {
    auto *sub = static_cast<uint8_t *>(sized_alloc(sizes[i]));
    if (!sub) {
      gif_block_destroy(b);  // the sub-blocks made so far go with it
      return nullptr;
    }
    // The bytes are copied, so the caller's arrays need only last for the call;
    // gif_graphic_control_new passes locals.
    std::memcpy(sub, data[i], static_cast<size_t>(sizes[i]));
    x->subblocks[i] = sub;
  }
  return b;
}

// The graphic control sub-block, laid out as gif/internal/gif_format.h draws it.
GifBlock *gif_graphic_control_new(int32_t packed, int32_t delay, int32_t index) {
  uint8_t data[gif_format::kControlLength];
  data[0] = static_cast<uint8_t>(packed);
  // Low byte first: a delay of 300 (0x012C) is stored as 2C 01.
  le16_store(data + 1, static_cast<uint32_t>(delay));
  data[3] = static_cast<uint8_t>(index);
  const int32_t size = gif_format::kControlLength;
  const uint8_t *sub = data;
  return gif_extension_block_new(GIF_LABEL_GRAPHIC_CONTROL, 1, &size, &sub);
}

// Takes over the block whatever happens, and accepts null so that a constructor's result can be
// passed unchecked.
int gif_append_or_release(GifFile *gif, GifBlock *block) {
  if (!block) return 0;
  if (gif_append_block(gif, block)) return 1;
  gif_block_destroy(block);
  return 0;
}

// Returns the table's bit count, or 0 with the table untouched when memory runs out. Five colours
// give n = 3: eight entries, the last three black. With no colours, n is 1 and the colours pointer
// is not read.
int32_t gif_table_fill(GifColorTable *table, const uint32_t *colors, int32_t count) {
  const int32_t k = count < 0 ? 0 : count;
  const int32_t n = gif_color_bits(k);
  const int32_t entries = 1 << n;
  // One zeroed block of 2^n words: the entries past the colours are black.
  auto *words =
      static_cast<uint32_t *>(sized_alloc(entries * static_cast<int32_t>(sizeof(uint32_t))));
  if (!words) return 0;
  if (k > 0) std::memcpy(words, colors, static_cast<size_t>(k) * sizeof(uint32_t));
  table->length = entries;
  table->colors = words;
  return n;
}
