// Picture files for the tools (tool/picture.h): the whole file is read into
// memory, and the reader its signature names takes the bytes.
#include "tool/picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/pixmap_read.h"
#ifdef SHEET_HAVE_PNG
#include "png/pixmap_png.h"
#endif

namespace {

// Files past this are refused before they are read whole: no picture the
// readers accept (65535 a side, 4 bytes a pixel within a block's 2 GiB)
// needs more once compressed, and netpbm samples fit it too.
constexpr long kMostBytes = 0x7FFFFFF0L;

bool ReadAll(const char *name, std::vector<uint8_t> *bytes) {
  FILE *f = std::fopen(name, "rb");
  if (!f) return false;
  uint8_t buffer[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (bytes->size() + n > static_cast<size_t>(kMostBytes)) {
      errno = EFBIG;
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  if (ok && std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

}  // namespace

bool PictureReadsPng() {
#ifdef SHEET_HAVE_PNG
  return true;
#else
  return false;
#endif
}

Pixmap *PictureRead(const char *name, int *why) {
  std::vector<uint8_t> bytes;
  errno = 0;
  if (!ReadAll(name, &bytes)) {
    *why = PIXMAP_READ_NO_FILE;
    return nullptr;
  }
  if (bytes.size() >= 2 && bytes[0] == 'P')
    return pixmap_read_netpbm(bytes.data(), bytes.size(), why);
#ifdef SHEET_HAVE_PNG
  if (bytes.size() >= 1 && bytes[0] == 0x89)
    return pixmap_read_png(bytes.data(), bytes.size(), why);
#endif
  *why = PIXMAP_READ_UNKNOWN;
  return nullptr;
}

const char *PictureReadText(int why, int saved_errno) {
  static char text[160];
  if (why == PIXMAP_READ_NO_FILE) {
    std::snprintf(text, sizeof text, "cannot open or read (%s)",
                  saved_errno ? std::strerror(saved_errno) : "read error");
    return text;
  }
  if (why == PIXMAP_READ_UNKNOWN)
    return PictureReadsPng() ? "not a PNG, PAM or PPM picture"
                             : "not a PAM or PPM picture (this build reads no PNG)";
  return pixmap_read_error_text(why);
}
