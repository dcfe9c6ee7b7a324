// The LZW encoder's row loop against its plain one-pixel-at-a-time form:
// the bytes describe a picture (pixel width, the rows it is fed in, its
// pixels, often repeated into long strings so the table fills and clears),
// and both forms must write the same bytes. An encoder used once before,
// for another picture, must write what a fresh one writes.
//
//   byte 0     bits per pixel (1-8) in its low 3 bits (+1); bit 3: reuse
//   byte 1-2   row length (little-endian), 0 meaning the whole picture
//   byte 3     repeats: the pixels that follow are fed 1 + byte 3 times,
//              each time with the repeat's number added to every 7th pixel
//              (up to 2^18 pixels in all)
//   the rest   pixels, as given (bytes above 2^bits included)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif/internal/lzw_encode_plain.h"
#include "gif/lzw_encode.h"
#include "image/sized.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RowStep = void (*)(FILE *, LzwEncoder *, const uint8_t *, int32_t);

void collect(void *context, const uint8_t *bytes, size_t n) {
  static_cast<Bytes *>(context)->insert(static_cast<Bytes *>(context)->end(), bytes, bytes + n);
}

// Encodes pixels in rows of row_length (0: one row) with `step`, on an
// encoder that may have been used before.
Bytes encode(LzwEncoder *e, RowStep step, int32_t bits, const Bytes &pixels, size_t row_length) {
  Bytes out;
  lzw_encode_set_output(e, collect, &out);
  lzw_encode_start(nullptr, e, bits);
  const size_t row = row_length ? row_length : pixels.size();
  for (size_t at = 0; at < pixels.size(); at += row) {
    const size_t n = pixels.size() - at < row ? pixels.size() - at : row;
    step(nullptr, e, pixels.data() + at, static_cast<int32_t>(n));
  }
  lzw_encode_finish(nullptr, e);
  return out;
}

struct Encoder {
  LzwEncoder *e = static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
  ~Encoder() { sized_free(e); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const int32_t bits = 1 + (data[0] & 7);
  const bool reuse = (data[0] & 8) != 0;
  const size_t row_length = data[1] | static_cast<size_t>(data[2]) << 8;
  const int repeats = 1 + data[3];
  const Bytes given(data + 4, data + size);
  Bytes pixels;
  pixels.reserve(given.size() * static_cast<size_t>(repeats));
  constexpr size_t kMostPixels = size_t{1} << 18;
  for (int r = 0; r < repeats; r++)
    for (size_t i = 0; i < given.size() && pixels.size() < kMostPixels; i++)
      pixels.push_back(static_cast<uint8_t>(given[i] + (i % 7 == 0 ? r : 0)));

  Encoder fast, plain;
  if (!fast.e || !plain.e) return 0;
  if (reuse) {
    // Another picture first: the reversed pixels, at the other width.
    const Bytes before(pixels.rbegin(), pixels.rend());
    encode(fast.e, lzw_encode_row, 9 - bits, before, row_length / 2);
  }
  const Bytes got = encode(fast.e, lzw_encode_row, bits, pixels, row_length);
  const Bytes want = encode(plain.e, lzw_encode_row_plain, bits, pixels, 0);
  if (got != want) std::abort();
  return 0;
}
