// Arbitrary bytes through the netpbm readers, and what they accept through
// the quantiser. A refusal must give none, a known reason and no block
// left behind; an accepted picture must be 32-bit, 1 to 65535 a side, with
// a pixel block of exactly width * height words, all readable. Pictures of
// at most 4096 pixels are then quantised with options from the input's last
// byte (colours, dithering, threshold), and every index must lie inside the
// palette.
#include <cstdint>
#include <cstdlib>

#include "fuzz/picture_check.h"
#include "image/pixmap_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int error = -1;
  Pixmap *p = pixmap_read_netpbm(data, size, &error);
  fuzz_picture_check(p, error, data, size);
  pixmap_destroy(p);
  return 0;
}
