// util_animate: makes one animated GIF out of 8-bit BMP images that share
// one palette, one frame per image, in the order given.
//
//   util_animate OUTPUT DELAY BMP [BMP ...]
//
// The canvas is as wide as the widest image and as tall as the tallest;
// every frame covers the whole canvas, its image standing on the bottom row
// and centred (left edge (W - w) / 2, rounded down), the rest of the frame
// palette index 0. DELAY is every frame's delay in centiseconds, an integer
// from 1 to 65535; the animation loops forever. The GIF's one global table
// is the first input's palette, and every pixel keeps its index. As on the
// sheet, the first palette entry whose fourth byte is 0xFF is the
// transparent index; frames then clear the canvas when they are done
// (disposal 2), so a transparent pixel never shows the frame before it.
//
// The inputs go through util_combine's loader, checks and palette rule, and
// every check of the run is a row of CheckTable in tool/check.h (owner
// Animate); diagnostics name the source "util_animate". Bad arguments give
// the usage line on standard output and status 1.
//
// Everything the run allocates lives until the process ends; the frames are
// released on the way out of main.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/gif_anim_write.h"
#include "image/pixmap.h"
#include "tool/bitmap.h"
#include "tool/check.h"
#include "tool/output_file.h"
#include "tool/version.h"

namespace {

constexpr int TotalNumberOfBitmaps = 500;
Bitmap Bitmaps[TotalNumberOfBitmaps];
int NumberOfBitmaps = 0;
std::vector<Pixmap *> Frames;

constexpr int64_t GifMaxSide = 65535;  // the largest width or height a GIF can give

int Usage(const char *program) {
  std::printf("usage: %s OUTPUT DELAY BMP [BMP ...]\n", program);
  return 1;
}

// DELAY: decimal digits only, 1..65535; else -1.
int32_t ParseDelay(const char *text) {
  int32_t value = 0;
  if (!*text) return -1;
  for (const char *c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    if (value > 65535) return -1;  // stops before the value can overflow
  }
  return value >= 1 ? value : -1;
}

// The palette as colour words: fourth byte << 24 | red << 16 | green << 8 |
// blue, as on the sheet.
void ColourWords(const uint8_t Palette[256][4], uint32_t Colors[256]) {
  for (int i = 0; i < 256; ++i) {
    const uint8_t *e = Palette[i];  // blue, green, red, fourth byte
    Colors[i] = static_cast<uint32_t>(e[3]) << 24 | static_cast<uint32_t>(e[2]) << 16 |
                static_cast<uint32_t>(e[1]) << 8 | e[0];
  }
}

// A frame of W x H at index 0 with the image bottom-aligned and centred;
// null when memory runs out.
Pixmap *FrameCreate(const Bitmap &b, int32_t W, int32_t H, const uint32_t Colors[256]) {
  Pixmap *frame = pixmap_create(8, W, H);
  if (!frame) return nullptr;
  if (!pixmap_set_cmap(frame, 256, Colors) || !frame->pixels) {
    pixmap_destroy(frame);
    return nullptr;
  }
  const int32_t w = b.Info.Header.biWidth, h = b.Info.Header.biHeight;
  const int32_t left = (W - w) / 2, top = H - h;
  const int64_t stride = BitmapStride(w);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = b.Bits + (h - 1 - y) * stride;  // rows are stored bottom first
    std::memcpy(frame->pixels + int64_t{top + y} * W + left, row, static_cast<size_t>(w));
  }
  return frame;
}

void FramesDestroy() {
  for (Pixmap *p : Frames) pixmap_destroy(p);
  Frames.clear();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("util_animate (gifsheet) %s\n", GIFSHEET_VERSION);
    return 0;
  }
  if (argc < 4) return Usage(argv[0]);
  const int32_t Delay = ParseDelay(argv[2]);
  if (Delay < 0) return Usage(argv[0]);
  CheckSetSourceName("util_animate");

  const char *output = argv[1];
  int64_t Width = 0;
  int64_t Height = 0;
  for (int arg = 3; arg < argc; ++arg) {
    CheckThat(NumberOfBitmaps < TotalNumberOfBitmaps, Check::TooManyFrames);
    Bitmap &b = Bitmaps[NumberOfBitmaps++];
    b.Load(argv[arg], "");
    if (b.Info.Header.biWidth > Width) Width = b.Info.Header.biWidth;
    if (b.Info.Header.biHeight > Height) Height = b.Info.Header.biHeight;
    CheckThat(std::memcmp(Bitmaps[0].Info.Palette, b.Info.Palette, sizeof b.Info.Palette) == 0,
              Check::SameFramePalette);
    CheckThat(Width <= GifMaxSide && Height <= GifMaxSide, Check::CanvasSize);
  }
  const int32_t W = static_cast<int32_t>(Width), H = static_cast<int32_t>(Height);

  uint32_t Colors[256];
  ColourWords(Bitmaps[0].Info.Palette, Colors);
  int32_t Transparent = GIF_NO_TRANSPARENT;
  for (int i = 0; i < 256 && Transparent < 0; ++i)
    if (Colors[i] >> 24 == 0xFF) Transparent = i;

  std::vector<GifWriteFrame> Records(static_cast<size_t>(NumberOfBitmaps));
  for (int i = 0; i < NumberOfBitmaps; ++i) {
    Pixmap *frame = FrameCreate(Bitmaps[i], W, H, Colors);
    if (frame) Frames.push_back(frame);
    CheckThat(frame != nullptr, Check::FramePixmaps);
    GifWriteFrame &r = Records[static_cast<size_t>(i)];
    r = GifWriteFrame{};
    r.pixmap = frame;
    r.delay = Delay;
    r.disposal = Transparent >= 0 ? GIF_DISPOSE_BACKGROUND : GIF_DISPOSE_KEEP;
    r.transparent = Transparent;
  }
  GifWriteAnimation Animation{};
  Animation.width = W;
  Animation.height = H;
  Animation.global_table = 1;
  Animation.loop_count = GIF_LOOP_FOREVER;
  Animation.frame_count = NumberOfBitmaps;
  Animation.frames = Records.data();

  int why = OutputFileWrite(output, "util_animate", [&Animation](FILE *stream) {
    return gif_anim_write_stream(stream, &Animation) == 1;
  });
  if (why == OutputRefused) why = EIO;  // a refusal gives no reason of the system's
  if (why) {
    std::fprintf(stderr, "couldn't write %s (%s)\n", output, std::strerror(why));
    FramesDestroy();
    CheckFail(Check::WriteAnimation);
  }
  FramesDestroy();
  return 0;
}
