// Throughput of the picture-sized operations of the image library on
// 2048 x 2048 pictures, in megapixels per second ("Mpixel/s"). Each iteration
// includes making and releasing the result, as a caller would.
//
//   exact reduction   a 256-colour photo-like picture: smooth gradients with
//                     noise, so neighbouring pixels often but not always match
//   fixed reduction   a many-colour picture of random words (top byte < 0x80)
//   expansion         an 8-bit picture with a 256-entry map
//   compaction        the 8-bit picture of the exact reduction (sorted in place
//                     on a fresh copy of the pixels every iteration)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "image/pixmap.h"
#include "image/pixmap_compact.h"
#include "image/pixmap_convert.h"

namespace {

constexpr int kSide = 2048;

void set_word(Pixmap *p, int64_t i, uint32_t w) {
  for (int b = 0; b < 4; ++b) p->pixels[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
}

// 256 colours: 16 levels of red across, 16 of green down, blue from noise,
// quantised so that exactly 256 combinations occur.
Pixmap *photo_like() {
  Pixmap *p = pixmap_create(32, kSide, kSide);
  std::mt19937 rng(1);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int jitter = static_cast<int>(rng() % 64) - 32;
      const int r = std::clamp((x + jitter) * 16 / kSide, 0, 15);
      const int g = std::clamp((y + jitter) * 16 / kSide, 0, 15);
      set_word(p, int64_t{y} * kSide + x,
               static_cast<uint32_t>(r * 17) << 16 | static_cast<uint32_t>(g * 17) << 8 | 0x40);
    }
  return p;
}

Pixmap *many_colours() {
  Pixmap *p = pixmap_create(32, kSide, kSide);
  std::mt19937 rng(2);
  for (int64_t i = 0; i < int64_t{kSide} * kSide; ++i) set_word(p, i, rng() & 0x7FFFFFFF);
  return p;
}

void report(benchmark::State &state) {
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}

void BM_ExactIndexed(benchmark::State &state) {
  Pixmap *in = photo_like();
  Pixmap *check = pixmap_exact_indexed(in);
  if (check == nullptr || check->cmap_size != 256)
    state.SkipWithError("fixture is not 256 colours");
  pixmap_destroy(check);
  for (auto _ : state) {
    Pixmap *out = pixmap_exact_indexed(in);
    benchmark::DoNotOptimize(out);
    pixmap_destroy(out);
  }
  report(state);
  pixmap_destroy(in);
}
BENCHMARK(BM_ExactIndexed)->Unit(benchmark::kMillisecond);

void BM_FixedIndexed(benchmark::State &state) {
  Pixmap *in = many_colours();
  for (auto _ : state) {
    Pixmap *out = pixmap_fixed_indexed(in);
    benchmark::DoNotOptimize(out);
    pixmap_destroy(out);
  }
  report(state);
  pixmap_destroy(in);
}
BENCHMARK(BM_FixedIndexed)->Unit(benchmark::kMillisecond);

void BM_ToTruecolor(benchmark::State &state) {
  Pixmap *photo = photo_like();
  Pixmap *in = pixmap_exact_indexed(photo);
  for (auto _ : state) {
    Pixmap *out = pixmap_to_truecolor(in);
    benchmark::DoNotOptimize(out);
    pixmap_destroy(out);
  }
  report(state);
  pixmap_destroy(in);
  pixmap_destroy(photo);
}
BENCHMARK(BM_ToTruecolor)->Unit(benchmark::kMillisecond);

void BM_SortCmap(benchmark::State &state) {
  Pixmap *photo = photo_like();
  Pixmap *source = pixmap_exact_indexed(photo);
  Pixmap *work = pixmap_copy(source);
  const size_t bytes = static_cast<size_t>(kSide) * kSide;
  for (auto _ : state) {
    state.PauseTiming();  // every round starts from the unsorted picture
    std::memcpy(work->pixels, source->pixels, bytes);
    pixmap_set_cmap(work, source->cmap_size, source->cmap);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pixmap_sort_cmap(work));
  }
  report(state);
  pixmap_destroy(work);
  pixmap_destroy(source);
  pixmap_destroy(photo);
}
BENCHMARK(BM_SortCmap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
