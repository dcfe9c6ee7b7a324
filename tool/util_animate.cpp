// util_animate: makes one animated GIF out of 8-bit BMP images that share
// one palette, one frame per image, in the order given.
//
//   util_animate [--loop N|once] [--whole-frames] OUTPUT DELAY[,DELAY...] BMP [BMP ...]
//
// The canvas is as wide as the widest image and as tall as the tallest;
// every frame shows the whole canvas, its image standing on the bottom row
// and centred (left edge (W - w) / 2, rounded down), the rest of the frame
// palette index 0. DELAY is the frames' delay in centiseconds, an integer
// from 1 to 65535; a list of them, comma-separated, gives the frames their
// delays in order, the last one holding for the frames after it. The
// animation loops forever unless --loop gives a count (1..65535, 0 is
// forever) or "once" (no loop extension: it plays once). The GIF's one
// global table is the first input's palette, and every pixel keeps its
// index. As on the sheet, the first palette entry whose fourth byte is 0xFF
// is the transparent index; a frame then shows the canvas transparent there,
// never the frame before it.
//
// The frames go through the library's difference pass: each is written as
// the rectangle that changed since the frame before, unchanged pixels
// transparent where that is smaller, the composited frames exactly the
// frames above. --whole-frames writes every frame whole instead (disposal 2
// with a transparent index, else 1), as the tool did before the pass.
//
// Memory stays flat in the number of frames: the inputs are read twice, once
// to check them all and size the canvas before anything is written (so a
// refused input leaves no output, as before), then one at a time into one
// frame that the streaming writer takes before the next is read.
//
// The inputs go through util_combine's loader, checks and palette rule, and
// every check of the run is a row of CheckTable in tool/check.h (owner
// Animate); diagnostics name the source "util_animate". Bad arguments give
// the usage line on standard output and status 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
int NumberOfBitmaps = 0;

constexpr int64_t GifMaxSide = 65535;  // the largest width or height a GIF can give

int Usage(const char *program) {
  std::printf("usage: %s [--loop N|once] [--whole-frames] OUTPUT DELAY[,DELAY...] BMP [BMP ...]\n",
              program);
  return 1;
}

// Decimal digits only, within lo..65535; else -1.
int32_t ParseNumber(const char *text, const char *end, int32_t lo) {
  int32_t value = 0;
  if (text == end) return -1;
  for (const char *c = text; c < end; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    if (value > 65535) return -1;  // stops before the value can overflow
  }
  return value >= lo ? value : -1;
}

// DELAY[,DELAY...]: each 1..65535; false for anything else.
bool ParseDelays(const char *text, std::vector<int32_t> &delays) {
  for (;;) {
    const char *comma = std::strchr(text, ',');
    const char *end = comma ? comma : text + std::strlen(text);
    const int32_t d = ParseNumber(text, end, 1);
    if (d < 0) return false;
    delays.push_back(d);
    if (!comma) return true;
    text = comma + 1;
  }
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

// The frame of W x H: index 0, the image bottom-aligned and centred.
void FrameDraw(Pixmap *frame, const Bitmap &b) {
  const int32_t W = frame->width, H = frame->height;
  std::memset(frame->pixels, 0, static_cast<size_t>(int64_t{W} * H));
  const int32_t w = b.Info.Header.biWidth, h = b.Info.Header.biHeight;
  const int32_t left = (W - w) / 2, top = H - h;
  const int64_t stride = BitmapStride(w);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = b.Bits + (h - 1 - y) * stride;  // rows are stored bottom first
    std::memcpy(frame->pixels + int64_t{top + y} * W + left, row, static_cast<size_t>(w));
  }
}

// A check that fails while the output is being written is thrown out of
// the writer (so the temporary file goes) and stops the run after it.
struct CheckStop {
  Check check;
};
[[noreturn]] void ThrowCheck(const CheckRow &row) { throw CheckStop{row.check}; }

}  // namespace

int main(int argc, char **argv) {
  OutputStreamsBinary();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("util_animate (gifsheet) %s\n", GIFSHEET_VERSION);
    return 0;
  }
  int32_t Loop = GIF_LOOP_FOREVER;
  bool Whole = false;
  int arg = 1;
  while (arg < argc && std::strncmp(argv[arg], "--", 2) == 0) {
    if (std::strcmp(argv[arg], "--whole-frames") == 0) {
      Whole = true;
      arg += 1;
    } else if (std::strcmp(argv[arg], "--loop") == 0 && arg + 1 < argc) {
      const char *n = argv[arg + 1];
      Loop = std::strcmp(n, "once") == 0 ? GIF_LOOP_ONCE : ParseNumber(n, n + std::strlen(n), 0);
      if (Loop == -1 && std::strcmp(n, "once") != 0) return Usage(argv[0]);
      arg += 2;
    } else {
      return Usage(argv[0]);
    }
  }
  if (argc - arg < 3) return Usage(argv[0]);
  std::vector<int32_t> Delays;
  if (!ParseDelays(argv[arg + 1], Delays)) return Usage(argv[0]);
  const int first = arg + 2;
  if (Delays.size() > static_cast<size_t>(argc - first)) return Usage(argv[0]);
  CheckSetSourceName("util_animate");

  // The first reading: every check, the canvas size, the first palette.
  const char *output = argv[arg];
  int64_t Width = 0;
  int64_t Height = 0;
  BmpInfo First{};
  std::vector<int32_t> Sizes;  // width, height of each input
  for (int a = first; a < argc; ++a) {
    CheckThat(NumberOfBitmaps < TotalNumberOfBitmaps, Check::TooManyFrames);
    NumberOfBitmaps++;
    Bitmap b{};
    b.Load(argv[a], "");
    if (a == first) First = b.Info;
    if (b.Info.Header.biWidth > Width) Width = b.Info.Header.biWidth;
    if (b.Info.Header.biHeight > Height) Height = b.Info.Header.biHeight;
    Sizes.push_back(b.Info.Header.biWidth);
    Sizes.push_back(b.Info.Header.biHeight);
    std::free(b.Bits);
    CheckThat(std::memcmp(First.Palette, b.Info.Palette, sizeof b.Info.Palette) == 0,
              Check::SameFramePalette);
    CheckThat(Width <= GifMaxSide && Height <= GifMaxSide, Check::CanvasSize);
  }
  const int32_t W = static_cast<int32_t>(Width), H = static_cast<int32_t>(Height);

  uint32_t Colors[256];
  ColourWords(First.Palette, Colors);
  int32_t Transparent = GIF_NO_TRANSPARENT;
  for (int i = 0; i < 256 && Transparent < 0; ++i)
    if (Colors[i] >> 24 == 0xFF) Transparent = i;

  // The one frame, reused for every input.
  Pixmap *Frame = pixmap_create(8, W, H);
  if (Frame && (!pixmap_set_cmap(Frame, 256, Colors) || !Frame->pixels)) {
    pixmap_destroy(Frame);
    Frame = nullptr;
  }
  CheckThat(Frame != nullptr, Check::FramePixmaps);

  GifWriteAnimation Header{};
  Header.width = W;
  Header.height = H;
  Header.global_table = 1;
  Header.loop_count = Loop;
  Header.difference = Whole ? 0 : 1;

  // The second reading, frame by frame into the writer.
  bool Stopped = false;
  Check StoppedBy{};
  const char *Changed = nullptr;  // an input that is not what the first reading saw
  int why = OutputFileWrite(output, "util_animate", [&](FILE *stream) {
    GifAnimWriter *writer = gif_anim_writer_open_stream(stream, &Header);
    if (!writer) return false;
    bool ok = true;
    const CheckHandler previous = CheckSetHandler(ThrowCheck);
    for (int i = 0; ok && i < NumberOfBitmaps; ++i) {
      Bitmap b{};
      try {
        b.Load(argv[first + i], "");
      } catch (const CheckStop &stop) {
        Stopped = true;
        StoppedBy = stop.check;
        ok = false;
        break;
      }
      if (b.Info.Header.biWidth != Sizes[2 * static_cast<size_t>(i)] ||
          b.Info.Header.biHeight != Sizes[2 * static_cast<size_t>(i) + 1] ||
          std::memcmp(First.Palette, b.Info.Palette, sizeof b.Info.Palette) != 0) {
        Changed = argv[first + i];
        std::free(b.Bits);
        ok = false;
        break;
      }
      FrameDraw(Frame, b);
      std::free(b.Bits);
      GifWriteFrame r{};
      r.pixmap = Frame;
      r.delay = Delays[static_cast<size_t>(i) < Delays.size() ? static_cast<size_t>(i) : Delays.size() - 1];
      r.disposal = Transparent >= 0 ? GIF_DISPOSE_BACKGROUND : GIF_DISPOSE_KEEP;
      r.transparent = Transparent;
      ok = gif_anim_writer_add(writer, &r) == 1;
    }
    CheckSetHandler(previous);
    const int add_why = errno;
    if (!ok) errno = 0;
    const bool closed = gif_anim_writer_close(writer) == 1;
    if (!ok) errno = Stopped || Changed ? 0 : add_why;
    return ok && closed;
  });
  pixmap_destroy(Frame);
  if (Stopped) CheckFail(StoppedBy);
  if (why == OutputRefused) why = EIO;  // a refusal gives no reason of the system's
  if (why) {
    if (Changed)
      std::fprintf(stderr, "couldn't write %s (%s changed while it was read)\n", output, Changed);
    else
      std::fprintf(stderr, "couldn't write %s (%s)\n", output, std::strerror(why));
    CheckFail(Check::WriteAnimation);
  }
  return 0;
}
