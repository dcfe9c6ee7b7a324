// What the LZW decoder's two files share (internal to gif/): the working
// state, the table entries' words and the sub-block reader. The row-by-row
// decoder, the plain form and the entries are gif/lzw_decode.cpp; the
// whole-picture decoder is gif/lzw_decode_picture.cpp.
#ifndef GIF_INTERNAL_LZW_DECODE_STATE_H
#define GIF_INTERNAL_LZW_DECODE_STATE_H

#include <cstdint>
#include <cstring>

#include "gif/gif_read.h"
#include "gif/internal/gif_source.h"
#include "gif/lzw_decode.h"

namespace lzw_decode_detail {

using gif_source::Source;

// The working state, all of it the decoder's own.
using State = decltype(LzwDecoder::private_impl);

constexpr uint32_t kCodeMask[LZW_MAX_BITS + 1] = {0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
                                                  0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

constexpr int32_t kLastSlot = LZW_TABLE_SIZE - 1;  // 4095
// running_code stops here: slot running_code - 2 = 4096 does not exist (its
// entries take what would be defined there), so no code can be "the one
// being defined", and the counter cannot overflow.
constexpr int32_t kRunningCap = LZW_TABLE_SIZE + 2;
constexpr int32_t kMaxMinCodeSize = 11;

inline bool started(const State *d) {
  return !d->damaged && d->code_size >= 1 && d->code_size <= LZW_MAX_BITS &&
         d->min_code_size >= 0 && d->min_code_size <= kMaxMinCodeSize;
}

// ---- Table entries ----

// A word of `strings`: pixels in bytes 0..5 (first pixel lowest, 0 past the
// string's end), the length in the top 16 bits.
constexpr int32_t kWordPixels = 6;
constexpr uint64_t kOneLonger = uint64_t{1} << 48;
inline int32_t length_of(uint64_t word) { return static_cast<int32_t>(word >> 48); }
inline uint8_t first_of(uint64_t word) { return static_cast<uint8_t>(word); }

// The word of a string one pixel longer.
inline uint64_t extended(uint64_t word, uint8_t pixel) {
  const int32_t len = length_of(word);
  const uint64_t added = len < kWordPixels ? static_cast<uint64_t>(pixel) << (8 * len & 63) : 0;
  return (word | added) + kOneLonger;
}

// The first n (at most 6) pixels of a word, and not a byte more.
inline void put_word(uint8_t *dst, uint64_t word, int32_t n) {
  for (int32_t i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(word >> (8 * i));
}

// The string of defined code c, of length n, written at dst back to front
// (forward: false) or last pixel first (forward: true). The walk takes
// exactly n - 1 links and ends at a root, whose pixel is its code's low 8
// bits.
inline void walk_string(const State *d, uint8_t *dst, int32_t c, int32_t n, bool forward) {
  for (int32_t i = 0; i < n - 1; i++) {
    dst[forward ? n - 1 - i : i] = d->suffix[c];
    c = d->prefix[c] & kLastSlot;
  }
  dst[forward ? 0 : n - 1] = static_cast<uint8_t>(c);
}

// What a clear code sets: the narrowest codes, every slot free.
inline void restart_codes(State *d) {
  d->running_code = d->end_code + 1;
  d->code_size = d->min_code_size + 1;
  d->code_limit = 1 << d->code_size;
}

// ---- Sub-blocks ----

// n bytes of a sub-block into buffer: how many the source held. With
// LZW_DAMAGE_STOPS (stops) that is all the data has; else bytes past the end
// read 0 and count as data.
inline int32_t read_sub_block(Source *stream, uint8_t *buffer, int32_t n, bool stops) {
  const auto got =
      static_cast<int32_t>(gif_source::read_some(stream, buffer, static_cast<size_t>(n)));
  if (got == n || stops) return got;
  std::memset(buffer + got, 0, static_cast<size_t>(n - got));
  return n;
}

// A row of count pixels decoded the fast way (gif/lzw_decode.cpp).
LzwProgress decode_row(Source *stream, State *d, uint8_t *row, int32_t count);

// Rows height rows of width pixels, one call each, adding up what the data
// supplied: up to the first row it supplied short (the rest are still
// decoded, with LZW_DAMAGE_SKIPS_ROW, until every further pixel is 0).
LzwProgress decode_rows(Source *stream, State *d, uint8_t *pixels, int32_t width, int32_t height,
                        LzwProgress (*row)(Source *, State *, uint8_t *, int32_t));

// The picture from a record just started, decoded whole
// (gif/lzw_decode_picture.cpp).
LzwProgress decode_picture(Source *stream, State *d, uint8_t *pixels, int32_t width,
                           int32_t height);

}  // namespace lzw_decode_detail

#endif  // GIF_INTERNAL_LZW_DECODE_STATE_H
