// Helpers of the animation tests: GIF files of many frames assembled byte by
// byte, each frame's data made by the library's encoder.
#ifndef TESTS_GIF_ANIM_ANIM_HELPERS_H
#define TESTS_GIF_ANIM_ANIM_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gif/lzw_encode.h"
#include "image/sized.h"
#include "tests/support/capture.h"
#include "tests/support/gif_walk.h"
#include "tests/support/stored_rows.h"

using Bytes = std::vector<uint8_t>;

struct FrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  bool control = true;  // a graphic control extension before the image
  int delay = 0, disposal = 0, transparent = -1;
  bool user_input = false;
  bool interlaced = false;
  std::vector<uint32_t> local;  // own table (a power of two, 2..256), or none
  std::vector<uint8_t> pixels;  // width * height, display order
  int cut = -1;                 // >= 0: the file ends this many bytes into
                                // the frame's image data
};

struct AnimSpec {
  char version[4] = "89a";
  int width = 0, height = 0, background = 0;
  std::vector<uint32_t> global;  // a power of two, 2..256, or none
  // -1: no loop extension; else the count, in an extension named loop_name
  int loop = -1;
  std::string loop_name = "NETSCAPE2.0";
  std::vector<FrameSpec> frames;
};

inline void put16(Bytes &out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline int table_bits(size_t n) {
  int bits = 1;
  while ((size_t{1} << bits) < n) bits++;
  return bits;
}

inline void put_table(Bytes &out, const std::vector<uint32_t> &table) {
  for (uint32_t c : table) {
    out.push_back(static_cast<uint8_t>(c >> 16));
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
  }
}

// The image data the library's encoder makes for the rows, given in order.
inline Bytes encode_image(int bits, const std::vector<uint8_t> &pixels, int width,
                          const std::vector<int32_t> &row_order) {
  auto *e = static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
  if (!e) return {};
  const Bytes out = capture([&](FILE *f) {
    lzw_encode_start(f, e, bits);
    for (int row : row_order)
      lzw_encode_row(f, e, pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                     width);
    lzw_encode_finish(f, e);
  });
  sized_free(e);
  return out;
}

inline Bytes build_gif(const AnimSpec &spec) {
  Bytes out{'G',
            'I',
            'F',
            static_cast<uint8_t>(spec.version[0]),
            static_cast<uint8_t>(spec.version[1]),
            static_cast<uint8_t>(spec.version[2])};
  put16(out, spec.width);
  put16(out, spec.height);
  const bool global = !spec.global.empty();
  out.push_back(static_cast<uint8_t>(global ? 0xF0 | (table_bits(spec.global.size()) - 1) : 0x70));
  out.push_back(static_cast<uint8_t>(spec.background));
  out.push_back(0);
  if (global) put_table(out, spec.global);
  if (spec.loop >= 0) {
    out.insert(out.end(), {0x21, 0xFF, 11});
    out.insert(out.end(), spec.loop_name.begin(), spec.loop_name.end());
    out.insert(out.end(), {3, 1});
    put16(out, spec.loop);
    out.push_back(0);
  }
  for (const FrameSpec &f : spec.frames) {
    if (f.control) {
      out.insert(out.end(), {0x21, 0xF9, 4});
      out.push_back(static_cast<uint8_t>((f.disposal & 7) << 2 | (f.user_input ? 2 : 0) |
                                         (f.transparent >= 0 ? 1 : 0)));
      put16(out, f.delay);
      out.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
      out.push_back(0);
    }
    out.push_back(0x2C);
    put16(out, f.left);
    put16(out, f.top);
    put16(out, f.width);
    put16(out, f.height);
    const bool local = !f.local.empty();
    out.push_back(static_cast<uint8_t>((local ? 0x80 | (table_bits(f.local.size()) - 1) : 0) |
                                       (f.interlaced ? 0x40 : 0)));
    if (local) put_table(out, f.local);
    const size_t table = local ? f.local.size() : spec.global.size();
    const int bits = table_bits(table) < 2 ? 2 : table_bits(table);
    Bytes data = encode_image(bits, f.pixels, f.width, stored_row_order(f.height, f.interlaced));
    if (f.cut >= 0) {
      data.resize(static_cast<size_t>(f.cut) < data.size() ? static_cast<size_t>(f.cut)
                                                           : data.size());
      out.insert(out.end(), data.begin(), data.end());
      return out;
    }
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);
  return out;
}

// Where each image's data starts (its minimum code size byte) in a file
// build_gif made (or one whose blocks are whole up to its last image).
inline std::vector<size_t> image_data_offsets(const Bytes &file, size_t global_entries) {
  std::vector<size_t> offsets;
  for (const GifImageBlock &image : gif_walk_images(file, 13 + 3 * global_entries))
    offsets.push_back(image.data);
  return offsets;
}

#endif  // TESTS_GIF_ANIM_ANIM_HELPERS_H
