// The block scanner that every reader of GIF streams stands on (internal to
// gif/): the tree reader (gif/gif_read.cpp) and the animation scanner
// (gif/gif_anim_scan.cpp) walk the blocks through it, so each rule of the
// format is written once. It reads the heads of the blocks and hands each
// one to its caller, who reads the body its own way:
//
//   header:       "GIF" 2 version bytes, then the screen descriptor
//   screen:       width(u16) height(u16) packed background aspect
//   colour table: 2^(exp + 1) entries of red, green, blue (a byte each)
//   block:        ',' image descriptor: left top width height (u16) packed
//                 '!' label, then sub-blocks
//                 anything else (the trailer ';', or 0 at the end): the end
//   sub-blocks:   k1 <k1 bytes> k2 <k2 bytes> ... 00   (k = 1..255)
//
// Reads past the end of the stream give zeros (gif/internal/gif_source.h), so
// a stream cut short ends every loop here.
#ifndef GIF_INTERNAL_GIF_BLOCKS_H
#define GIF_INTERNAL_GIF_BLOCKS_H

#include <cstdint>

#include "gif/gif_tree.h"
#include "gif/internal/gif_format.h"
#include "gif/internal/gif_source.h"
#include "gif/internal/plain_forms.h"
#include "image/internal/byte_order.h"

namespace gif_blocks {

// Stores a reader's result code where the caller asked for one (result may
// be none).
inline void set_result(int *result, int value) {
  if (result) *result = value;
}

// Reads data sub-blocks up to and including the zero-length one (or the end
// of the stream, where the length byte reads 0).
inline void skip_sub_blocks(gif_source::Source *stream) {
  uint8_t skip[256];
  for (int32_t n; (n = gif_get_byte(stream)) != 0;) gif_get_bytes(stream, skip, n);
}

// The colour word 0x00RRGGBB of a table entry's three bytes.
inline uint32_t colour_word(const uint8_t rgb[3]) {
  return static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
}

// Reads count colour table entries (0..256) into colors as colour words.
inline void read_colours(gif_source::Source *stream, int32_t count, uint32_t *colors) {
  uint8_t rgb[768];
  gif_get_bytes(stream, rgb, 3 * count);
  for (int32_t i = 0; i < count; i++) colors[i] = colour_word(rgb + 3 * i);
}

// The number of entries of the table a descriptor's packed byte announces.
inline int32_t table_length(int32_t packed) {
  return 1 << ((packed & gif_format::kTableExponent) + 1);
}

// The screen descriptor's fields as the stream holds them (read_screen()
// sets them all).
struct Screen {
  int32_t width, height, packed, background, aspect;
};

// The image descriptor's fields as the stream holds them (read_descriptor()
// sets them all).
struct Descriptor {
  int32_t left, top, width, height, packed;
};

inline void read_screen(gif_source::Source *stream, Screen *screen) {
  screen->width = gif_get_u16(stream);
  screen->height = gif_get_u16(stream);
  screen->packed = gif_get_byte(stream);
  screen->background = gif_get_byte(stream);
  screen->aspect = gif_get_byte(stream);
}

// The nine bytes straight from memory when they are all there; otherwise
// (and in the plain forms) read by the primitives, which give 0 for a field
// the stream ends inside.
inline void read_descriptor(gif_source::Source *stream, Descriptor *image) {
  if (!kPlainForms && stream->data && stream->size - stream->at >= 9) {
    const uint8_t *bytes = stream->data + stream->at;
    stream->at += 9;
    image->left = le16_load(bytes);
    image->top = le16_load(bytes + 2);
    image->width = le16_load(bytes + 4);
    image->height = le16_load(bytes + 6);
    image->packed = bytes[8];
    return;
  }
  image->left = gif_get_u16(stream);
  image->top = gif_get_u16(stream);
  image->width = gif_get_u16(stream);
  image->height = gif_get_u16(stream);
  image->packed = gif_get_byte(stream);
}

inline bool is_gif_signature(const char signature[6]) {
  return signature[0] == 'G' && signature[1] == 'I' && signature[2] == 'F';
}

// The header: the six signature bytes, then, when they begin with "GIF",
// the screen descriptor (the global table, if any, follows for the caller).
// False when the bytes do not begin with "GIF".
inline bool read_header(gif_source::Source *stream, char signature[6], Screen *screen) {
  gif_get_bytes(stream, reinterpret_cast<uint8_t *>(signature), 6);
  if (!is_gif_signature(signature)) return false;
  read_screen(stream, screen);
  return true;
}

// What the next block is.
enum class Kind { kImage, kExtension, kEnd };

// A block's head, as next_block() read it: the introducer, and the field
// of its kind (the others are left as they were).
struct Block {
  int32_t introducer;
  int32_t label;     // an extension's
  Descriptor image;  // an image's
};

// The block step: reads the next block's introducer and, for an image, its
// descriptor (the local table and image data follow for the caller), for an
// extension, its label (its sub-blocks follow). Anything that is not ','
// or '!' is the end, and nothing more is read.
inline Kind next_block(gif_source::Source *stream, Block *block) {
  block->introducer = gif_get_byte(stream);
  if (block->introducer == GIF_INTRODUCER_IMAGE) {
    read_descriptor(stream, &block->image);
    return Kind::kImage;
  }
  if (block->introducer == GIF_INTRODUCER_EXTENSION) {
    block->label = gif_get_byte(stream);
    return Kind::kExtension;
  }
  return Kind::kEnd;
}

}  // namespace gif_blocks

#endif  // GIF_INTERNAL_GIF_BLOCKS_H
