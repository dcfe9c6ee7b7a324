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
#include "gif/internal/gif_source.h"

namespace gif_input {

// The file for reading, or none with *result GIF_READ_NO_FILE (a name of
// none included). The caller closes the stream.
inline FILE *open_file(const char *name, int *result) {
  FILE *stream = name ? std::fopen(name, "rb") : nullptr;
  if (!stream && result) *result = GIF_READ_NO_FILE;
  return stream;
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
