// Animated GIFs: the animation record and the frame-by-frame decoder.
//
// Both read the stream block by block with one scanner that keeps nothing
// but the screen, the global table and the graphic control extension waiting
// for its image. The record reader skips every image's data; the decoder
// reads the stream once that way for the record (frame count, loop count,
// whether the frames share one table), then again frame by frame, decoding
// each frame once through the LZW decoder under the rule that its data ends
// at damage: the decoder says how many pixels came before that point, in the
// order the data holds them, and exactly those are drawn, each row at its
// place on the canvas (through the interlace order). So memory is the
// canvas, one saved rectangle for disposal 3 and one frame's indices (one
// row for frames declared huge), whatever the number of frames.
//
// This file holds the public entries and the frame step; the scanning, the
// canvas and disposal, and the drawing are parts of their own
// (gif/internal/gif_anim_parts.h).
#include "gif/gif_anim.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "gif/internal/gif_anim_parts.h"
#include "gif/internal/gif_input.h"
#include "image/sized.h"

namespace {

using namespace gif_anim_parts;
using gif_blocks::set_result;

void release(Decoder *d) {
  if (!d) return;
  if (d->own_stream) std::fclose(d->own_stream);
  sized_free(d->own_bytes);
  sized_free(d->own_buffer);
  sized_free(d->info.global_cmap);
  sized_free(d->frame_cmap);
  sized_free(d->rgba);
  pixmap_destroy(d->indexed);
  sized_free(d->dirty);
  sized_free(d->stale_x0);
  sized_free(d->stale_x1);
  sized_free(d->saved);
  sized_free(d->saved_indices);
  sized_free(d->saved_rows);
  sized_free(d->row);
  sized_free(d->picture);
  sized_free(d->previous);
  sized_free(d->lzw);
  sized_free(d);
}

// Opens the decoder over a stream standing at the file's first byte.
}  // namespace

int64_t gif_anim::decoder_bytes(const GifAnimDecoder *decoder) {
  const auto *d = reinterpret_cast<const Decoder *>(decoder);
  if (!d) return 0;
  int64_t n = sized_length(d);
  for (const void *block :
       {static_cast<const void *>(d->info.global_cmap), static_cast<const void *>(d->frame_cmap),
        static_cast<const void *>(d->rgba), static_cast<const void *>(d->dirty),
        static_cast<const void *>(d->saved), static_cast<const void *>(d->saved_indices),
        static_cast<const void *>(d->saved_rows), static_cast<const void *>(d->row),
        static_cast<const void *>(d->picture), static_cast<const void *>(d->previous),
        static_cast<const void *>(d->lzw), static_cast<const void *>(d->stale_x0),
        static_cast<const void *>(d->stale_x1), static_cast<const void *>(d->own_bytes),
        static_cast<const void *>(d->own_buffer)})
    n += sized_length(block);
  if (d->indexed)
    n += sized_length(d->indexed) + sized_length(d->indexed->cmap) +
         sized_length(d->indexed->pixels);
  return n;
}

namespace {

// The decoder over `input`, standing at the file's first byte. own_stream,
// own_bytes, own_buffer: what the input reads, for the decoder to release
// (none when they are the caller's), released here too when the decoder
// cannot be had.
GifAnimDecoder *open_decoder(const Source &input, FILE *own_stream, uint8_t *own_bytes,
                             uint8_t *own_buffer, const GifBudget *budget, int *result) {
  auto *d = static_cast<Decoder *>(sized_alloc(sizeof(Decoder)));
  auto *survey = static_cast<Survey *>(sized_alloc(sizeof(Survey)));
  if (!d || !survey) {
    if (own_stream) std::fclose(own_stream);
    sized_free(own_bytes);
    sized_free(own_buffer);
    sized_free(d);
    sized_free(survey);
    set_result(result, GIF_READ_NO_MEMORY);
    return nullptr;
  }
  new (d) Decoder();
  new (survey) Survey();
  d->input = input;
  Source *const stream = d->stream = &d->input;
  d->own_stream = own_stream;
  d->own_bytes = own_bytes;
  d->own_buffer = own_buffer;
  d->start = gif_source::tell(stream);
  if (budget && budget->frame_pixels > 0) d->frame_budget = budget->frame_pixels;
  if (budget && budget->total_pixels > 0) d->total_budget = budget->total_pixels;
  d->scan.stream = stream;
  int status = GIF_READ_OK;
  if (!d->scan.read_header()) {
    status = GIF_READ_NOT_GIF;
  } else {
    GifFrame frame;
    while (d->scan.next_frame(frame, d->local)) {
      survey->add(frame, d->scan.table_of(frame, d->local));
      gif_get_byte(stream);
      skip_sub_blocks(stream);
    }
    if (!fill_record(d->info, d->scan, *survey)) status = GIF_READ_NO_MEMORY;
  }
  if (status == GIF_READ_OK && int64_t{d->info.width} * d->info.height > d->frame_budget)
    status = GIF_READ_BUDGET;
  if (status == GIF_READ_OK) {
    d->lzw = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
    if (!d->lzw || !make_canvas(*d) || !set_indexed_map(*d, *survey)) status = GIF_READ_NO_MEMORY;
  }
  if (status == GIF_READ_OK) {
    // The second pass starts over.
    const GifAnimation info = d->info;
    gif_source::clear(stream);
    if (!gif_source::seek(stream, d->start)) status = GIF_READ_NO_FILE;
    d->scan = Scanner();
    d->scan.stream = stream;
    if (status == GIF_READ_OK && !d->scan.read_header()) status = GIF_READ_NOT_GIF;
    d->info = info;
  }
  sized_free(survey);
  set_result(result, status);
  if (status != GIF_READ_OK) {
    release(d);
    return nullptr;
  }
  return reinterpret_cast<GifAnimDecoder *>(d);
}

}  // namespace

extern "C" {

int32_t gif_anim_play_delay(int32_t delay) { return delay <= 1 ? 10 : delay; }

GifAnimDecoder *gif_anim_open_file(const char *name, const GifBudget *budget, int *result) {
  const gif_input::OwnFile file = gif_input::open_own_file(name, result);
  if (!file.stream) return nullptr;
  return open_decoder(file.source(), file.stream, nullptr, file.buffer, budget, result);
}

GifAnimDecoder *gif_anim_open_memory(const void *data, size_t size, const GifBudget *budget,
                                     int *result) {
  Source in;
  if (!gif_input::open_memory(data, size, &in, result)) return nullptr;
  return open_decoder(in, nullptr, nullptr, nullptr, budget, result);
}

GifAnimDecoder *gif_anim_open_stream(FILE *stream, const GifBudget *budget, int *result) {
  if (!stream) {
    set_result(result, GIF_READ_NO_FILE);
    return nullptr;
  }
  Source in = gif_source::of_stream(stream);
  const int64_t at = gif_source::tell(&in);
  if (at >= 0 && gif_source::seek(&in, at))
    return open_decoder(in, nullptr, nullptr, nullptr, budget, result);
  // A pipe or the like: its bytes are held in memory, where the decoder
  // reads them twice.
  uint8_t *bytes = nullptr;
  int32_t length = 0;
  for (;;) {
    const int32_t cap = sized_length(bytes);
    if (length == cap) {
      const int32_t grow = cap < 65536 ? 65536 : cap;
      void *bigger = cap > SIZED_MAX_LENGTH - grow ? nullptr : sized_resize(bytes, grow);
      if (!bigger) {
        sized_free(bytes);
        set_result(result, GIF_READ_NO_MEMORY);
        return nullptr;
      }
      bytes = static_cast<uint8_t *>(bigger);
    }
    const size_t n =
        std::fread(bytes + length, 1, static_cast<size_t>(sized_length(bytes) - length), stream);
    if (n == 0) break;
    length += static_cast<int32_t>(n);
  }
  Source held;
  if (!gif_input::open_memory(bytes, static_cast<size_t>(length), &held, result)) {
    sized_free(bytes);
    return nullptr;
  }
  return open_decoder(held, nullptr, bytes, nullptr, budget, result);
}

const GifAnimation *gif_anim_info(const GifAnimDecoder *decoder) {
  return decoder ? &reinterpret_cast<const Decoder *>(decoder)->info : nullptr;
}

int gif_anim_next(GifAnimDecoder *decoder) {
  if (!decoder) return GIF_READ_NO_MEMORY;
  Decoder &d = *reinterpret_cast<Decoder *>(decoder);
  if (d.state != GIF_ANIM_FRAME) return d.state;
  const int status = next_frame(d);
  if (status != GIF_ANIM_FRAME) d.state = status;
  return status;
}

const GifFrame *gif_anim_frame(const GifAnimDecoder *decoder) {
  const auto *d = reinterpret_cast<const Decoder *>(decoder);
  return d && d->have_frame ? &d->frame : nullptr;
}

const uint8_t *gif_anim_rgba(const GifAnimDecoder *decoder) {
  // The decoder is never a const object: the canvas made here is a cache.
  auto *d = const_cast<Decoder *>(reinterpret_cast<const Decoder *>(decoder));
  if (!d || !d->have_frame || !d->rgba) return nullptr;
  if (d->lazy) make_rgba(*d);
  d->rgba_wanted = true;
  return reinterpret_cast<const uint8_t *>(d->rgba);
}

const Pixmap *gif_anim_indexed(GifAnimDecoder *decoder) {
  auto *d = reinterpret_cast<Decoder *>(decoder);
  if (!d || !d->have_frame || !d->indexed) return nullptr;
  if (d->lazy && d->lazy_transparent < 0)
    for (int32_t y = 0; y < d->height && d->lazy; y++)
      if (!d->dirty[y])  // its clear pixels become drawn rows' (background index)
        end_lazy(*d, d->pending == GIF_DISPOSE_PREVIOUS ? &d->pending_rect : nullptr);
  for (int32_t y = 0; y < d->height; y++) touch_row(*d, y);
  return d->indexed;
}

void gif_anim_close(GifAnimDecoder *decoder) { release(reinterpret_cast<Decoder *>(decoder)); }

}  // extern "C"
