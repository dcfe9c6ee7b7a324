// gif_anim_write_file on the sprite animation (200 frames of 512 x 512, one
// global table, delay 4), written as given and through the frame-difference
// pass, into a file in a temporary folder. Reports canvas pixels per second
// and the output size; the two sizes side by side are what the pass saves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/gif_write/sprites.h"
#include "gif/gif_anim_write.h"
#include "tests/support/scratch.h"

namespace {

void BM_gif_anim_write(benchmark::State &state, bool difference) {
  const int size = 512, count = 200;
  std::vector<Pixmap *> pixmaps = bench_sprites::frames(size, size, count);
  const ScratchDir scratch("bench_gif_anim");
  const std::string path = scratch.path.empty() ? std::string() : scratch.file("out.gif");
  if (pixmaps.empty() || path.empty()) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<GifWriteFrame> frames(pixmaps.size());
  for (size_t i = 0; i < frames.size(); i++) {
    frames[i] = GifWriteFrame{};
    frames[i].pixmap = pixmaps[i];
    frames[i].delay = 4;
    frames[i].transparent = GIF_NO_TRANSPARENT;
  }
  GifWriteAnimation anim{};
  anim.width = size;
  anim.height = size;
  anim.global_table = 1;
  anim.loop_count = GIF_LOOP_FOREVER;
  anim.difference = difference ? 1 : 0;
  anim.frame_count = count;
  anim.frames = frames.data();
  for (auto _ : state) {
    if (!gif_anim_write_file(path.c_str(), &anim)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  const double pixels = static_cast<double>(size) * size * count;
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * pixels / 1e6, benchmark::Counter::kIsRate);
  state.counters["out_bytes"] = ec ? 0.0 : static_cast<double>(bytes);
  for (Pixmap *p : pixmaps) pixmap_destroy(p);
}

BENCHMARK_CAPTURE(BM_gif_anim_write, as_given, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gif_anim_write, difference, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
