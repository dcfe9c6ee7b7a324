// What the reader makes of arbitrary bytes is written back with the writer
// and read again: a Pixmap the writer accepts must come back with the same
// size, the same pixels and a colour map that starts with the same colours
// (the written table is padded with black to a power of two).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/gif_read/decode_twins.h"

namespace {

constexpr int64_t kMaxWorkPixels = int64_t{1} << 16;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A picture declared huge costs a zero-filled block of up to 2 GiB
  // whatever the input's size; the unit tests cover those sizes, the fuzzer
  // spends its time elsewhere.
  {
    const std::vector<uint8_t> head(data, data + (size < 4096 ? size : 4096));
    const auto big = decode_twins::find_image(head);
    if (int64_t{big.width} * big.height > (int64_t{1} << 16)) return 0;  // offset or not
  }
  Pixmap *pm = pixmap_read_gif_memory(data, size);
  if (!pm) return 0;
  if (int64_t{pm->width} * pm->height > kMaxWorkPixels) {
    pixmap_destroy(pm);
    return 0;
  }
  char name[] = "/tmp/fuzz_gif_roundtrip_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    pixmap_destroy(pm);
    return 0;
  }
  close(fd);
  if (pixmap_write_gif(pm, name)) {
    Pixmap *back = pixmap_read_gif(name);
    check(back != nullptr);
    check(back->width == pm->width && back->height == pm->height);
    const int32_t n = pm->width * pm->height;
    check(sized_length(back->pixels) == n && sized_length(pm->pixels) == n);
    check(n == 0 || std::memcmp(back->pixels, pm->pixels, static_cast<size_t>(n)) == 0);
    check(back->cmap_size >= pm->cmap_size);
    for (int32_t i = 0; i < pm->cmap_size; i++) {
      // Only the first transparent entry survives a write.
      check((back->cmap[i] & 0xFFFFFFu) == (pm->cmap[i] & 0xFFFFFFu));
    }
    pixmap_destroy(back);
  }
  std::remove(name);
  pixmap_destroy(pm);
  return 0;
}
