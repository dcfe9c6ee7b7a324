// Arbitrary bytes through the PNG reader (libspng), with the promises of
// fuzz_netpbm_read: a refusal gives none and a known reason; an accepted
// picture is whole and readable, and small ones go through the quantiser.
#include <cstdint>
#include <cstdlib>

#include "fuzz/picture_check.h"
#include "png/pixmap_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int error = -1;
  Pixmap *p = pixmap_read_png(data, size, &error);
  fuzz_picture_check(p, error, data, size);
  pixmap_destroy(p);
  return 0;
}
