// The GIF stream reader.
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

#include "gif/lzw_decode.h"
#include "image/sized.h"

namespace {

// Screen descriptor packed byte:  7 6 5 4 3 2 1 0
//                                 | +-+-+ | +-+-+
//                                 |   |   |   +-- table size exponent - 1
//                                 |   |   +------ sort flag
//                                 |   +---------- colour resolution - 1
//                                 +-------------- global table follows
constexpr int kScreenHasTable = 0x80; /* 1xxxxxxx */
constexpr int kScreenSorted = 0x08;   /* xxxx1xxx */

// Image descriptor packed byte:   7 6 5 4 3 2 1 0
//                                 | | | | | +-+-+
//                                 | | | | |   +-- table size exponent - 1
//                                 | | | | +------ reserved, not kept
//                                 | | | +-------- reserved
//                                 | | +---------- sort flag
//                                 | +------------ interlaced
//                                 +-------------- local table follows
constexpr int kImageHasTable = 0x80;  /* 1xxxxxxx */
constexpr int kImageInterlaced = 0x40; /* x1xxxxxx */
constexpr int kImageSorted = 0x20;    /* xx1xxxxx */
constexpr int kImageReserved = 0x10;  /* xxx1xxxx */

// The four interlace passes: first row, step.
constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
constexpr int32_t kPassStep[4] = {8, 8, 4, 2};

bool is_gif_signature(const char *signature) {
  return signature[0] == 'G' && signature[1] == 'I' && signature[2] == 'F';
}

// Appends one pointer to a list held as a sized block of pointers.
template <typename T>
bool list_append(T **&list, T *entry) {
  void *grown = sized_resize(list, static_cast<int32_t>(sizeof(T *)));
  if (!grown) return false;
  list = static_cast<T **>(grown);
  list[sized_length(list) / static_cast<int32_t>(sizeof(T *)) - 1] = entry;
  return true;
}

// Decodes one row of the picture, unless the decoder can only give zeros,
// which the zero-filled block already holds (a huge picture with a few bytes
// of data then costs nothing).
bool decode_row(FILE *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                int32_t row) {
  if (lzw_decode_exhausted(decoder)) return false;
  lzw_decode_row(stream, decoder, pixels + static_cast<size_t>(width) * static_cast<size_t>(row),
                 width);
  return true;
}

// One sub-block as a new sized block, or none for the terminator (length
// 0). A block that cannot be allocated is read past, so the stream stays in
// step, and is told apart from the terminator by *failed.
uint8_t *read_sub_block(FILE *stream, bool *failed) {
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

GifFile *read_and_close(FILE *stream) {
  GifFile *gif = gif_create();
  if (!gif) {
    std::fclose(stream);
    return nullptr;
  }
  const int ok = gif_read_stream(stream, gif);
  std::fclose(stream);
  if (!ok || !is_gif_signature(gif->signature)) {
    gif_destroy(gif);
    return nullptr;
  }
  return gif;
}

}  // namespace

extern "C" {

int32_t gif_get_byte(FILE *stream) {
  const int c = std::fgetc(stream);
  return c == EOF ? 0 : c;
}

void gif_get_bytes(FILE *stream, uint8_t *buffer, int32_t n) {
  if (n <= 0) return;
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(n), stream);
  if (got < static_cast<size_t>(n)) std::memset(buffer + got, 0, static_cast<size_t>(n) - got);
}

int32_t gif_get_u16(FILE *stream) {
  uint8_t b[2];
  // A lone last byte is consumed all the same.
  if (std::fread(b, 1, 2, stream) < 2) return 0;
  return b[0] + 256 * b[1];
}

GifFile *gif_read_file(const char *name) {
  if (!name) return nullptr;
  FILE *stream = std::fopen(name, "rb");
  if (!stream) return nullptr;
  return read_and_close(stream);
}

GifFile *gif_read_memory(const void *data, size_t size) {
  // An empty buffer could never hold "GIF"; fmemopen may refuse size 0.
  if (!data || size == 0) return nullptr;
  // The stream is opened read-only, so the bytes are never written.
  FILE *stream = fmemopen(const_cast<void *>(data), size, "rb");
  if (!stream) return nullptr;
  return read_and_close(stream);
}

int gif_read_stream(FILE *stream, GifFile *gif) {
  for (int i = 0; i < 6; i++) gif->signature[i] = static_cast<char>(gif_get_byte(stream));
  if (!is_gif_signature(gif->signature)) return 1;
  if (!gif_read_screen(stream, gif->screen)) return 0;
  for (;;) {
    auto *block = static_cast<GifBlock *>(sized_alloc(sizeof(GifBlock)));
    if (!block) return 0;
    const int ok = gif_read_block(stream, block);
    const int32_t introducer = block->introducer;
    if (introducer != GIF_INTRODUCER_IMAGE && introducer != GIF_INTRODUCER_EXTENSION) {
      gif_block_destroy(block);  // the trailer, or anything else: the end
      return 1;
    }
    if (!gif_append_block(gif, block)) {
      gif_block_destroy(block);
      return 0;
    }
    if (!ok) return 0;
    if (introducer == GIF_INTRODUCER_IMAGE) return 1;  // the first image only
  }
}

int gif_read_screen(FILE *stream, GifScreen *screen) {
  screen->width = gif_get_u16(stream);
  screen->height = gif_get_u16(stream);
  const int32_t packed = gif_get_byte(stream);
  screen->has_cmap = (packed & kScreenHasTable) ? 1 : 0;
  screen->color_res = ((packed >> 4) & 7) + 1;
  screen->sorted = (packed & kScreenSorted) ? 1 : 0;
  screen->cmap_depth = (packed & 7) + 1;
  screen->background = gif_get_byte(stream);
  screen->aspect = gif_get_byte(stream);
  if (!screen->has_cmap) return 1;
  screen->cmap->length = 1 << screen->cmap_depth;
  return gif_read_color_table(stream, screen->cmap);
}

int gif_read_color_table(FILE *stream, GifColorTable *table) {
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
  for (int32_t i = 0; i < length; i++) {
    gif_get_bytes(stream, rgb, 3);
    table->colors[old + i] = static_cast<uint32_t>(rgb[0]) << 16 |
                             static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
  }
  return 1;
}

int gif_read_block(FILE *stream, GifBlock *block) {
  block->introducer = gif_get_byte(stream);
  if (block->introducer == GIF_INTRODUCER_IMAGE) {
    block->picture = gif_picture_create();
    if (!block->picture) return 0;
    return gif_read_picture(stream, block->picture);
  }
  if (block->introducer == GIF_INTRODUCER_EXTENSION) {
    block->extension = static_cast<GifExtension *>(sized_alloc(sizeof(GifExtension)));
    if (!block->extension) return 0;
    return gif_read_extension(stream, block->extension);
  }
  return 1;
}

int gif_read_picture(FILE *stream, GifPicture *picture) {
  picture->left = gif_get_u16(stream);
  picture->top = gif_get_u16(stream);
  picture->width = gif_get_u16(stream);
  picture->height = gif_get_u16(stream);
  const int32_t packed = gif_get_byte(stream);
  picture->has_cmap = (packed & kImageHasTable) ? 1 : 0;
  picture->interlaced = (packed & kImageInterlaced) ? 1 : 0;
  picture->sorted = (packed & kImageSorted) ? 1 : 0;
  picture->reserved = (packed & kImageReserved) ? 1 : 0;
  picture->cmap_depth = (packed & 7) + 1;
  if (picture->has_cmap) {
    picture->cmap->length = 1 << picture->cmap_depth;
    if (!gif_read_color_table(stream, picture->cmap)) return 0;
  }
  return gif_read_image_data(stream, picture);
}

int gif_read_image_data(FILE *stream, GifPicture *picture) {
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
  if (!picture->interlaced) {
    // Rows follow one another in the block: one call for all of them, so
    // strings are written straight across row boundaries.
    lzw_decode_picture(stream, decoder, pixels, width, height);
  } else {
    bool more = true;
    for (int pass = 0; pass < 4 && more; pass++)
      for (int32_t row = kPassStart[pass]; row < height && more; row += kPassStep[pass])
        more = decode_row(stream, decoder, pixels, width, row);
  }
  lzw_decode_finish(stream, decoder);
  sized_free(decoder);
  return 1;
}

int gif_read_extension(FILE *stream, GifExtension *extension) {
  extension->label = gif_get_byte(stream);
  for (;;) {
    bool failed = false;
    uint8_t *sub = read_sub_block(stream, &failed);
    if (!sub) return failed ? 0 : 1;
    if (!list_append(extension->subblocks, sub)) {
      sized_free(sub);
      return 0;
    }
  }
}

uint8_t *gif_read_sub_block(FILE *stream) {
  bool failed = false;
  return read_sub_block(stream, &failed);
}

}  // extern "C"
