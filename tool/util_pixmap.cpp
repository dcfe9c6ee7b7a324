// util_pixmap: the image library's reading direction from a shell.
//
//   util_pixmap dump FILE.gif
//   util_pixmap copy IN.gif OUT.gif [--compact] [--truecolor]
//   util_pixmap info FILE.gif
//   util_pixmap frames FILE.gif PREFIX
//   util_pixmap optimize IN.gif OUT.gif [--keep-indices]
//   util_pixmap quantize IN.(png|pam|ppm) OUT.gif [--colors N] [--dither MODE]
//
// (info and frames: tool/util_pixmap_anim.h; optimize:
// tool/util_pixmap_optimize.h; quantize: tool/util_pixmap_quantize.h.)
// Exit status: 0 done (or --help, --version); 1 a file could not be read as a GIF, its
// first image (dump, copy) is over the default decode budget for one
// picture (2^28 pixels), copy
// was given a picture of width or height 0, the colour map could not be
// compacted, or the output could not be written (one line on standard error
// naming the file and the reason); 2 bad arguments (the message and the
// usage on standard error). copy replaces OUT.gif only with a complete GIF
// (tool/output_file.h).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gif/gif_anim.h"
#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/pixmap_compact.h"
#include "image/pixmap_convert.h"
#include "tool/output_file.h"
#include "tool/util_pixmap_anim.h"
#include "tool/util_pixmap_optimize.h"
#include "tool/util_pixmap_quantize.h"
#include "tool/version.h"

namespace {

const char kUsage[] =
    "usage: util_pixmap dump FILE.gif\n"
    "       util_pixmap copy IN.gif OUT.gif [--compact] [--truecolor]\n"
    "       util_pixmap info FILE.gif\n"
    "       util_pixmap frames FILE.gif PREFIX\n"
    "       util_pixmap optimize IN.gif OUT.gif [--keep-indices]\n"
    "       util_pixmap quantize IN.(png|pam|ppm) OUT.gif [--colors N]\n"
    "                            [--dither none|diffuse|ordered]\n"
    "  dump       print the first image of FILE.gif as a text dump\n"
    "  copy       read the first image of IN.gif and write it to OUT.gif\n"
    "  --truecolor  expand it to 32 bits first (writing reduces it again)\n"
    "  --compact    compact its colour map (after --truecolor, on the\n"
    "               picture reduced back to 8 bits)\n"
    "  info       print the animation record: version, screen, global table,\n"
    "             loop count, and a line per frame\n"
    "  frames     write every composited frame as PREFIX-0001.pam, ...\n"
    "             (netpbm PAM, RGB_ALPHA)\n"
    "  optimize   write IN.gif to OUT.gif as small as it goes, every frame\n"
    "             the same to a viewer, never larger than IN.gif\n"
    "  --keep-indices  keep every frame's stored indices and tables\n"
    "  quantize   reduce a true-colour picture to a palette of at most N\n"
    "             colours (2..256, default 256) chosen for it, and write it\n"
    "             as a GIF; --dither none (default), diffuse or ordered\n";

int UsageError(const char *why) {
  std::fprintf(stderr, "util_pixmap: %s\n%s", why, kUsage);
  return 2;
}

// Whether the first image of the file is within the default decode budget
// for one picture (GIF_BUDGET_FRAME_PIXELS, as frames applies it); false
// after a one-line message. The library's first-image reader makes and
// decodes whatever a picture declares, up to 2^31 pixels, so a few bytes
// could cost gigabytes of memory (and a dump gigabytes of text). The
// animation record reads the images' descriptors without decoding, through
// the same blocks as that reader; a file it cannot read is left to the
// reader's own message.
bool WithinBudget(const char *name) {
  int result = GIF_READ_OK;
  GifAnimation *record = gif_anim_read_file(name, &result);
  if (!record) return true;
  const GifFrame *first = record->frame_count > 0 ? &record->frames[0] : nullptr;
  const bool within = !first || int64_t{first->width} * first->height <= GIF_BUDGET_FRAME_PIXELS;
  if (!within)
    std::fprintf(stderr,
                 "util_pixmap: %s: over the decode budget (its first image has %d x %d pixels, "
                 "more than %lld)\n",
                 name, static_cast<int>(first->width), static_cast<int>(first->height),
                 static_cast<long long>(GIF_BUDGET_FRAME_PIXELS));
  gif_anim_destroy(record);
  return within;
}

// The first image of the file, or none after a one-line message.
Pixmap *ReadInput(const char *name) {
  FILE *probe = std::fopen(name, "rb");
  if (!probe) {
    std::fprintf(stderr, "util_pixmap: %s: cannot open (%s)\n", name, std::strerror(errno));
    return nullptr;
  }
  std::fclose(probe);
  if (!WithinBudget(name)) return nullptr;
  Pixmap *pixmap = pixmap_read_gif(name);
  if (!pixmap)
    std::fprintf(stderr, "util_pixmap: %s: not a GIF with an image and a colour table\n", name);
  return pixmap;
}

int Dump(const char *name) {
  Pixmap *pixmap = ReadInput(name);
  if (!pixmap) return 1;
  errno = 0;
  pixmap_print(stdout, pixmap);
  pixmap_destroy(pixmap);
  // A dump into a full disk or a closed pipe fails like any other write:
  // the flush is where a buffered stream shows it.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "util_pixmap: standard output: cannot write the dump (%s)\n",
                 errno ? std::strerror(errno) : "write error");
    return 1;
  }
  return 0;
}

int Copy(const char *in, const char *out, bool compact, bool truecolor) {
  Pixmap *pixmap = ReadInput(in);
  if (!pixmap) return 1;
  // The library's writer takes such a picture, but other decoders do not
  // open a GIF without pixels, so copy does not make one.
  if (pixmap->width == 0 || pixmap->height == 0) {
    std::fprintf(stderr, "util_pixmap: %s: cannot copy a picture of width or height 0\n", in);
    pixmap_destroy(pixmap);
    return 1;
  }
  if (truecolor) {
    Pixmap *expanded = pixmap_to_truecolor(pixmap);
    if (!expanded) {
      std::fprintf(stderr, "util_pixmap: %s: cannot expand to 32 bits\n", in);
      pixmap_destroy(pixmap);
      return 1;
    }
    pixmap_destroy(pixmap);
    pixmap = expanded;
  }
  if (compact) {
    if (pixmap->depth != 8) {
      Pixmap *indexed = pixmap_to_indexed(pixmap);
      pixmap_destroy(pixmap);
      pixmap = indexed;
    }
    if (!pixmap || !pixmap_sort_cmap(pixmap)) {
      std::fprintf(stderr,
                   "util_pixmap: %s: cannot compact the colour map (a pixel beyond the "
                   "map, or out of memory)\n",
                   in);
      pixmap_destroy(pixmap);
      return 1;
    }
  }
  // OUT is replaced only by a complete GIF (tool/output_file.h). The writer
  // refuses a picture it cannot describe before it writes a byte (EINVAL);
  // a failed allocation, write, sync or rename gives its own errno.
  const int why = OutputFileWrite(out, "util_pixmap", [pixmap](FILE *stream) {
    return pixmap_write_gif_stream(pixmap, stream) == 1;
  });
  pixmap_destroy(pixmap);
  if (why != 0) {
    std::fprintf(stderr, "util_pixmap: %s: cannot write the GIF file (%s)\n", out,
                 why != OutputRefused && why != EINVAL
                     ? std::strerror(why)
                     : "no pixels, or a pixel value beyond its colour table");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  OutputStreamsBinary();
  if (argc < 2) return UsageError("no command");
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("util_pixmap (gifsheet) %s\n", GIFSHEET_VERSION);
    return 0;
  }
  if (std::strcmp(argv[1], "dump") == 0) {
    if (argc != 3) return UsageError("dump takes one file");
    return Dump(argv[2]);
  }
  if (std::strcmp(argv[1], "info") == 0) {
    if (argc != 3) return UsageError("info takes one file");
    return AnimInfo(argv[2]);
  }
  if (std::strcmp(argv[1], "frames") == 0) {
    if (argc != 4) return UsageError("frames takes a file and a prefix");
    return AnimFrames(argv[2], argv[3]);
  }
  if (std::strcmp(argv[1], "quantize") == 0) return QuantizeCommand(argc - 2, argv + 2, UsageError);
  if (std::strcmp(argv[1], "copy") == 0) {
    bool compact = false, truecolor = false;
    const char *names[2] = {nullptr, nullptr};
    int n = 0;
    for (int i = 2; i < argc; i++) {
      if (std::strcmp(argv[i], "--compact") == 0) {
        compact = true;
      } else if (std::strcmp(argv[i], "--truecolor") == 0) {
        truecolor = true;
      } else if (argv[i][0] == '-' && argv[i][1] == '-') {
        std::fprintf(stderr, "util_pixmap: unknown option %s\n%s", argv[i], kUsage);
        return 2;
      } else if (n < 2) {
        names[n++] = argv[i];
      } else {
        return UsageError("copy takes two files");
      }
    }
    if (n != 2) return UsageError("copy takes two files");
    return Copy(names[0], names[1], compact, truecolor);
  }
  if (std::strcmp(argv[1], "optimize") == 0) {
    const bool keep = argc == 5 && std::strcmp(argv[4], "--keep-indices") == 0;
    if (argc != 4 && !keep) return UsageError("optimize takes two files and --keep-indices");
    return Optimize(argv[2], argv[3], keep);
  }
  std::fprintf(stderr, "util_pixmap: unknown command %s\n%s", argv[1], kUsage);
  return 2;
}
