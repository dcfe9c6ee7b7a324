// util_combine: composes one sheet out of 8-bit BMP images that share one
// palette, side by side on a common bottom line with each label centred
// underneath, and writes it as a GIF file.
//
//   util_combine output path label [path label ...]
//
// Layout (pixels), for column widths c_i = max(image width, label width):
//
//   x_0 = 3, x_(i+1) = x_i + c_i + 3, W = x_last + c_last + 3
//   H = tallest image height + 19
//   +--------------------------------------------------+ row 0
//   |   +----+   +------+                              | row 3: tallest top
//   |   |img0|   | img1 |  image of height h: rows H-16-h .. H-17
//   |---|----|---|------|------------------------------| row H-19: label band
//   |   +----+   +------+                              | row H-17: bottom row
//   |   label0    label1   centred in [x_i, x_i + c_i)  |
//   +--------------------------------------------------+ row H-1
//
// A label ending in 'm' mirrors its image left to right and is drawn without
// the 'm' (but measured with it). The sheet's background is palette index 0,
// whatever colour it holds; labels are drawn in the entry nearest to white
// on cells of the entry nearest to black.
//
// Checks of this file (the loader's are listed in bitmap.h):
//
//   line  expression text                                   refuses
//   114   OldFont                                           no label font
//   118   (argc % 2) == 0                                   a path without label
//   129   NumberOfBitmaps < TotalNumberOfBitmaps            a 501st pair
//   146   memcmp(Bitmaps[0].Info.Palette,...) == 0          another palette
//   147   ((W + 3) & ~3) <= 65535 && (Tallest + 19) <= 65535
//                                                           a sheet GIF cannot hold
//   155   Sheet                                             no memory for the sheet
//   156   OldBitmap && MemoryBitmap.Bits                    no drawing surface
//   170   !"couldn't write sheet"                           the output cannot be
//         written; "couldn't write <name> (<reason>)\n" goes to standard error first
//
// Everything the run allocates lives until the process ends; only the sheet
// and its surface are released on the way out of main (see there).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tool/bitmap.h"
#include "tool/check.h"
#include "tool/draw.h"
#include "tool/font.h"
#include "tool/sheet.h"

namespace {

constexpr int TotalNumberOfBitmaps = 500;
Bitmap Bitmaps[TotalNumberOfBitmaps];
int NumberOfBitmaps = 0;
Bitmap MemoryBitmap;
const Font *OldFont = nullptr;
DrawSurface *OldBitmap = nullptr;
Pixmap *Sheet = nullptr;

constexpr int32_t Margin = 3;      // left edge, gap after every column
constexpr int32_t BottomGap = 16;  // image bottom edge to sheet bottom edge
constexpr int32_t LabelBand = 19;  // label rows at the bottom; added to the tallest

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::printf("usage: %s output.bmp input_base_filenames ... ", argv[0]);
    return 1;
  }

  OldFont = font_create();
  CHECK(OldFont, 114);
  CHECK((argc % 2) == 0, 118);

  const char *output = argv[1];
  // W and the tallest height stay in 64 bits: 500 columns of the widest
  // image cannot overflow them, and the check of line 147 keeps the sheet
  // within what GIF can describe before anything is drawn.
  int64_t W = Margin;
  int64_t Tallest = 0;

  for (int arg = 2; arg + 1 < argc; arg += 2) {
    CHECK(NumberOfBitmaps < TotalNumberOfBitmaps, 129);
    Bitmap &b = Bitmaps[NumberOfBitmaps++];
    b.Load(argv[arg], argv[arg + 1]);
    if (b.Info.Header.biHeight > Tallest) Tallest = b.Info.Header.biHeight;
    // Measured as given, a trailing 'm' included, though it is not drawn.
    const int32_t measured = font_text_width(OldFont, argv[arg + 1], std::strlen(argv[arg + 1]));
    b.ColumnWidth = b.Info.Header.biWidth > measured ? b.Info.Header.biWidth : measured;
    W += int64_t{b.ColumnWidth} + Margin;
    CHECK(memcmp(Bitmaps[0].Info.Palette,b.Info.Palette,sizeof(b.Info.Palette)) == 0, 146);
    CHECK(((W + 3) & ~3) <= 65535 && (Tallest + 19) <= 65535, 147);
  }
  const int32_t H = static_cast<int32_t>(Tallest + LabelBand);
  const int32_t Width = static_cast<int32_t>(W);

  MemoryBitmap = Bitmaps[0];
  MemoryBitmap.Info.Header.biWidth = Width;
  MemoryBitmap.Info.Header.biHeight = -H;
  MemoryBitmap.Info.Header.biSizeImage = static_cast<uint32_t>(Width) * static_cast<uint32_t>(H);
  MemoryBitmap.Bits = nullptr;

  // The surface draws straight into the sheet pixmap's pixels: its rows of
  // Stride bytes are the pixmap's rows.
  Sheet = SheetCreate(Width, H, MemoryBitmap.Info.Palette);
  CHECK(Sheet, 155);
  OldBitmap = surface_create(Width, H, MemoryBitmap.Info.Palette, Sheet->pixels);
  if (OldBitmap) MemoryBitmap.Bits = OldBitmap->bits;
  CHECK(OldBitmap && MemoryBitmap.Bits, 156);
  surface_set_text_colors(OldBitmap, 0xFFFFFF, 0x000000);

  surface_fill_zero(OldBitmap, 0, 0, Width, H);
  int32_t x = Margin;
  for (int i = 0; i < NumberOfBitmaps; ++i) {
    const Bitmap &b = Bitmaps[i];
    const int32_t w = b.Info.Header.biWidth;
    const int32_t h = b.Info.Header.biHeight;
    surface_copy_image(OldBitmap, x, H - BottomGap - h, w, h, b.Mirrored, b.Bits,
                       BitmapStride(w));
    surface_draw_text(OldBitmap, OldFont, b.Label, x, H - LabelBand, x + b.ColumnWidth, H);
    x += b.ColumnWidth + Margin;
  }

  if (const int why = SheetWrite(Sheet, output)) {
    std::fprintf(stderr, "couldn't write %s (%s)\n", output, std::strerror(why));
    CHECK(!"couldn't write sheet", 170);
  }
  // The run is over. These two are held only by this function (the compiler
  // may keep them in registers rather than in their statics), so a leak
  // checker would report them once main has returned; the input rows stay
  // reachable through the Bitmaps table.
  surface_destroy(OldBitmap);
  pixmap_destroy(Sheet);
  return 0;
}
