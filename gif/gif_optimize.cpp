// The optimising single-image writer (gif/gif_optimize.h): the picture as
// a one-frame animation through the optimising animation writer, which
// writes the same blocks pixmap_write_gif does (a graphic control only for
// a transparent entry: 21 F9 04 09 00 00 <index> 00) and the same
// signature, GIF87a.
#include <cerrno>
#include <cstring>

#include "gif/gif_anim_write.h"
#include "gif/gif_optimize.h"
#include "image/pixmap.h"
#include "image/sized.h"

namespace {

int refuse(int why) {
  errno = why;
  return 0;
}

// The colour map cut to the entries the pixels use, in their order, entries
// of the same colour word as one; the pixels renumbered. Into `out` (a new
// pixmap the caller destroys); false when memory runs out.
bool renumbered(const Pixmap *p, Pixmap **out) {
  const int32_t k = p->cmap_size < 0 ? 0 : p->cmap_size;
  const int64_t n = int64_t{p->width} * p->height;
  bool used[256] = {};
  for (int64_t i = 0; i < n; i++) used[p->pixels[i]] = true;
  uint8_t place[256] = {};
  uint32_t colours[256];
  int32_t count = 0;
  for (int32_t i = 0; i < 256; i++) {
    if (!used[i]) continue;
    const uint32_t c = i < k ? p->cmap[i] : 0;  // past the map: the padding's black
    int32_t j = 0;
    while (j < count && colours[j] != c) j++;
    if (j == count) colours[count++] = c;
    place[i] = static_cast<uint8_t>(j);
  }
  Pixmap *q = pixmap_create(8, p->width, p->height);
  if (!q || !pixmap_set_cmap(q, count, colours) || (n > 0 && !q->pixels)) {
    pixmap_destroy(q);
    return false;
  }
  for (int64_t i = 0; i < n; i++) q->pixels[i] = place[p->pixels[i]];
  *out = q;
  return true;
}

}  // namespace

extern "C" int pixmap_write_gif_optimized_memory(const Pixmap *pixmap, const GifOptimize *options,
                                                 uint8_t **data, size_t *size) {
  if (!pixmap || !data || !size || pixmap->depth != 8) return refuse(EINVAL);
  GifOptimize o{};
  if (options) o = *options;
  GifWriteFrame frame{};
  frame.pixmap = pixmap;
  frame.transparent = GIF_NO_TRANSPARENT;
  GifWriteAnimation a{};
  a.width = pixmap->width;
  a.height = pixmap->height;
  a.global_table = 1;
  a.loop_count = GIF_LOOP_ONCE;
  a.frame_count = 1;
  a.frames = &frame;
  if (!gif_anim_check(&a)) return refuse(EINVAL);

  Pixmap *own = nullptr;
  if (o.renumber && !renumbered(pixmap, &own)) return refuse(ENOMEM);
  const Pixmap *p = own ? own : pixmap;
  frame.pixmap = p;
  const int32_t k = p->cmap_size < 0 ? 0 : p->cmap_size;
  for (int32_t i = 0; i < k && frame.transparent < 0; i++)
    if (p->cmap[i] >> 24 == 0xFF) frame.transparent = i;
  if (frame.transparent >= 0) frame.disposal = GIF_DISPOSE_BACKGROUND;
  o.renumber = 0;  // done here
  const int ok = gif_anim_write_optimized_memory(&a, &o, data, size);
  const int why = errno;
  pixmap_destroy(own);
  if (ok) std::memcpy(*data, "GIF87a", 6);  // the signature pixmap_write_gif writes
  errno = why;
  return ok;
}
