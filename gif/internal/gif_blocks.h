// The block primitives that every reader of GIF streams stands on (internal
// to gif/): the tree reader (gif/gif_read.cpp) and the animation scanner
// (gif/gif_anim.cpp) read sub-blocks, colour tables and results through
// these, so each rule of the format is written once.
//
//   sub-blocks:   k1 <k1 bytes> k2 <k2 bytes> ... 00   (k = 1..255)
//   colour table: 2^(exp + 1) entries of red, green, blue (a byte each)
//
// Reads past the end of the stream give zeros (gif/internal/gif_source.h), so
// a stream cut short ends every loop here.
#ifndef GIF_INTERNAL_GIF_BLOCKS_H
#define GIF_INTERNAL_GIF_BLOCKS_H

#include <cstdint>

#include "gif/internal/gif_source.h"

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

}  // namespace gif_blocks

#endif  // GIF_INTERNAL_GIF_BLOCKS_H
