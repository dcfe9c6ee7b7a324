// The GIF stream writer.
//
// Two layers: checks that a record can be described by the stream (and can
// be read without leaving its blocks), and raw writers that assume the checks
// passed. Every public writer checks the record it is given before it writes
// a byte, so a refused record leaves the stream untouched. gif_write_file
// checks the whole tree and allocates the encoder before it opens the file,
// so a refused tree or a failed allocation never truncates an existing file.
#include "gif/gif_write.h"

#include <cstdio>
#include <cstring>

#include "gif/gif_format.h"
#include "gif/internal.h"
#include "gif/lzw_encode.h"
#include "image/sized.h"

using namespace gif_format;

namespace {

constexpr int32_t kMaxU16 = 0xFFFF;

bool in_u16(int32_t v) { return v >= 0 && v <= kMaxU16; }
bool in_depth(int32_t v) { return v >= 1 && v <= 8; }

// A table is read only when it is written (has_cmap non-zero).
bool table_ok(const GifColorTable *table) {
  if (!table || table->length < 0) return false;
  return sized_count(table->colors, sizeof(uint32_t)) >= table->length;
}

bool screen_ok(const GifScreen *s) {
  if (!s || !s->cmap) return false;
  if (!in_u16(s->width) || !in_u16(s->height)) return false;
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
  if (!in_u16(p->left) || !in_u16(p->top) || !in_u16(p->width) || !in_u16(p->height))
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

// ---- raw writers: the record has passed its check ----

void put_u16(FILE *f, int32_t v) {
  std::fputc(v & 0xFF, f);
  std::fputc((v >> 8) & 0xFF, f);
}

void put_table(FILE *f, const GifColorTable *t) {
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
    std::fwrite(rgb, 3, static_cast<size_t>(chunk), f);
    done += chunk;
  }
}

void put_screen(FILE *f, const GifScreen *s) {
  put_u16(f, s->width);
  put_u16(f, s->height);
  const int packed = (s->has_cmap ? kScreenHasTable : 0)
                     | (s->color_res - 1) << kScreenColorResShift
                     | (s->sorted ? kScreenSorted : 0)
                     | (s->cmap_depth - 1);  // the table exponent
  std::fputc(packed & 0xFF, f);
  std::fputc(s->background & 0xFF, f);
  std::fputc(s->aspect & 0xFF, f);
  if (s->has_cmap) put_table(f, s->cmap);
}

void put_sub_block(FILE *f, const uint8_t *sub) {
  if (!sub) {
    std::fputc(0x00, f);  // terminator
    return;
  }
  const int32_t k = sized_length(sub);
  std::fputc(k & 0xFF, f);
  std::fwrite(sub, 1, static_cast<size_t>(k), f);
}

void put_extension(FILE *f, const GifExtension *x) {
  std::fputc(x->label & 0xFF, f);
  const int32_t n = sub_block_count(x);
  for (int32_t i = 0; i < n; i++) put_sub_block(f, x->subblocks[i]);
  put_sub_block(f, nullptr);
}

// Rows in stream order: plain, or the four interlace passes.
void put_image_data(FILE *f, const GifPicture *p, LzwEncoder *e) {
  lzw_encode_start(f, e, p->cmap_depth);
  const int32_t w = p->width, h = p->height;
  if (!p->interlaced) {
    for (int32_t y = 0; y < h; y++) lzw_encode_row(f, e, p->pixels + static_cast<int64_t>(w) * y, w);
  } else {
    for (const InterlacePass &pass : kInterlacePasses)
      for (int32_t y = pass.first; y < h; y += pass.step)
        lzw_encode_row(f, e, p->pixels + static_cast<int64_t>(w) * y, w);
  }
  lzw_encode_finish(f, e);
}

void put_picture(FILE *f, const GifPicture *p, LzwEncoder *e) {
  put_u16(f, p->left);
  put_u16(f, p->top);
  put_u16(f, p->width);
  put_u16(f, p->height);
  const int packed = (p->has_cmap ? kImageHasTable : 0)
                     | (p->interlaced ? kImageInterlaced : 0)
                     | (p->sorted ? kImageSorted : 0)
                     | p->reserved << kImageReservedShift
                     | (p->cmap_depth - 1);  // the table exponent
  std::fputc(packed & 0xFF, f);
  if (p->has_cmap) put_table(f, p->cmap);
  put_image_data(f, p, e);
}

void put_block(FILE *f, const GifBlock *b, LzwEncoder *e) {
  std::fputc(b->introducer & 0xFF, f);
  if (b->picture) put_picture(f, b->picture, e);
  if (b->extension) put_extension(f, b->extension);
}

void put_stream(FILE *f, const GifFile *gif, LzwEncoder *e) {
  for (int i = 0; i < 6 && gif->signature[i]; i++) std::fputc(gif->signature[i], f);
  put_screen(f, gif->screen);
  const int32_t n = gif_block_count(gif);
  for (int32_t i = 0; i < n; i++) put_block(f, gif->blocks[i], e);
  std::fputc(GIF_TRAILER, f);
}

LzwEncoder *encoder_create() {
  return static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
}

int stream_ok(FILE *f) { return std::ferror(f) ? 0 : 1; }

}  // namespace

int gif_picture_pixels_fit(const GifPicture *picture) {
  return picture && pixels_ok(picture) ? 1 : 0;
}

extern "C" {

int gif_check_tree(const GifFile *gif) { return !gif || tree_ok(gif) ? 1 : 0; }

int gif_write_file(const char *name, const GifFile *gif) {
  if (!name) return 0;
  if (gif && !tree_ok(gif)) return 0;
  // One encoder serves every picture; allocating it before the file is
  // opened means a failed allocation leaves any existing file alone.
  LzwEncoder *e = nullptr;
  if (gif && tree_has_picture(gif)) {
    e = encoder_create();
    if (!e) return 0;
  }
  FILE *f = std::fopen(name, "wb");
  if (!f) {
    sized_free(e);
    return 0;
  }
  int ok = 1;
  if (gif) {
    put_stream(f, gif, e);
    ok = stream_ok(f);
  }
  sized_free(e);
  // The close flushes the buffer: a full disk often shows only here.
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

int gif_write_stream(FILE *stream, const GifFile *gif) {
  if (!stream || !gif || !tree_ok(gif)) return 0;
  LzwEncoder *e = nullptr;
  if (tree_has_picture(gif)) {
    e = encoder_create();
    if (!e) return 0;
  }
  put_stream(stream, gif, e);
  sized_free(e);
  return stream_ok(stream);
}

int gif_write_screen(FILE *stream, const GifScreen *screen) {
  if (!stream || !screen_ok(screen)) return 0;
  put_screen(stream, screen);
  return stream_ok(stream);
}

int gif_put_u16(FILE *stream, int32_t value) {
  if (!stream) return 0;
  put_u16(stream, value);
  return stream_ok(stream);
}

int gif_write_color_table(FILE *stream, const GifColorTable *table) {
  if (!stream || !table_ok(table)) return 0;
  put_table(stream, table);
  return stream_ok(stream);
}

int gif_write_block(FILE *stream, const GifBlock *block) {
  if (!stream || !block_ok(block)) return 0;
  LzwEncoder *e = nullptr;
  if (block->picture) {
    e = encoder_create();
    if (!e) return 0;
  }
  put_block(stream, block, e);
  sized_free(e);
  return stream_ok(stream);
}

int gif_write_picture(FILE *stream, const GifPicture *picture) {
  if (!stream || !picture_ok(picture)) return 0;
  LzwEncoder *e = encoder_create();
  if (!e) return 0;
  put_picture(stream, picture, e);
  sized_free(e);
  return stream_ok(stream);
}

int gif_write_image_data(FILE *stream, const GifPicture *picture) {
  if (!stream || !picture || !in_u16(picture->width) || !in_u16(picture->height) ||
      !in_depth(picture->cmap_depth) || !pixels_ok(picture))
    return 0;
  LzwEncoder *e = encoder_create();
  if (!e) return 0;
  put_image_data(stream, picture, e);
  sized_free(e);
  return stream_ok(stream);
}

int gif_write_extension(FILE *stream, const GifExtension *extension) {
  if (!stream || !extension_ok(extension)) return 0;
  put_extension(stream, extension);
  return stream_ok(stream);
}

int gif_write_sub_block(FILE *stream, const uint8_t *subblock) {
  if (!stream || (subblock && !sub_block_ok(subblock))) return 0;
  put_sub_block(stream, subblock);
  return stream_ok(stream);
}

}  // extern "C"
