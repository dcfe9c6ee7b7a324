// Counting the LZW codes of a GIF's first image, for the figures "per code"
// of the side-by-side program and the instruction-count driver. It walks the
// file on its own (header, screen, tables, extensions, image descriptor) and
// reads the codes with the decoder's width rule (the blocks are walked by
// tests/support/gif_walk.h):
//
//   after a clear code:  width n + 1, next free slot 2^n + 2, no entry yet
//   every later code:    defines the next free slot (while one is left,
//                        slots end at 4095); once that slot number reaches
//                        2^width the width grows by one bit, up to 12
//
// Clear and end codes are counted too: the count is the codes a decoder
// takes. Only for well-formed files such as the writers give: a file the
// walk does not understand, data that runs out before the end code, or a
// whole byte left after it, gives -1.
#ifndef BENCH_PEERS_GIF_CODES_H
#define BENCH_PEERS_GIF_CODES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/gif_walk.h"

namespace bench_gif {

// Where the file's first image descriptor (',') begins, or -1.
inline long first_image_at(const std::vector<uint8_t> &f) {
  const std::vector<GifImageBlock> images = gif_walk_images(f);
  if (images.empty() || images[0].at + 11 > f.size()) return -1;
  return static_cast<long>(images[0].at);
}

// Whether the first image is interlaced (x1xxxxxx in its descriptor's
// packed byte).
inline bool interlaced(const std::vector<uint8_t> &f) {
  const long at = first_image_at(f);
  return at >= 0 && (f[static_cast<size_t>(at) + 9] & 0x40) != 0;
}

inline long count_codes(const std::vector<uint8_t> &f) {
  const long image = first_image_at(f);
  if (image < 0) return -1;
  size_t at = static_cast<size_t>(image);
  const uint8_t packed = f[at + 9];
  at += 10;
  if (packed & 0x80) at += 3u << ((packed & 7) + 1);  // 1xxxxxxx: local table
  if (at >= f.size()) return -1;
  const int n = f[at++];
  if (n < 1 || n > 11) return -1;
  // The payload with its sub-block framing removed.
  std::vector<uint8_t> data;
  while (at < f.size() && f[at] != 0) {
    const size_t k = f[at];
    if (at + 1 + k > f.size()) return -1;
    data.insert(data.end(), f.begin() + static_cast<std::ptrdiff_t>(at + 1),
                f.begin() + static_cast<std::ptrdiff_t>(at + 1 + k));
    at += 1 + k;
  }
  const int clear = 1 << n, end = clear + 1;
  int width = n + 1, next = clear + 2;
  bool first = true;
  size_t bit = 0;
  long codes = 0;
  while (bit + static_cast<size_t>(width) <= data.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; i++, bit++) code |= (data[bit >> 3] >> (bit & 7) & 1) << i;
    codes++;
    // The end code must be the last code: a byte or more left after it
    // means the widths were read wrong.
    if (code == end) return data.size() * 8 - bit < 8 ? codes : -1;
    if (code == clear) {
      width = n + 1;
      next = clear + 2;
      first = true;
      continue;
    }
    if (!first && next < 4096) {
      next++;
      if (next == 1 << width && width < 12) width++;
    }
    first = false;
  }
  return -1;
}

}  // namespace bench_gif

#endif  // BENCH_PEERS_GIF_CODES_H
