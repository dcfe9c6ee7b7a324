// Reading speed: the three 2048 x 2048 pictures of the writing benchmark,
// written by our writer, read back from a file and from memory. Reported as
// pixels per second (items_per_second: divide by 10^6 for Mpixel/s).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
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

// A hostile file: 40 bytes that declare a 46336 x 46336 picture (just under
// 2^31 pixels) and hold no image data. The pixel block comes zeroed from the
// system and decoding stops once only zeros can follow, so the read costs
// neither the time nor the memory of the declared picture. Reports the
// resident memory the process gained (peak_rss_gain_KiB).
void declared_huge(benchmark::State &state) {
  static const unsigned char bytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  1,    0,    1,
                                        0,    0x80, 0,    0,    0,    0,    0,    255,  255,
                                        255,  0x2C, 0,    0,    0,    0,    0x00, 0xB5, 0x00,
                                        0xB5, 0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x3B};
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    Pixmap *pm = pixmap_read_gif_memory(bytes, sizeof bytes);
    if (!pm || !pm->pixels) state.SkipWithError("no picture");
    pixmap_destroy(pm);
  }
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  state.counters["peak_rss_gain_KiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
}

}  // namespace

BENCHMARK(declared_huge)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(from_file, photo, bench_pictures::Kind::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_file, flat, bench_pictures::Kind::flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_file, noise, bench_pictures::Kind::noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_memory, photo, bench_pictures::Kind::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_memory, flat, bench_pictures::Kind::flat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_memory, noise, bench_pictures::Kind::noise)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
