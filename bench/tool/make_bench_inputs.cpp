// Writes the inputs of the util_combine timing runs: count 8-bit BMP files
// of width x height sharing one palette, named in0000.bmp, in0001.bmp, ...
// Their pixels are photo-like: smooth shading with a little grain, so the
// GIF encoder meets neither flat runs nor pure noise.
//
//   make_bench_inputs folder count width height
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
void Put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8 & 0xFF);
}
void Put32(std::vector<uint8_t> &v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_bench_inputs folder count width height\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (count <= 0 || w <= 0 || h <= 0 || w > 16384 || h > 16384) return 2;
  const int stride = (w + 3) & ~3;
  std::vector<uint8_t> f;
  uint32_t seed = 12345;
  for (int k = 0; k < count; ++k) {
    f.clear();
    f.push_back('B');
    f.push_back('M');
    Put32(f, uint32_t(1078 + stride * h));
    Put32(f, 0);
    Put32(f, 1078);
    for (uint32_t v : {40u, uint32_t(w), uint32_t(h)}) Put32(f, v);
    Put16(f, 1);
    Put16(f, 8);
    for (uint32_t v : {0u, uint32_t(stride * h), 2835u, 2835u, 256u, 0u}) Put32(f, v);
    for (int i = 0; i < 256; ++i) {  // a warm ramp: blue, green, red, 0
      f.push_back(uint8_t(i / 2));
      f.push_back(uint8_t(i * 3 / 4));
      f.push_back(uint8_t(i));
      f.push_back(0);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        const double v = 128 + 60 * std::sin(x * 0.021 + k) + 50 * std::cos(y * 0.017 - k * 0.5) +
                         int(seed >> 28) - 8;
        f.push_back(uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))));
      }
      f.insert(f.end(), size_t(stride - w), 0);
    }
    char name[32];
    std::snprintf(name, sizeof name, "/in%04d.bmp", k);
    FILE *out = std::fopen((dir + name).c_str(), "wb");
    if (!out || std::fwrite(f.data(), 1, f.size(), out) != f.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "make_bench_inputs: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
