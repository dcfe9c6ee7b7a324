// A plain, deliberately simple GIF decoder for tests, written straight from
// the GIF format and sharing no code with the library: it reads the screen,
// the global table, the graphic control extension and the first image, and
// decodes that image's LZW data with a textbook decoder. It is strict where
// the library's writer must be exact (pixel count, sub-block framing, end
// code) and returns false rather than read past the data it was given.
#ifndef TESTS_SUPPORT_PLAIN_GIF_H
#define TESTS_SUPPORT_PLAIN_GIF_H

#include <cstdint>
#include <string>
#include <vector>

struct PlainGif {
  std::string signature;          // the six signature characters
  int width = 0, height = 0;      // logical screen
  std::vector<uint32_t> palette;  // global table as 0x00RRGGBB, empty if none
  int transparent = -1;           // index from a graphic control extension, -1 if none
  int image_width = 0, image_height = 0, min_code_size = 0;
  bool interlaced = false;
  std::vector<uint8_t> pixels;                       // first image, display order
  std::vector<std::vector<uint8_t>> data_subblocks;  // first image's data sub-blocks
};

// Decodes the first image of a GIF held in memory. Fails (false, with a
// reason in *why when given) on a missing "GIF" signature, a file cut short,
// LZW data that is malformed or lacks its end code, or a pixel count other
// than width * height.
// `out` is filled as far as decoding got.
bool plain_gif_decode(const std::vector<uint8_t> &file, PlainGif &out, std::string *why = nullptr);

// Decodes a GIF LZW code stream (the data sub-blocks' bytes joined) with the
// given minimum code size (2..8). Stops at the end code. On malformed data
// (a code not yet defined, no end code, a size outside 2..8) it returns what
// was decoded so far and, when why is given, sets *why to the reason; *why is
// left empty on success.
std::vector<uint8_t> plain_lzw_decode(const std::vector<uint8_t> &codes, int min_code_size,
                                      std::string *why = nullptr);

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string &path);

#endif  // TESTS_SUPPORT_PLAIN_GIF_H
