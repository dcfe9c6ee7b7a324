// The sheet output (see sheet.h).
#include "tool/sheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif/gif_pixmap.h"
#include "image/sized.h"

Pixmap *SheetCreate(int32_t W, int32_t H, const uint8_t Palette[256][4]) {
  if (W <= 0 || H <= 0) return nullptr;
  const int64_t Stride = (int64_t{W} + 3) & ~int64_t{3};
  if (Stride > INT32_MAX) return nullptr;
  Pixmap *sheet = pixmap_create(8, static_cast<int32_t>(Stride), H);
  if (!sheet) return nullptr;
  uint32_t colors[256];
  for (int i = 0; i < 256; ++i) {
    const uint8_t *e = Palette[i];  // blue, green, red, fourth byte
    colors[i] = static_cast<uint32_t>(e[3]) << 24 | static_cast<uint32_t>(e[2]) << 16 |
                static_cast<uint32_t>(e[1]) << 8 | e[0];
  }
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

namespace {

int Reason() { return errno ? errno : EIO; }

// The directory part of name with its slash ("" for a bare name) and the
// last component.
void SplitName(const std::string &name, std::string &dir, std::string &base) {
  const size_t slash = name.rfind('/');
  dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  base = slash == std::string::npos ? name : name.substr(slash + 1);
}

// Follows a chain of links that ends at no file, replacing path by the name
// at its end (a relative link text counts from the link's folder). False
// when the chain is too long or a link cannot be read.
bool FollowDanglingLink(std::string &path) {
  struct stat st;
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(path.c_str(), &st) != 0) return true;  // the end: no file there
    if (!S_ISLNK(st.st_mode)) return false;         // appeared meanwhile
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    text[n] = '\0';
    std::string dir, base;
    SplitName(path, dir, base);
    path = text[0] == '/' ? std::string(text) : dir + text;
  }
  return false;
}

int WriteDirect(const Pixmap *sheet, const char *name) {
  errno = 0;
  return pixmap_write_gif(sheet, name) ? 0 : Reason();
}

}  // namespace

int SheetWrite(const Pixmap *sheet, const char *name) {
  struct stat st;
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return WriteDirect(sheet, name);

  // A symbolic link is never renamed over: the file it leads to is replaced
  // instead (/dev/stdout redirected to a file leads to that file). A link to
  // an existing file whose path cannot be had is written through directly;
  // a link to no file yet is followed link by link to the name it gives.
  std::string target = name;
  if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (stat(name, &st) == 0) {
      char *resolved = realpath(name, nullptr);
      if (!resolved) return WriteDirect(sheet, name);
      target = resolved;
      std::free(resolved);
    } else if (!FollowDanglingLink(target)) {
      return WriteDirect(sheet, name);
    }
  }
  std::string dir, base;
  SplitName(target, dir, base);
  // O_EXCL with mode 0666: the file gets exactly what a new output would
  // (0666 less the umask), and a name someone else holds is never reused.
  // The temporary name keeps at most 200 bytes of the output's name, so it
  // fits a file name (255 bytes) whenever the output's own name does.
  const std::string stem = base.substr(0, 200);
  std::string temp;
  int fd = -1;
  for (int n = 0; n < 100 && fd < 0; ++n) {
    temp = dir + "." + stem + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) return Reason();
  }
  if (fd < 0) return EEXIST;
  close(fd);

  errno = 0;
  if (!pixmap_write_gif(sheet, temp.c_str())) {
    const int why = Reason();
    unlink(temp.c_str());
    return why;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int why = Reason();
    unlink(temp.c_str());
    return why;
  }
  return 0;
}
