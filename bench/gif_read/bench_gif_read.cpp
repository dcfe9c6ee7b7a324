// Reading speed: the three 2048 x 2048 pictures of the writing benchmark,
// written by our writer, read back from a file and from memory. Reported as
// pixels per second (items_per_second: divide by 10^6 for Mpixel/s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/gif_write/pictures.h"
#include "gif/gif_pixmap.h"

namespace {

constexpr int kSide = 2048;

// The pictures' files, named for this process (two runs at once never share
// one) and removed at exit.
struct Files {
  std::string names[3];
  ~Files() {
    for (const std::string &name : names)
      if (!name.empty()) std::remove(name.c_str());
  }
};

const std::string &file_of(bench_pictures::Kind kind) {
  static Files files;
  std::string &name = files.names[static_cast<int>(kind)];
  if (name.empty()) {
    name = "/tmp/bench_gif_read_" + std::to_string(getpid()) + "_" +
           bench_pictures::kind_name(kind) + ".gif";
    Pixmap *pm = bench_pictures::pixmap(kind, kSide, kSide);
    pixmap_write_gif(pm, name.c_str());
    pixmap_destroy(pm);
  }
  return name;
}

void from_file(benchmark::State &state, bench_pictures::Kind kind) {
  const std::string &name = file_of(kind);
  for (auto _ : state) {
    Pixmap *pm = pixmap_read_gif(name.c_str());
    benchmark::DoNotOptimize(pm);
    pixmap_destroy(pm);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void from_memory(benchmark::State &state, bench_pictures::Kind kind) {
  std::vector<unsigned char> bytes;
  FILE *f = std::fopen(file_of(kind).c_str(), "rb");
  for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
  if (f) std::fclose(f);
  for (auto _ : state) {
    Pixmap *pm = pixmap_read_gif_memory(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(pm);
    pixmap_destroy(pm);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

}  // namespace

BENCHMARK_CAPTURE(from_file, photo, bench_pictures::Kind::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_file, flat, bench_pictures::Kind::flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_file, noise, bench_pictures::Kind::noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_memory, photo, bench_pictures::Kind::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_memory, flat, bench_pictures::Kind::flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_memory, noise, bench_pictures::Kind::noise)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
