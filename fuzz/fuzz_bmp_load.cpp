// Arbitrary bytes through util_combine's BMP loader, in-process. A refused
// file comes back as a failed check, caught here through a throwing check
// handler; the loader must then have released whatever it held. An accepted
// file must hold a whole palette and Stride x Height row bytes, all
// readable; uncompressed ones must have found them inside what was given.
// Run-length encoded rows may stand for far more bytes than the input holds:
// the loader's pixel limit for them is RleFuzzLimit here, far below the
// tool's, so a header that declares more is refused by the loader itself
// (check 70, which is checked to be the only reason) and a few bytes never
// make a run touch megabytes of index 0.
//
// The same bytes are then read again as an open stream, the way
// a file is read: it must come to the same record, or stop at the same
// check. Only a refusal for short rows (line 82) is not replayed, since the
// stream allocates the rows its header claims before it finds them missing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/internal/byte_order.h"
#include "tests/support/streams.h"
#include "tool/bitmap.h"
#include "tool/check.h"

namespace {
struct CheckFailed {
  int line;
};
void ThrowOnCheck(const CheckRow &row) { throw CheckFailed{row.line}; }
volatile unsigned Sink;  // keeps the reads of every row byte

// 0 when the record was filled, else the line of the check that stopped it;
// a refusal must leave no rows behind.
template <typename LoadFn>
int Line(Bitmap &b, LoadFn load) {
  try {
    load();
  } catch (const CheckFailed &e) {
    if (b.Bits) std::abort();
    return e.line;
  }
  return 0;
}

// Little-endian field of the input, 0 where it runs past the end.
uint32_t Field(const uint8_t *data, size_t size, size_t at) {
  if (at + 4 > size) return 0;
  return le32_load(data + at);
}

// Large enough for rows of every width a few kilobytes can describe, small
// enough that no input costs more than a quarter megabyte of rows.
constexpr int64_t RleFuzzLimit = int64_t{1} << 16;

bool DeclaresHugeRleRows(const uint8_t *data, size_t size) {
  const int64_t width = int32_t(Field(data, size, 18)), height = int32_t(Field(data, size, 22));
  return Field(data, size, 30) == BmpRle8 && width > 0 && height > 0 &&
         width * height > RleFuzzLimit;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CheckSetHandler(ThrowOnCheck);
  // The label comes from the input's last bytes, so the mirror rule and the
  // length check are exercised too.
  char label[300] = "";
  if (size > 0) {
    const size_t n = data[size - 1] % 8 == 0 ? 270 : data[size - 1] % 4;
    std::memset(label, 'm', n);
  }
  Bitmap b{};
  BitmapBytes source(data, size);
  const int line = Line(b, [&] { b.Load(source, "fuzz.bmp", label, RleFuzzLimit); });
  // The limit refuses a huge encoded image before its palette or rows are
  // read (only the header checks come first), and refuses nothing else.
  const bool huge = DeclaresHugeRleRows(data, size);
  const bool header_check = line == 88 || (line >= 60 && line <= 69);
  if (line == 70 ? !huge : huge && !header_check) std::abort();

  if (line != 82) {
    FILE *stream = size ? memory_stream(data, size) : nullptr;
    if (stream) {
      Bitmap twin{};
      BitmapStream in(stream);
      if (Line(twin, [&] { twin.Load(in, "fuzz.bmp", label, RleFuzzLimit); }) != line) std::abort();
      std::fclose(stream);
      if (line == 0) {
        const size_t bytes =
            size_t(BitmapStride(b.Info.Header.biWidth)) * size_t(b.Info.Header.biHeight);
        if (std::memcmp(&twin.Info, &b.Info, sizeof b.Info) != 0 ||
            std::memcmp(twin.Bits, b.Bits, bytes) != 0 || twin.Mirrored != b.Mirrored ||
            std::strcmp(twin.Label, b.Label) != 0)
          std::abort();
      }
      std::free(twin.Bits);
    }
  }
  if (line) return 0;

  const int64_t w = b.Info.Header.biWidth, h = b.Info.Header.biHeight;
  if (w <= 0 || h <= 0 || b.Info.Header.biBitCount != 8 || !b.Bits) std::abort();
  const int64_t bytes = BitmapStride(w) * h;
  // Every uncompressed row byte came from the input.
  if (b.Info.Header.biCompression != BmpRle8 && bytes > int64_t(size)) std::abort();
  unsigned sum = 0;
  for (int64_t i = 0; i < bytes; ++i) sum += b.Bits[i];
  if (b.Mirrored != (std::strlen(label) > 0 && label[std::strlen(label) - 1] == 'm')) std::abort();
  Sink = sum;
  std::free(b.Bits);
  return 0;
}
