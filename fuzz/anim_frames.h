// What the animation-writing fuzz targets share: a reader of options from
// the input's bytes, and every composited frame of a GIF they wrote.
#ifndef FUZZ_ANIM_FRAMES_H
#define FUZZ_ANIM_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif/gif_anim.h"
#include "tests/support/anim_canvases.h"

// The input's bytes one at a time; 0 once they are used up.
struct FuzzBytes {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// Every composited frame of a GIF in memory, as RGBA; aborts when the GIF
// (one the target wrote itself) cannot be opened.
inline std::vector<std::vector<uint8_t>> fuzz_frames_of(const uint8_t *gif, size_t size) {
  int result = 0;
  GifAnimDecoder *d = gif_anim_open_memory(gif, size, nullptr, &result);
  if (d == nullptr) std::abort();
  return anim_canvases(d);
}

#endif  // FUZZ_ANIM_FRAMES_H
