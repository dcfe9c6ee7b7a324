// Animation decoding: 200-frame 512 x 512 sprite animations decoded frame by
// frame, beside the same frames decoded as 200 single-image files (the ratio
// of the two is the figure to read: run them side by side in one run): the
// writer's sprite animation as given and through its difference pass, and
// full frames of bigger sprites in 16 and 256 colours; each taking every
// frame's canvas as RGBA (second argument 0) or only as indices (1), and
// each single image likewise shown as RGBA (0) or taken as indices (1).
// The difference pass's file is set beside both the single images of its
// stored rectangles (written_single_images/1) and those of the frames it
// shows (written_whole_single_images);
// 256-colour animations as Pillow and ImageMagick write them (made at run
// time by peer_animations.py beside this file: 120 frames of 480 x 360,
// Pillow's save_all with local tables and transparency on some frames,
// ImageMagick's -layers optimize), decoded the same two ways;
// compositing throughput on a 512 x 512 canvas; the decoder's memory for
// 10 and 10,000 frames; files that declare huge pictures; the sprite
// animations with every frame's data cut at half (damaged_frames); and one
// frame of more than 2^22 pixels, intact and cut (large_frame). Rates are
// items_per_second (pixels: divide by 10^6 for Mpixel/s).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/gif_write/sprites.h"
#include "gif/gif_anim.h"
#include "gif/gif_anim_write.h"
#include "gif/gif_pixmap.h"
#include "gif/internal/gif_anim_compose.h"
#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "tests/support/gif_walk.h"
#include "tests/support/random.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSide = 512;

// The palette of the sprites: `colours` entries (no transparent one).
std::vector<uint32_t> palette(int colours) {
  std::vector<uint32_t> map(static_cast<size_t>(colours));
  Rng rng(7);
  for (uint32_t &c : map) c = rng.next() & 0xFFFFFFu;
  return map;
}

// Frame i of the sprite animation: a tiled backdrop and a dozen sprites
// (discs and boxes of a few colours) that move a little every frame.
Pixmap *sprite_frame(int i, int colours) {
  Pixmap *pm = pixmap_create(8, kSide, kSide);
  const std::vector<uint32_t> map = palette(colours);
  pixmap_set_cmap(pm, colours, map.data());
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++)
      pm->pixels[y * kSide + x] =
          static_cast<uint8_t>(((x / 32 + y / 32) & 1) + ((y / 128) & 1) * 2);
  Rng rng(99);
  for (int s = 0; s < 12; s++) {
    const int cx = static_cast<int>(rng.next() % kSide), cy = static_cast<int>(rng.next() % kSide);
    const int vx = static_cast<int>(rng.next() % 7) - 3, vy = static_cast<int>(rng.next() % 7) - 3;
    const int r = 20 + static_cast<int>(rng.next() % 40);
    const auto c = static_cast<uint8_t>(4 + rng.next() % static_cast<uint32_t>(colours - 5));
    const int x0 = cx + vx * i, y0 = cy + vy * i;
    for (int y = -r; y <= r; y++)
      for (int x = -r; x <= r; x++) {
        const int px = ((x0 + x) % kSide + kSide) % kSide, py = ((y0 + y) % kSide + kSide) % kSide;
        if (s % 2 ? x * x + y * y <= r * r : true)
          pm->pixels[py * kSide + px] = static_cast<uint8_t>(c + ((x + y) / 8 & 1));
      }
  }
  return pm;
}

Bytes file_bytes(const std::string &name) {
  Bytes out;
  FILE *f = std::fopen(name.c_str(), "rb");
  for (int c; f && (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  if (f) std::fclose(f);
  return out;
}

// The frames as single-image files, and one animation holding their
// images after a loop extension, each behind a graphic control extension.
struct Sprites {
  std::vector<Bytes> singles;
  Bytes animation;
};

const Sprites &sprites(int colours) {
  static Sprites cache[2];
  Sprites &s = cache[colours == 256 ? 1 : 0];
  if (!s.singles.empty()) return s;
  const std::string name =
      "/tmp/bench_gif_anim_" + std::to_string(static_cast<long>(getpid())) + ".gif";
  for (int i = 0; i < 200; i++) {
    Pixmap *pm = sprite_frame(i, colours);
    pixmap_write_gif(pm, name.c_str());
    pixmap_destroy(pm);
    s.singles.push_back(file_bytes(name));
  }
  std::remove(name.c_str());
  const Bytes &first = s.singles[0];
  const size_t table = 3u << ((first[10] & 7) + 1);
  const size_t head = 13 + table;
  s.animation.assign(first.begin(), first.begin() + static_cast<long>(head));
  std::memcpy(&s.animation[3], "89a", 3);
  const uint8_t loop[] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                          'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
  s.animation.insert(s.animation.end(), loop, loop + sizeof loop);
  for (const Bytes &single : s.singles) {
    const uint8_t control[] = {0x21, 0xF9, 4, 0x04, 4, 0, 0, 0};
    s.animation.insert(s.animation.end(), control, control + sizeof control);
    s.animation.insert(s.animation.end(), single.begin() + static_cast<long>(head),
                       single.end() - 1);
  }
  s.animation.push_back(0x3B);
  return s;
}

// The writer's sprite animation (bench/gif_write/sprites.h: 200 frames of
// 512 x 512, a dozen small sprites walking over flat art), written as given
// (every frame whole) or with the frame-difference pass (each frame the
// rectangle that changed), and the frames of that very file as single-image
// files: the same screen and table, one image each.
struct Written {
  Bytes animation;
  std::vector<Bytes> singles;
  int64_t frame_pixels = 0;  // over the stored frames
};

const Written &written(bool difference) {
  static Written cache[2];
  Written &w = cache[difference ? 1 : 0];
  if (!w.animation.empty()) return w;
  std::vector<Pixmap *> frames = bench_sprites::frames(kSide, kSide, 200);
  std::vector<GifWriteFrame> records(frames.size());
  for (size_t i = 0; i < frames.size(); i++) {
    records[i] = GifWriteFrame{};
    records[i].pixmap = frames[i];
    records[i].delay = 4;
    records[i].disposal = GIF_DISPOSE_KEEP;
    records[i].transparent = GIF_NO_TRANSPARENT;
  }
  GifWriteAnimation a{};
  a.width = a.height = kSide;
  a.global_table = 1;
  a.loop_count = GIF_LOOP_FOREVER;
  a.difference = difference ? 1 : 0;
  a.frame_count = static_cast<int32_t>(records.size());
  a.frames = records.data();
  FILE *f = std::tmpfile();
  if (f && gif_anim_write_stream(f, &a) == 1) {
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) w.animation.push_back(static_cast<uint8_t>(c));
  }
  if (f) std::fclose(f);
  for (Pixmap *p : frames) pixmap_destroy(p);
  // Split: the screen and global table, then each image block on its own.
  const Bytes &b = w.animation;
  if (b.size() < 13) return w;
  const size_t head = gif_walk_first_block(b);
  for (const GifImageBlock &image : gif_walk_images(b)) {
    w.frame_pixels += int64_t{image.width} * image.height;
    Bytes single(b.begin(), b.begin() + static_cast<long>(head));
    single.insert(single.end(), b.begin() + static_cast<long>(image.at),
                  b.begin() + static_cast<long>(image.end));
    single.push_back(0x3B);
    w.singles.push_back(single);
  }
  return w;
}

// Decodes every frame of the animation (`expected` of them), taking each
// frame's canvas as RGBA (range(1) 0) or only as indices (1).
void decode_frames(benchmark::State &state, const Bytes &file, int expected = 200) {
  const bool rgba = state.range(1) == 0;
  for (auto _ : state) {
    GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), nullptr, nullptr);
    int frames = 0;
    while (gif_anim_next(d) == GIF_ANIM_FRAME) {
      frames++;
      if (rgba)
        benchmark::DoNotOptimize(gif_anim_rgba(d));
      else
        benchmark::DoNotOptimize(gif_anim_indexed(d));
    }
    gif_anim_close(d);
    if (frames != expected) state.SkipWithError("frames missing");
  }
  state.SetLabel(rgba ? "rgba each frame" : "indexed each frame");
}

void written_animation(benchmark::State &state) {
  const Written &w = written(state.range(0) != 0);
  decode_frames(state, w.animation);
  state.SetItemsProcessed(state.iterations() * 200 * kSide * kSide);
  state.counters["file_bytes"] = static_cast<double>(w.animation.size());
  state.counters["stored_frame_pixels"] = static_cast<double>(w.frame_pixels);
}

// Decodes every single-image file, taking its picture only as indices
// (range(1) 1) or also shown as RGBA (0): through its table into one RGBA
// block by the decoder's own drawer, as a viewer of single images would.
void decode_singles(benchmark::State &state, const std::vector<Bytes> &singles) {
  const bool rgba = state.range(1) == 0;
  std::vector<uint32_t> shown;
  uint32_t palette[256];
  uint8_t planes[gif_anim::kPlanesBytes];
  for (auto _ : state) {
    for (const Bytes &single : singles) {
      Pixmap *pm = pixmap_read_gif_memory(single.data(), single.size());
      if (rgba && pm) {
        const auto n = static_cast<size_t>(pm->width) * static_cast<size_t>(pm->height);
        if (shown.size() < n) shown.resize(n);
        gif_anim::make_palette(pm->cmap, pm->cmap_size, palette);
        gif_anim::make_planes(palette, planes);
        gif_anim::draw_row(shown.data(), nullptr, pm->pixels, static_cast<int32_t>(n), palette, -1,
                           planes);
        benchmark::DoNotOptimize(shown.data());
      }
      benchmark::DoNotOptimize(pm);
      pixmap_destroy(pm);
    }
  }
  if (singles.size() != 200) state.SkipWithError("frames missing");
  state.SetLabel(rgba ? "shown as rgba" : "indices");
}

void written_single_images(benchmark::State &state) {
  const Written &w = written(state.range(0) != 0);
  decode_singles(state, w.singles);
  state.SetItemsProcessed(state.iterations() * 200 * kSide * kSide);
}

// The writer's frames as given, each a single-image file: what the
// difference pass's file shows, frame by frame.
void written_whole_single_images(benchmark::State &state) {
  decode_singles(state, written(false).singles);
  state.SetItemsProcessed(state.iterations() * 200 * kSide * kSide);
}

void animation(benchmark::State &state) {
  const Sprites &s = sprites(static_cast<int>(state.range(0)));
  decode_frames(state, s.animation);
  state.SetItemsProcessed(state.iterations() * 200 * kSide * kSide);
}

void single_images(benchmark::State &state) {
  decode_singles(state, sprites(static_cast<int>(state.range(0))).singles);
  state.SetItemsProcessed(state.iterations() * 200 * kSide * kSide);
}

// The animations other programs write, made once per run in a fresh
// folder by the generator (which needs Pillow and ImageMagick's convert):
// [0] Pillow's, [1] ImageMagick's; empty when it failed.
const Bytes &peer_file(int which) {
  static Bytes files[2];
  static bool made = false;
  if (!made) {
    made = true;
    char folder[] = "/tmp/bench_gif_anim_peers_XXXXXX";
    if (mkdtemp(folder)) {
      const std::string dir = folder;
      const std::string command = std::string("'") + BENCH_PEER_PYTHON + "' '" +
                                  BENCH_PEER_ANIMATIONS + "' '" + dir + "' >&2";
      if (std::system(command.c_str()) == 0) {
        files[0] = file_bytes(dir + "/pillow.gif");
        files[1] = file_bytes(dir + "/imagemagick.gif");
      }
      std::remove((dir + "/pillow.gif").c_str());
      std::remove((dir + "/imagemagick.gif").c_str());
      std::remove(folder);
    }
  }
  return files[which];
}

void peer_animation(benchmark::State &state) {
  const bool magick = state.range(0) != 0;
  const Bytes &file = peer_file(magick ? 1 : 0);
  if (file.size() < 13) {
    state.SkipWithError("the generator could not make the file (Pillow and convert needed)");
    return;
  }
  const int64_t canvas = int64_t{file[6] | file[7] << 8} * (file[8] | file[9] << 8);
  decode_frames(state, file, 120);
  state.SetItemsProcessed(state.iterations() * 120 * canvas);
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.SetLabel(std::string(magick ? "ImageMagick's, " : "Pillow's, ") +
                 (state.range(1) == 0 ? "rgba each frame" : "indexed each frame"));
}

// Drawing decoded rows onto the canvas, without and with a transparent
// index (first argument -1, 0), through the palette alone or with its
// planes as the decoder draws (second argument 0, 1: the widest vector form
// the machine has): canvas pixels per second.
void compositing(benchmark::State &state) {
  const int32_t transparent = static_cast<int32_t>(state.range(0));
  std::vector<uint32_t> canvas(static_cast<size_t>(kSide) * kSide);
  std::vector<uint8_t> indices(canvas.size());
  Pixmap *pm = sprite_frame(3, 16);
  uint32_t pal[256];
  gif_anim::make_palette(pm->cmap, pm->cmap_size, pal);
  uint8_t planes[gif_anim::kPlanesBytes];
  gif_anim::make_planes(pal, planes);
  const uint8_t *with = state.range(1) != 0 ? planes : nullptr;
  for (auto _ : state) {
    for (int y = 0; y < kSide; y++)
      gif_anim::draw_row(canvas.data() + y * kSide, indices.data() + y * kSide,
                         pm->pixels + y * kSide, kSide, pal, transparent, with);
    benchmark::DoNotOptimize(canvas.data());
  }
  pixmap_destroy(pm);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.SetLabel(with ? "planes" : "palette alone");
}

// The decoder's own memory at its peak, and the heap blocks it holds, for a
// 10- and a 10,000-frame animation of 64 x 64 sprites on a 256 x 256
// canvas (disposal 3, the costliest): the two must match.
void memory(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  Pixmap *pm = pixmap_create(8, 64, 64);
  const std::vector<uint32_t> map = palette(16);
  pixmap_set_cmap(pm, 16, map.data());
  for (int i = 0; i < 64 * 64; i++) pm->pixels[i] = static_cast<uint8_t>(i % 13);
  const std::string name =
      "/tmp/bench_gif_anim_m" + std::to_string(static_cast<long>(getpid())) + ".gif";
  pixmap_write_gif(pm, name.c_str());
  pixmap_destroy(pm);
  const Bytes single = file_bytes(name);
  std::remove(name.c_str());
  const size_t head = 13 + (3u << ((single[10] & 7) + 1));
  Bytes file(single.begin(), single.begin() + static_cast<long>(head));
  std::memcpy(&file[3], "89a", 3);
  file[6] = file[8] = 0;
  file[7] = file[9] = 1;  // 256 x 256
  for (int i = 0; i < count; i++) {
    const uint8_t control[] = {0x21, 0xF9, 4, 3 << 2, 2, 0, 0, 0};
    file.insert(file.end(), control, control + sizeof control);
    Bytes image(single.begin() + static_cast<long>(head), single.end() - 1);
    image[1] = static_cast<uint8_t>(i * 7 % 192);   // left
    image[3] = static_cast<uint8_t>(i * 11 % 192);  // top
    file.insert(file.end(), image.begin(), image.end());
  }
  file.push_back(0x3B);
  int64_t peak = 0;
  long blocks = 0;
  for (auto _ : state) {
    const long before = heap_live();
    GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), nullptr, nullptr);
    while (gif_anim_next(d) == GIF_ANIM_FRAME) {
      const int64_t held = gif_anim::decoder_bytes(d);
      if (held > peak) peak = held;
      if (heap_live() - before > blocks) blocks = heap_live() - before;
    }
    gif_anim_close(d);
  }
  state.counters["peak_decoder_bytes"] = static_cast<double>(peak);
  state.counters["peak_heap_blocks"] = static_cast<double>(blocks);
  state.SetItemsProcessed(state.iterations() * count);
}

// The animation with every frame's image data cut after half its
// sub-blocks (a zero-length one follows there): each frame draws what came
// before and leaves the rest of the canvas as it stood.
Bytes cut_every_frame(const Bytes &b) {
  Bytes out;
  if (b.size() < 13) return out;
  size_t at = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0u);
  out.assign(b.begin(), b.begin() + static_cast<long>(at));
  const auto copy_sub_blocks = [&](size_t keep) {
    size_t n = 0, from = at;
    while (at < b.size() && b[at] != 0) at += b[at] + 1u, n++;
    at++;
    for (size_t k = 0, p = from; k < n && k < keep; k++, p += b[p] + 1u)
      out.insert(out.end(), b.begin() + static_cast<long>(p),
                 b.begin() + static_cast<long>(p + b[p] + 1u));
    out.push_back(0);
    return n;
  };
  while (at < b.size() && (b[at] == 0x21 || b[at] == 0x2C)) {
    if (b[at] == 0x21) {
      out.insert(out.end(), b.begin() + static_cast<long>(at),
                 b.begin() + static_cast<long>(at + 2));
      at += 2;
      copy_sub_blocks(SIZE_MAX);
      continue;
    }
    const int packed = b[at + 9];
    const size_t head =
        10 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0u) + 1;  // + minimum code size
    out.insert(out.end(), b.begin() + static_cast<long>(at),
               b.begin() + static_cast<long>(at + head));
    at += head;
    size_t n = 0;
    for (size_t p = at; p < b.size() && b[p] != 0; p += b[p] + 1u) n++;
    copy_sub_blocks(n / 2);
  }
  out.push_back(0x3B);
  return out;
}

// The sprite animations of 16 and 256 colours (as animation/ decodes them
// whole), every frame cut at half.
void damaged_frames(benchmark::State &state) {
  static Bytes cut[2];
  const int colours = static_cast<int>(state.range(0));
  Bytes &file = cut[colours == 256 ? 1 : 0];
  if (file.empty()) file = cut_every_frame(sprites(colours).animation);
  decode_frames(state, file);
  state.SetItemsProcessed(state.iterations() * 200 * kSide * kSide);
}

// One picture of 2048 x 2304 pixels (more than 2^22, decoded whole as it
// fits the canvas), a backdrop of tiles and bands of 256 colours, as a
// one-frame animation: intact (first argument 0) or with its data cut at
// half (1).
void large_frame(benchmark::State &state) {
  constexpr int kW = 2048, kH = 2304;
  static Bytes files[2];
  Bytes &file = files[state.range(0) != 0 ? 1 : 0];
  if (file.empty()) {
    Pixmap *pm = pixmap_create(8, kW, kH);
    const std::vector<uint32_t> map = palette(256);
    pixmap_set_cmap(pm, 256, map.data());
    Rng rng(5);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        pm->pixels[int64_t{y} * kW + x] =
            static_cast<uint8_t>(((x / 24 + y / 24) & 1) * 128 + (y / 9) % 64 +
                                 (rng.next() % 16 == 0 ? rng.next() % 64 : 0));
    const std::string name =
        "/tmp/bench_gif_anim_large_" + std::to_string(static_cast<long>(getpid())) + ".gif";
    pixmap_write_gif(pm, name.c_str());
    pixmap_destroy(pm);
    file = file_bytes(name);
    std::remove(name.c_str());
    if (state.range(0) != 0) file = cut_every_frame(file);
  }
  decode_frames(state, file, 1);
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

// Hostile files: a 16384 x 16384 screen (2^28 pixels, the default per-frame
// budget) with three 8 x 8 frames of disposals 2, 3 and 1; and a small screen
// with an 8 x 8 frame, then one declared 65535 x 65535 holding one pixel of
// data, decoded under a budget that lets it through (the first frame would
// grow the canvas to its size). Neither may cost the memory or the time of
// what it declares: reports the resident memory the process gained
// (peak_rss_gain_KiB).
void declared_huge(benchmark::State &state) {
  const bool huge_frame = state.range(0) != 0;
  Bytes file{'G', 'I', 'F', '8', '9', 'a'};
  const int side = huge_frame ? 16 : 16384;
  file.insert(file.end(), {static_cast<uint8_t>(side & 0xFF), static_cast<uint8_t>(side >> 8),
                           static_cast<uint8_t>(side & 0xFF), static_cast<uint8_t>(side >> 8), 0x80,
                           0, 0, 0, 0, 0, 255, 255, 255});
  const int count = huge_frame ? 2 : 3;
  for (int i = 0; i < count; i++) {
    const uint8_t disposal = static_cast<uint8_t>(i == 0 ? 2 : i == 1 ? 3 : 1);
    file.insert(file.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2), 0, 0, 0, 0});
    const uint8_t at = static_cast<uint8_t>(huge_frame ? 0 : 40 * i);
    const bool huge = huge_frame && i == 1;
    const uint8_t w = huge ? 0xFF : 8;
    // One pixel of data: clear, 1, end (3-bit codes), then nothing.
    const uint8_t far = huge_frame ? 0 : 0x10;  // the huge one's frames at 0, 0
    file.insert(file.end(), {0x2C, at, far, at, far, w, static_cast<uint8_t>(huge ? 0xFF : 0), w,
                             static_cast<uint8_t>(huge ? 0xFF : 0), 0, 2, 2, 0x4C, 0x01, 0});
  }
  file.push_back(0x3B);
  const GifBudget roomy{int64_t{1} << 33, int64_t{1} << 34};
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    GifAnimDecoder *d =
        gif_anim_open_memory(file.data(), file.size(), huge_frame ? &roomy : nullptr, nullptr);
    int frames = 0;
    while (gif_anim_next(d) == GIF_ANIM_FRAME) frames++;
    if (frames != count) state.SkipWithError("frames missing");
    gif_anim_close(d);
  }
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  state.counters["peak_rss_gain_KiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
  // What the file declares: the RGBA canvas, or the frame's indices.
  state.counters["declared_KiB"] =
      huge_frame ? 65535.0 * 65535.0 / 1024 : 16384.0 * 16384.0 * 4 / 1024;
}

}  // namespace

BENCHMARK(written_animation)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(written_single_images)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(written_whole_single_images)->ArgsProduct({{0}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(animation)->ArgsProduct({{16, 256}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(single_images)->ArgsProduct({{16, 256}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(peer_animation)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(compositing)->ArgsProduct({{-1, 0}, {0, 1}});
BENCHMARK(memory)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(declared_huge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(damaged_frames)->ArgsProduct({{16, 256}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(large_frame)->ArgsProduct({{0, 1}, {0}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
