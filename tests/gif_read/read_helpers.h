// Helpers of the reading tests: a code packer for hand-made LZW streams,
// the encoder's output for given pixels, and pictures made of runs.
#ifndef TESTS_GIF_READ_READ_HELPERS_H
#define TESTS_GIF_READ_READ_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "gif/lzw_encode.h"
#include "image/sized.h"
#include "tests/support/capture.h"
#include "tests/support/random.h"

using Bytes = std::vector<uint8_t>;

// Packs codes LSB first at the widths a GIF decoder expects (n + 1 bits
// after a clear code, one wider when the code count passes the limit, 12 at
// most), then cuts the bytes into sub-blocks of `chunk` bytes and adds the
// terminator unless `terminate` is false. The first byte is n.
inline Bytes pack_codes(int n, const std::vector<int> &codes, int chunk = 255,
                        bool terminate = true) {
  Bytes packed;
  uint32_t bits = 0;
  int nbits = 0;
  const int clear = 1 << n;
  int running = clear + 2, width = n + 1, limit = 1 << width;
  for (int code : codes) {
    bits |= static_cast<uint32_t>(code) << nbits;
    nbits += width;
    while (nbits >= 8) {
      packed.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      nbits -= 8;
    }
    if (running < 4098) running++;
    if (running > limit && width < 12) {
      limit <<= 1;
      width++;
    }
    if (code == clear) {
      running = clear + 2;
      width = n + 1;
      limit = 1 << width;
    }
  }
  if (nbits > 0) packed.push_back(static_cast<uint8_t>(bits));
  Bytes out{static_cast<uint8_t>(n)};
  for (size_t i = 0; i < packed.size(); i += static_cast<size_t>(chunk)) {
    const size_t k = packed.size() - i < static_cast<size_t>(chunk) ? packed.size() - i
                                                                    : static_cast<size_t>(chunk);
    out.push_back(static_cast<uint8_t>(k));
    out.insert(out.end(), packed.begin() + static_cast<long>(i),
               packed.begin() + static_cast<long>(i + k));
  }
  if (terminate) out.push_back(0);
  return out;
}

// The image data the library's encoder makes for the rows, fed in order.
inline Bytes encode_rows(int bits, const std::vector<uint8_t> &pixels, int width) {
  return capture([&](FILE *f) {
    auto *e = static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
    lzw_encode_start(f, e, bits);
    for (size_t at = 0; at + static_cast<size_t>(width) <= pixels.size();
         at += static_cast<size_t>(width))
      lzw_encode_row(f, e, pixels.data() + at, width);
    lzw_encode_finish(f, e);
    sized_free(e);
  });
}

// Pixels below 2^bits with runs, so strings of every length appear.
inline std::vector<uint8_t> runny_pixels(Rng &rng, size_t n, int bits) {
  std::vector<uint8_t> px(n);
  uint8_t v = 0;
  for (size_t i = 0; i < n; i++) {
    if (rng.below(4) == 0) v = static_cast<uint8_t>(rng.below(1u << bits));
    px[i] = v;
  }
  return px;
}

#endif  // TESTS_GIF_READ_READ_HELPERS_H
