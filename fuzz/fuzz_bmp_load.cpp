// Arbitrary bytes through util_combine's BMP loader, in-process. A refused
// file comes back as a failed check, caught here through a throwing check
// handler; the loader must then have released whatever it held. An accepted
// file must hold a whole palette and Stride x Height row bytes inside what
// was given, all readable.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tool/bitmap.h"
#include "tool/check.h"

namespace {
struct CheckFailed {};
void ThrowOnCheck(const char *, int) { throw CheckFailed{}; }
volatile unsigned Sink;  // keeps the reads of every row byte
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_set_handler(ThrowOnCheck);
  // The label comes from the input's last bytes, so the mirror rule and the
  // length check are exercised too.
  char label[300] = "";
  if (size > 0) {
    const size_t n = data[size - 1] % 8 == 0 ? 270 : data[size - 1] % 4;
    std::memset(label, 'm', n);
  }
  Bitmap b{};
  try {
    b.LoadBytes(data, size, "fuzz.bmp", label);
  } catch (const CheckFailed &) {
    if (b.Bits) std::abort();  // a refusal leaves no rows behind
    return 0;
  }
  const int64_t w = b.Info.Header.biWidth, h = b.Info.Header.biHeight;
  if (w <= 0 || h <= 0 || b.Info.Header.biBitCount != 8 || !b.Bits) std::abort();
  const int64_t bytes = BitmapStride(w) * h;
  if (bytes > int64_t(size)) std::abort();  // every row byte came from the input
  unsigned sum = 0;
  for (int64_t i = 0; i < bytes; ++i) sum += b.Bits[i];
  if (b.Mirrored != (std::strlen(label) > 0 && label[std::strlen(label) - 1] == 'm')) std::abort();
  Sink = sum;
  std::free(b.Bits);
  return 0;
}
