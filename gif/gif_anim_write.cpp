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
#include <new>

#include "gif/gif_format.h"
#include "gif/gif_pixmap.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "gif/internal.h"
#include "image/byte_order.h"
#include "image/size_check.h"
#include "image/sized.h"

namespace {

constexpr int32_t kMaxU16 = 0xFFFF;
using gif_format::kLabelApplication;

bool in_u16(int32_t v) { return v >= 0 && v <= kMaxU16; }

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
  if (!in_u16(f.left) || !in_u16(f.top) || !in_u16(p->width) || !in_u16(p->height)) return false;
  if (!in_u16(f.delay) || f.disposal < 0 || f.disposal > 7) return false;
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
  return in_u16(a->width) && in_u16(a->height) && a->loop_count >= GIF_LOOP_ONCE &&
         a->loop_count <= kMaxU16;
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
    for (int32_t i = 0; i < count; i++)
      if (frames[i].owned) sized_free(frames[i].pixels);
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
}

void plan_as_given(const GifWriteAnimation *a, GifAnimPlanFrame *out) {
  for (int32_t i = 0; i < a->frame_count; i++) plan_as_given_one(a->global_table, a->frames[i], out[i]);
}

int refuse_errno(int why) {
  errno = why;
  return 0;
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

// Graphic control packed byte (drawn in gif/gif_format.h): the disposal,
// the transparent flag; reserved bits and user input 0.
int32_t control_packed(const GifAnimPlanFrame &f) {
  return ((f.disposal << gif_format::kControlDisposalShift) & gif_format::kControlDisposal) |
         (f.transparent >= 0 ? gif_format::kControlTransparent : 0);
}

bool needs_control(const GifAnimPlanFrame &f) {
  return f.delay != 0 || f.disposal != 0 || f.transparent >= 0;
}

// The loop count's application extension (drawn in gif/gif_format.h).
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
    s->cmap_depth = gif_table_fill(s->cmap, first->cmap, cmap_count(first));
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
  return write_blocks(gif, &loop, loop ? 1 : 0, nullptr, GIF_PART_HEAD | GIF_PART_BLOCKS,
                      w->write, w->context);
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

// One planned frame: its graphic control (when it needs one) and picture.
int writer_frame(GifAnimWriter *w, const GifAnimPlanFrame &f) {
  GifFile *gif = parts_tree();
  GifBlock *blocks[2] = {nullptr, nullptr};
  int32_t count = 0;
  if (needs_control(f)) blocks[count++] = gif_graphic_control_new(control_packed(f), f.delay, f.transparent);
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
  errno = why;
  return ok;
}

// 1 when the frame passes the checks of gif_anim_check (its colour map as
// the global table when it is the first).
bool writer_takes(const GifAnimWriter *w, const GifWriteFrame &f) {
  if (w->frames > 0) return frame_fits(w->global_bits, f);
  if (w->global_table && (!f.pixmap || !cmap_ok(f.pixmap))) return false;
  return frame_fits(w->global_table ? gif_color_bits(cmap_count(f.pixmap)) : 0, f);
}

// Writes (or, in the difference pass, holds) a frame that was taken.
int writer_add(GifAnimWriter *w, const GifWriteFrame &f) {
  if (w->frames++ == 0) {
    if (w->difference && w->global_table) {
      const GifAnimDiffResult r =
          w->differ.open(w->width, w->height, gif_color_bits(cmap_count(f.pixmap)));
      if (r == GIF_ANIM_DIFF_NO_MEMORY) return refuse_errno(ENOMEM);
      w->diffing = r == GIF_ANIM_DIFF_DONE;
    }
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
  return write_prepared(animation, [name](const GifFile *gif) { return gif_write_file(name, gif); });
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
  return write_prepared(animation,
                        [data, size](const GifFile *gif) { return gif_write_memory(gif, data, size); });
}

int gif_anim_write_callback(const GifWriteAnimation *animation, GifWriteFunc write,
                            void *context) {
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
    return refuse_errno(EINVAL);  // nothing written: the writer goes on
  if (writer_add(writer, *frame)) return 1;
  writer->failed = true;
  return 0;
}

int gif_anim_writer_close(GifAnimWriter *writer) {
  if (!writer) return refuse_errno(EINVAL);
  int ok = writer->failed ? refuse_errno(EINVAL) : 1;
  if (ok && writer->frames == 0) ok = writer_head(writer, nullptr);
  if (ok && writer->pending) ok = writer_step(writer, nullptr);
  if (ok) {
    ok = write_blocks(parts_tree(), nullptr, 0, nullptr, GIF_PART_TRAILER, writer->write, writer->context);
  }
  const int why = errno;
  writer->~GifAnimWriter();
  sized_free(writer);
  errno = why;
  return ok;
}

}  // extern "C"
