// Where the readers take their bytes from (internal to gif/; not a public
// header).
//
// The whole-stream reader, the animation reader and the LZW decoder read
// through one Source: the caller's bytes, read in place, or an open stream.
// Both give what the stream primitives of gif/gif_read.h give: bytes past
// the end read 0, a read that asks for them marks the source as run out
// (as feof() would), and a seek to a place told before clears that mark.
// Places are 64-bit on every platform, so a file of 2 GiB or more reads on.
//
// The primitives keep the public names (gif_get_byte and the others, and
// the LZW decoder's entries) as overloads on a Source; the public ones on a
// FILE * wrap the stream in a Source and call these.
#ifndef GIF_GIF_SOURCE_H
#define GIF_GIF_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gif/gif_read.h"
#include "gif/lzw_decode.h"
#include "image/internal/byte_order.h"

namespace gif_source {

struct Source {
  const uint8_t *data = nullptr;  // the caller's bytes; none for a stream
  int64_t size = 0;               // bytes at data
  int64_t at = 0;                 // offset of the next byte of data
  bool ran_out = false;           // a read of data asked for a byte past size
  FILE *stream = nullptr;         // the stream, when data is none
};

inline Source of_memory(const void *data, size_t size) {
  Source in;
  in.data = static_cast<const uint8_t *>(data);
  in.size = static_cast<int64_t>(size);
  return in;
}

inline Source of_stream(FILE *stream) {
  Source in;
  in.stream = stream;
  return in;
}

// The place of the next byte, or -1 when the stream cannot tell it (a pipe).
inline int64_t tell(Source *in) {
  if (in->data) return in->at;
#ifdef _WIN32
  return _ftelli64(in->stream);
#else
  return ftello(in->stream);
#endif
}

// To a place tell() gave; false when the stream cannot go there. Clears the
// run-out mark.
inline bool seek(Source *in, int64_t at) {
  if (in->data) {
    if (at < 0 || at > in->size) return false;
    in->at = at;
    in->ran_out = false;
    return true;
  }
#ifdef _WIN32
  return _fseeki64(in->stream, at, SEEK_SET) == 0;
#else
  return fseeko(in->stream, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

// True once a read asked for a byte past the end.
inline bool ran_out(Source *in) { return in->data ? in->ran_out : std::feof(in->stream) != 0; }

// Clears the run-out mark (and a stream's error mark).
inline void clear(Source *in) {
  if (in->data)
    in->ran_out = false;
  else
    std::clearerr(in->stream);
}

// To the end, marked run out, as a read past the last byte leaves it.
inline void run_out(Source *in) {
  if (in->data) {
    in->at = in->size;
    in->ran_out = true;
    return;
  }
#ifdef _WIN32
  _fseeki64(in->stream, 0, SEEK_END);
#else
  fseeko(in->stream, 0, SEEK_END);
#endif
  std::fgetc(in->stream);
}

// Up to n bytes into buffer; how many there were. Asking for more than are
// left marks the source as run out.
inline size_t read_some(Source *in, uint8_t *buffer, size_t n) {
  if (!in->data) return std::fread(buffer, 1, n, in->stream);
  const int64_t left = in->size - in->at;
  const size_t got = left < static_cast<int64_t>(n) ? static_cast<size_t>(left) : n;
  std::memcpy(buffer, in->data + in->at, got);
  in->at += static_cast<int64_t>(got);
  if (got < n) in->ran_out = true;
  return got;
}

}  // namespace gif_source

// The primitives of gif/gif_read.h on a source.

inline int32_t gif_get_byte(gif_source::Source *in) {
  if (!in->data) {
    const int c = std::fgetc(in->stream);
    return c == EOF ? 0 : c;
  }
  if (in->at < in->size) return in->data[in->at++];
  in->ran_out = true;
  return 0;
}

inline void gif_get_bytes(gif_source::Source *in, uint8_t *buffer, int32_t n) {
  if (n <= 0) return;
  const auto want = static_cast<size_t>(n);
  const size_t got = gif_source::read_some(in, buffer, want);
  if (got < want) std::memset(buffer + got, 0, want - got);
}

inline int32_t gif_get_u16(gif_source::Source *in) {
  uint8_t b[2];
  // A lone last byte is consumed all the same.
  if (gif_source::read_some(in, b, 2) < 2) return 0;
  return le16_load(b);
}

// The LZW decoder's entries (gif/lzw_decode.h) on a source.
void lzw_decode_start_with(gif_source::Source *in, LzwDecoder *decoder, int damage);
inline void lzw_decode_start(gif_source::Source *in, LzwDecoder *decoder) {
  lzw_decode_start_with(in, decoder, LZW_DAMAGE_SKIPS_ROW);
}
LzwProgress lzw_decode_row(gif_source::Source *in, LzwDecoder *decoder, uint8_t *row,
                           int32_t count);
LzwProgress lzw_decode_picture(gif_source::Source *in, LzwDecoder *decoder, uint8_t *pixels,
                               int32_t width, int32_t height);
void lzw_decode_finish(gif_source::Source *in, LzwDecoder *decoder);

#endif  // GIF_GIF_SOURCE_H
