// Opening the readers' inputs (internal to gif/; not a public header).
//
// The whole-stream reader and the animation reader take a file name, a
// stream or the caller's bytes; these open the first and the last the same
// way for both and say why when they cannot.
#ifndef GIF_GIF_INPUT_H
#define GIF_GIF_INPUT_H

#include <cstddef>
#include <cstdio>

#include "gif/gif_read.h"

namespace gif_input {

// The file for reading, or none with *result GIF_READ_NO_FILE (a name of
// none included). The caller closes the stream.
inline FILE *open_file(const char *name, int *result) {
  FILE *stream = name ? std::fopen(name, "rb") : nullptr;
  if (!stream && result) *result = GIF_READ_NO_FILE;
  return stream;
}

// A read-only stream over the caller's bytes (never written), or none with
// *result GIF_READ_NOT_GIF for no bytes (they could never hold "GIF", and
// fmemopen may refuse a size of 0) or GIF_READ_NO_MEMORY when the stream
// cannot be made. The caller closes the stream; the bytes must outlive it.
inline FILE *open_memory(const void *data, size_t size, int *result) {
  if (!data || size == 0) {
    if (result) *result = GIF_READ_NOT_GIF;
    return nullptr;
  }
  FILE *stream = fmemopen(const_cast<void *>(data), size, "rb");
  if (!stream && result) *result = GIF_READ_NO_MEMORY;
  return stream;
}

}  // namespace gif_input

#endif  // GIF_GIF_INPUT_H
