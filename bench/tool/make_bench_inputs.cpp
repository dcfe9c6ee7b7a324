// Writes the inputs of the util_combine timing runs: count 8-bit BMP files
// of width x height sharing one palette, named in0000.bmp, in0001.bmp, ...
// Their pixels are photo-like: smooth shading with a little grain, so the
// GIF encoder meets neither flat runs nor pure noise. With "ppm" after the
// size, true-colour P6 files instead (in0000.ppm, ...): the same shading in
// red, and in green and blue two more of other phases, with their own grain.
//
//   make_bench_inputs folder count width height [ppm]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bmp_file.h"

int main(int argc, char **argv) {
  const bool ppm = argc == 6 && std::string(argv[5]) == "ppm";
  if (argc != 5 && !ppm) {
    std::fprintf(stderr, "usage: make_bench_inputs folder count width height [ppm]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (count <= 0 || w <= 0 || h <= 0 || w > 16384 || h > 16384) return 2;
  uint8_t palette[256][4];
  for (int i = 0; i < 256; ++i) {  // a warm ramp: blue, green, red, 0
    palette[i][0] = uint8_t(i / 2);
    palette[i][1] = uint8_t(i * 3 / 4);
    palette[i][2] = uint8_t(i);
    palette[i][3] = 0;
  }
  std::vector<uint8_t> pixels(size_t(w) * size_t(h));  // top row first
  uint32_t seed = 12345;
  if (ppm) {
    auto shade = [&](int x, int y, int k, double phase) {
      seed = seed * 1103515245u + 12345u;
      const double v = 128 + 60 * std::sin(x * 0.021 + k + phase) +
                       50 * std::cos(y * 0.017 - k * 0.5 + phase) + int(seed >> 28) - 8;
      return char(std::lround(std::fmin(255, std::fmax(0, v))));
    };
    for (int k = 0; k < count; ++k) {
      std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (double phase : {0.0, 2.1, 4.2}) bytes.push_back(shade(x, y, k, phase));
      char name[32];
      std::snprintf(name, sizeof name, "/in%04d.ppm", k);
      FILE *f = std::fopen((dir + name).c_str(), "wb");
      const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      if (f) std::fclose(f);
      if (!ok) {
        std::fprintf(stderr, "make_bench_inputs: cannot write %s%s\n", dir.c_str(), name);
        return 1;
      }
    }
    return 0;
  }
  for (int k = 0; k < count; ++k) {
    // Generated in file order, bottom row first.
    for (int y = 0; y < h; ++y) {
      uint8_t *row = pixels.data() + size_t(h - 1 - y) * size_t(w);
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        const double v = 128 + 60 * std::sin(x * 0.021 + k) + 50 * std::cos(y * 0.017 - k * 0.5) +
                         int(seed >> 28) - 8;
        row[x] = uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
      }
    }
    BmpFile file;
    file.width = w;
    file.height = h;
    file.palette = &palette[0][0];
    file.pixels = pixels.data();
    char name[32];
    std::snprintf(name, sizeof name, "/in%04d.bmp", k);
    if (!bmp_file_write(dir + name, bmp_file_bytes(file))) {
      std::fprintf(stderr, "make_bench_inputs: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
