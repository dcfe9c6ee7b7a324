// The GIF stream writer.
//
// Two layers: checks that a record can be described by the stream (and can
// be read without leaving its blocks), and raw writers that assume the checks
// passed. Every public writer checks the record it is given before it writes
// a byte, so a refused record leaves the stream untouched. gif_write_file
// checks the whole tree and allocates the encoder before it opens the file,
// so a refused tree or a failed allocation never truncates an existing file.
#include "gif/gif_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gif/internal/gif_build.h"
#include "gif/internal/gif_format.h"
#include "gif/lzw_encode.h"
#include "image/internal/invariant.h"
#include "image/sized.h"

using namespace gif_format;

namespace {

bool in_depth(int32_t v) { return v >= 1 && v <= 8; }

// A table is read only when it is written (has_cmap non-zero).
bool table_ok(const GifColorTable *table) {
  if (!table || table->length < 0) return false;
  return sized_count(table->colors, sizeof(uint32_t)) >= table->length;
}

bool screen_ok(const GifScreen *s) {
  if (!s || !s->cmap) return false;
  if (!gif_in_u16(s->width) || !gif_in_u16(s->height)) return false;
  if (!in_depth(s->color_res) || !in_depth(s->cmap_depth)) return false;
  return !s->has_cmap || table_ok(s->cmap);
}

// Pixels fit and every value is below 2^n, n = cmap_depth raised to 2. For a
// power of two the test "all values below 2^n" is "no bit at or above n in
// the or of all values", a loop that vectorises.
bool pixels_ok(const GifPicture *p) {
  const int64_t need = static_cast<int64_t>(p->width) * p->height;
  if (sized_length(p->pixels) < need) return false;
  const int n = p->cmap_depth < 2 ? 2 : p->cmap_depth;
  if (n >= 8) return true;
  const uint8_t *px = p->pixels;
  uint8_t any = 0;
  for (int64_t i = 0; i < need; i++) any |= px[i];
  return (any >> n) == 0;
}

bool picture_ok(const GifPicture *p) {
  if (!p || !p->cmap) return false;
  if (!gif_in_u16(p->left) || !gif_in_u16(p->top) || !gif_in_u16(p->width) ||
      !gif_in_u16(p->height))
    return false;
  if (!in_depth(p->cmap_depth) || (p->reserved != 0 && p->reserved != 1)) return false;
  if (p->has_cmap && !table_ok(p->cmap)) return false;
  return pixels_ok(p);
}

bool sub_block_ok(const uint8_t *sub) {
  const int32_t k = sized_length(sub);
  return k >= 1 && k <= 255;
}

int32_t sub_block_count(const GifExtension *x) {
  return sized_count(x->subblocks, sizeof(uint8_t *));
}

bool extension_ok(const GifExtension *x) {
  if (!x) return false;
  const int32_t n = sub_block_count(x);
  for (int32_t i = 0; i < n; i++)
    if (!sub_block_ok(x->subblocks[i])) return false;
  return true;
}

bool block_ok(const GifBlock *b) {
  if (!b) return false;
  if (b->picture && !picture_ok(b->picture)) return false;
  if (b->extension && !extension_ok(b->extension)) return false;
  return true;
}

bool tree_ok(const GifFile *gif) {
  if (!screen_ok(gif->screen)) return false;
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++)
    if (!block_ok(gif->blocks[i])) return false;
  return true;
}

bool tree_has_picture(const GifFile *gif) {
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++)
    if (gif->blocks[i]->picture) return true;
  return false;
}

// ---- the output sink ----

// Every byte of the writer goes through one Sink: small writes are gathered
// in `buffer`, large ones (the encoder's staged sub-blocks) pass straight
// through, and everything reaches `write` in order. The first failure is
// kept (its errno in `error`) and every later byte is dropped, so a failed
// write never leaves a GIF with a hole in the middle of what did go out.
struct Sink {
  GifWriteFunc write;
  void *context;
  int error = 0;  // errno of the first failure; 0 while all is well
  size_t used = 0;
  uint8_t buffer[4096];

  Sink(GifWriteFunc w, void *c) : write(w), context(c) {}
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;

  void pass(const void *data, size_t n) {
    if (error || n == 0) return;
    errno = 0;
    if (!write(context, data, n)) error = errno ? errno : EIO;
  }
  bool flush() {
    if (used > 0) pass(buffer, used);
    used = 0;
    return error == 0;
  }
  void put(const void *data, size_t n) {
    if (error) return;
    if (used + n > sizeof buffer) {
      flush();
      if (n >= sizeof buffer / 2) {
        pass(data, n);
        return;
      }
    }
    // After a flush the buffer is empty and n is below half of it.
    SHEET_ASSERT(used + n <= sizeof buffer);
    std::memcpy(buffer + used, data, n);
    used += n;
  }
  void put_byte(int32_t v) {
    const uint8_t b = static_cast<uint8_t>(v & 0xFF);
    put(&b, 1);
  }
};

// The encoder's receiver: its staged bytes join the sink's.
void encoder_output(void *context, const uint8_t *bytes, size_t n) {
  static_cast<Sink *>(context)->put(bytes, n);
}

int stream_write(void *context, const void *data, size_t n) {
  return std::fwrite(data, 1, n, static_cast<FILE *>(context)) == n ? 1 : 0;
}

// The result of a write into a FILE stream: 1 when the sink took every
// byte and the stream shows no error; else 0 with errno saying why (EIO for
// a stream that was in error already).
int stream_result(Sink &sink, FILE *f) {
  const bool ok = sink.flush();
  if (ok && !std::ferror(f)) return 1;
  errno = ok ? EIO : sink.error;
  return 0;
}

// The memory entry's growing block: a sized block grown by exactly the
// bytes of each write, so that it is the GIF's length at the end and every
// byte is copied once. Nothing else is allocated while a GIF is written, so
// the heap extends the block where it lies (a large, mapped one is mapped
// larger) rather than moving it; doubling it instead zero-filled room that
// was never used and took one more copy into a block of the exact length.
struct MemoryOut {
  uint8_t *block = nullptr;
  size_t used = 0;  // sized_length(block)
};

int memory_write(void *context, const void *data, size_t n) {
  auto *m = static_cast<MemoryOut *>(context);
  if (n > static_cast<size_t>(SIZED_MAX_LENGTH) - m->used) {
    errno = EOVERFLOW;  // more than a sized block can hold
    return 0;
  }
  auto *grown = static_cast<uint8_t *>(sized_resize(m->block, static_cast<int32_t>(n)));
  if (!grown) {
    errno = ENOMEM;
    return 0;
  }
  m->block = grown;
  std::memcpy(m->block + m->used, data, n);
  m->used += n;
  return 1;
}

// ---- raw writers: the record has passed its check ----

void put_u16(Sink &f, int32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
  f.put(b, 2);
}

void put_table(Sink &f, const GifColorTable *t) {
  // Gathered into a small buffer: 256 entries are one block write.
  uint8_t rgb[3 * 256];
  int32_t done = 0;
  while (done < t->length) {
    const int32_t chunk = t->length - done < 256 ? t->length - done : 256;
    for (int32_t i = 0; i < chunk; i++) {
      const uint32_t c = t->colors[done + i];
      rgb[3 * i] = static_cast<uint8_t>(c >> 16);     // red
      rgb[3 * i + 1] = static_cast<uint8_t>(c >> 8);  // green
      rgb[3 * i + 2] = static_cast<uint8_t>(c);       // blue
    }
    f.put(rgb, 3 * static_cast<size_t>(chunk));
    done += chunk;
  }
}

void put_screen(Sink &f, const GifScreen *s) {
  put_u16(f, s->width);
  put_u16(f, s->height);
  const int packed = (s->has_cmap ? kScreenHasTable : 0) |
                     (s->color_res - 1) << kScreenColorResShift | (s->sorted ? kScreenSorted : 0) |
                     (s->cmap_depth - 1);  // the table exponent
  f.put_byte(packed);
  f.put_byte(s->background);
  f.put_byte(s->aspect);
  if (s->has_cmap) put_table(f, s->cmap);
}

void put_sub_block(Sink &f, const uint8_t *sub) {
  if (!sub) {
    f.put_byte(0x00);  // terminator
    return;
  }
  const int32_t k = sized_length(sub);
  f.put_byte(k);
  f.put(sub, static_cast<size_t>(k));
}

void put_extension(Sink &f, const GifExtension *x) {
  f.put_byte(x->label);
  const int32_t n = sub_block_count(x);
  for (int32_t i = 0; i < n; i++) put_sub_block(f, x->subblocks[i]);
  put_sub_block(f, nullptr);
}

// Rows in stream order: plain, or the four interlace passes. The encoder
// writes into the sink (its stream argument is then unused).
void put_image_data(Sink &f, const GifPicture *p, LzwEncoder *e) {
  lzw_encode_set_output(e, encoder_output, &f);
  lzw_encode_start(nullptr, e, p->cmap_depth);
  const int32_t w = p->width, h = p->height;
  if (!p->interlaced) {
    for (int32_t y = 0; y < h; y++)
      lzw_encode_row(nullptr, e, p->pixels + static_cast<int64_t>(w) * y, w);
  } else {
    for (const InterlacePass &pass : kInterlacePasses)
      for (int32_t y = pass.first; y < h; y += pass.step)
        lzw_encode_row(nullptr, e, p->pixels + static_cast<int64_t>(w) * y, w);
  }
  lzw_encode_finish(nullptr, e);
}

void put_picture(Sink &f, const GifPicture *p, LzwEncoder *e) {
  put_u16(f, p->left);
  put_u16(f, p->top);
  put_u16(f, p->width);
  put_u16(f, p->height);
  const int packed = (p->has_cmap ? kImageHasTable : 0) | (p->interlaced ? kImageInterlaced : 0) |
                     (p->sorted ? kImageSorted : 0) | p->reserved << kImageReservedShift |
                     (p->cmap_depth - 1);  // the table exponent
  f.put_byte(packed);
  if (p->has_cmap) put_table(f, p->cmap);
  put_image_data(f, p, e);
}

void put_block(Sink &f, const GifBlock *b, LzwEncoder *e) {
  f.put_byte(b->introducer);
  if (b->picture) put_picture(f, b->picture, e);
  if (b->extension) put_extension(f, b->extension);
}

void put_stream(Sink &f, const GifFile *gif, LzwEncoder *e) {
  for (int i = 0; i < 6 && gif->signature[i]; i++) f.put_byte(gif->signature[i]);
  put_screen(f, gif->screen);
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++) put_block(f, gif->blocks[i], e);
  f.put_byte(GIF_TRAILER);
}

LzwEncoder *encoder_create() { return static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder))); }

// The checks and the encoder of a whole-tree write, before any output.
// 0 (errno EINVAL or ENOMEM) when the tree is refused or the encoder
// cannot be had; else 1, *encoder holding one when the tree has pictures.
int prepare(const GifFile *gif, LzwEncoder **encoder) {
  *encoder = nullptr;
  if (gif && !tree_ok(gif)) return gif_refuse(EINVAL);
  if (gif && tree_has_picture(gif)) {
    *encoder = encoder_create();
    if (!*encoder) return gif_refuse(ENOMEM);
  }
  return 1;
}

// Writes the tree (none: nothing) into the sink; 1 when the sink took it
// all, else 0 with errno set.
int write_tree(Sink &sink, const GifFile *gif, LzwEncoder *e) {
  if (gif) put_stream(sink, gif, e);
  const bool ok = sink.flush();
  sized_free(e);
  return ok ? 1 : gif_refuse(sink.error);
}

}  // namespace

int gif_write_parts(const GifFile *gif, int32_t parts, GifWriteFunc write, void *context) {
  if (!gif || !write || !tree_ok(gif)) return gif_refuse(EINVAL);
  LzwEncoder *e = nullptr;
  if ((parts & GIF_PART_BLOCKS) && tree_has_picture(gif)) {
    e = encoder_create();
    if (!e) return gif_refuse(ENOMEM);
  }
  Sink sink(write, context);
  if (parts & GIF_PART_HEAD) {
    for (int i = 0; i < 6 && gif->signature[i]; i++) sink.put_byte(gif->signature[i]);
    put_screen(sink, gif->screen);
  }
  if (parts & GIF_PART_BLOCKS) {
    const int32_t n = gif_block_count(gif);
    for (int32_t i = 0; i < n; i++) put_block(sink, gif->blocks[i], e);
  }
  if (parts & GIF_PART_TRAILER) sink.put_byte(GIF_TRAILER);
  return write_tree(sink, nullptr, e);
}

int gif_picture_pixels_fit(const GifPicture *picture) {
  return picture && pixels_ok(picture) ? 1 : 0;
}

extern "C" {

int gif_check_tree(const GifFile *gif) { return !gif || tree_ok(gif) ? 1 : 0; }

int gif_write_file(const char *name, const GifFile *gif) {
  if (!name) return gif_refuse(EINVAL);
  // One encoder serves every picture; allocating it before the file is
  // opened means a failed allocation leaves any existing file alone.
  LzwEncoder *e = nullptr;
  if (!prepare(gif, &e)) return 0;
  errno = 0;
  FILE *f = std::fopen(name, "wb");
  if (!f) {
    const int why = errno ? errno : EIO;
    sized_free(e);
    return gif_refuse(why);
  }
  Sink sink(stream_write, f);
  int why = write_tree(sink, gif, e) ? 0 : errno;
  if (!why && std::ferror(f)) why = EIO;
  // The close flushes the buffer: a full disk often shows only here.
  errno = 0;
  if (std::fclose(f) != 0 && !why) why = errno ? errno : EIO;
  return why ? gif_refuse(why) : 1;
}

int gif_write_stream(FILE *stream, const GifFile *gif) {
  if (!stream || !gif) return gif_refuse(EINVAL);
  LzwEncoder *e = nullptr;
  if (!prepare(gif, &e)) return 0;
  Sink sink(stream_write, stream);
  put_stream(sink, gif, e);
  sized_free(e);
  return stream_result(sink, stream);
}

int gif_write_memory(const GifFile *gif, uint8_t **data, size_t *size) {
  if (!data || !size) return gif_refuse(EINVAL);
  LzwEncoder *e = nullptr;
  if (!prepare(gif, &e)) return 0;
  MemoryOut m;
  Sink sink(memory_write, &m);
  if (!write_tree(sink, gif, e)) {
    sized_free(m.block);
    return 0;
  }
  *data = m.block;  // its length is the GIF's
  *size = m.used;
  return 1;
}

int gif_write_callback(const GifFile *gif, GifWriteFunc write, void *context) {
  if (!write) return gif_refuse(EINVAL);
  LzwEncoder *e = nullptr;
  if (!prepare(gif, &e)) return 0;
  Sink sink(write, context);
  return write_tree(sink, gif, e);
}

int gif_write_screen(FILE *stream, const GifScreen *screen) {
  if (!stream || !screen_ok(screen)) return gif_refuse(EINVAL);
  Sink sink(stream_write, stream);
  put_screen(sink, screen);
  return stream_result(sink, stream);
}

int gif_put_u16(FILE *stream, int32_t value) {
  if (!stream) return gif_refuse(EINVAL);
  Sink sink(stream_write, stream);
  put_u16(sink, value);
  return stream_result(sink, stream);
}

int gif_write_color_table(FILE *stream, const GifColorTable *table) {
  if (!stream || !table_ok(table)) return gif_refuse(EINVAL);
  Sink sink(stream_write, stream);
  put_table(sink, table);
  return stream_result(sink, stream);
}

int gif_write_block(FILE *stream, const GifBlock *block) {
  if (!stream || !block_ok(block)) return gif_refuse(EINVAL);
  LzwEncoder *e = nullptr;
  if (block->picture) {
    e = encoder_create();
    if (!e) return gif_refuse(ENOMEM);
  }
  Sink sink(stream_write, stream);
  put_block(sink, block, e);
  sized_free(e);
  return stream_result(sink, stream);
}

int gif_write_picture(FILE *stream, const GifPicture *picture) {
  if (!stream || !picture_ok(picture)) return gif_refuse(EINVAL);
  LzwEncoder *e = encoder_create();
  if (!e) return gif_refuse(ENOMEM);
  Sink sink(stream_write, stream);
  put_picture(sink, picture, e);
  sized_free(e);
  return stream_result(sink, stream);
}

int gif_write_image_data(FILE *stream, const GifPicture *picture) {
  if (!stream || !picture || !gif_in_u16(picture->width) || !gif_in_u16(picture->height) ||
      !in_depth(picture->cmap_depth) || !pixels_ok(picture))
    return gif_refuse(EINVAL);
  LzwEncoder *e = encoder_create();
  if (!e) return gif_refuse(ENOMEM);
  Sink sink(stream_write, stream);
  put_image_data(sink, picture, e);
  sized_free(e);
  return stream_result(sink, stream);
}

int gif_write_extension(FILE *stream, const GifExtension *extension) {
  if (!stream || !extension_ok(extension)) return gif_refuse(EINVAL);
  Sink sink(stream_write, stream);
  put_extension(sink, extension);
  return stream_result(sink, stream);
}

int gif_write_sub_block(FILE *stream, const uint8_t *subblock) {
  if (!stream || (subblock && !sub_block_ok(subblock))) return gif_refuse(EINVAL);
  Sink sink(stream_write, stream);
  put_sub_block(sink, subblock);
  return stream_result(sink, stream);
}

}  // extern "C"
