// The bridge from Pixmap to a GIF file, and the name helpers.
//
// pixmap_write_gif builds a tree around the pixmap: one global table (the
// colour map padded with black to 2^n entries), a graphic control extension
// for the first entry whose top byte is 0xFF, one image that borrows the
// pixmap's pixels for the time of writing. The caller's pixmap is never
// changed: the pixels go back to it before the tree is released.
#include <cerrno>
#include <cstring>

#include "gif/gif_pixmap.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "gif/internal/gif_build.h"
#include "gif/internal/gif_format.h"
#include "image/pixmap_convert.h"
#include "image/sized.h"

namespace {

using namespace gif_format;

// The graphic control the writer gives a transparent entry (the layout is
// drawn in gif/internal/gif_format.h): 0x09 = 000 010 0 1, disposal method 2 (clear
// to the background), the transparent index valid; delay 0.
constexpr int32_t kGraphicControlPacked = 2 << kControlDisposalShift | kControlTransparent;
static_assert(kGraphicControlPacked == 0x09);

// An argument of none: 0 with errno EINVAL.
int refuse() {
  errno = EINVAL;
  return 0;
}

// Builds the tree for an 8-bit pixmap whose colour map and pixel block have
// been checked. Returns none when memory runs out; the pixels are lent to
// *picture_out, which the caller clears before destroying the tree.
GifFile *tree_for(const Pixmap *p, GifPicture **picture_out) {
  GifFile *gif = gif_create();
  if (!gif) return nullptr;
  const int32_t k = p->cmap_size < 0 ? 0 : p->cmap_size;
  const int n = gif_color_bits(k);

  GifScreen *s = gif->screen;
  s->width = p->width;
  s->height = p->height;
  s->has_cmap = 1;
  s->color_res = 8;
  s->cmap_depth = n;
  if (!gif_table_fill(s->cmap, p->cmap, k)) {
    gif_destroy(gif);
    return nullptr;
  }

  // Only the first transparent entry gets the extension; later ones are
  // written as ordinary colours.
  for (int32_t i = 0; i < k; i++) {
    if ((p->cmap[i] >> 24) == 0xFF) {
      if (!gif_append_or_release(gif, gif_graphic_control_new(kGraphicControlPacked, 0, i))) {
        gif_destroy(gif);
        return nullptr;
      }
      break;
    }
  }

  GifPicture *picture = gif_picture_create();
  GifBlock *b = picture ? gif_block_new(GIF_INTRODUCER_IMAGE) : nullptr;
  if (!b) {
    gif_picture_destroy(picture);
    gif_destroy(gif);
    return nullptr;
  }
  picture->width = p->width;
  picture->height = p->height;
  picture->cmap_depth = n;
  b->picture = picture;
  if (!gif_append_or_release(gif, b)) {
    gif_destroy(gif);
    return nullptr;
  }
  picture->pixels = p->pixels;  // lent, not copied
  *picture_out = picture;
  return gif;
}

// Builds the tree for the pixmap (reduced to 8 bits first when deeper) and
// hands it to `write`; the pixels go back to the pixmap and the tree is
// released afterwards. 0 when the pixmap is refused or memory runs out,
// before `write` is called; else what `write` returned.
template <typename Write>
int write_tree(const Pixmap *pixmap, const Write &write) {
  Pixmap *converted = nullptr;
  const Pixmap *p = pixmap;
  if (pixmap->depth > 8) {
    converted = pixmap_to_indexed(pixmap);
    if (!converted) {
      // The reduction refuses a pixel block too short for the picture (a
      // refusal, like the writer's own); otherwise memory ran out.
      const int64_t need = int64_t{pixmap->width} * pixmap->height * 4;
      errno = pixmap->width < 0 || pixmap->height < 0 || sized_length(pixmap->pixels) < need
                  ? EINVAL
                  : ENOMEM;
      return 0;
    }
    p = converted;
  }
  int ok = 0;
  // More than 256 entries would ask for a 512-entry table and 9-bit codes,
  // which the stream cannot describe; a colour map shorter than its count
  // would be read past its end. Sizes and pixels are checked by the writer.
  const bool cmap_fits =
      p->cmap_size <= 256 && sized_count(p->cmap, sizeof(uint32_t)) >= p->cmap_size;
  GifPicture *picture = nullptr;
  GifFile *gif = cmap_fits ? tree_for(p, &picture) : nullptr;
  if (gif) {
    ok = write(gif);
    const int why = errno;
    picture->pixels = nullptr;  // the pixels go back to the pixmap
    gif_destroy(gif);
    errno = why;
  } else {
    errno = cmap_fits ? ENOMEM : EINVAL;
  }
  const int why = errno;
  pixmap_destroy(converted);
  if (!ok) errno = why;
  return ok;
}

}  // namespace

extern "C" {

int pixmap_write_gif(const Pixmap *pixmap, const char *name) {
  if (!pixmap || !name) return refuse();
  return write_tree(pixmap, [name](const GifFile *gif) { return gif_write_file(name, gif); });
}

int pixmap_write_gif_stream(const Pixmap *pixmap, FILE *stream) {
  if (!pixmap || !stream) return refuse();
  return write_tree(pixmap, [stream](const GifFile *gif) { return gif_write_stream(stream, gif); });
}

int pixmap_write_gif_memory(const Pixmap *pixmap, uint8_t **data, size_t *size) {
  if (!pixmap || !data || !size) return refuse();
  return write_tree(pixmap,
                    [data, size](const GifFile *gif) { return gif_write_memory(gif, data, size); });
}

int pixmap_write_gif_callback(const Pixmap *pixmap, GifWriteFunc write, void *context) {
  if (!pixmap || !write) return refuse();
  return write_tree(pixmap, [write, context](const GifFile *gif) {
    return gif_write_callback(gif, write, context);
  });
}

int gif_color_bits(int32_t count) {
  for (int n = 1; n <= 8; n++)
    if ((1 << n) >= count) return n;
  return 9;
}

int has_suffix(const char *name, const char *suffix) {
  if (!name) return suffix ? 0 : 1;
  if (!suffix) return 0;  // no name that exists ends with nothing at all
  const size_t n = std::strlen(name), m = std::strlen(suffix);
  if (n < m) return 0;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (size_t i = 1; i <= m; i++)
    if (fold(static_cast<unsigned char>(name[n - i])) !=
        fold(static_cast<unsigned char>(suffix[m - i])))
      return 0;
  return 1;
}

int write_pixmap_file(const Pixmap *pixmap, const char *name) {
  if (has_suffix(name, ".gif") != 1) return 0;
  return pixmap_write_gif(pixmap, name);
}

}  // extern "C"
