// Helpers that run the library's LZW decoder beside its plain form
// (gif/internal/lzw_decode_plain.h: every string pushed on a stack last
// pixel first, every first pixel found by walking the prefix links). The
// fast decoder writes strings forward, from a word per slot or copied from
// earlier in the picture, across rows when the rows follow one another; the
// tests and the fuzz target check that it gives the same pixels, row by row
// and whole picture, and leaves the stream at the same place on every
// input, damaged ones included.
//
// Header-only so the fuzz target can use it without the test libraries.
#ifndef TESTS_GIF_READ_DECODE_TWINS_H
#define TESTS_GIF_READ_DECODE_TWINS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gif/gif_read.h"
#include "gif/internal/gif_interlace.h"
#include "gif/internal/lzw_decode_plain.h"
#include "gif/lzw_decode.h"
#include "image/sized.h"
#include "tests/support/gif_walk.h"
#include "tests/support/stored_rows.h"
#include "tests/support/streams.h"

namespace decode_twins {

struct Decoded {
  std::vector<uint8_t> pixels;  // display order, undecoded pixels 0
  long consumed = 0;            // stream position after finish
  bool operator==(const Decoded &o) const { return pixels == o.pixels && consumed == o.consumed; }
};

// How image data is decoded: the plain form row by row, the library's
// decoder row by row (lzw_decode_row), or the library's decoder as the reader
// uses it (lzw_decode_picture, an interlaced picture's rows then moved from
// their stored order to their places), from a stream that can seek or from
// one that cannot.
enum class Via { plain, rows, picture, picture_piped };

// Image data (minimum code size, sub-blocks) decoded into a zero-filled
// w x h picture.
inline Decoded decode_via(const std::vector<uint8_t> &data, int32_t w, int32_t h, bool interlaced,
                          Via via) {
  Decoded out;
  out.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  PipeStream pipe(data.data(), data.size());
  FILE *f = via == Via::picture_piped ? pipe.open() : memory_stream(data.data(), data.size());
  if (!f) return out;
  const long start = via == Via::picture_piped ? 0 : std::ftell(f);
  const std::vector<int32_t> rows = stored_row_order(h, interlaced);
  auto *d = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  lzw_decode_start(f, d);
  if (via == Via::picture || via == Via::picture_piped) {
    lzw_decode_picture(f, d, out.pixels.data(), w, h);
    std::vector<uint8_t> spare(static_cast<size_t>(w));
    if (interlaced) gif_interlace_place_rows(out.pixels.data(), w, h, spare.data());
  } else {
    const auto row = via == Via::plain ? lzw_decode_row_plain : lzw_decode_row;
    for (int32_t r : rows) row(f, d, out.pixels.data() + static_cast<size_t>(r) * w, w);
  }
  lzw_decode_finish(f, d);
  sized_free(d);
  if (via == Via::picture_piped) {
    out.consumed = static_cast<long>(pipe.taken());
  } else {
    out.consumed = std::ftell(f) - start;
    std::fclose(f);
  }
  return out;
}

// The plain twin (library = false) or the library's decoder as the reader
// uses it (library = true).
inline Decoded decode(const std::vector<uint8_t> &data, int32_t w, int32_t h, bool interlaced,
                      bool library) {
  return decode_via(data, w, h, interlaced, library ? Via::picture : Via::plain);
}

// Offset of the first image's data (its minimum-code-size byte) in a GIF,
// with the image's size and interlace flag; -1 when the bytes hold no image.
struct ImageAt {
  long offset = -1;
  int32_t width = 0, height = 0;
  bool interlaced = false;
};

inline ImageAt find_image(const std::vector<uint8_t> &b) {
  ImageAt at;
  if (b.size() < 13 || std::memcmp(b.data(), "GIF", 3) != 0) return at;
  const std::vector<GifImageBlock> images = gif_walk_images(b);
  if (images.empty()) return at;
  at.width = images[0].width;
  at.height = images[0].height;
  at.interlaced = images[0].interlaced;
  if (images[0].data <= b.size()) at.offset = static_cast<long>(images[0].data);
  return at;
}

// Whether the first image of a GIF declares more than `limit` pixels. The
// probe sees the zeros the reader reads past the end, so a descriptor cut
// short after its size fields counts as well. The fuzz targets skip such
// inputs: a picture declared huge costs a zero-filled block of up to 2 GiB
// whatever the input's size, and the unit tests cover those sizes.
inline bool declares_more_pixels(const uint8_t *data, size_t size, int64_t limit) {
  std::vector<uint8_t> padded(data, data + size);
  padded.resize(size + 16, 0);
  const auto at = find_image(padded);
  return int64_t{at.width} * at.height > limit;
}

}  // namespace decode_twins

#endif  // TESTS_GIF_READ_DECODE_TWINS_H
