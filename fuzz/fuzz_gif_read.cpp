// Arbitrary bytes through the GIF reader and the Pixmap bridge, and the same
// bytes as raw image data through the library decoder and its plain twin.
//
// Promises checked: no out-of-bounds access or leak (the sanitizers), a
// tree's picture holds exactly width * height pixels or none, a Pixmap's
// blocks match its fields, the library's operations on a read Pixmap stay in
// bounds whatever its pixel values, and the two decoders agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gif/gif_pixmap.h"
#include "gif/gif_read.h"
#include "image/pixmap.h"
#include "image/pixmap_compact.h"
#include "image/pixmap_convert.h"
#include "image/sized.h"
#include "tests/gif_read/decode_twins.h"

namespace {

// Work on a read Pixmap is bounded by its size, not by the input's: a few
// header bytes may declare 65535 x 32768 pixels.
constexpr int64_t kMaxWorkPixels = int64_t{1} << 16;

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(const uint8_t *data, size_t size) {
  GifFile *gif = gif_read_memory(data, size);
  if (gif) {
    check(std::memcmp(gif->signature, "GIF", 3) == 0);
    const int32_t n = gif_block_count(gif);
    for (int32_t i = 0; i < n; i++) {
      const GifPicture *p = gif->blocks[i]->picture;
      if (p && p->pixels) check(sized_length(p->pixels) == p->width * p->height);
    }
    gif_destroy(gif);
  }
  Pixmap *pm = pixmap_read_gif_memory(data, size);
  if (!pm) return;
  check(pm->depth == 8 && sized_length(pm->cmap) >= 4 * pm->cmap_size);
  check(!pm->pixels || sized_length(pm->pixels) == pm->width * pm->height);
  if (int64_t{pm->width} * pm->height <= kMaxWorkPixels) {
    Pixmap *tc = pixmap_to_truecolor(pm);
    pixmap_destroy(tc);
    Pixmap *copy = pixmap_copy(pm);
    if (copy) pixmap_sort_cmap(copy);
    pixmap_destroy(copy);
  }
  pixmap_destroy(pm);
}

// Options from the last three bytes: width, height, interlace.
void twins(const uint8_t *data, size_t size) {
  if (size < 4) return;
  const int32_t w = 1 + data[size - 3] % 64;
  const int32_t h = 1 + data[size - 2] % 64;
  const bool interlaced = data[size - 1] & 1;
  const std::vector<uint8_t> stream(data, data + size - 3);
  const auto lib = decode_twins::decode(stream, w, h, interlaced, true);
  const auto plain = decode_twins::decode(stream, w, h, interlaced, false);
  check(lib == plain);
  // The whole-picture way from a stream that cannot seek back keeps its
  // own copy of the data. Only data the pipe holds whole before the first
  // read: a longer one is fed while the decoder reads, and the fuzzer's
  // timer signal may then cut a read short, which reads as the data's end.
  if (stream.size() <= 4096)
    check(decode_twins::decode_via(stream, w, h, interlaced, decode_twins::Via::picture_piped) ==
          plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Huge declared pictures are the unit tests' business; the fuzzer spends
  // its time elsewhere.
  if (decode_twins::declares_more_pixels(data, size, kMaxWorkPixels)) return 0;
  exercise(data, size);
  twins(data, size);
  // The first image of a GIF again, as raw data for both decoders.
  const std::vector<uint8_t> file(data, data + size);
  const auto at = decode_twins::find_image(file);
  if (at.offset >= 0 && int64_t{at.width} * at.height <= kMaxWorkPixels) {
    const std::vector<uint8_t> stream(file.begin() + at.offset, file.end());
    check(decode_twins::decode(stream, at.width, at.height, at.interlaced, true) ==
          decode_twins::decode(stream, at.width, at.height, at.interlaced, false));
  }
  return 0;
}
