// util_animate: makes one animated GIF out of 8-bit BMP images that share
// one palette, or out of true-colour pictures (PNG, PAM, PPM), one frame per
// image, in the order given.
//
//   util_animate [--loop N|once] [--whole-frames] [--colors N] [--dither MODE]
//                [--palette-per-frame] OUTPUT DELAY[,DELAY...] PICTURE [PICTURE ...]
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
//
// True colour: when any input starts with the signature of PNG, PAM or PPM,
// the run is one of true colour (AnimateTrueColour): every input is read
// whole (pictures through tool/picture.h; BMPs through the loader and its
// checks, shown through their own palettes, entries with a fourth byte of
// 0xFF transparent, without the palette rule), drawn on a transparent
// canvas as above, and the frames go through the quantiser
// (image/pixmap_quantize.h): one palette for all of them (the global
// table), or one each with --palette-per-frame (local tables), at most
// --colors entries (default 256), dithered as --dither says (default none);
// a pixel that stays from one frame to the next keeps its index under the
// shared palette. When any frame has a transparent pixel, every frame
// clears its rectangle when done (disposal 2), palettes of their own too. Memory stays flat here
// too: the inputs are read twice, as below (AnimateTrueColour). --colors, --dither and
// --palette-per-frame do nothing to a run of BMPs alone.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gif/gif_anim_write.h"
#include "image/pixmap.h"
#include "image/pixmap_quantize.h"
#include "tool/bitmap.h"
#include "tool/check.h"
#include "tool/output_file.h"
#include "tool/picture.h"
#include "tool/version.h"

namespace {

int Usage(const char *program) {
  std::printf(
      "usage: %s [--loop N|once] [--whole-frames] [--colors N] [--dither none|diffuse|ordered] "
      "[--palette-per-frame] OUTPUT DELAY[,DELAY...] PICTURE [PICTURE ...]\n",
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

// Whether the file starts with the signature of a true-colour picture: PNG,
// or "P6" / "P7" and white space. Anything else is left to the BMP loader,
// whose checks say what is wrong with it, as before.
bool IsTrueColour(const char *name) {
  FILE *f = std::fopen(name, "rb");
  if (!f) return false;
  uint8_t head[8] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n == 8 && std::memcmp(head, png, 8) == 0) return true;
  return n >= 3 && head[0] == 'P' && (head[1] == '6' || head[1] == '7') &&
         (head[2] == ' ' || head[2] == '\n' || head[2] == '\r' || head[2] == '\t');
}

// A BMP as colour words through its own palette: fourth byte 0xFF is
// transparent (top byte 0xFF), any other an opaque colour (top byte 0).
Pixmap *BitmapWords(const Bitmap &b) {
  const int32_t w = b.Info.Header.biWidth, h = b.Info.Header.biHeight;
  Pixmap *p = pixmap_create(32, w, h);
  if (!p) return nullptr;
  uint32_t words[256];
  BitmapColourWords(b.Info.Palette, words);
  for (uint32_t &word : words)  // a fourth byte of 0xFF marks transparency; others are dropped
    word = (word >> 24 == 0xFF ? 0xFF000000u : 0u) | (word & 0xFFFFFFu);
  const int64_t stride = BitmapStride(w);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = b.Bits + (h - 1 - y) * stride;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = words[row[x]];
      uint8_t *q = p->pixels + 4 * (int64_t{y} * w + x);
      q[0] = static_cast<uint8_t>(c);
      q[1] = static_cast<uint8_t>(c >> 8);
      q[2] = static_cast<uint8_t>(c >> 16);
      q[3] = static_cast<uint8_t>(c >> 24);
    }
  }
  return p;
}

// The picture on a transparent canvas of W x H, bottom-aligned and centred.
Pixmap *CanvasOf(const Pixmap *picture, int32_t W, int32_t H) {
  Pixmap *c = pixmap_create(32, W, H);
  if (!c) return nullptr;
  for (int64_t i = 0; i < int64_t{W} * H; ++i) c->pixels[4 * i + 3] = 0xFF;
  const int32_t w = picture->width, h = picture->height, left = (W - w) / 2, top = H - h;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(c->pixels + 4 * (int64_t{top + y} * W + left), picture->pixels + 4 * int64_t{y} * w,
                static_cast<size_t>(w) * 4);
  return c;
}

struct TrueColourOptions {
  PixmapQuantize quantize;
  int32_t loop;
  bool whole;
};

// One pixmap, released however the run ends.
struct Held {
  Pixmap *p = nullptr;
  Held() = default;
  explicit Held(Pixmap *q) : p(q) {}
  ~Held() { pixmap_destroy(p); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  void reset(Pixmap *q) {
    pixmap_destroy(p);
    p = q;
  }
};

struct QuantizerHeld {
  PixmapQuantizer *q;
  ~QuantizerHeld() { pixmap_quantizer_destroy(q); }
};

// A true-colour input as 32-bit words: a picture, or a BMP through its own
// palette. A picture that cannot be read is none, *why saying why; a BMP
// goes through the loader and its checks.
Pixmap *FrameRead(const char *name, int *why) {
  if (IsTrueColour(name)) return PictureRead(name, why);
  Bitmap b{};
  b.Load(name, "");
  Pixmap *p = BitmapWords(b);
  std::free(b.Bits);
  *why = 0;
  return p;
}

// What the first reading saw of an input, to know it again.
struct Seen {
  int32_t width, height;
  uint64_t hash;
};

uint64_t PixelsHash(const Pixmap *p) {
  uint64_t h = 0x9E3779B97F4A7C15u;
  const int64_t bytes = int64_t{p->width} * p->height * 4;
  for (int64_t i = 0; i < bytes; ++i) h = (h ^ p->pixels[i]) * 0x100000001B3u;
  return h;
}

// Two readings, as for BMPs: the first reads every input (checks, canvas
// size, and with one palette its colours into the quantiser's statistics),
// the second reads each again, draws it on the canvas and maps it, and the
// streaming writer takes it before the next is read; so memory stays flat
// in the number of frames. Padding around a smaller picture is transparent:
// it adds nothing to the statistics but the transparent entry, so each
// picture is gathered as read and the padding once, as one transparent
// pixel.
int AnimateTrueColour(const char *output, char **inputs, int count,
                      const std::vector<int32_t> &delays, const TrueColourOptions &o) {
  QuantizerHeld quantizer{pixmap_quantizer_create(&o.quantize)};
  CheckThat(quantizer.q != nullptr, Check::QuantizeFrames);
  const bool shared = o.quantize.per_frame == 0;
  std::vector<Seen> seen;
  int64_t Width = 0, Height = 0;
  bool Clear = false;  // a pixel of some input is transparent
  for (int i = 0; i < count; ++i) {
    CheckThat(i < BitmapMaxInputs, Check::TooManyFrames);
    int why = 0;
    Held p(FrameRead(inputs[i], &why));
    if (!p.p && why != 0) {
      std::fprintf(stderr, "couldn't read %s (%s)\n", inputs[i], PictureReadText(why, errno));
      CheckFail(Check::ReadPicture);
    }
    CheckThat(p.p != nullptr, Check::FramePixmaps);
    seen.push_back(Seen{p.p->width, p.p->height, PixelsHash(p.p)});
    for (int64_t k = 0; !Clear && k < int64_t{p.p->width} * p.p->height; ++k)
      Clear = p.p->pixels[4 * k + 3] >= 0x80;  // alpha below 128
    if (p.p->width > Width) Width = p.p->width;
    if (p.p->height > Height) Height = p.p->height;
    CheckThat(Width <= GifMaxSide && Height <= GifMaxSide, Check::CanvasSize);
    if (shared) CheckThat(pixmap_quantizer_gather(quantizer.q, p.p) == 1, Check::QuantizeFrames);
  }
  const int32_t W = static_cast<int32_t>(Width), H = static_cast<int32_t>(Height);
  bool padded = false;
  for (const Seen &s : seen) padded = padded || s.width != W || s.height != H;
  Clear = Clear || padded;
  if (shared && padded) {
    Held clear(pixmap_create(32, 1, 1));
    CheckThat(clear.p != nullptr, Check::FramePixmaps);
    clear.p->pixels[3] = 0xFF;
    CheckThat(pixmap_quantizer_gather(quantizer.q, clear.p) == 1, Check::QuantizeFrames);
  }

  GifWriteAnimation Header{};
  Header.width = W;
  Header.height = H;
  Header.global_table = shared ? 1 : 0;
  Header.loop_count = o.loop;
  Header.difference = o.whole ? 0 : 1;
  bool Stopped = false;
  Check StoppedBy{};
  const char *Changed = nullptr;  // an input that is not what the first reading saw
  int why = OutputFileWrite(output, "util_animate", [&](FILE *stream) {
    GifAnimWriter *writer = gif_anim_writer_open_stream(stream, &Header);
    if (!writer) return false;
    bool ok = true;
    const CheckHandler previous = CheckSetHandler(ThrowCheck);
    for (int i = 0; ok && i < count; ++i) {
      Held picture;
      int read_why = 0;
      try {
        picture.reset(FrameRead(inputs[i], &read_why));
      } catch (const CheckStop &stop) {
        Stopped = true;
        StoppedBy = stop.check;
        ok = false;
        break;
      }
      const Seen &s = seen[static_cast<size_t>(i)];
      if (!picture.p && read_why == 0) {
        Stopped = true;
        StoppedBy = Check::FramePixmaps;
      } else if (!picture.p || picture.p->width != s.width || picture.p->height != s.height ||
                 PixelsHash(picture.p) != s.hash) {
        Changed = inputs[i];
      }
      if (Stopped || Changed) {
        ok = false;
        break;
      }
      if (s.width != W || s.height != H) {
        picture.reset(CanvasOf(picture.p, W, H));
        if (!picture.p) {
          Stopped = true;
          StoppedBy = Check::FramePixmaps;
          ok = false;
          break;
        }
      }
      Held f(pixmap_quantizer_map(quantizer.q, picture.p));
      if (!f.p) {
        Stopped = true;
        StoppedBy = Check::QuantizeFrames;
        ok = false;
        break;
      }
      // The quantiser puts the transparent entry last. When any frame shows
      // the canvas transparent, every frame clears its own away (disposal
      // 2), so that none shows through the transparent pixels of the next,
      // with palettes of their own too.
      const bool transparent = f.p->cmap_size > 0 && f.p->cmap[f.p->cmap_size - 1] == 0xFFFFFFFFu;
      GifWriteFrame r{};
      r.pixmap = f.p;
      r.delay = delays[static_cast<size_t>(i) < delays.size() ? static_cast<size_t>(i)
                                                              : delays.size() - 1];
      r.disposal = Clear ? GIF_DISPOSE_BACKGROUND : GIF_DISPOSE_KEEP;
      r.transparent = transparent ? f.p->cmap_size - 1 : GIF_NO_TRANSPARENT;
      ok = gif_anim_writer_add(writer, &r) == 1;
    }
    CheckSetHandler(previous);
    const int add_why = errno;
    if (!ok) errno = 0;
    const bool closed = gif_anim_writer_close(writer) == 1;
    if (!ok) errno = Stopped || Changed ? 0 : add_why;
    return ok && closed;
  });
  if (Stopped) CheckFail(StoppedBy);
  if (why == OutputRefused) why = EIO;
  if (why) {
    if (Changed)
      std::fprintf(stderr, "couldn't write %s (%s changed while it was read)\n", output, Changed);
    else
      std::fprintf(stderr, "couldn't write %s (%s)\n", output, std::strerror(why));
    CheckFail(Check::WriteAnimation);
  }
  return 0;
}

// --colors N (2..256) and --dither MODE; false for a bad value.
bool ParseColors(const char *n, int32_t *colors) {
  const int32_t v = ParseNumber(n, n + std::strlen(n), 2);
  if (v < 2 || v > 256) return false;
  *colors = v;
  return true;
}

bool ParseDither(const char *mode, int32_t *dither) {
  static const struct {
    const char *name;
    int32_t dither;
  } modes[] = {{"none", PIXMAP_DITHER_NONE},
               {"diffuse", PIXMAP_DITHER_DIFFUSE},
               {"ordered", PIXMAP_DITHER_ORDERED}};
  for (const auto &m : modes)
    if (std::strcmp(mode, m.name) == 0) {
      *dither = m.dither;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  OutputStreamsBinary();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("util_animate (gifsheet) %s\n", GIFSHEET_VERSION);
    return 0;
  }
  int32_t Loop = GIF_LOOP_FOREVER;
  bool Whole = false;
  PixmapQuantize Quantize;
  pixmap_quantize_defaults(&Quantize);
  int arg = 1;
  while (arg < argc && std::strncmp(argv[arg], "--", 2) == 0) {
    if (std::strcmp(argv[arg], "--whole-frames") == 0) {
      Whole = true;
      arg += 1;
    } else if (std::strcmp(argv[arg], "--palette-per-frame") == 0) {
      Quantize.per_frame = 1;
      arg += 1;
    } else if (std::strcmp(argv[arg], "--colors") == 0 && arg + 1 < argc) {
      if (!ParseColors(argv[arg + 1], &Quantize.colors)) return Usage(argv[0]);
      arg += 2;
    } else if (std::strcmp(argv[arg], "--dither") == 0 && arg + 1 < argc) {
      if (!ParseDither(argv[arg + 1], &Quantize.dither)) return Usage(argv[0]);
      arg += 2;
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
  bool TrueColour = false;
  for (int a = first; a < argc && !TrueColour; ++a) TrueColour = IsTrueColour(argv[a]);
  if (TrueColour)
    return AnimateTrueColour(argv[arg], argv + first, argc - first, Delays,
                             TrueColourOptions{Quantize, Loop, Whole});

  // The first reading: every check, the canvas size, the first palette.
  const char *output = argv[arg];
  int64_t Width = 0;
  int64_t Height = 0;
  BitmapInputs Inputs(Check::TooManyFrames, Check::SameFramePalette);
  std::vector<int32_t> Sizes;  // width, height of each input
  for (int a = first; a < argc; ++a) {
    Bitmap b{};
    Inputs.Load(b, argv[a], "");
    if (b.Info.Header.biWidth > Width) Width = b.Info.Header.biWidth;
    if (b.Info.Header.biHeight > Height) Height = b.Info.Header.biHeight;
    Sizes.push_back(b.Info.Header.biWidth);
    Sizes.push_back(b.Info.Header.biHeight);
    std::free(b.Bits);
    CheckThat(Width <= GifMaxSide && Height <= GifMaxSide, Check::CanvasSize);
  }
  const int32_t W = static_cast<int32_t>(Width), H = static_cast<int32_t>(Height);
  const BmpInfo &First = Inputs.First();

  uint32_t Colors[256];
  BitmapColourWords(First.Palette, Colors);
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
    for (int i = 0; ok && i < Inputs.Count(); ++i) {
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
      r.delay = Delays[static_cast<size_t>(i) < Delays.size() ? static_cast<size_t>(i)
                                                              : Delays.size() - 1];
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
