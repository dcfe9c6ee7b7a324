// The optimising writers against the decoder: animations described by
// arbitrary bytes, written by the standard writer as given and by the
// optimising one under the options the bytes pick, must composite to the
// same RGBA frames; the streaming form must write the whole form's bytes;
// the first frame written as a still must read back colour for colour; and
// the encoder's size-only form must give its data's length.
//
// The bytes, read in order (0 once they run out):
//   canvas width 1..64, height 1..64, table entries 1..256, loop byte,
//   frame count 1..6, flags (bit 0 clears, 1 renumber, 2 transparency,
//   3 local tables, 4 the difference pass); per frame: left, top
//   (0..canvas + 3), width, height (0..canvas + 3), disposal 0..7,
//   transparent (0xFF none, else an index below the table's 2^n), delay,
//   interlaced, pixel kind (even: the pixels from the bytes; odd: runs and
//   noise from a generator seeded by the next byte, so large frames need
//   few bytes); each pixel below the table's 2^n entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/anim_frames.h"
#include "gif/gif_anim.h"
#include "gif/gif_anim_write.h"
#include "gif/gif_optimize.h"
#include "gif/gif_pixmap.h"
#include "gif/internal/lzw_encode_opt.h"
#include "image/pixmap.h"
#include "image/sized.h"

// A failed check names its line, then stops the run.
#define check(x) check_at((x), __LINE__)

namespace {

void check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_gif_optimize: check failed at line %d\n", line);
  std::abort();
}

int append(void *context, const void *data, size_t n) {
  auto *out = static_cast<std::vector<uint8_t> *>(context);
  out->insert(out->end(), static_cast<const uint8_t *>(data),
              static_cast<const uint8_t *>(data) + n);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzBytes in{data, size};
  GifWriteAnimation anim{};
  anim.width = 1 + in.next() % 64;
  anim.height = 1 + in.next() % 64;
  const int entries = 1 + in.next();
  anim.loop_count = in.next() % 3 - 1;
  anim.frame_count = 1 + in.next() % 6;
  const uint8_t flags = in.next();
  const GifOptimize options{flags & 1, (flags >> 1) & 1, (flags >> 2) & 1};
  anim.global_table = (flags & 8) ? 0 : 1;
  const int limit = 1 << gif_color_bits(entries);
  std::vector<uint32_t> colors(static_cast<size_t>(entries));
  for (int i = 0; i < entries; i++)
    colors[static_cast<size_t>(i)] = static_cast<uint32_t>(i) * 0x010307u;
  if (entries > 3) colors[3] = colors[1];  // one colour twice

  std::vector<GifWriteFrame> frames(static_cast<size_t>(anim.frame_count));
  std::vector<Pixmap *> pixmaps;
  std::vector<uint8_t> kinds;
  bool made = true;
  for (GifWriteFrame &f : frames) {
    f.left = in.next() % (anim.width + 4);
    f.top = in.next() % (anim.height + 4);
    const int w = in.next() % (anim.width + 4), h = in.next() % (anim.height + 4);
    f.disposal = in.next() % 8;
    const uint8_t t = in.next();
    f.transparent = t == 0xFF ? GIF_NO_TRANSPARENT : t % limit;
    f.delay = in.next();
    f.interlaced = in.next() & 1;
    kinds.push_back(in.next());
    Pixmap *p = pixmap_create(8, w, h);
    if (!p || !pixmap_set_cmap(p, entries, colors.data())) made = false;
    if (p) pixmaps.push_back(p);
    f.pixmap = p;
  }
  for (size_t k = 0; k < pixmaps.size(); k++) {
    Pixmap *p = pixmaps[k];
    const int32_t n = p->width * p->height;
    if (kinds[k] % 2 == 0) {
      for (int32_t i = 0; i < n; i++) p->pixels[i] = static_cast<uint8_t>(in.next() % limit);
      continue;
    }
    uint32_t s = 0x9E3779B9u ^ in.next();
    const uint32_t spread = 1 + kinds[k] / 2 % static_cast<uint32_t>(limit);
    for (int32_t i = 0; i < n; i++) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;
      p->pixels[i] = i > 0 && s % 4 == 0 ? p->pixels[i - 1] : static_cast<uint8_t>(s % spread);
    }
  }
  anim.frames = frames.data();
  if (!made) {
    for (Pixmap *p : pixmaps) pixmap_destroy(p);
    return 0;
  }
  check(gif_anim_check(&anim) == 1);
  uint8_t *given = nullptr, *opt = nullptr;
  size_t given_size = 0, opt_size = 0;
  check(gif_anim_write_memory(&anim, &given, &given_size) == 1);
  anim.difference = (flags >> 4) & 1;
  check(gif_anim_write_optimized_memory(&anim, &options, &opt, &opt_size) == 1);
  check(fuzz_frames_of(given, given_size) == fuzz_frames_of(opt, opt_size));

  // Streaming, without renumbering: the whole form's bytes.
  GifOptimize plain = options;
  plain.renumber = 0;
  uint8_t *whole = nullptr;
  size_t whole_size = 0;
  const int whole_ok = gif_anim_write_optimized_memory(&anim, &plain, &whole, &whole_size);
  check(whole_ok == 1);
  std::vector<uint8_t> streamed;
  GifAnimWriter *w = gif_anim_writer_open_optimized(&anim, &plain, append, &streamed);
  check(w != nullptr);
  bool all = true;
  for (const GifWriteFrame &f : frames) all = all && gif_anim_writer_add(w, &f) == 1;
  const bool closed = gif_anim_writer_close(w) == 1;
  // The whole form falls back where the stream cannot go on (no index left
  // for a transparent pixel); otherwise the two agree byte for byte.
  if (all && closed) check(streamed == std::vector<uint8_t>(whole, whole + whole_size));

  // The first frame as a still.
  const Pixmap *first = pixmaps[0];
  uint8_t *still = nullptr;
  size_t still_size = 0;
  check(pixmap_write_gif_optimized_memory(first, &options, &still, &still_size) == 1);
  Pixmap *back = pixmap_read_gif_memory(still, still_size);
  check(back != nullptr && back->width == first->width && back->height == first->height);
  for (int32_t i = 0; i < first->width * first->height; i++) {
    const int32_t v = first->pixels[i];
    const uint32_t want = v < entries ? colors[static_cast<size_t>(v)] & 0xFFFFFF : 0;
    check((back->cmap[back->pixels[i]] & 0xFFFFFF) == want);
  }
  pixmap_destroy(back);

  // The encoder's two forms.
  const int64_t n = int64_t{first->width} * first->height;
  const int32_t m = lzw_opt_min_code_size(first->pixels, n);
  uint8_t *coded = nullptr;
  size_t with = 0, without = 0;
  check(lzw_opt_encode(first->pixels, n, m, options.clears, &coded, &with) == 1);
  check(lzw_opt_encode(first->pixels, n, m, options.clears, nullptr, &without) == 1);
  check(with == without && static_cast<size_t>(sized_length(coded)) == with);

  sized_free(coded);
  sized_free(still);
  sized_free(whole);
  sized_free(given);
  sized_free(opt);
  for (Pixmap *p : pixmaps) pixmap_destroy(p);
  return 0;
}
