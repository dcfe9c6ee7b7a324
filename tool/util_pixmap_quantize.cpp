// util_pixmap quantize (tool/util_pixmap_quantize.h).
#include "tool/util_pixmap_quantize.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "image/pixmap_quantize.h"
#include "tool/output_file.h"
#include "tool/picture.h"

namespace {

// Turns the quantize arguments into options and two file names, then carries one picture through
// reading, quantising and writing. Argument errors end in usage_error before a file is touched,
// and later failures print one line and return 1. Each pixmap is owned here and destroyed on every
// path once it has been obtained. The name table maps the --dither words to the quantiser's
// constants.
struct DitherName {
  const char *name;
  int dither;
};
constexpr DitherName kDithers[] = {{"none", PIXMAP_DITHER_NONE},
                                   {"diffuse", PIXMAP_DITHER_DIFFUSE},
                                   {"ordered", PIXMAP_DITHER_ORDERED}};

// A whole decimal number from 2 to 256, or -1.
int ParseColors(const char *text) {
  // The digit test turns away the empty string and the leading spaces and signs strtol would
  // accept; three characters at most keep the value under 1000, so it cannot overflow.
  if (*text < '0' || *text > '9' || std::strlen(text) > 3) return -1;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // "12x" stops at the x and gives -1, while "016" gives 16.
  return *end == '\0' && v >= 2 && v <= 256 ? static_cast<int>(v) : -1;
}

}  // namespace

int QuantizeCommand(int count, char **args, int (*usage_error)(const char *why)) {
  PixmapQuantize options;
  pixmap_quantize_defaults(&options);
  const char *names[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const char *a = args[i];
    if (std::strcmp(a, "--colors") == 0 || std::strcmp(a, "--dither") == 0) {
      if (i + 1 == count)
        return usage_error(std::strcmp(a, "--colors") == 0
                               ? "--colors needs a number from 2 to 256"
                               : "--dither needs none, diffuse or ordered");
      // The next argument is taken as the value even if it starts with "--"; a repeated option
      // overrides the earlier one.
      const char *value = args[++i];
      if (a[2] == 'c') {
        options.colors = ParseColors(value);
        if (options.colors < 0) return usage_error("--colors needs a number from 2 to 256");
      } else {
        // -1 marks an unmatched name, so the table's constants must not be negative.
        options.dither = -1;
        for (const DitherName &d : kDithers)
          if (std::strcmp(value, d.name) == 0) options.dither = d.dither;
        if (options.dither < 0) return usage_error("--dither needs none, diffuse or ordered");
      }
    } else if (a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "util_pixmap: unknown option %s\n", a);
      return usage_error("quantize takes --colors N and --dither none|diffuse|ordered");
    } else if (n < 2) {
      names[n++] = a;
    } else {
      return usage_error("quantize takes two files");
    }
  }
  if (n != 2) return usage_error("quantize takes two files");

  int why = 0;
  Pixmap *picture = PictureRead(names[0], &why);
  if (!picture) {
    // errno is read before any other call can change it.
    std::fprintf(stderr, "util_pixmap: %s: %s\n", names[0], PictureReadText(why, errno));
    return 1;
  }
  Pixmap *indexed = pixmap_quantize(picture, &options);
  // Freed before the null check so that both outcomes release it.
  pixmap_destroy(picture);
  if (!indexed) {
    std::fprintf(stderr, "util_pixmap: %s: cannot quantise the picture (out of memory)\n",
                 names[0]);
    return 1;
  }
  const int failed = OutputFileWrite(names[1], "util_pixmap", [indexed](FILE *stream) {
    return pixmap_write_gif_stream(indexed, stream) == 1;
  });
  pixmap_destroy(indexed);
  if (failed != 0) {
    // OutputRefused and EINVAL get the fixed text; any other nonzero result is read as an errno
    // value.
    std::fprintf(stderr, "util_pixmap: %s: cannot write the GIF file (%s)\n", names[1],
                 failed != OutputRefused && failed != EINVAL
                     ? std::strerror(failed)
                     : "the picture cannot be written as a GIF");
    return 1;
  }
  return 0;
}
