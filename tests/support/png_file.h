// PNG files built byte by byte for the tests: any colour type and bit
// depth, Adam7 interlacing, PLTE and tRNS, the pixel data in stored
// (uncompressed) deflate blocks, so a test can name every sample it wrote.
//
//   file:   89 50 4E 47 0D 0A 1A 0A, then chunks
//   chunk:  length (4, big-endian) | type (4) | data | CRC-32 of type + data
//   IHDR:   width (4) height (4) depth colour-type 0 0 interlace
//   IDAT:   zlib: 78 01 | stored blocks: final? | LEN (2, LE) | ~LEN | bytes
//           | Adler-32 (4, big-endian)
//   rows:   filter byte 0, then the samples packed most significant first
#ifndef TESTS_SUPPORT_PNG_FILE_H
#define TESTS_SUPPORT_PNG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace png_test {

struct Spec {
  int width, height;
  int depth;       // 1, 2, 4, 8, 16
  int color_type;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced;
  std::vector<uint8_t> plte;  // RGB triples (type 3)
  std::vector<uint8_t> trns;  // the tRNS chunk's data, when not empty
};

inline int channels(int color_type) {
  switch (color_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

inline uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void put32(std::vector<uint8_t> *out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

inline void chunk(std::vector<uint8_t> *out, const char *type, const std::vector<uint8_t> &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

// samples: width * height * channels values, rows top to bottom.
inline std::vector<uint8_t> file(const Spec &s, const std::vector<uint16_t> &samples) {
  const int ch = channels(s.color_type);
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      s.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
  std::vector<uint8_t> raw;
  for (const Pass &p : passes) {
    if (p.x0 >= s.width || p.y0 >= s.height) continue;  // an empty pass has no rows
    for (int y = p.y0; y < s.height; y += p.dy) {
      raw.push_back(0);
      uint32_t acc = 0;
      int bits = 0;
      for (int x = p.x0; x < s.width; x += p.dx)
        for (int c = 0; c < ch; ++c) {
          const uint16_t v = samples[(static_cast<size_t>(y) * s.width + x) * ch + c];
          if (s.depth == 16) {
            raw.push_back(static_cast<uint8_t>(v >> 8));
            raw.push_back(static_cast<uint8_t>(v));
            continue;
          }
          acc = acc << s.depth | v;
          bits += s.depth;
          if (bits == 8) {
            raw.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            bits = 0;
          }
        }
      if (bits > 0) raw.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put32(&z, b << 16 | a);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(&ihdr, static_cast<uint32_t>(s.width));
  put32(&ihdr, static_cast<uint32_t>(s.height));
  for (int v : {s.depth, s.color_type, 0, 0, s.interlaced ? 1 : 0})
    ihdr.push_back(static_cast<uint8_t>(v));
  chunk(&out, "IHDR", ihdr);
  if (!s.plte.empty()) chunk(&out, "PLTE", s.plte);
  if (!s.trns.empty()) chunk(&out, "tRNS", s.trns);
  chunk(&out, "IDAT", z);
  chunk(&out, "IEND", {});
  return out;
}

}  // namespace png_test

#endif  // TESTS_SUPPORT_PNG_FILE_H
