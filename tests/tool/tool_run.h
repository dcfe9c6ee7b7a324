// Test helpers for util_combine: build BMP files from a description, and run
// the built tool as a user would, capturing status, standard output and
// standard error.
#ifndef TESTS_TOOL_TOOL_RUN_H
#define TESTS_TOOL_TOOL_RUN_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bmp_file.h"
#include "tests/support/run.h"

using Palette = std::array<std::array<uint8_t, 4>, 256>;  // blue, green, red, fourth

// Entry i is grey i (blue = green = red = i), fourth byte 0.
Palette GreyPalette();

// One BMP file, as the loader reads it: the header fields of BmpFile
// (tests/support/bmp_file.h), with the picture given as a palette table and
// a pixel function. Fields left alone give a sound 8-bit file of 2 x 2 with a
// 40-byte header. MakeBmp points BmpFile's palette, pixels and encoded at
// what the fields below describe, whatever they held.
struct BmpFixture : BmpFile {
  BmpFixture() { width = height = 2; }
  Palette palette = GreyPalette();  // hides BmpFile's pointer: this table is written
  // Pixel of picture column x, row y counted from the top.
  std::function<uint8_t(int, int)> pixel = [](int x, int y) { return uint8_t(x + 16 * y + 1); };
  bool rows = true;                // false: no pixel rows at all (for huge headers)
  bool rle8 = false;               // rows run-length encoded (BI_RLE8, compression 1)
  std::vector<uint8_t> rle8_data;  // not empty: this BI_RLE8 data instead
};

std::vector<uint8_t> MakeBmp(const BmpFixture &fixture);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

// Runs util_combine with the arguments (argv[0] is the tool's path).
RunResult RunTool(const std::vector<std::string> &args, const RunOptions &options = {});

// The path of the built tool.
const char *ToolPath();

// The exact diagnostic of a failed check.
std::string Diagnostic(const std::string &expression, int line);

#endif  // TESTS_TOOL_TOOL_RUN_H
