// The sheet output (see sheet.h).
#include "tool/sheet.h"

#include <cerrno>
#include <cstdio>

#include "gif/gif_pixmap.h"
#include "image/sized.h"
#include "tool/bitmap.h"
#include "tool/output_file.h"

Pixmap *SheetCreate(int32_t W, int32_t H, const uint8_t Palette[256][4]) {
  if (W <= 0 || H <= 0) return nullptr;
  const int64_t Stride = BitmapStride(W);
  if (Stride > INT32_MAX) return nullptr;
  Pixmap *sheet = pixmap_create(8, static_cast<int32_t>(Stride), H);
  if (!sheet) return nullptr;
  uint32_t colors[256];
  BitmapColourWords(Palette, colors);
  // The surface draws straight on the pixel block and trusts it to hold
  // Stride x H bytes, so a record without them is refused here.
  const int64_t need = Stride * H;
  if (!pixmap_set_cmap(sheet, 256, colors) || !sheet->pixels ||
      sized_length(sheet->pixels) < need) {
    pixmap_destroy(sheet);
    return nullptr;
  }
  return sheet;
}

int SheetWrite(const Pixmap *sheet, const char *name) {
  const int why = OutputFileWrite(name, "util_combine", [sheet](FILE *stream) {
    return pixmap_write_gif_stream(sheet, stream) == 1;
  });
  // A refusal gives no reason of the system's.
  return why == OutputRefused ? EIO : why;
}
