// Writing animations (gif/gif_anim_write.h).
//
// Two stages: a plan of the frames to write (the frames as given, their
// pixels lent, or the frames of the difference pass, owned by the plan),
// then one tree built around the plan and handed to the stream writer,
// which checks it again and writes it. The plan always keeps its pixels:
// they are lent to the tree's pictures only for the write and taken back
// before the tree is released. Every allocation comes before the file is
// opened, so a refusal or a failed allocation never touches an existing file.
#include "gif/gif_anim_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "gif/gif_optimize.h"
#include "gif/gif_pixmap.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "gif/internal/gif_build.h"
#include "gif/internal/gif_format.h"
#include "gif/internal/lzw_encode_opt.h"
#include "image/internal/byte_order.h"
#include "image/internal/size_check.h"
#include "image/sized.h"

namespace {

using gif_format::kLabelApplication;

int32_t cmap_count(const Pixmap *p) { return p->cmap_size < 0 ? 0 : p->cmap_size; }

// A colour map that can be written: at most 256 entries, all in its block.
bool cmap_ok(const Pixmap *p) {
  const int32_t k = cmap_count(p);
  return k <= 256 && sized_length(p->cmap) / static_cast<int32_t>(sizeof(uint32_t)) >= k;
}

// Bits of the table the frame's pixels index.
int32_t table_bits(const GifWriteAnimation *a, const GifWriteFrame &f) {
  return gif_color_bits(cmap_count(a->global_table ? a->frames[0].pixmap : f.pixmap));
}

// A frame that can be written; global_bits is the global table's, or 0
// when every frame brings its own.
bool frame_fits(int32_t global_bits, const GifWriteFrame &f) {
  const Pixmap *p = f.pixmap;
  if (!p || p->depth != 8) return false;
  if (!gif_in_u16(f.left) || !gif_in_u16(f.top) || !gif_in_u16(p->width) || !gif_in_u16(p->height))
    return false;
  if (!gif_in_u16(f.delay) || f.disposal < 0 || f.disposal > 7) return false;
  if (f.transparent < GIF_NO_TRANSPARENT || f.transparent > 255) return false;
  if (!global_bits && !cmap_ok(p)) return false;
  GifPicture probe{};
  probe.width = p->width;
  probe.height = p->height;
  probe.cmap_depth = global_bits ? global_bits : gif_color_bits(cmap_count(p));
  probe.pixels = p->pixels;
  return gif_picture_pixels_fit(&probe) == 1;
}

bool frame_ok(const GifWriteAnimation *a, const GifWriteFrame &f) {
  return frame_fits(a->global_table ? table_bits(a, f) : 0, f);
}

bool header_ok(const GifWriteAnimation *a) {
  return gif_in_u16(a->width) && gif_in_u16(a->height) && a->loop_count >= GIF_LOOP_ONCE &&
         a->loop_count <= kGifMaxU16;
}

bool animation_ok(const GifWriteAnimation *a) {
  if (!a || a->frame_count < 0 || (a->frame_count > 0 && !a->frames)) return false;
  if (!header_ok(a)) return false;
  // The global table is the first frame's colour map: checked before any
  // frame's pixels are measured against it.
  if (a->global_table && a->frame_count > 0 &&
      (!a->frames[0].pixmap || !cmap_ok(a->frames[0].pixmap)))
    return false;
  for (int32_t i = 0; i < a->frame_count; i++)
    if (!frame_ok(a, a->frames[i])) return false;
  return true;
}

// ---- the plan ----

struct Plan {
  GifAnimPlanFrame *frames = nullptr;  // sized block of count records
  int32_t count = 0;
  Plan() = default;
  Plan(const Plan &) = delete;
  Plan &operator=(const Plan &) = delete;
  ~Plan() {
    for (int32_t i = 0; i < count; i++) {
      if (frames[i].owned) sized_free(frames[i].pixels);
      sized_free(frames[i].alt);
    }
    sized_free(frames);
  }
};

void plan_as_given_one(int32_t global_table, const GifWriteFrame &f, GifAnimPlanFrame &o) {
  o.left = f.left;
  o.top = f.top;
  o.width = f.pixmap->width;
  o.height = f.pixmap->height;
  o.pixels = f.pixmap->pixels;  // lent
  o.owned = 0;
  o.delay = f.delay;
  o.disposal = f.disposal;
  o.transparent = f.transparent;
  o.interlaced = f.interlaced;
  o.local = global_table ? nullptr : f.pixmap;
  o.alt = nullptr;
}

void plan_as_given(const GifWriteAnimation *a, GifAnimPlanFrame *out) {
  for (int32_t i = 0; i < a->frame_count; i++)
    plan_as_given_one(a->global_table, a->frames[i], out[i]);
}

// False only when memory runs out.
bool plan_make(const GifWriteAnimation *a, Plan &plan) {
  if (a->frame_count == 0) return true;
  int32_t bytes = 0;
  if (!size_product(a->frame_count, sizeof(GifAnimPlanFrame), 1, &bytes)) return false;
  plan.frames = static_cast<GifAnimPlanFrame *>(sized_alloc(bytes));
  if (!plan.frames) return false;
  if (a->difference && a->global_table) {
    const GifAnimDiffResult r = gif_anim_difference(a, table_bits(a, a->frames[0]), plan.frames);
    if (r == GIF_ANIM_DIFF_NO_MEMORY) return false;
    if (r == GIF_ANIM_DIFF_DONE) {
      plan.count = a->frame_count;
      return true;
    }
  }
  plan_as_given(a, plan.frames);
  plan.count = a->frame_count;
  return true;
}

// ---- the tree ----

// Graphic control packed byte (drawn in gif/internal/gif_format.h): the disposal,
// the transparent flag; reserved bits and user input 0.
int32_t control_packed(const GifAnimPlanFrame &f) {
  return ((f.disposal << gif_format::kControlDisposalShift) & gif_format::kControlDisposal) |
         (f.transparent >= 0 ? gif_format::kControlTransparent : 0);
}

bool needs_control(const GifAnimPlanFrame &f) {
  return f.delay != 0 || f.disposal != 0 || f.transparent >= 0;
}

// The loop count's application extension (drawn in gif/internal/gif_format.h).
GifBlock *loop_block(int32_t loop_count) {
  const auto *id = reinterpret_cast<const uint8_t *>(gif_format::kLoopApplication);
  uint8_t data[3] = {gif_format::kLoopSubBlockId};
  le16_store(data + 1, static_cast<uint32_t>(loop_count));
  const int32_t sizes[2] = {gif_format::kApplicationIdLength, 3};
  const uint8_t *const subs[2] = {id, data};
  return gif_extension_block_new(kLabelApplication, 2, sizes, subs);
}

// The picture of a planned frame, without its pixels (lent at the very end,
// so a tree released on failure never frees them).
GifBlock *picture_block(const GifAnimPlanFrame &f, int32_t global_bits) {
  GifPicture *p = gif_picture_create();
  GifBlock *b = p ? gif_block_new(GIF_INTRODUCER_IMAGE) : nullptr;
  if (!b) {
    gif_picture_destroy(p);
    return nullptr;
  }
  b->picture = p;
  p->left = f.left;
  p->top = f.top;
  p->width = f.width;
  p->height = f.height;
  p->interlaced = f.interlaced ? 1 : 0;
  if (f.local) {
    p->has_cmap = 1;
    p->cmap_depth = gif_table_fill(p->cmap, f.local->cmap, cmap_count(f.local));
    if (!p->cmap_depth) {
      gif_block_destroy(b);
      return nullptr;
    }
  } else {
    p->cmap_depth = global_bits;
  }
  return b;
}

// Takes the lent pixels back out of the pictures, then releases the tree.
void tree_release(GifFile *gif) {
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++)
    if (gif->blocks[i] && gif->blocks[i]->picture) gif->blocks[i]->picture->pixels = nullptr;
  gif_destroy(gif);
}

GifFile *tree_for(const GifWriteAnimation *a, const Plan &plan) {
  GifFile *gif = gif_create();
  if (!gif) return nullptr;
  int64_t blocks = a->loop_count != GIF_LOOP_ONCE ? 1 : 0;
  for (int32_t i = 0; i < plan.count; i++) blocks += needs_control(plan.frames[i]) ? 2 : 1;
  if (blocks > plan.count) std::memcpy(gif->signature, "GIF89a", 6);

  GifScreen *s = gif->screen;
  s->width = a->width;
  s->height = a->height;
  s->color_res = 8;
  s->cmap_depth = 1;
  if (a->global_table && plan.count > 0) {
    s->has_cmap = 1;
    const Pixmap *first = a->frames[0].pixmap;
    s->cmap_depth = gif_table_fill(s->cmap, first->cmap, cmap_count(first));
    if (!s->cmap_depth) {
      gif_destroy(gif);
      return nullptr;
    }
  }
  if (blocks == 0) return gif;

  // The list is made at its full length at once (entries none until set,
  // which the destructor skips), not grown block by block.
  int32_t list_bytes = 0;
  if (size_product(blocks, sizeof(GifBlock *), 1, &list_bytes))
    gif->blocks = static_cast<GifBlock **>(sized_alloc(list_bytes));
  if (!gif->blocks) {
    gif_destroy(gif);
    return nullptr;
  }
  int32_t at = 0;
  if (a->loop_count != GIF_LOOP_ONCE) gif->blocks[at++] = loop_block(a->loop_count);
  for (int32_t i = 0; i < plan.count; i++) {
    const GifAnimPlanFrame &f = plan.frames[i];
    if (needs_control(f))
      gif->blocks[at++] = gif_graphic_control_new(control_packed(f), f.delay, f.transparent);
    gif->blocks[at++] = picture_block(f, s->cmap_depth);
  }
  for (int32_t i = 0; i < blocks; i++)
    if (!gif->blocks[i]) {
      gif_destroy(gif);  // no pixels lent yet
      return nullptr;
    }
  at = 0;
  for (int32_t i = 0; i < blocks; i++)
    if (GifPicture *p = gif->blocks[i]->picture) p->pixels = plan.frames[at++].pixels;
  return gif;
}

// Checks, plans and builds; none with errno EINVAL when refused, ENOMEM
// when memory runs out.
GifFile *prepare(const GifWriteAnimation *a, Plan &plan) {
  if (!animation_ok(a)) {
    errno = EINVAL;
    return nullptr;
  }
  GifFile *gif = plan_make(a, plan) ? tree_for(a, plan) : nullptr;
  if (!gif) errno = ENOMEM;
  return gif;
}

// A front's write of the prepared tree: the core's status and errno.
template <typename Write>
int write_prepared(const GifWriteAnimation *a, Write write) {
  Plan plan;
  GifFile *gif = prepare(a, plan);
  if (!gif) return 0;
  const int ok = write(gif);
  const int why = errno;  // kept across the release of the tree
  tree_release(gif);
  errno = why;
  return ok;
}

// ---- the streaming writer ----

// A growing sized block as a write callback's target: grown by exactly the
// bytes of each write.
struct MemoryBlock {
  uint8_t *block = nullptr;
  MemoryBlock() = default;
  MemoryBlock(const MemoryBlock &) = delete;
  MemoryBlock &operator=(const MemoryBlock &) = delete;
  ~MemoryBlock() { sized_free(block); }
  uint8_t *release() {
    uint8_t *b = block ? block : static_cast<uint8_t *>(sized_alloc(0));
    block = nullptr;
    return b;
  }
};

int memory_block_write(void *context, const void *data, size_t n) {
  auto *m = static_cast<MemoryBlock *>(context);
  const int32_t used = sized_length(m->block);
  if (n > static_cast<size_t>(SIZED_MAX_LENGTH - used)) {
    errno = EOVERFLOW;
    return 0;
  }
  auto *grown = static_cast<uint8_t *>(sized_resize(m->block, static_cast<int32_t>(n)));
  if (!grown) {
    errno = ENOMEM;
    return 0;
  }
  m->block = grown;
  std::memcpy(m->block + used, data, n);
  return 1;
}

// Bytes of a write into a FILE stream (gif_anim_writer_open_stream).
int file_write(void *context, const void *data, size_t n) {
  return std::fwrite(data, 1, n, static_cast<FILE *>(context)) == n ? 1 : 0;
}

// A small tree of the given blocks (taken over: released with the tree,
// or at once when the tree cannot be had), written as the parts asked for.
// `pixels` is lent to the picture among the blocks for the write only. 0
// with errno set on failure; nothing is written when a block is missing.
int write_blocks(GifFile *gif, GifBlock *const *blocks, int32_t count, uint8_t *pixels,
                 int32_t parts, GifWriteFunc write, void *context) {
  bool made = gif != nullptr;
  for (int32_t i = 0; i < count; i++) {
    if (made && blocks[i]) {
      made = gif_append_or_release(gif, blocks[i]) == 1;
    } else {
      gif_block_destroy(blocks[i]);  // no pixels lent yet
      made = false;
    }
  }
  if (!made) {
    gif_destroy(gif);
    errno = ENOMEM;
    return 0;
  }
  for (int32_t i = 0; i < gif_block_count(gif); i++)
    if (GifPicture *p = gif->blocks[i]->picture) p->pixels = pixels;
  const int ok = gif_write_parts(gif, parts, write, context);
  const int why = errno;
  tree_release(gif);
  errno = why;
  return ok;
}

}  // namespace

struct GifAnimWriter {
  GifWriteFunc write = nullptr;
  void *context = nullptr;
  int32_t width = 0, height = 0, loop_count = 0, global_table = 0, difference = 0;
  int32_t global_bits = 0;  // bits of the global table once the first frame set it
  int32_t frames = 0;       // frames added
  bool failed = false;      // a write or a step failed: nothing more goes out
  bool diffing = false;     // frames go through the difference pass
  bool pending = false;     // `held` waits for the frame after it
  GifWriteFrame held{};     // its record (its pixels are not kept)
  GifAnimDiffer differ;
  int32_t check_bits = 0;  // bits of the table the frames' indices are checked against
  // The optimising writer (gif/gif_optimize.h).
  bool optimized = false;
  GifOptimize options{};
  bool renumbered = false;  // frames drawn through remap, `table` the global table
  uint8_t remap[256] = {};
  uint32_t table[256] = {};
  int32_t table_count = 0;
  LzwOptTables *tables = nullptr;  // the encoder's, kept from frame to frame
  ~GifAnimWriter() { lzw_opt_tables_free(tables); }
};

namespace {

// Signature, screen (with the global table taken from `first`, when there
// is one) and the loop extension.
int writer_head(GifAnimWriter *w, const Pixmap *first) {
  GifFile *gif = gif_create();
  if (!gif) {
    errno = ENOMEM;
    return 0;
  }
  std::memcpy(gif->signature, "GIF89a", 6);
  GifScreen *s = gif->screen;
  s->width = w->width;
  s->height = w->height;
  s->color_res = 8;
  s->cmap_depth = 1;
  if (w->global_table && first) {
    s->has_cmap = 1;
    s->cmap_depth = w->renumbered ? gif_table_fill(s->cmap, w->table, w->table_count)
                                  : gif_table_fill(s->cmap, first->cmap, cmap_count(first));
    if (!s->cmap_depth) {
      gif_destroy(gif);
      errno = ENOMEM;
      return 0;
    }
    w->global_bits = s->cmap_depth;
  }
  GifBlock *loop = w->loop_count != GIF_LOOP_ONCE ? loop_block(w->loop_count) : nullptr;
  if (w->loop_count != GIF_LOOP_ONCE && !loop) {
    gif_destroy(gif);
    errno = ENOMEM;
    return 0;
  }
  return write_blocks(gif, &loop, loop ? 1 : 0, nullptr, GIF_PART_HEAD | GIF_PART_BLOCKS, w->write,
                      w->context);
}

// A tree to write blocks or the trailer through: its head is not written,
// but must pass the writer's check.
GifFile *parts_tree() {
  GifFile *gif = gif_create();
  if (gif) {
    gif->screen->color_res = 8;
    gif->screen->cmap_depth = 1;
  }
  return gif;
}

// The callback's bytes: 0 with its errno (EIO when it gave none).
int send(GifAnimWriter *w, const void *data, size_t n) {
  errno = 0;
  if (w->write(w->context, data, n)) return 1;
  if (!errno) errno = EIO;
  return 0;
}

// A planned frame's picture as the optimising writer writes it (the image
// descriptor drawn in gif/internal/gif_format.h): the smallest minimum code size,
// a local table cut to the indices used, the optimising encoder's data.
int optimized_picture(GifAnimWriter *w, const GifAnimPlanFrame &f) {
  const int64_t n = int64_t{f.width} * f.height;
  const uint8_t *px = f.pixels, *alt = f.alt;
  uint8_t *ordered = nullptr, *ordered_alt = nullptr;  // interlaced: the rows in stream order
  if (f.interlaced && n > 0) {
    ordered = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(n)));
    ordered_alt = f.alt ? static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(n))) : nullptr;
    if (!ordered || (f.alt && !ordered_alt)) {
      sized_free(ordered);
      sized_free(ordered_alt);
      return gif_refuse(ENOMEM);
    }
    int64_t row = 0;
    for (const auto &pass : gif_format::kInterlacePasses)
      for (int32_t y = pass.first; y < f.height; y += pass.step, row++) {
        std::memcpy(ordered + row * f.width, f.pixels + int64_t{y} * f.width,
                    static_cast<size_t>(f.width));
        if (f.alt)
          std::memcpy(ordered_alt + row * f.width, f.alt + int64_t{y} * f.width,
                      static_cast<size_t>(f.width));
      }
    px = ordered;
    alt = ordered_alt;
  }
  // Where every flexible pixel keeps its own index the transparent one is
  // not among the pixels, but the encoder may still write it: the code size
  // covers it (as the pass that weighed the frame sized it).
  int32_t m = lzw_opt_min_code_size(px, n);
  while (alt && m < 8 && f.transparent >= 0 && (f.transparent >> m) != 0) m++;
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!w->tables) w->tables = lzw_opt_tables_new();
  const int encoded = lzw_opt_encode_with(w->tables, px, alt, alt ? f.transparent : 0, n, m,
                                          w->options.clears, &data, &size);
  sized_free(ordered);
  sized_free(ordered_alt);
  if (!encoded) return gif_refuse(ENOMEM);
  uint8_t head[10 + 3 * 256];
  size_t at = 0;
  head[at++] = GIF_INTRODUCER_IMAGE;
  for (const int32_t v : {f.left, f.top, f.width, f.height}) {
    head[at++] = static_cast<uint8_t>(v & 0xFF);
    head[at++] = static_cast<uint8_t>(v >> 8 & 0xFF);
  }
  int32_t packed = f.interlaced ? gif_format::kImageInterlaced : 0;
  at++;  // the packed byte, set below
  if (f.local) {
    // The table holds the indices used and the transparent one.
    int32_t top = (1 << m) - 1;
    if (f.transparent > top) top = f.transparent;
    const int32_t bits = gif_color_bits(top + 1);
    packed |= gif_format::kImageHasTable | (bits - 1);
    const int32_t k = cmap_count(f.local);
    for (int32_t i = 0; i < (1 << bits); i++) {
      const uint32_t c = i < k ? f.local->cmap[i] : 0;
      head[at++] = static_cast<uint8_t>(c >> 16);
      head[at++] = static_cast<uint8_t>(c >> 8);
      head[at++] = static_cast<uint8_t>(c);
    }
  }
  if (!f.local) packed |= w->global_bits - 1;  // the table exponent, as the tree writer puts it
  head[9] = static_cast<uint8_t>(packed);
  const int ok = send(w, head, at) && send(w, data, size);
  const int why = errno;
  sized_free(data);
  errno = why;
  return ok;
}

// One planned frame: its graphic control (when it needs one) and picture.
int writer_frame(GifAnimWriter *w, const GifAnimPlanFrame &f) {
  if (w->optimized) {
    if (needs_control(f)) {
      GifBlock *control = gif_graphic_control_new(control_packed(f), f.delay, f.transparent);
      if (!write_blocks(parts_tree(), &control, 1, nullptr, GIF_PART_BLOCKS, w->write, w->context))
        return 0;
    }
    return optimized_picture(w, f);
  }
  GifFile *gif = parts_tree();
  GifBlock *blocks[2] = {nullptr, nullptr};
  int32_t count = 0;
  if (needs_control(f))
    blocks[count++] = gif_graphic_control_new(control_packed(f), f.delay, f.transparent);
  blocks[count++] = picture_block(f, w->global_bits);
  return write_blocks(gif, blocks, count, f.pixels, GIF_PART_BLOCKS, w->write, w->context);
}

// Steps the difference pass over the held frame (with the frame after it,
// or none for the last) and writes what it plans.
int writer_step(GifAnimWriter *w, const GifWriteFrame *following) {
  GifAnimPlanFrame planned{};
  const GifAnimDiffResult r = w->differ.step(w->held, following, planned);
  if (r != GIF_ANIM_DIFF_DONE) {
    errno = r == GIF_ANIM_DIFF_NO_MEMORY ? ENOMEM : EINVAL;
    return 0;
  }
  const int ok = writer_frame(w, planned);
  const int why = errno;
  sized_free(planned.pixels);
  sized_free(planned.alt);
  errno = why;
  return ok;
}

// 1 when the frame passes the checks of gif_anim_check (its colour map as
// the global table when it is the first).
bool writer_takes(const GifAnimWriter *w, const GifWriteFrame &f) {
  if (w->frames > 0) return frame_fits(w->check_bits, f);
  if (w->global_table && (!f.pixmap || !cmap_ok(f.pixmap))) return false;
  return frame_fits(w->global_table ? gif_color_bits(cmap_count(f.pixmap)) : 0, f);
}

// Writes (or, in the difference pass, holds) a frame that was taken.
int writer_add(GifAnimWriter *w, const GifWriteFrame &f) {
  if (w->frames++ == 0) {
    if (w->global_table) w->check_bits = gif_color_bits(cmap_count(f.pixmap));
    if (w->difference && w->global_table) {
      const int32_t bits = w->renumbered ? gif_color_bits(w->table_count) : w->check_bits;
      const GifAnimDiffResult r =
          w->differ.open(w->width, w->height, f, bits, w->optimized && w->options.transparency,
                         w->renumbered ? w->remap : nullptr);
      if (r == GIF_ANIM_DIFF_NO_MEMORY) return gif_refuse(ENOMEM);
      w->diffing = r == GIF_ANIM_DIFF_DONE;
    }
    if (!w->diffing) w->renumbered = false;  // frames as given keep their indices
    if (!writer_head(w, f.pixmap)) return 0;
    if (w->diffing) w->differ.first(f);
  } else if (w->diffing && !writer_step(w, &f)) {
    return 0;
  }
  if (w->diffing) {
    w->held = f;
    w->held.pixmap = nullptr;
    w->pending = true;
    return 1;
  }
  GifAnimPlanFrame planned{};
  plan_as_given_one(w->global_table, f, planned);
  return writer_frame(w, planned);
}

}  // namespace

extern "C" {

int gif_anim_check(const GifWriteAnimation *animation) { return animation_ok(animation) ? 1 : 0; }

int gif_anim_write_file(const char *name, const GifWriteAnimation *animation) {
  if (!name) {
    errno = EINVAL;
    return 0;
  }
  return write_prepared(animation,
                        [name](const GifFile *gif) { return gif_write_file(name, gif); });
}

int gif_anim_write_stream(FILE *stream, const GifWriteAnimation *animation) {
  if (!stream) {
    errno = EINVAL;
    return 0;
  }
  return write_prepared(animation,
                        [stream](const GifFile *gif) { return gif_write_stream(stream, gif); });
}

int gif_anim_write_memory(const GifWriteAnimation *animation, uint8_t **data, size_t *size) {
  if (!data || !size) {
    errno = EINVAL;
    return 0;
  }
  return write_prepared(
      animation, [data, size](const GifFile *gif) { return gif_write_memory(gif, data, size); });
}

int gif_anim_write_callback(const GifWriteAnimation *animation, GifWriteFunc write, void *context) {
  if (!write) {
    errno = EINVAL;
    return 0;
  }
  return write_prepared(animation, [write, context](const GifFile *gif) {
    return gif_write_callback(gif, write, context);
  });
}

GifAnimWriter *gif_anim_writer_open(const GifWriteAnimation *animation, GifWriteFunc write,
                                    void *context) {
  if (!animation || !write || !header_ok(animation)) {
    errno = EINVAL;
    return nullptr;
  }
  void *room = sized_alloc(sizeof(GifAnimWriter));
  if (!room) {
    errno = ENOMEM;
    return nullptr;
  }
  auto *w = new (room) GifAnimWriter;
  w->write = write;
  w->context = context;
  w->width = animation->width;
  w->height = animation->height;
  w->loop_count = animation->loop_count;
  w->global_table = animation->global_table ? 1 : 0;
  w->difference = animation->difference ? 1 : 0;
  return w;
}

GifAnimWriter *gif_anim_writer_open_stream(FILE *stream, const GifWriteAnimation *animation) {
  if (!stream) {
    errno = EINVAL;
    return nullptr;
  }
  return gif_anim_writer_open(animation, file_write, stream);
}

int gif_anim_writer_add(GifAnimWriter *writer, const GifWriteFrame *frame) {
  if (!writer || !frame || writer->failed || !writer_takes(writer, *frame) ||
      writer->frames == 0x7FFFFFFF)
    return gif_refuse(EINVAL);  // nothing written: the writer goes on
  if (writer_add(writer, *frame)) return 1;
  writer->failed = true;
  return 0;
}

int gif_anim_writer_close(GifAnimWriter *writer) {
  if (!writer) return gif_refuse(EINVAL);
  int ok = writer->failed ? gif_refuse(EINVAL) : 1;
  if (ok && writer->frames == 0) ok = writer_head(writer, nullptr);
  if (ok && writer->pending) ok = writer_step(writer, nullptr);
  if (ok) {
    ok = write_blocks(parts_tree(), nullptr, 0, nullptr, GIF_PART_TRAILER, writer->write,
                      writer->context);
  }
  const int why = errno;
  writer->~GifAnimWriter();
  sized_free(writer);
  errno = why;
  return ok;
}

GifAnimWriter *gif_anim_writer_open_optimized(const GifWriteAnimation *header,
                                              const GifOptimize *options, GifWriteFunc write,
                                              void *context) {
  GifAnimWriter *w = gif_anim_writer_open(header, write, context);
  if (!w) return nullptr;
  w->optimized = true;
  if (options) w->options = *options;
  return w;
}

int gif_anim_write_optimized_memory(const GifWriteAnimation *animation, const GifOptimize *options,
                                    uint8_t **data, size_t *size) {
  if (!data || !size || !animation_ok(animation)) return gif_refuse(EINVAL);
  GifOptimize o{};
  if (options) o = *options;
  // Renumbered first; where the pass then finds no index free for a
  // transparent pixel, without renumbering; where it still does, the
  // frames as given.
  for (int attempt = o.renumber ? 0 : 1; attempt < 3; attempt++) {
    MemoryBlock m;
    GifWriteAnimation a = *animation;
    if (attempt == 2) a.difference = 0;
    GifAnimWriter *w = gif_anim_writer_open_optimized(&a, &o, memory_block_write, &m);
    if (!w) return 0;
    // (Where the colours cannot be counted, for want of memory or of a
    // canvas, the frames keep their indices.)
    if (attempt == 0 && a.difference && a.global_table && a.frame_count > 0 &&
        gif_anim_colour_order(&a, w->remap, w->table, &w->table_count))
      w->renumbered = w->table_count > 0;
    int ok = 1;
    for (int32_t i = 0; ok && i < a.frame_count; i++) ok = gif_anim_writer_add(w, &a.frames[i]);
    if (!ok) {
      const int why = errno;
      gif_anim_writer_close(w);
      errno = why;
    } else {
      ok = gif_anim_writer_close(w);
    }
    uint8_t *block = ok ? m.release() : nullptr;
    if (ok && !block) return gif_refuse(ENOMEM);
    if (ok) {
      *data = block;
      *size = static_cast<size_t>(sized_length(block));
      return 1;
    }
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // extern "C"
