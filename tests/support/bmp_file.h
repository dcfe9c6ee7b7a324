// Builds the bytes of an 8-bit BMP file, for the programs that make
// util_combine's inputs: the tool tests (fixtures from tables, damaged ones
// included), the benchmark's input maker and the maker of the examples.
// Header-only, so each of them includes it without linking anything.
//
//   offset           bytes  content (little-endian)
//   0                14     'B' 'M' | file size u32 | 0 u32 | bfOffBits u32
//   14               40     biSize | biWidth | biHeight | biPlanes u16 1 |
//                           biBitCount u16 | biCompression | biSizeImage |
//                           biXPelsPerMeter 2835 | biYPelsPerMeter 2835 |
//                           biClrUsed | biClrImportant 0
//   54               ...    the rest of a longer header (biSize > 40): 0xA5
//   14 + biSize      1024   palette: 256 x {blue, green, red, fourth byte}
//   ...              ...    gap up to bfOffBits when it points further: 0x5A
//   bfOffBits        S * h  rows, bottom row first, each padded to
//                           S = width rounded up to a multiple of 4
//                    (or)   BI_RLE8 data (biCompression 1), as given
//
// Fields that describe a damaged or refused file (bit count, colour count,
// compression, header size, an offset anywhere, a file cut short) are all
// settable, so a test can make each refusal from a sound file. Rle8 builds
// run-length encoded rows op by op, damaged ones included, and rle8_encode
// and rle8_encode_to_stride encode a whole picture.
#ifndef TESTS_SUPPORT_BMP_FILE_H
#define TESTS_SUPPORT_BMP_FILE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

struct BmpFile {
  int32_t width = 0, height = 0;     // biWidth, biHeight as stored
  const uint8_t *palette = nullptr;  // 1024 bytes; NULL writes 1024 zeros
  // width x height palette indices, top row first, width bytes a row. NULL
  // (or a size not above 0) writes no rows.
  const uint8_t *pixels = nullptr;
  uint8_t row_padding = 0;  // value of the bytes that pad each row
  uint16_t bit_count = 8;
  uint32_t clr_used = 256, compression = 0, info_size = 40;
  int64_t off_bits = -1;  // -1: the rows follow the palette
  char signature[2] = {'B', 'M'};
  int64_t cut_to = -1;  // >= 0: the file is cut to this many bytes
  // Not NULL: the rows as stored, written at bfOffBits in place of pixels
  // (say compression 1 for BI_RLE8 data); biSizeImage is their size.
  const std::vector<uint8_t> *encoded = nullptr;
};

// BI_RLE8 data, op by op, each as the format writes it; nothing is checked,
// so damaged data is as easy to make as sound data.
struct Rle8 {
  std::vector<uint8_t> bytes;
  Rle8 &run(int n, uint8_t index) { return put({uint8_t(n), index}); }  // n pixels of index
  Rle8 &end_of_line() { return put({0, 0}); }
  Rle8 &end() { return put({0, 1}); }  // end of bitmap
  Rle8 &move(int dx, int dy) { return put({0, 2, uint8_t(dx), uint8_t(dy)}); }
  // Pixels as given (3 to 255 of them), padded to an even count.
  Rle8 &pixels(const std::vector<uint8_t> &p) {
    put({0, uint8_t(p.size())});
    bytes.insert(bytes.end(), p.begin(), p.end());
    if (p.size() % 2) bytes.push_back(0);
    return *this;
  }
  Rle8 &put(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
};

// A picture (width x height indices, top row first) as BI_RLE8 data: rows
// bottom first, each as runs of two or more equal pixels and stretches of
// literal pixels (a stretch shorter than 3 as runs of one), then an end of
// line; an end of bitmap after the last row.
inline std::vector<uint8_t> rle8_encode(const uint8_t *pixels, int width, int height) {
  Rle8 out;
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t *row = pixels + int64_t{y} * width;
    int x = 0;
    auto run_at = [&](int at) {
      int n = 1;
      while (at + n < width && n < 255 && row[at + n] == row[at]) ++n;
      return n;
    };
    while (x < width) {
      const int n = run_at(x);
      if (n >= 2) {
        out.run(n, row[x]);
        x += n;
        continue;
      }
      int end = x + 1;  // a literal stretch: up to the next run of two
      while (end < width && end - x < 255 && run_at(end) < 2) ++end;
      if (end - x >= 3) {
        out.pixels(std::vector<uint8_t>(row + x, row + end));
      } else {
        for (int i = x; i < end; ++i) out.run(1, row[i]);
      }
      x = end;
    }
    out.end_of_line();
  }
  out.end();
  return out.bytes;
}

// A picture as ImageMagick writes its BI_RLE8 rows: each row together with
// its padding to the stride (index 0) as runs of equal pixels only, at most
// 255 a run, so that a run reaches past the row's last pixel wherever the
// width is not a multiple of 4; an end of line after every row, the top one
// included, and an end of bitmap after that.
inline std::vector<uint8_t> rle8_encode_to_stride(const uint8_t *pixels, int width, int height) {
  const int stride = (width + 3) & ~3;
  Rle8 out;
  std::vector<uint8_t> row(size_t(stride), 0);
  for (int y = height - 1; y >= 0; --y) {
    std::copy(pixels + int64_t{y} * width, pixels + int64_t{y} * width + width, row.begin());
    for (int x = 0; x < stride;) {
      int n = 1;
      while (x + n < stride && n < 255 && row[size_t(x + n)] == row[size_t(x)]) ++n;
      out.run(n, row[size_t(x)]);
      x += n;
    }
    out.end_of_line();
  }
  out.end();
  return out.bytes;
}

namespace bmp_file_detail {
inline void Put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(uint8_t(x & 0xFF));
  v.push_back(uint8_t(x >> 8 & 0xFF));
}
inline void Put32(std::vector<uint8_t> &v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
}  // namespace bmp_file_detail

// The file's bytes. Rows that would start inside the headers or the palette
// (bfOffBits below their end) are not written: the bytes already there are
// then the rows.
inline std::vector<uint8_t> bmp_file_bytes(const BmpFile &s) {
  using bmp_file_detail::Put16;
  using bmp_file_detail::Put32;
  const int64_t stride = (int64_t{s.width} + 3) & ~int64_t{3};
  const bool rows = s.encoded || (s.pixels && s.width > 0 && s.height > 0);
  const int64_t row_bytes = s.encoded ? int64_t(s.encoded->size()) : rows ? stride * s.height : 0;
  const int64_t palette_at = 14 + std::max<int64_t>(s.info_size, 40);
  const int64_t rows_at = s.off_bits >= 0 ? s.off_bits : palette_at + 1024;
  const int64_t file_size = std::max(palette_at + 1024, rows_at + row_bytes);
  std::vector<uint8_t> f;
  f.push_back(uint8_t(s.signature[0]));
  f.push_back(uint8_t(s.signature[1]));
  Put32(f, uint32_t(file_size));
  Put32(f, 0);  // two reserved words
  Put32(f, uint32_t(rows_at));
  for (uint32_t v : {s.info_size, uint32_t(s.width), uint32_t(s.height)}) Put32(f, v);
  Put16(f, 1);  // biPlanes
  Put16(f, s.bit_count);
  for (uint32_t v : {s.compression, uint32_t(row_bytes), 2835u, 2835u, s.clr_used, 0u})
    Put32(f, v);  // ..., biSizeImage, 72 dpi both ways, biClrUsed, biClrImportant
  f.resize(size_t(palette_at), 0xA5);
  if (s.palette)
    f.insert(f.end(), s.palette, s.palette + 1024);
  else
    f.resize(f.size() + 1024, 0);
  if (rows && rows_at >= int64_t(f.size())) {
    f.resize(size_t(rows_at), 0x5A);
    if (s.encoded) {
      f.insert(f.end(), s.encoded->begin(), s.encoded->end());
    } else {
      for (int64_t y = s.height - 1; y >= 0; --y) {
        const uint8_t *row = s.pixels + y * s.width;
        f.insert(f.end(), row, row + s.width);
        f.resize(f.size() + size_t(stride - s.width), s.row_padding);
      }
    }
  }
  if (s.cut_to >= 0) f.resize(size_t(s.cut_to));
  return f;
}

// Writes bytes to a new file at path; true when all of them were written and
// the file closed.
inline bool bmp_file_write(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

#endif  // TESTS_SUPPORT_BMP_FILE_H
