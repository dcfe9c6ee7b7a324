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
// Every check of the run, the loader's included, is a row of CheckTable in
// tool/check.h, with the line and text its diagnostic prints.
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
#include "tool/output_file.h"
#include "tool/sheet.h"

namespace {

Bitmap Bitmaps[BitmapMaxInputs];
Bitmap MemoryBitmap;
const Font *OldFont = nullptr;
DrawSurface *OldBitmap = nullptr;
Pixmap *Sheet = nullptr;

constexpr int32_t Margin = 3;      // left edge, gap after every column
constexpr int32_t BottomGap = 16;  // image bottom edge to sheet bottom edge
constexpr int32_t LabelBand = 19;  // label rows at the bottom; added to the tallest

}  // namespace

int main(int argc, char **argv) {
  OutputStreamsBinary();
  if (argc < 3) {
    std::printf("usage: %s output.bmp input_base_filenames ... ", argv[0]);
    return 1;
  }

  OldFont = FontCreate();
  CheckThat(OldFont != nullptr, Check::Font);
  CheckThat(argc % 2 == 0, Check::PathWithoutLabel);

  const char *output = argv[1];
  // W and the tallest height stay in 64 bits: 500 columns of the widest
  // image cannot overflow them, and the sheet size check keeps the sheet
  // within what GIF can describe before anything is drawn.
  int64_t W = Margin;
  int64_t Tallest = 0;

  BitmapInputs Inputs(Check::TooManyBitmaps, Check::SamePalette);
  for (int arg = 2; arg + 1 < argc; arg += 2) {
    Bitmap loaded{};
    Inputs.Load(loaded, argv[arg], argv[arg + 1]);
    Bitmap &b = Bitmaps[Inputs.Count() - 1] = loaded;
    if (b.Info.Header.biHeight > Tallest) Tallest = b.Info.Header.biHeight;
    // Measured as given, a trailing 'm' included, though it is not drawn.
    const int32_t measured = FontTextWidth(OldFont, argv[arg + 1], std::strlen(argv[arg + 1]));
    b.ColumnWidth = b.Info.Header.biWidth > measured ? b.Info.Header.biWidth : measured;
    W += int64_t{b.ColumnWidth} + Margin;
    CheckThat(BitmapStride(W) <= GifMaxSide && Tallest + LabelBand <= GifMaxSide, Check::SheetSize);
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
  CheckThat(Sheet != nullptr, Check::SheetPixmap);
  OldBitmap = SurfaceCreate(Width, H, MemoryBitmap.Info.Palette, Sheet->pixels);
  CheckThat(OldBitmap != nullptr && OldBitmap->bits != nullptr, Check::Surface);
  MemoryBitmap.Bits = OldBitmap->bits;
  SurfaceSetTextColors(OldBitmap, 0xFFFFFF, 0x000000);

  SurfaceFillZero(OldBitmap, 0, 0, Width, H);
  int32_t x = Margin;
  for (int i = 0; i < Inputs.Count(); ++i) {
    const Bitmap &b = Bitmaps[i];
    const int32_t w = b.Info.Header.biWidth;
    const int32_t h = b.Info.Header.biHeight;
    SurfaceCopyImage(OldBitmap, x, H - BottomGap - h, w, h, b.Mirrored, b.Bits, BitmapStride(w));
    SurfaceDrawText(OldBitmap, OldFont, b.Label, x, H - LabelBand, x + b.ColumnWidth, H);
    x += b.ColumnWidth + Margin;
  }

  if (const int why = SheetWrite(Sheet, output)) {
    std::fprintf(stderr, "couldn't write %s (%s)\n", output, std::strerror(why));
    CheckFail(Check::WriteSheet);
  }
  // The run is over. These two are held only by this function (the compiler
  // may keep them in registers rather than in their statics), so a leak
  // checker would report them once main has returned; the input rows stay
  // reachable through the Bitmaps table.
  SurfaceDestroy(OldBitmap);
  pixmap_destroy(Sheet);
  return 0;
}
