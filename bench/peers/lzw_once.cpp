// One decode from memory or one encode of one of the three pictures, for
// instruction counts under cachegrind (bench/cachegrind.sh runs it).
//
//   bench_lzw_once photo|sprite|noise decode|decode-il|encode [--bare | --skip]
//
// decode: the picture is written by our writer and read back into memory
//         beforehand; the measured call is pixmap_read_gif_memory.
// decode-il: the same file with its image marked interlaced (the same
//         codes, clears and sub-blocks; its rows are taken as the four
//         passes), decoded the same way.
// encode: the measured call is pixmap_write_gif_memory (a new block).
//
// Prints one line of key=value fields: the picture's size, its pixels, the
// LZW codes of the stream (clear and end codes included), the file's bytes,
// and the bytes the measured call passed to memset, memcpy and memmove.
// Those come from the link: the program is linked with --wrap for the three
// functions, so every call that reaches them from our libraries goes through
// a counter (copies the compiler inlines are ordinary instructions and not
// counted here). The pixels read back are checked against the picture.
//
// --bare makes the measured call (and releases its result) and nothing
// more: no check, no count, no line. --skip does all that --bare does but
// the call. Both build the picture the same way, so an instruction count of
// a --bare run less one of a --skip run is the count of the call alone
// (cachegrind has no way to count one function and its callees only).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/peers/gif_codes.h"
#include "bench/peers/pictures3.h"
#include "gif/gif_pixmap.h"
#include "image/sized.h"
#include "tests/support/stored_rows.h"

namespace {

bool g_counting = false;
size_t g_set = 0, g_copied = 0, g_moved = 0;

int usage() {
  std::fprintf(
      stderr,
      "usage: bench_lzw_once photo|sprite|noise decode|decode-il|encode [--bare | --skip]\n");
  return 2;
}

// Whether the decoded picture holds the rows of the one written: in order,
// or (interlaced) stored row k at the k-th row of the passes' order (rows
// 0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, ...).
bool same_rows(const Pixmap *back, const Pixmap *pm, bool interlace) {
  if (back->width != pm->width || back->height != pm->height) return false;
  const auto w = static_cast<size_t>(pm->width);
  size_t k = 0;
  for (const int32_t y : stored_row_order(pm->height, interlace))
    if (std::memcmp(back->pixels + static_cast<size_t>(y) * w, pm->pixels + k++ * w, w) != 0)
      return false;
  return true;
}

}  // namespace

extern "C" {
void *__real_memset(void *d, int c, size_t n);
void *__real_memcpy(void *d, const void *s, size_t n);
void *__real_memmove(void *d, const void *s, size_t n);

void *__wrap_memset(void *d, int c, size_t n) {
  if (g_counting) g_set += n;
  return __real_memset(d, c, n);
}
void *__wrap_memcpy(void *d, const void *s, size_t n) {
  if (g_counting) g_copied += n;
  return __real_memcpy(d, s, n);
}
void *__wrap_memmove(void *d, const void *s, size_t n) {
  if (g_counting) g_moved += n;
  return __real_memmove(d, s, n);
}
}

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) return usage();
  const bench_peers::Shape *shape = bench_peers::shape_named(argv[1]);
  const bool interlace = std::strcmp(argv[2], "decode-il") == 0;
  const bool decode = interlace || std::strcmp(argv[2], "decode") == 0;
  const bool bare = argc == 4 && std::strcmp(argv[3], "--bare") == 0;
  const bool skip = argc == 4 && std::strcmp(argv[3], "--skip") == 0;
  if (!shape || (!decode && std::strcmp(argv[2], "encode") != 0) || (argc == 4 && !bare && !skip))
    return usage();

  Pixmap *pm = bench_pictures::pixmap(shape->kind, shape->width, shape->height);
  if (!pm) {
    std::fprintf(stderr, "bench_lzw_once: out of memory\n");
    return 1;
  }
  std::vector<uint8_t> file;
  bool ok = true;
  uint8_t *data = nullptr;
  size_t size = 0;
  if (decode) {
    ok = pixmap_write_gif_memory(pm, &data, &size) == 1;
    if (ok) file.assign(data, data + size);
    sized_free(data);
    const long image = bench_gif::first_image_at(file);
    ok = ok && image >= 0;
    if (ok && interlace) file[static_cast<size_t>(image) + 9] |= 0x40;
    if (!skip) {
      g_counting = true;
      Pixmap *back = pixmap_read_gif_memory(file.data(), file.size());
      g_counting = false;
      if (!bare) ok = ok && back && back->pixels && same_rows(back, pm, interlace);
      pixmap_destroy(back);
    }
  } else if (!skip) {
    g_counting = true;
    ok = pixmap_write_gif_memory(pm, &data, &size) == 1;
    g_counting = false;
    if (ok && !bare) file.assign(data, data + size);
    sized_free(data);
  }
  pixmap_destroy(pm);
  if (bare || skip) return ok ? 0 : 1;
  const long codes = bench_gif::count_codes(file);
  if (!ok || codes <= 0) {
    std::fprintf(stderr, "bench_lzw_once: %s %s failed\n", shape->name, argv[2]);
    return 1;
  }
  std::printf(
      "kind=%s op=%s width=%d height=%d pixels=%ld codes=%ld file_bytes=%zu "
      "memset_bytes=%zu memcpy_bytes=%zu memmove_bytes=%zu\n",
      shape->name, argv[2], shape->width, shape->height,
      static_cast<long>(shape->width) * shape->height, codes, file.size(), g_set, g_copied,
      g_moved);
  return 0;
}
