// What the reader makes of arbitrary bytes is written back with the writer
// and read again: the writer accepts it exactly when its pixels fit the
// table's code size, and then it comes back with the same size, pixels and
// colour map, transparent mark included. Written to memory it gives the
// same bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/sized.h"
#include "tests/gif_read/decode_twins.h"
#include "tests/support/scratch.h"

namespace {

constexpr int64_t kMaxWorkPixels = int64_t{1} << 16;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Huge declared pictures are the unit tests' business; the fuzzer spends
  // its time elsewhere.
  if (decode_twins::declares_more_pixels(data, size, kMaxWorkPixels)) return 0;
  Pixmap *pm = pixmap_read_gif_memory(data, size);
  if (!pm) return 0;
  if (int64_t{pm->width} * pm->height > kMaxWorkPixels) {
    pixmap_destroy(pm);
    return 0;
  }
  // One folder of the process's own for the file written, removed at exit.
  static const ScratchDir dir("fuzz_gif_roundtrip");
  if (dir.path.empty()) {
    pixmap_destroy(pm);
    return 0;
  }
  const std::string path = dir.file("out.gif");
  const char *name = path.c_str();
  // The writer must take the Pixmap exactly when every pixel fits the codes
  // of its table (n bits, at least 2): files may hold larger values, which
  // it refuses.
  const int32_t n = pm->width * pm->height;
  const int bits = gif_color_bits(pm->cmap_size) < 2 ? 2 : gif_color_bits(pm->cmap_size);
  bool fits = pm->pixels != nullptr;
  for (int32_t i = 0; fits && i < n; i++) fits = (pm->pixels[i] >> bits) == 0;
  const int written = pixmap_write_gif(pm, name);
  check(written == (fits ? 1 : 0));
  // The memory entry takes the same Pixmaps, refuses the others with
  // EINVAL, and gives the file's bytes.
  uint8_t *memory = nullptr;
  size_t memory_size = 0;
  errno = 0;
  check(pixmap_write_gif_memory(pm, &memory, &memory_size) == written);
  check(written || (errno == EINVAL && memory == nullptr));
  if (written) {
    std::vector<uint8_t> file(memory_size + 1);
    FILE *f = std::fopen(name, "rb");
    check(f != nullptr);
    check(std::fread(file.data(), 1, file.size(), f) == memory_size);
    std::fclose(f);
    check(memory_size == 0 || std::memcmp(file.data(), memory, memory_size) == 0);
  }
  sized_free(memory);
  if (written) {
    // A read table is 2..256 entries, a power of two, with at most one
    // transparent mark: it comes back word for word.
    Pixmap *back = pixmap_read_gif(name);
    check(back != nullptr);
    check(back->width == pm->width && back->height == pm->height);
    check(sized_length(back->pixels) == n && sized_length(pm->pixels) == n);
    check(n == 0 || std::memcmp(back->pixels, pm->pixels, static_cast<size_t>(n)) == 0);
    check(back->cmap_size == pm->cmap_size);
    check(std::memcmp(back->cmap, pm->cmap, 4 * static_cast<size_t>(pm->cmap_size)) == 0);
    pixmap_destroy(back);
  }
  std::remove(name);
  pixmap_destroy(pm);
  return 0;
}
