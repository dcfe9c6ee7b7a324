// Where the readers take their bytes from (internal to gif/; not a public
// header).
//
// The whole-stream reader, the animation reader and the LZW decoder read
// through one Source: the caller's bytes, read in place; an open stream,
// read byte for byte through the C library; or a file the reader opened
// itself, read in large blocks into a buffer of the reader's own. All give
// what the stream primitives of gif/gif_read.h give: bytes past the end
// read 0, a read that asks for them marks the source as run out (as feof()
// would), and a seek to a place told before clears that mark. Places are
// 64-bit on every platform, so a file of 2 GiB or more reads on.
//
// A caller's stream is never read past what was asked for, so that it
// stands where the reading left it; a buffered file reads ahead, which only
// a file the reader closes itself may (and only one that can seek: a named
// pipe is read byte for byte too).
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

// The bytes at hand are data[at..size-1] in every form: the caller's bytes
// whole, or what the buffer holds of a buffered file (whose data[0] stands
// at `origin` in the file), or none for a stream read byte for byte.
struct Source {
  const uint8_t *data = nullptr;  // the caller's bytes, or the buffer
  int64_t size = 0;               // bytes at data
  int64_t at = 0;                 // offset of the next byte of data
  bool ran_out = false;           // a read asked for a byte past the end
  FILE *stream = nullptr;         // the stream (none for the caller's bytes)
  uint8_t *buffer = nullptr;      // a buffered file's buffer (data), none else
  int32_t capacity = 0;           // its bytes
  int64_t origin = 0;             // the file's place of buffer[0]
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

inline int64_t stream_tell(FILE *stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

inline bool stream_seek(FILE *stream, int64_t at, int whence) {
#ifdef _WIN32
  return _fseeki64(stream, at, whence) == 0;
#else
  return fseeko(stream, static_cast<off_t>(at), whence) == 0;
#endif
}

// A file the reader opened and closes itself, read through `buffer`
// (capacity bytes, the caller's, outliving the source); byte for byte, as
// of_stream(), when there is no buffer or the file cannot tell its place.
inline Source of_own_file(FILE *stream, uint8_t *buffer, int32_t capacity) {
  Source in = of_stream(stream);
  const int64_t at = buffer && capacity > 0 ? stream_tell(stream) : -1;
  if (at < 0) return in;
  in.data = in.buffer = buffer;
  in.capacity = capacity;
  in.origin = at;
  return in;
}

// The place of the next byte, or -1 when the stream cannot tell it (a pipe).
inline int64_t tell(Source *in) {
  if (!in->stream) return in->at;
  if (in->buffer) return in->origin + in->at;
  return stream_tell(in->stream);
}

// To a place tell() gave; false when the stream cannot go there. Clears the
// run-out mark.
inline bool seek(Source *in, int64_t at) {
  if (!in->stream) {
    if (at < 0 || at > in->size) return false;
    in->at = at;
    in->ran_out = false;
    return true;
  }
  if (!in->buffer) return stream_seek(in->stream, at, SEEK_SET);
  if (at >= in->origin && at <= in->origin + in->size) {
    in->at = at - in->origin;
  } else {
    if (!stream_seek(in->stream, at, SEEK_SET)) return false;
    in->origin = at;
    in->size = in->at = 0;
  }
  in->ran_out = false;
  return true;
}

// True once a read asked for a byte past the end.
inline bool ran_out(Source *in) {
  return in->stream && !in->buffer ? std::feof(in->stream) != 0 : in->ran_out;
}

// Clears the run-out mark (and a stream's error mark).
inline void clear(Source *in) {
  in->ran_out = false;
  if (in->stream) std::clearerr(in->stream);
}

// To the end, marked run out, as a read past the last byte leaves it.
inline void run_out(Source *in) {
  if (!in->stream) {
    in->at = in->size;
    in->ran_out = true;
    return;
  }
  stream_seek(in->stream, 0, SEEK_END);
  if (in->buffer) {
    const int64_t end = stream_tell(in->stream);
    in->origin = end < 0 ? in->origin + in->size : end;
    in->size = in->at = 0;
    in->ran_out = true;
    return;
  }
  std::fgetc(in->stream);
}

// A buffered file's next bytes into its buffer, once the buffer's are all
// taken: false when the file has none.
inline bool refill(Source *in) {
  in->origin += in->size;
  in->size = static_cast<int64_t>(
      std::fread(in->buffer, 1, static_cast<size_t>(in->capacity), in->stream));
  in->at = 0;
  return in->size > 0;
}

// Up to n bytes into buffer; how many there were. Asking for more than are
// left marks the source as run out.
inline size_t read_some(Source *in, uint8_t *buffer, size_t n) {
  if (in->stream && !in->buffer) return std::fread(buffer, 1, n, in->stream);
  size_t got = 0;
  for (;;) {
    const int64_t left = in->size - in->at;
    const size_t take = left < static_cast<int64_t>(n - got) ? static_cast<size_t>(left) : n - got;
    std::memcpy(buffer + got, in->data + in->at, take);
    in->at += static_cast<int64_t>(take);
    got += take;
    if (got == n || !in->buffer || !refill(in)) break;
  }
  // (a buffered file's short read is run out as feof() says: not where
  // the file gave an error instead, as for a stream read byte for byte)
  if (got < n && (!in->buffer || std::feof(in->stream))) in->ran_out = true;
  return got;
}

}  // namespace gif_source

// The primitives of gif/gif_read.h on a source.

inline int32_t gif_get_byte(gif_source::Source *in) {
  if (in->at < in->size) return in->data[in->at++];
  if (!in->stream) {
    in->ran_out = true;
    return 0;
  }
  if (!in->buffer) {
    const int c = std::fgetc(in->stream);
    return c == EOF ? 0 : c;
  }
  if (gif_source::refill(in)) return in->data[in->at++];
  if (std::feof(in->stream)) in->ran_out = true;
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
