// A plain reader of whole GIF animations for the tests, sharing no
// code with the library: it walks every block to the trailer, keeps each
// image with the graphic control values before it and the NETSCAPE2.0 loop
// count, decodes image data with the kit's textbook LZW decoder, and
// composites frames as viewers do, one pixel at a time. Canvas pixels are
// colour indices, or kClear where no frame has put a colour. The loop count
// is the last NETSCAPE2.0 extension's.
#ifndef TESTS_SUPPORT_PLAIN_ANIM_H
#define TESTS_SUPPORT_PLAIN_ANIM_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/plain_gif.h"
#include "tests/support/stored_rows.h"

namespace plain_anim {

constexpr int kClear = 256;

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  int delay = 0, disposal = 0, transparent = -1;
  bool has_control = false, interlaced = false;
  std::vector<uint32_t> local;  // local table, empty if none
  std::vector<uint8_t> pixels;  // display order
};

struct Anim {
  std::string signature;
  int width = 0, height = 0;
  std::vector<uint32_t> global;  // empty if none
  int loop = -1;                 // -1: no NETSCAPE2.0 extension
  std::vector<Frame> frames;
};

using Canvas = std::vector<int>;

// Parses the whole stream; false (with a reason) on anything short or
// malformed. Strict: every image must decode to exactly its pixel count.
inline bool parse(const std::vector<uint8_t> &b, Anim &out, std::string &why) {
  size_t at = 0;
  auto byte = [&](int &v) {
    if (at >= b.size()) return false;
    v = b[at++];
    return true;
  };
  auto u16 = [&](int &v) {
    int lo, hi;
    if (!byte(lo) || !byte(hi)) return false;
    v = lo | hi << 8;
    return true;
  };
  auto table = [&](int bits, std::vector<uint32_t> &t) {
    for (int i = 0; i < (1 << bits); i++) {
      int r, g, bl;
      if (!byte(r) || !byte(g) || !byte(bl)) return false;
      t.push_back(static_cast<uint32_t>(r << 16 | g << 8 | bl));
    }
    return true;
  };
  auto subs = [&](std::vector<std::vector<uint8_t>> &into) {
    for (;;) {
      int k;
      if (!byte(k)) return false;
      if (k == 0) return true;
      if (at + k > b.size()) return false;
      into.emplace_back(b.begin() + at, b.begin() + at + k);
      at += k;
    }
  };
  if (b.size() < 13) return why = "short", false;
  out.signature.assign(b.begin(), b.begin() + 6);
  at = 6;
  int packed = 0, ignored = 0;
  u16(out.width);
  u16(out.height);
  byte(packed);
  byte(ignored);
  byte(ignored);
  if ((packed & 0x80) && !table((packed & 7) + 1, out.global)) return why = "global table", false;
  Frame pending;
  for (;;) {
    int intro;
    if (!byte(intro)) return why = "no trailer", false;
    if (intro == 0x3B) return true;
    if (intro == 0x21) {
      int label;
      std::vector<std::vector<uint8_t>> s;
      if (!byte(label) || !subs(s)) return why = "extension", false;
      if (label == 0xF9 && !s.empty() && s[0].size() == 4) {
        pending.has_control = true;
        pending.disposal = s[0][0] >> 2 & 7;
        pending.delay = s[0][1] | s[0][2] << 8;
        pending.transparent = (s[0][0] & 1) ? s[0][3] : -1;
      }
      if (label == 0xFF && s.size() >= 2 &&
          s[0] == std::vector<uint8_t>{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'} &&
          s[1].size() == 3 && s[1][0] == 1)
        out.loop = s[1][1] | s[1][2] << 8;
      continue;
    }
    if (intro != 0x2C) return why = "unknown block " + std::to_string(intro), false;
    Frame f = pending;
    pending = Frame{};
    int ip, mcs;
    if (!u16(f.left) || !u16(f.top) || !u16(f.width) || !u16(f.height) || !byte(ip))
      return why = "descriptor", false;
    f.interlaced = ip & 0x40;
    if ((ip & 0x80) && !table((ip & 7) + 1, f.local)) return why = "local table", false;
    std::vector<std::vector<uint8_t>> s;
    if (!byte(mcs) || !subs(s)) return why = "image data", false;
    std::vector<uint8_t> codes;
    for (auto &v : s) codes.insert(codes.end(), v.begin(), v.end());
    std::string lzw;
    std::vector<uint8_t> px = plain_lzw_decode(codes, mcs, &lzw);
    if (!lzw.empty()) return why = lzw, false;
    if (px.size() != static_cast<size_t>(f.width) * f.height) return why = "pixel count", false;
    f.pixels = px;
    if (f.interlaced) {
      size_t row = 0;
      for (const int32_t y : stored_row_order(f.height, true)) {
        std::copy(px.begin() + row * f.width, px.begin() + (row + 1) * f.width,
                  f.pixels.begin() + static_cast<size_t>(y) * f.width);
        row++;
      }
    }
    out.frames.push_back(f);
  }
}

// The canvas: the screen grown to the first frame's right and bottom edges.
inline int canvas_width(const Anim &a) {
  return a.frames.empty() ? a.width : std::max(a.width, a.frames[0].left + a.frames[0].width);
}
inline int canvas_height(const Anim &a) {
  return a.frames.empty() ? a.height : std::max(a.height, a.frames[0].top + a.frames[0].height);
}

// The canvas after each frame, frame by frame and pixel by pixel: transparent
// pixels leave the canvas; before a frame the previous frame's disposal
// applies (2 clears its rectangle, 3 and 4 restore it, anything else keeps
// it); pixels outside the canvas are dropped.
inline std::vector<Canvas> composite(const Anim &a) {
  const int w = canvas_width(a), h = canvas_height(a);
  std::vector<Canvas> shown;
  Canvas canvas(static_cast<size_t>(w) * h, kClear), before = canvas;
  const Frame *prev = nullptr;
  for (const Frame &f : a.frames) {
    const int disposal = prev ? prev->disposal : 0;
    if (disposal >= 2 && disposal <= 4)
      for (int y = prev->top; y < prev->top + prev->height; y++)
        for (int x = prev->left; x < prev->left + prev->width; x++)
          if (x < w && y < h) {
            const size_t at = static_cast<size_t>(y) * w + x;
            canvas[at] = disposal == 2 ? kClear : before[at];
          }
    before = canvas;
    for (int y = 0; y < f.height; y++)
      for (int x = 0; x < f.width; x++) {
        const int cx = f.left + x, cy = f.top + y;
        const int v = f.pixels[static_cast<size_t>(y) * f.width + x];
        if (cx < w && cy < h && v != f.transparent) canvas[static_cast<size_t>(cy) * w + cx] = v;
      }
    shown.push_back(canvas);
    prev = &f;
  }
  return shown;
}

}  // namespace plain_anim

#endif  // TESTS_SUPPORT_PLAIN_ANIM_H
