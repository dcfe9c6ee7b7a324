// The tests' and benchmarks' one walk over the blocks of a GIF held in
// memory, written from the format and sharing no code with the library:
//
//   "GIF87a"/"GIF89a" | screen (7 bytes) | global table (3 x 2^(n+1) when
//   the screen's packed byte is 1xxxxxxx) | blocks ... | 3B
//   extension:  21 <label> sub-blocks
//   image:      2C <left u16> <top u16> <width u16> <height u16> <packed>
//               [local table] <minimum code size> sub-blocks
//   sub-blocks: k <k bytes> ... 00
//
// It finds where each image's blocks stand; it decodes nothing and never
// reads past the bytes it is given.
#ifndef TESTS_SUPPORT_GIF_WALK_H
#define TESTS_SUPPORT_GIF_WALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct GifImageBlock {
  size_t at = 0;    // its image descriptor (the 2C byte)
  size_t data = 0;  // its minimum code size byte; past the end when the
                    // bytes end inside its local table
  size_t end = 0;   // just past its data's terminator; past the end when
                    // the bytes end first
  int32_t width = 0, height = 0;
  bool interlaced = false;  // x1xxxxxx in the descriptor's packed byte
};

// Where the sub-blocks starting at `at` end: just past their terminator.
inline size_t gif_walk_sub_blocks(const std::vector<uint8_t> &b, size_t at) {
  while (at < b.size() && b[at] != 0) at += 1u + b[at];
  return at + 1;
}

// Where the first block after the header, the screen and the global table
// stands; past the end of a file shorter than the header and screen.
inline size_t gif_walk_first_block(const std::vector<uint8_t> &b) {
  if (b.size() < 13) return b.size() + 1;
  return 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0u);
}

// The image blocks from `start` (gif_walk_first_block by default, or where
// a caller knows the blocks begin), extensions skipped, up to the trailer, a
// byte that begins no block, or an image descriptor the bytes end inside.
inline std::vector<GifImageBlock> gif_walk_images(const std::vector<uint8_t> &b,
                                                  size_t start = SIZE_MAX) {
  std::vector<GifImageBlock> images;
  size_t at = start == SIZE_MAX ? gif_walk_first_block(b) : start;
  while (at < b.size()) {
    if (b[at] == 0x21) {  // '!': extension, label, sub-blocks
      at = gif_walk_sub_blocks(b, at + 2);
      continue;
    }
    if (b[at] != 0x2C || at + 10 > b.size()) break;  // ',': image descriptor
    GifImageBlock image;
    image.at = at;
    image.width = b[at + 5] | b[at + 6] << 8;
    image.height = b[at + 7] | b[at + 8] << 8;
    const int packed = b[at + 9];
    image.interlaced = (packed & 0x40) != 0;
    image.data =
        at + 10 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0u);  // 1xxxxxxx: local table
    image.end = gif_walk_sub_blocks(b, image.data + 1);
    images.push_back(image);
    at = image.end;
  }
  return images;
}

#endif  // TESTS_SUPPORT_GIF_WALK_H
