/*
 * Builds BMP inputs in memory, puts them on disk and runs the tool on them. MakeBmp lends its
 * local buffers to bmp_file_bytes by pointer, so they must live until that call returns.
 */
#include "tests/tool/tool_run.h"

#include <stdexcept>

#include "tests/support/bmp_file.h"

Palette GreyPalette() {
  Palette p{};
  for (int i = 0; i < 256; ++i) p[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return p;
}

std::vector<uint8_t> MakeBmp(const BmpFixture &s) {
  BmpFile file = s;
  file.palette = s.palette[0].data();
  file.pixels = nullptr;
  file.encoded = nullptr;
  std::vector<uint8_t> pixels;
  // With rows false or a size of 0 or less, pixel is not called and nothing is allocated, so a
  // header may claim a huge picture.
  if (s.rows && s.width > 0 && s.height > 0) {
    pixels.reserve(size_t(s.width) * size_t(s.height));
    // Rows go top first: the default 2 x 2 fixture gives 1, 2, 17, 18.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) pixels.push_back(s.pixel(x, y));
    file.pixels = pixels.data();
  }
  file.row_padding = 0xEE;  // never drawn: a sheet showing it is wrong
  std::vector<uint8_t> encoded = s.rle8_data;
  // Given rle8_data wins over encoding the pixels, even with rle8 false.
  if (s.rle8 || !encoded.empty()) {
    if (encoded.empty()) encoded = rle8_encode(pixels.data(), s.width, s.height);
    file.compression = 1;
    file.encoded = &encoded;
  }
  return bmp_file_bytes(file);
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  // Throws, so a case cannot go on without its input.
  if (!bmp_file_write(path, bytes)) throw std::runtime_error("cannot write " + path);
}

const char *ToolPath() { return UTIL_COMBINE_PATH; }

std::string Diagnostic(const std::string &expression, int line) {
  return "Assertion failed: " + expression + ", file util_combine, line " + std::to_string(line) +
         "\n\r\nabnormal program termination\r\n";
}

RunResult RunTool(const std::vector<std::string> &args, const RunOptions &options) {
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}
