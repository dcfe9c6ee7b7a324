// Opening the readers' inputs (internal to gif/; not a public header).
//
// The whole-stream reader and the animation reader take a file name, a
// stream or the caller's bytes; these open the first and the last the same
// way for both and say why when they cannot. A file they open by name is
// read through a buffer of their own (gif/internal/gif_source.h).
#ifndef GIF_GIF_INPUT_H
#define GIF_GIF_INPUT_H

#include <cstddef>
#include <cstdio>

#include "gif/gif_read.h"
#include "gif/internal/gif_source.h"
#include "image/sized.h"

namespace gif_input {

// The file for reading, or none with *result GIF_READ_NO_FILE (a name of
// none included). The caller closes the stream.
inline FILE *open_file(const char *name, int *result) {
  FILE *stream = name ? std::fopen(name, "rb") : nullptr;
  if (!stream && result) *result = GIF_READ_NO_FILE;
  return stream;
}

// A file the reader opened itself, with the buffer it is read through (a
// sized block of kFileBuffer bytes, or none when memory ran out: then the
// file is read byte for byte). The caller releases both.
constexpr int32_t kFileBuffer = 1 << 16;
struct OwnFile {
  FILE *stream = nullptr;
  uint8_t *buffer = nullptr;
  gif_source::Source source() const {
    return gif_source::of_own_file(stream, buffer, buffer ? kFileBuffer : 0);
  }
  void close() {
    if (stream) std::fclose(stream);
    sized_free(buffer);
    stream = nullptr;
    buffer = nullptr;
  }
};

// The named file with its buffer, or a stream of none with *result
// GIF_READ_NO_FILE.
inline OwnFile open_own_file(const char *name, int *result) {
  OwnFile f;
  f.stream = open_file(name, result);
  if (f.stream) f.buffer = static_cast<uint8_t *>(sized_alloc(kFileBuffer));
  return f;
}

// *in set to read the caller's bytes in place (never written; they must
// outlive it). False, with *result GIF_READ_NOT_GIF, for no bytes: they
// could never hold "GIF".
inline bool open_memory(const void *data, size_t size, gif_source::Source *in, int *result) {
  if (!data || size == 0) {
    if (result) *result = GIF_READ_NOT_GIF;
    return false;
  }
  *in = gif_source::of_memory(data, size);
  return true;
}

}  // namespace gif_input

#endif  // GIF_GIF_INPUT_H
