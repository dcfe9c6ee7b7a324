// util_pixmap info and frames (tool/util_pixmap_anim.h).
#include "tool/util_pixmap_anim.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gif/gif_anim.h"
#include "tool/output_file.h"

namespace {

const char *ReadError(int result) {
  switch (result) {
    case GIF_READ_NO_FILE: return "cannot open";
    case GIF_READ_NOT_GIF: return "not a GIF";
    case GIF_READ_BUDGET: return "over the decode budget (a frame or the file has too many pixels)";
    default: return "out of memory";
  }
}

int Fail(const char *name, const char *why) {
  std::fprintf(stderr, "util_pixmap: %s: %s\n", name, why);
  return 1;
}

// Relies on the caller having set errno to 0 before the open: a value still 0 here means the
// system gave no reason, and the fixed text is printed instead.
int FailOpen(const char *name, int result) {
  if (result == GIF_READ_NO_FILE) {
    std::fprintf(stderr, "util_pixmap: %s: cannot open (%s)\n", name,
                 errno ? std::strerror(errno) : "no such file");
    return 1;
  }
  return Fail(name, ReadError(result));
}

std::string LoopText(int32_t loop) {
  if (loop == GIF_LOOP_ONCE) return "once (no loop extension)";
  if (loop == GIF_LOOP_FOREVER) return "forever";
  return std::to_string(loop);
}

std::string TableText(int32_t size) {
  return size > 0 ? std::to_string(size) + " entries" : "none";
}

// The canvas goes out in pieces of this many bytes; on a stream that can
// seek (the temporary file a frame is written to), a piece of nothing but
// zeros (canvas that is transparent, as a rule never drawn on) is passed with
// a seek and left a hole, so a huge empty canvas costs neither writes nor
// disk, and reads back as the zeros it holds.
constexpr size_t kPiece = size_t{1} << 16;
const uint8_t kZeros[kPiece] = {};

// n bytes of the canvas; a hole where they are all zero and the stream can
// seek. The last byte of the file is always written, so it has its length.
bool WritePiece(FILE *stream, const uint8_t *bytes, size_t n, bool last, bool &can_seek) {
  if (can_seek && std::memcmp(bytes, kZeros, n) == 0) {
    const size_t skip = last ? n - 1 : n;
    if (std::fseek(stream, static_cast<long>(skip), SEEK_CUR) == 0) {
      bytes += skip;
      n -= skip;
    } else {
      can_seek = false;
    }
  }
  return n == 0 || std::fwrite(bytes, 1, n, stream) == n;
}

// A PAM file of the canvas.
bool WritePam(FILE *stream, int32_t width, int32_t height, const uint8_t *rgba) {
  if (std::fprintf(stream,
                   "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                   static_cast<int>(width), static_cast<int>(height)) < 0)
    return false;
  bool can_seek = std::ftell(stream) >= 0;  // not a pipe or a terminal
  // In 64 bits, as the canvas is counted; it is in memory, so every offset
  // into it fits a size_t.
  const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  for (uint64_t at = 0; at < size; at += kPiece) {
    const size_t n = size - at < kPiece ? static_cast<size_t>(size - at) : kPiece;
    if (!WritePiece(stream, rgba + static_cast<size_t>(at), n, at + n == size, can_seek))
      return false;
  }
  return true;
}

}  // namespace

int AnimInfo(const char *name) {
  errno = 0;
  int result = GIF_READ_OK;
  GifAnimation *a = gif_anim_read_file(name, &result);
  if (!a) return FailOpen(name, result);
  // The three version characters as stored; a byte that is not printable
  // shows as '?'.
  char version[4] = {0, 0, 0, 0};
  // Only three bytes are filled, so the fourth stays 0 and ends the string; stored bytes '8', '9',
  // 0x07 print as "89?".
  for (int i = 0; i < 3; i++) {
    const auto c = static_cast<unsigned char>(a->version[i]);
    version[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  std::printf("version: GIF%s\n", version);
  std::printf("screen: %d x %d\n", a->screen_width, a->screen_height);
  std::printf("canvas: %d x %d\n", a->width, a->height);
  std::printf("background: %d\n", a->background);
  std::printf("global table: %s\n", TableText(a->global_cmap_size).c_str());
  std::printf("loop: %s\n", LoopText(a->loop_count).c_str());
  std::printf("frames: %d\n", a->frame_count);
  for (int32_t i = 0; i < a->frame_count; i++) {
    const GifFrame &f = a->frames[i];
    // Held in a named string so the pointer from c_str() stays valid for the printf below.
    std::string transparent =
        f.transparent == GIF_NO_TRANSPARENT ? "none" : std::to_string(f.transparent);
    std::printf(
        "frame %d: %d x %d at %d,%d; delay %d cs (plays %d); disposal %d; transparent %s; "
        "%s table %s; %s%s\n",
        static_cast<int>(i + 1), f.width, f.height, f.left, f.top, f.delay, f.play_delay,
        f.disposal, transparent.c_str(), f.local_cmap ? "local" : "global",
        TableText(f.cmap_size).c_str(), f.interlaced ? "interlaced" : "not interlaced",
        f.truncated ? "; cut off" : "");
  }
  gif_anim_destroy(a);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "util_pixmap: standard output: cannot write the record (%s)\n",
                 errno ? std::strerror(errno) : "write error");
    return 1;
  }
  return 0;
}

int AnimFrames(const char *name, const char *prefix, const GifBudget *budget) {
  errno = 0;
  int result = GIF_READ_OK;
  GifAnimDecoder *d = gif_anim_open_file(name, budget, &result);
  if (!d) return FailOpen(name, result);
  const GifAnimation *info = gif_anim_info(d);
  if (info->width == 0 || info->height == 0) {
    gif_anim_close(d);
    return Fail(name, "the canvas has no pixels, so there are no frames to write");
  }
  // The budget bounds what is written as well as what is decoded: on top
  // of the frames' own pixels, which the decoder charges, every file
  // charges its canvas, so a few bytes declaring a huge screen and many
  // empty frames cannot make terabytes of files.
  const int64_t canvas = int64_t{info->width} * info->height;
  const int64_t total =
      budget && budget->total_pixels > 0 ? budget->total_pixels : GIF_BUDGET_TOTAL_PIXELS;
  int64_t charged = 0;
  int status = 0;
  int32_t n = 0;
  for (int next; (next = gif_anim_next(d)) != GIF_ANIM_END;) {
    if (next != GIF_ANIM_FRAME) {
      status = Fail(name, ReadError(next));
      break;
    }
    const GifFrame *frame = gif_anim_frame(d);
    charged += int64_t{frame->width} * frame->height;
    if (canvas > total - charged) {
      std::fprintf(stderr,
                   "util_pixmap: %s: over the decode budget (frame %d's file would take the "
                   "pixels decoded and written out past %lld; the canvas is %d x %d)\n",
                   name, static_cast<int>(n + 1), static_cast<long long>(total),
                   static_cast<int>(info->width), static_cast<int>(info->height));
      status = 1;
      break;
    }
    charged += canvas;
    char number[16];
    std::snprintf(number, sizeof number, "-%04d.pam", static_cast<int>(++n));
    const std::string out = std::string(prefix) + number;
    const uint8_t *rgba = gif_anim_rgba(d);
    const int32_t w = info->width, h = info->height;
    const int why = OutputFileWrite(out.c_str(), "util_pixmap", [w, h, rgba](FILE *stream) {
      return WritePam(stream, w, h, rgba);
    });
    if (why != 0) {
      std::fprintf(stderr, "util_pixmap: %s: cannot write the frame (%s)\n", out.c_str(),
                   why != OutputRefused ? std::strerror(why) : "refused");
      status = 1;
      break;
    }
  }
  gif_anim_close(d);
  return status;
}
