// The slow twin of the library's LZW decoder, and helpers that run both.
//
// plain_lzw is the decoding algorithm in its plain form: every string is
// pushed on the stack last pixel first and popped into the row, every first
// pixel found by walking the prefix links. It shares no code with
// gif/lzw_decode.cpp beyond the byte primitives, and applies the same rules
// for damaged data (no slot beyond 4095, minimum code sizes above 11 write
// nothing, the walk guards). The library's decoder writes strings forward,
// from a word per slot or copied from earlier in the picture, across rows
// when the rows follow one another; the tests and the fuzz target check that
// it gives the same pixels, row by row and whole picture, and leaves the
// stream at the same place on every input, damaged ones included.
//
// Header-only so the fuzz target can use it without the test libraries.
#ifndef TESTS_GIF_READ_DECODE_TWINS_H
#define TESTS_GIF_READ_DECODE_TWINS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gif/internal/gif_interlace.h"
#include "gif/gif_read.h"
#include "gif/lzw_decode.h"
#include "image/sized.h"
#include "tests/support/stored_rows.h"
#include "tests/support/streams.h"

namespace plain_lzw {

constexpr int32_t kNoCode = 4098;

struct Decoder {
  int32_t min_code_size = 0, clear_code = 0, end_code = 0;
  int64_t running_code = 0;  // never capped: the plain counter
  int32_t code_size = 0, code_limit = 0, prev_code = kNoCode, stack_count = 0;
  int32_t bit_count = 0;
  uint32_t bit_buffer = 0;
  bool end_of_data = false, damaged = false;
  int32_t buffer_pos = 0, buffer_size = 0;
  uint8_t buffer[256] = {};
  uint8_t stack[4096] = {};
  uint8_t suffix[4096] = {};
  int32_t prefix[4096] = {};
};

inline const uint32_t kMask[13] = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095};

inline void start(FILE *f, Decoder &d) {
  const int32_t n = gif_get_byte(f);
  d.min_code_size = n;
  d.damaged = n > 11;
  d.end_of_data = false;
  d.buffer_pos = d.buffer_size = 0;
  d.stack_count = 0;
  d.prev_code = kNoCode;
  d.bit_count = 0;
  d.bit_buffer = 0;
  if (d.damaged) return;
  d.clear_code = 1 << n;
  d.end_code = d.clear_code + 1;
  d.running_code = d.clear_code + 2;
  d.code_size = n + 1;
  d.code_limit = 1 << d.code_size;
  for (int32_t &p : d.prefix) p = kNoCode;
}

inline int32_t get_byte(FILE *f, Decoder &d) {
  if (d.end_of_data) return 0;
  if (d.buffer_pos == d.buffer_size) {
    d.buffer_size = gif_get_byte(f);
    if (d.buffer_size == 0) {
      d.end_of_data = true;
      return 0;
    }
    gif_get_bytes(f, d.buffer, d.buffer_size);
    d.buffer_pos = 1;
    return d.buffer[0];
  }
  return d.buffer[d.buffer_pos++];
}

inline int32_t get_code(FILE *f, Decoder &d) {
  while (d.bit_count < d.code_size) {
    d.bit_buffer |= static_cast<uint32_t>(get_byte(f, d)) << d.bit_count;
    d.bit_count += 8;
  }
  const auto code = static_cast<int32_t>(d.bit_buffer & kMask[d.code_size]);
  d.bit_buffer >>= d.code_size;
  d.bit_count -= d.code_size;
  d.running_code++;
  if (d.running_code > d.code_limit && d.code_size < 12) {
    d.code_limit *= 2;
    d.code_size++;
  }
  return code;
}

inline int32_t first_pixel(const Decoder &d, int32_t code) {
  for (int links = 0; code > d.clear_code && code <= 4095 && links < 4096; links++)
    code = d.prefix[code];
  return code & 0xFF;
}

inline void row(FILE *f, Decoder &d, uint8_t *out, int32_t count) {
  if (d.damaged || count <= 0) return;
  int32_t j = 0, sp = d.stack_count, prev = d.prev_code;
  while (sp > 0 && j < count) out[j++] = d.stack[--sp];
  while (j < count) {
    const int32_t code = get_code(f, d);
    if (code == d.end_code) {
      if (j == count - 1) {
        j = count;
        break;
      }
      return;
    }
    if (code == d.clear_code) {
      for (int32_t &p : d.prefix) p = kNoCode;
      d.running_code = d.end_code + 1;
      d.code_size = d.min_code_size + 1;
      d.code_limit = 1 << d.code_size;
      d.prev_code = prev = kNoCode;
      continue;
    }
    if (code < d.clear_code) {
      out[j++] = static_cast<uint8_t>(code);
    } else {
      int32_t c = code;
      if (d.prefix[code] == kNoCode) {
        if (code != d.running_code - 2 || prev == kNoCode) return;
        const auto p = static_cast<uint8_t>(first_pixel(d, prev));
        d.stack[sp++] = p;
        d.suffix[d.running_code - 2] = p;
        c = prev;
      }
      int32_t pushed = 0;
      while (c > d.clear_code && c <= 4095 && pushed < 4094) {
        d.stack[sp++] = d.suffix[c];
        c = d.prefix[c];
        pushed++;
      }
      if (pushed >= 4094 || c > 4095) return;
      d.stack[sp++] = static_cast<uint8_t>(c);
      while (sp > 0 && j < count) out[j++] = d.stack[--sp];
    }
    if (prev != kNoCode) {
      const int64_t s = d.running_code - 2;
      if (s <= 4095) {
        d.prefix[s] = prev;
        d.suffix[s] = static_cast<uint8_t>(code == s ? first_pixel(d, prev) : first_pixel(d, code));
      }
    }
    prev = code;
  }
  d.prev_code = prev;
  d.stack_count = sp;
}

inline void finish(FILE *f, Decoder &d) {
  if (d.damaged && !d.end_of_data) d.buffer_size = 1;
  while (d.buffer_size != 0) {
    d.buffer_size = gif_get_byte(f);
    if (d.buffer_size == 0) {
      d.end_of_data = true;
      break;
    }
    gif_get_bytes(f, d.buffer, d.buffer_size);
  }
}

}  // namespace plain_lzw

namespace decode_twins {

struct Decoded {
  std::vector<uint8_t> pixels;  // display order, undecoded pixels 0
  long consumed = 0;            // stream position after finish
  bool operator==(const Decoded &o) const {
    return pixels == o.pixels && consumed == o.consumed;
  }
};

// How image data is decoded: the plain twin row by row, the library's
// decoder row by row (lzw_decode_row), or the library's decoder as the reader
// uses it (lzw_decode_picture, an interlaced picture's rows then moved from
// their stored order to their places), from a stream that can seek or from
// one that cannot.
enum class Via { plain, rows, picture, picture_piped };

// Image data (minimum code size, sub-blocks) decoded into a zero-filled
// w x h picture.
inline Decoded decode_via(const std::vector<uint8_t> &data, int32_t w, int32_t h,
                          bool interlaced, Via via) {
  Decoded out;
  out.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  PipeStream pipe(data.data(), data.size());
  FILE *f = via == Via::picture_piped ? pipe.open() : memory_stream(data.data(), data.size());
  if (!f) return out;
  const long start = via == Via::picture_piped ? 0 : std::ftell(f);
  const std::vector<int32_t> rows = stored_row_order(h, interlaced);
  if (via != Via::plain) {
    auto *d = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
    lzw_decode_start(f, d);
    const bool picture = via == Via::picture || via == Via::picture_piped;
    if (picture) {
      lzw_decode_picture(f, d, out.pixels.data(), w, h);
      std::vector<uint8_t> spare(static_cast<size_t>(w));
      if (interlaced) gif_interlace_place_rows(out.pixels.data(), w, h, spare.data());
    } else {
      for (int32_t r : rows) {
        if (picture && lzw_decode_exhausted(d)) break;
        lzw_decode_row(f, d, out.pixels.data() + static_cast<size_t>(r) * w, w);
      }
    }
    lzw_decode_finish(f, d);
    sized_free(d);
  } else {
    auto d = std::make_unique<plain_lzw::Decoder>();
    plain_lzw::start(f, *d);
    for (int32_t r : rows) plain_lzw::row(f, *d, out.pixels.data() + static_cast<size_t>(r) * w, w);
    plain_lzw::finish(f, *d);
  }
  if (via == Via::picture_piped) {
    out.consumed = static_cast<long>(pipe.taken());
  } else {
    out.consumed = std::ftell(f) - start;
    std::fclose(f);
  }
  return out;
}

// The plain twin (library = false) or the library's decoder as the reader
// uses it (library = true).
inline Decoded decode(const std::vector<uint8_t> &data, int32_t w, int32_t h, bool interlaced,
                      bool library) {
  return decode_via(data, w, h, interlaced, library ? Via::picture : Via::plain);
}

// Offset of the first image's data (its minimum-code-size byte) in a GIF,
// with the image's size and interlace flag; -1 when the bytes hold no image.
struct ImageAt {
  long offset = -1;
  int32_t width = 0, height = 0;
  bool interlaced = false;
};

inline ImageAt find_image(const std::vector<uint8_t> &b) {
  ImageAt at;
  size_t p = 13;
  if (b.size() < p || std::memcmp(b.data(), "GIF", 3) != 0) return at;
  if (b[10] & 0x80) p += 3u * (1u << ((b[10] & 7) + 1));
  while (p < b.size()) {
    if (b[p] == 0x21) {
      p += 2;
      while (p < b.size() && b[p] != 0) p += 1u + b[p];
      p += 1;
    } else if (b[p] == 0x2C) {
      if (p + 10 > b.size()) return at;
      at.width = b[p + 5] | b[p + 6] << 8;
      at.height = b[p + 7] | b[p + 8] << 8;
      at.interlaced = (b[p + 9] & 0x40) != 0;
      p += 10;
      if (b[p - 1] & 0x80) p += 3u * (1u << ((b[p - 1] & 7) + 1));
      if (p > b.size()) return at;
      at.offset = static_cast<long>(p);
      return at;
    } else {
      return at;
    }
  }
  return at;
}

// Whether the first image of a GIF declares more than `limit` pixels. The
// probe sees the zeros the reader reads past the end, so a descriptor cut
// short after its size fields counts as well. The fuzz targets skip such
// inputs: a picture declared huge costs a zero-filled block of up to 2 GiB
// whatever the input's size, and the unit tests cover those sizes.
inline bool declares_more_pixels(const uint8_t *data, size_t size, int64_t limit) {
  std::vector<uint8_t> padded(data, data + size);
  padded.resize(size + 16, 0);
  const auto at = find_image(padded);
  return int64_t{at.width} * at.height > limit;
}

}  // namespace decode_twins

#endif  // TESTS_GIF_READ_DECODE_TWINS_H
