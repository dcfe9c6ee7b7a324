// The GIF stream reader: a tree of the blocks that the block scanner
// (gif/internal/gif_blocks.h) walks, each block's body read here.
//
// Invariant: the reader never fails on the bytes themselves. Every read goes
// through gif_get_byte / gif_get_bytes / gif_get_u16, which give 0 for what
// the stream cannot supply, so a short file parses on with zeros until an
// introducer that is not ',' or '!' (0 at the end) stops it. Only memory can
// fail a read, and then the whole tree is dropped by gif_read_file(), except
// for the pixel block, whose absence leaves a picture without pixels.
#include "gif/gif_read.h"

#include <cstdio>
#include <cstring>

#include "gif/internal/gif_blocks.h"
#include "gif/internal/gif_format.h"
#include "gif/internal/gif_input.h"
#include "gif/internal/gif_interlace.h"
#include "gif/internal/gif_list.h"
#include "gif/internal/gif_source.h"
#include "gif/internal/plain_forms.h"
#include "gif/lzw_decode.h"
#include "image/sized.h"

using gif_blocks::is_gif_signature;
using gif_blocks::set_result;
using gif_blocks::skip_sub_blocks;
using gif_source::Source;
using namespace gif_format;

namespace {

// The public readers of parts on a source (defined below).
int gif_read_stream(Source *stream, GifFile *gif);
int gif_read_screen(Source *stream, GifScreen *screen);
int gif_read_color_table(Source *stream, GifColorTable *table);
int gif_read_block(Source *stream, GifBlock *block);
int gif_read_picture(Source *stream, GifPicture *picture);
int gif_read_image_data(Source *stream, GifPicture *picture);
int gif_read_extension(Source *stream, GifExtension *extension);
int read_screen_rest(Source *stream, const gif_blocks::Screen &fields, GifScreen *screen);
int read_picture_rest(Source *stream, const gif_blocks::Descriptor &fields, GifPicture *picture);
int read_extension_rest(Source *stream, int32_t label, GifExtension *extension);

// Decodes one row of the picture, unless the decoder can only give zeros,
// which the zero-filled block already holds (a huge picture with a few bytes
// of data then costs nothing).
bool decode_row(Source *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width, int32_t row) {
  if (lzw_decode_exhausted(decoder)) return false;
  lzw_decode_row(stream, decoder, pixels + static_cast<size_t>(width) * static_cast<size_t>(row),
                 width);
  return true;
}

// One sub-block as a new sized block, or none for the terminator (length
// 0). A block that cannot be allocated is read past, so the stream stays in
// step, and is told apart from the terminator by *failed.
uint8_t *read_sub_block(Source *stream, bool *failed) {
  const int32_t n = gif_get_byte(stream);
  if (n == 0) return nullptr;
  auto *sub = static_cast<uint8_t *>(sized_alloc(n));
  if (!sub) {
    uint8_t skip[256];
    gif_get_bytes(stream, skip, n);
    *failed = true;
    return nullptr;
  }
  gif_get_bytes(stream, sub, n);
  return sub;
}

// gif_read_file()'s tree from the source.
GifFile *read_tree(Source *stream) {
  GifFile *gif = gif_create();
  if (!gif) return nullptr;
  if (!gif_read_stream(stream, gif) || !is_gif_signature(gif->signature)) {
    gif_destroy(gif);
    return nullptr;
  }
  return gif;
}

// The picture of an image descriptor's fields, and the local table, up to
// the image data.
int read_picture_rest(Source *stream, const gif_blocks::Descriptor &fields, GifPicture *picture) {
  picture->left = fields.left;
  picture->top = fields.top;
  picture->width = fields.width;
  picture->height = fields.height;
  const int32_t packed = fields.packed;
  picture->has_cmap = (packed & kImageHasTable) ? 1 : 0;
  picture->interlaced = (packed & kImageInterlaced) ? 1 : 0;
  picture->sorted = (packed & kImageSorted) ? 1 : 0;
  picture->reserved = (packed & kImageReserved) ? 1 : 0;
  picture->cmap_depth = (packed & kTableExponent) + 1;
  if (!picture->has_cmap) return 1;
  picture->cmap->length = 1 << picture->cmap_depth;
  return gif_read_color_table(stream, picture->cmap);
}

// The whole-stream reader's pixels: the first-image reader's, except that
// the stream always ends up after the image data, since more blocks follow.
// A picture of no pixels gets an empty block and its data is read past (the
// decoder takes no code for it, so it would read nothing); one whose block
// cannot be had has its data read past too.
int read_image_data_whole(Source *stream, GifPicture *picture) {
  if (picture->width == 0 || picture->height == 0) {
    picture->pixels = static_cast<uint8_t *>(sized_alloc(0));
    if (!picture->pixels) return 0;
    gif_get_byte(stream);  // minimum code size
    skip_sub_blocks(stream);
    return 1;
  }
  if (!gif_read_image_data(stream, picture)) return 0;
  if (!picture->pixels) {
    gif_get_byte(stream);
    skip_sub_blocks(stream);
  }
  return 1;
}

// What the whole-stream reader keeps between blocks: the decode budget.
struct Budget {
  int64_t frame_pixels;
  int64_t total_pixels;
  int64_t spent = 0;

  explicit Budget(const GifBudget *budget)
      : frame_pixels(budget && budget->frame_pixels > 0 ? budget->frame_pixels
                                                        : GIF_BUDGET_FRAME_PIXELS),
        total_pixels(budget && budget->total_pixels > 0 ? budget->total_pixels
                                                        : GIF_BUDGET_TOTAL_PIXELS) {}

  // Takes a picture's pixels from the budget; false when they do not fit.
  bool take(int64_t pixels) {
    if (pixels > frame_pixels || pixels > total_pixels - spent) return false;
    spent += pixels;
    return true;
  }
};

// A block's content after its head (gif/internal/gif_blocks.h): a picture
// for ',', an extension for '!', nothing for any other byte. limits: the
// whole-stream reader's budget, checked between the local table and the
// image data (none: the first-image reader's pixels). A picture over budget
// sets *result to GIF_READ_BUDGET.
int read_block_rest(Source *stream, const gif_blocks::Block &head, GifBlock *block, Budget *limits,
                    int *result) {
  block->introducer = head.introducer;
  if (head.introducer == GIF_INTRODUCER_IMAGE) {
    block->picture = gif_picture_create();
    if (!block->picture || !read_picture_rest(stream, head.image, block->picture)) return 0;
    if (!limits) return gif_read_image_data(stream, block->picture);
    if (!limits->take(int64_t{block->picture->width} * block->picture->height)) {
      *result = GIF_READ_BUDGET;
      return 0;
    }
    return read_image_data_whole(stream, block->picture);
  }
  if (head.introducer == GIF_INTRODUCER_EXTENSION) {
    block->extension = static_cast<GifExtension *>(sized_alloc(sizeof(GifExtension)));
    if (!block->extension) return 0;
    return read_extension_rest(stream, head.label, block->extension);
  }
  return 1;
}

// The block loop of both readers. first_only: stop after the first image
// (gif_read_stream()); otherwise read to the trailer with the budget. The
// blocks gather in a working list that doubles as it grows and become the
// tree's exact list at the end, whatever the outcome (the entries already in
// the tree come first). Returns GIF_READ_OK, GIF_READ_NO_MEMORY or
// GIF_READ_BUDGET.
int read_blocks(Source *stream, GifFile *gif, bool first_only, const GifBudget *limits) {
  gif_list::List<GifBlock *> list;
  Budget budget(limits);
  int result = GIF_READ_OK;
  const int32_t had = gif_block_count(gif);
  for (int32_t i = 0; i < had; i++)
    if (!list.push(gif->blocks[i])) {
      list.release();
      return GIF_READ_NO_MEMORY;
    }
  for (;;) {
    auto *block = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
    if (!block) {
      result = GIF_READ_NO_MEMORY;
      break;
    }
    gif_blocks::Block head;
    if (gif_blocks::next_block(stream, &head) == gif_blocks::Kind::kEnd) {
      gif_block_destroy(block);  // the trailer, or anything else: the end
      break;
    }
    int block_result = GIF_READ_NO_MEMORY;
    const int ok =
        read_block_rest(stream, head, block, first_only ? nullptr : &budget, &block_result);
    const int32_t introducer = head.introducer;
    if (!ok && block_result == GIF_READ_BUDGET) {
      gif_block_destroy(block);  // not decoded: not part of the tree
      result = GIF_READ_BUDGET;
      break;
    }
    if (!list.push(block)) {
      gif_block_destroy(block);
      result = GIF_READ_NO_MEMORY;
      break;
    }
    if (!ok) {
      result = GIF_READ_NO_MEMORY;
      break;
    }
    if (first_only && introducer == GIF_INTRODUCER_IMAGE) break;  // the first image only
  }
  GifBlock **exact = nullptr;
  if (!list.take_exact(&exact)) {
    // The tree cannot take its list: its blocks go, and the read fails.
    for (int32_t i = 0; i < list.count; i++) gif_block_destroy(list.items[i]);
    list.release();
    sized_free(gif->blocks);
    gif->blocks = nullptr;
    return GIF_READ_NO_MEMORY;
  }
  sized_free(gif->blocks);
  gif->blocks = exact;
  return result;
}

// A whole-stream read of an open stream into a new tree.
GifFile *read_all(Source *stream, const GifBudget *budget, int *result) {
  GifFile *gif = gif_create();
  if (!gif) {
    set_result(result, GIF_READ_NO_MEMORY);
    return nullptr;
  }
  gif_blocks::Screen screen;
  int status = GIF_READ_OK;
  if (!gif_blocks::read_header(stream, gif->signature, &screen))
    status = GIF_READ_NOT_GIF;
  else if (!read_screen_rest(stream, screen, gif->screen))
    status = GIF_READ_NO_MEMORY;
  else
    status = read_blocks(stream, gif, false, budget);
  set_result(result, status);
  if (status != GIF_READ_OK) {
    gif_destroy(gif);
    return nullptr;
  }
  return gif;
}

}  // namespace

// ---- The readers of parts, on a source ----

namespace {

int gif_read_stream(Source *stream, GifFile *gif) {
  gif_blocks::Screen screen;
  if (!gif_blocks::read_header(stream, gif->signature, &screen)) return 1;
  if (!read_screen_rest(stream, screen, gif->screen)) return 0;
  return read_blocks(stream, gif, true, nullptr) == GIF_READ_OK ? 1 : 0;
}

int gif_read_screen(Source *stream, GifScreen *screen) {
  gif_blocks::Screen fields;
  gif_blocks::read_screen(stream, &fields);
  return read_screen_rest(stream, fields, screen);
}

// The screen of a screen descriptor's fields, and the global table.
int read_screen_rest(Source *stream, const gif_blocks::Screen &fields, GifScreen *screen) {
  screen->width = fields.width;
  screen->height = fields.height;
  const int32_t packed = fields.packed;
  screen->has_cmap = (packed & kScreenHasTable) ? 1 : 0;
  screen->color_res = ((packed & kScreenColorRes) >> kScreenColorResShift) + 1;
  screen->sorted = (packed & kScreenSorted) ? 1 : 0;
  screen->cmap_depth = (packed & kTableExponent) + 1;
  screen->background = fields.background;
  screen->aspect = fields.aspect;
  if (!screen->has_cmap) return 1;
  screen->cmap->length = 1 << screen->cmap_depth;
  return gif_read_color_table(stream, screen->cmap);
}

int gif_read_color_table(Source *stream, GifColorTable *table) {
  const int32_t length = table->length;
  if (length <= 0) return 1;
  uint8_t rgb[3];
  // One growth for the whole table rather than one per entry: the same words
  // in the same block, with one failure point.
  const int32_t old = sized_length(table->colors) / 4;
  if (length > (SIZED_MAX_LENGTH / 4) - old) return 0;
  void *grown = sized_resize(table->colors, 4 * length);
  if (!grown) {
    for (int32_t i = 0; i < length; i++) gif_get_bytes(stream, rgb, 3);
    return 0;
  }
  table->colors = static_cast<uint32_t *>(grown);
  for (int32_t done = 0; done < length; done += 256)
    gif_blocks::read_colours(stream, length - done < 256 ? length - done : 256,
                             table->colors + old + done);
  return 1;
}

int gif_read_block(Source *stream, GifBlock *block) {
  gif_blocks::Block head;
  gif_blocks::next_block(stream, &head);
  int result = GIF_READ_OK;
  return read_block_rest(stream, head, block, nullptr, &result);
}

int gif_read_picture(Source *stream, GifPicture *picture) {
  gif_blocks::Descriptor fields;
  gif_blocks::read_descriptor(stream, &fields);
  if (!read_picture_rest(stream, fields, picture)) return 0;
  return gif_read_image_data(stream, picture);
}

int gif_read_image_data(Source *stream, GifPicture *picture) {
  const int32_t width = picture->width;
  const int32_t height = picture->height;
  // Both are 0..65535 from the file; the product is done in 64 bits and a
  // block of 2^31 bytes or more is not attempted (sized_alloc refuses it).
  const int64_t size = static_cast<int64_t>(width) * height;
  if (width < 0 || height < 0 || size > SIZED_MAX_LENGTH) return 1;
  auto *pixels = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(size)));
  if (!pixels) return 1;  // no pixels; the image data is not read
  auto *decoder = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  if (!decoder) {
    sized_free(pixels);
    return 0;
  }
  picture->pixels = pixels;
  lzw_decode_start(stream, decoder);
  // An interlaced picture's rows are decoded in the order the data stores
  // them, as one picture, and then moved to their places through one spare
  // row; the plain coders (or no memory for the row) take the rows one by
  // one in their places instead.
  uint8_t *spare = nullptr;
  if (!kPlainForms && picture->interlaced && size > 0)
    spare = static_cast<uint8_t *>(sized_alloc(width));
  if (!picture->interlaced || spare) {
    // Rows follow one another in the block: one call for all of them, so
    // strings are written straight across row boundaries.
    lzw_decode_picture(stream, decoder, pixels, width, height);
    if (spare) gif_interlace_place_rows(pixels, width, height, spare);
    sized_free(spare);
  } else {
    bool more = true;
    for (const InterlacePass &pass : kInterlacePasses)
      for (int32_t row = pass.first; row < height && more; row += pass.step)
        more = decode_row(stream, decoder, pixels, width, row);
  }
  lzw_decode_finish(stream, decoder);
  sized_free(decoder);
  return 1;
}

int gif_read_extension(Source *stream, GifExtension *extension) {
  const int32_t label = gif_get_byte(stream);
  return read_extension_rest(stream, label, extension);
}

// An extension's sub-blocks, after its label.
int read_extension_rest(Source *stream, int32_t label, GifExtension *extension) {
  extension->label = label;
  // The sub-blocks gather in a list that doubles as it grows (an extension
  // may hold thousands), then become the extension's exact list.
  gif_list::List<uint8_t *> list;
  bool failed = false;
  for (;;) {
    uint8_t *sub = read_sub_block(stream, &failed);
    if (!sub) break;
    if (!list.push(sub)) {
      sized_free(sub);
      failed = true;
      break;
    }
  }
  uint8_t **exact = nullptr;
  if (!list.take_exact(&exact)) {
    for (int32_t i = 0; i < list.count; i++) sized_free(list.items[i]);
    list.release();
    return 0;
  }
  extension->subblocks = exact;
  return failed ? 0 : 1;
}

}  // namespace

extern "C" {

int32_t gif_get_byte(FILE *stream) {
  Source in = gif_source::of_stream(stream);
  return gif_get_byte(&in);
}

void gif_get_bytes(FILE *stream, uint8_t *buffer, int32_t n) {
  Source in = gif_source::of_stream(stream);
  gif_get_bytes(&in, buffer, n);
}

int32_t gif_get_u16(FILE *stream) {
  Source in = gif_source::of_stream(stream);
  return gif_get_u16(&in);
}

GifFile *gif_read_file(const char *name) {
  gif_input::OwnFile file = gif_input::open_own_file(name, nullptr);
  if (!file.stream) return nullptr;
  Source in = file.source();
  GifFile *gif = read_tree(&in);
  file.close();
  return gif;
}

GifFile *gif_read_memory(const void *data, size_t size) {
  Source in;
  if (!gif_input::open_memory(data, size, &in, nullptr)) return nullptr;
  return read_tree(&in);
}

int gif_read_stream(FILE *stream, GifFile *gif) {
  Source in = gif_source::of_stream(stream);
  return gif_read_stream(&in, gif);
}

GifFile *gif_read_all_stream(FILE *stream, const GifBudget *budget, int *result) {
  if (!stream) {
    set_result(result, GIF_READ_NO_FILE);
    return nullptr;
  }
  Source in = gif_source::of_stream(stream);
  return read_all(&in, budget, result);
}

GifFile *gif_read_all_file(const char *name, const GifBudget *budget, int *result) {
  gif_input::OwnFile file = gif_input::open_own_file(name, result);
  if (!file.stream) return nullptr;
  Source in = file.source();
  GifFile *gif = read_all(&in, budget, result);
  file.close();
  return gif;
}

GifFile *gif_read_all_memory(const void *data, size_t size, const GifBudget *budget, int *result) {
  Source in;
  if (!gif_input::open_memory(data, size, &in, result)) return nullptr;
  return read_all(&in, budget, result);
}

int gif_read_screen(FILE *stream, GifScreen *screen) {
  Source in = gif_source::of_stream(stream);
  return gif_read_screen(&in, screen);
}

int gif_read_color_table(FILE *stream, GifColorTable *table) {
  Source in = gif_source::of_stream(stream);
  return gif_read_color_table(&in, table);
}

int gif_read_block(FILE *stream, GifBlock *block) {
  Source in = gif_source::of_stream(stream);
  return gif_read_block(&in, block);
}

int gif_read_picture(FILE *stream, GifPicture *picture) {
  Source in = gif_source::of_stream(stream);
  return gif_read_picture(&in, picture);
}

int gif_read_image_data(FILE *stream, GifPicture *picture) {
  Source in = gif_source::of_stream(stream);
  return gif_read_image_data(&in, picture);
}

int gif_read_extension(FILE *stream, GifExtension *extension) {
  Source in = gif_source::of_stream(stream);
  return gif_read_extension(&in, extension);
}

uint8_t *gif_read_sub_block(FILE *stream) {
  Source in = gif_source::of_stream(stream);
  bool failed = false;
  return read_sub_block(&in, &failed);
}

}  // extern "C"
