// Animations with one damaged or cut frame, built byte by byte, and the
// canvases a browser shows for them, worked out here pixel by pixel.
//
// An 8 x 8 screen of four colours (black, red, green, blue). Frame 1 fills
// it red and is kept. Frame 2, at 2,2, 4 x 4, plain or interlaced, with
// disposal 1, 2 or 3, holds green and blue in turn, one root code a pixel,
// and its data is damaged so that exactly `supplied` pixels (in the order
// the data holds them) come before the data stops. Unless the damage ends
// the file, frame 3 draws one blue pixel at 0,0, after frame 2's disposal.
#ifndef TESTS_GIF_ANIM_DAMAGED_FRAMES_H
#define TESTS_GIF_ANIM_DAMAGED_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "anim_helpers.h"
#include "tests/gif_read/read_helpers.h"

namespace damaged_frames {

// How frame 2 is damaged. Cut kinds end the file.
struct Kind {
  const char *name;
  int supplied;            // pixels its data gives; -1: no frame 2 at all
  bool cut;                // the file ends inside frame 2
  bool cut_in_table;       // ... inside its local table
  std::vector<int> codes;  // frame 2's codes (n = 2: clear 4, end 5)
  int chunk;               // sub-block length
  int keep;                // > 0: the file ends after this many bytes of the
                           // image data (the minimum code size included)
};

// The frame's pixels in stream order, as root codes.
inline int pixel(int j) { return 2 + j % 2; }
inline std::vector<int> roots(int from, int to) {
  std::vector<int> codes;
  for (int j = from; j < to; j++) codes.push_back(pixel(j));
  return codes;
}
inline std::vector<int> join(std::vector<std::vector<int>> parts) {
  std::vector<int> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Codes of 3 bits up to slot 7, then 4: a clear code and six roots fill
// exactly 3 bytes; one data byte holds a clear code, a root and a part of
// the next.
inline std::vector<Kind> kinds() {
  return {
      {"end code early, codes after it", 6, false, false,
       join({{4}, roots(0, 6), {5}, roots(6, 16), {5}}), 255, 0},
      {"code above the next free slot", 6, false, false,
       join({{4}, roots(0, 6), {15}, roots(6, 16), {5}}), 255, 0},
      {"first code names no entry", 0, false, false, join({{4, 7}, roots(0, 16), {5}}), 255, 0},
      {"sub-blocks end without an end code", 6, false, false, join({{4}, roots(0, 6)}), 255, 0},
      {"cut on a code boundary", 6, true, false, join({{4}, roots(0, 16), {5}}), 255, 1 + 1 + 3},
      {"cut inside a code", 1, true, false, join({{4}, roots(0, 16), {5}}), 255, 1 + 1 + 1},
      {"cut right after the minimum code size", 0, true, false, {4}, 255, 1},
      {"cut after a whole sub-block", 6, true, false, join({{4}, roots(0, 16), {5}}), 1, 1 + 3 * 2},
      {"cut inside the image descriptor", -1, true, false, {}, 255, 0},
      {"cut inside the local table", 0, true, true, {}, 255, 0},
  };
}

constexpr uint32_t kColours[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

inline void control(Bytes &out, int disposal) {
  out.insert(out.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2), 0, 0, 0, 0});
}

inline void descriptor(Bytes &out, int left, int top, int w, int h, int packed) {
  out.push_back(0x2C);
  put16(out, left);
  put16(out, top);
  put16(out, w);
  put16(out, h);
  out.push_back(static_cast<uint8_t>(packed));
}

inline Bytes file(const Kind &k, bool interlaced, int disposal) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  put16(out, 8);
  put16(out, 8);
  out.insert(out.end(), {0x81, 0, 0});
  put_table(out, {kColours, kColours + 4});
  control(out, 1);
  descriptor(out, 0, 0, 8, 8, 0);
  const Bytes red = encode_image(2, std::vector<uint8_t>(64, 1), 8, stored_row_order(8, false));
  out.insert(out.end(), red.begin(), red.end());
  control(out, disposal);
  const int il = interlaced ? 0x40 : 0;
  if (k.supplied < 0) {  // cut inside the descriptor
    descriptor(out, 2, 2, 4, 4, il);
    out.resize(out.size() - 5);
    return out;
  }
  if (k.cut_in_table) {
    descriptor(out, 2, 2, 4, 4, 0x80 | il | 1);
    out.insert(out.end(), {0x10, 0x20, 0x30, 0x40, 0x50});
    return out;
  }
  descriptor(out, 2, 2, 4, 4, il);
  Bytes data = pack_codes(2, k.codes, k.chunk);
  if (k.keep > 0) {
    data.resize(static_cast<size_t>(k.keep));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  out.insert(out.end(), data.begin(), data.end());
  control(out, 0);
  descriptor(out, 0, 0, 1, 1, 0);
  const Bytes blue = encode_image(2, {3}, 1, {0});
  out.insert(out.end(), blue.begin(), blue.end());
  out.push_back(0x3B);
  return out;
}

inline void put(std::vector<uint8_t> &canvas, int x, int y, uint32_t c, uint8_t alpha = 255) {
  uint8_t *px = &canvas[static_cast<size_t>(y * 8 + x) * 4];
  px[0] = static_cast<uint8_t>(c >> 16);
  px[1] = static_cast<uint8_t>(c >> 8);
  px[2] = static_cast<uint8_t>(c);
  px[3] = alpha;
}

// The canvases after each frame the file holds, RGBA.
inline std::vector<std::vector<uint8_t>> canvases(const Kind &k, bool interlaced, int disposal) {
  std::vector<uint8_t> c(8 * 8 * 4);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) put(c, x, y, kColours[1]);
  std::vector<std::vector<uint8_t>> out{c};
  if (k.supplied < 0) return out;
  const std::vector<int> rows = stored_row_order(4, interlaced);
  for (int j = 0; j < k.supplied; j++)
    put(c, 2 + j % 4, 2 + rows[static_cast<size_t>(j / 4)], kColours[pixel(j)]);
  out.push_back(c);
  if (k.cut) return out;
  for (int y = 2; y < 6; y++)
    for (int x = 2; x < 6; x++) {
      if (disposal == 2) put(c, x, y, 0, 0);
      if (disposal == 3) put(c, x, y, kColours[1]);
    }
  put(c, 0, 0, kColours[3]);
  out.push_back(c);
  return out;
}

inline std::string name(const Kind &k, bool interlaced, int disposal) {
  return std::string(k.name) + (interlaced ? ", interlaced" : "") + ", disposal " +
         std::to_string(disposal);
}

}  // namespace damaged_frames

#endif  // TESTS_GIF_ANIM_DAMAGED_FRAMES_H
