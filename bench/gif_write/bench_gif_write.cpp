// pixmap_write_gif on 2048 x 2048 8-bit pictures, written to a file in a
// temporary folder. Reports pixels per second and the output size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/gif_write/pictures.h"
#include "gif/gif_pixmap.h"
#include "tests/support/scratch.h"

namespace {

using bench_pictures::Kind;

// The picture and folder are made before the timed loop, so only the writes are measured.
void BM_pixmap_write_gif(benchmark::State &state, Kind kind) {
  const int size = 2048;
  Pixmap *p = bench_pictures::pixmap(kind, size, size);
  const ScratchDir scratch("bench_gif_write");
  const std::string path = scratch.path.empty() ? std::string() : scratch.file("out.gif");
  if (!p || path.empty()) {
    state.SkipWithError("setup failed");
    pixmap_destroy(p);
    return;
  }
  for (auto _ : state) {
    if (!pixmap_write_gif(p, path.c_str())) {
      state.SkipWithError("write failed");
      // SkipWithError does not leave a range-for loop by itself; without the break the failing
      // write would be tried again.
      break;
    }
  }
  // Passing ec picks the overload that does not throw; a failed size query shows as out_bytes 0.
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  // The iteration count is 64-bit and comes first, which keeps the product from overflowing int:
  // at 2^22 pixels a pass, 512 passes already reach 2^31.
  state.SetItemsProcessed(state.iterations() * size * size);
  // kIsRate divides the total by the measured time: 100 passes of 4.194304 Mpixel in 2 s give
  // about 209.7.
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * size * size / 1e6, benchmark::Counter::kIsRate);
  state.counters["out_bytes"] = ec ? 0.0 : static_cast<double>(bytes);
  pixmap_destroy(p);
}

BENCHMARK_CAPTURE(BM_pixmap_write_gif, photo, Kind::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pixmap_write_gif, flat, Kind::flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pixmap_write_gif, noise, Kind::noise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
