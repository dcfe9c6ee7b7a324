// Every composited frame of an animation as RGBA, as the library's decoder
// shows it: what the writers' and tools' checks compare.
#ifndef TESTS_SUPPORT_ANIM_CANVASES_H
#define TESTS_SUPPORT_ANIM_CANVASES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif/gif_anim.h"

// The RGBA canvas of each frame d gives (an empty one where it gives none),
// then closes d; none for no decoder.
inline std::vector<std::vector<uint8_t>> anim_canvases(GifAnimDecoder *d) {
  std::vector<std::vector<uint8_t>> out;
  if (!d) return out;
  const GifAnimation *info = gif_anim_info(d);
  const size_t bytes = static_cast<size_t>(info->width) * info->height * 4;
  while (gif_anim_next(d) == GIF_ANIM_FRAME) {
    const uint8_t *rgba = gif_anim_rgba(d);
    out.emplace_back(rgba, rgba ? rgba + bytes : rgba);
  }
  gif_anim_close(d);
  return out;
}

#endif  // TESTS_SUPPORT_ANIM_CANVASES_H
