// A plain compositing twin for the tests: parses a GIF held in memory block
// by block, decodes every frame in full with one lzw_decode_picture() call
// (twice, over 0x00 and over 0xFF, so the pixels the data wrote are the ones
// both agree on), and composites
// pixel by pixel on a whole-canvas copy, as browsers show animations. It
// shares nothing with the decoder under test but the LZW decoder's public
// entries.
#ifndef TESTS_GIF_ANIM_PLAIN_COMPOSITE_H
#define TESTS_GIF_ANIM_PLAIN_COMPOSITE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/lzw_decode.h"
#include "image/sized.h"
#include "tests/support/streams.h"

struct PlainFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int delay = 0, disposal = 0, transparent = -1;
  bool interlaced = false, local = false;
  std::vector<uint32_t> table;
  std::vector<uint8_t> pixels;    // display order
  std::vector<uint8_t> supplied;  // 1 where the data wrote the pixel
  std::vector<uint8_t> canvas;    // RGBA after the frame, 4 bytes a pixel
};

struct PlainAnimation {
  bool gif = false;
  int width = 0, height = 0;  // the canvas
  int loop = -1;
  std::vector<PlainFrame> frames;
};

namespace plain_detail {

struct Reader {
  const std::vector<uint8_t> &b;
  size_t at = 0;
  int get() { return at < b.size() ? b[at++] : (at++, 0); }
  int u16() {
    if (at + 2 > b.size()) {
      at += 2;
      return 0;
    }
    const int v = b[at] | b[at + 1] << 8;
    at += 2;
    return v;
  }
  std::vector<uint8_t> bytes(int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(get()));
    return out;
  }
};

inline std::vector<uint32_t> table(Reader &r, int packed) {
  std::vector<uint32_t> t;
  for (int i = 0; i < (1 << ((packed & 7) + 1)); i++) {
    const uint32_t red = static_cast<uint32_t>(r.get()), green = static_cast<uint32_t>(r.get()),
                   blue = static_cast<uint32_t>(r.get());
    t.push_back(red << 16 | green << 8 | blue);
  }
  return t;
}

// Decodes a frame's rows over `fill`, from the image data at `data` to the
// end of the file.
inline std::vector<uint8_t> decode(const std::vector<uint8_t> &file, size_t data, const PlainFrame &f,
                                   uint8_t fill) {
  std::vector<uint8_t> px(static_cast<size_t>(f.width) * static_cast<size_t>(f.height), fill);
  std::vector<uint8_t> rest(file.begin() + static_cast<long>(data < file.size() ? data : file.size()),
                            file.end());
  FILE *s = memory_stream(rest.data(), rest.size());
  auto *lzw = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  // The rows as the data holds them, then in display order.
  std::vector<uint8_t> stored(px);
  lzw_decode_start(s, lzw);
  lzw_decode_picture(s, lzw, stored.data(), f.width, f.height);
  std::vector<int> rows;
  if (!f.interlaced) {
    for (int y = 0; y < f.height; y++) rows.push_back(y);
  } else {
    for (int y = 0; y < f.height; y += 8) rows.push_back(y);
    for (int y = 4; y < f.height; y += 8) rows.push_back(y);
    for (int y = 2; y < f.height; y += 4) rows.push_back(y);
    for (int y = 1; y < f.height; y += 2) rows.push_back(y);
  }
  for (size_t i = 0; i < rows.size() && f.width > 0; i++)
    std::memcpy(px.data() + static_cast<size_t>(rows[i]) * static_cast<size_t>(f.width),
                stored.data() + i * static_cast<size_t>(f.width), static_cast<size_t>(f.width));
  sized_free(lzw);
  std::fclose(s);
  return px;
}

inline void skip_sub_blocks(Reader &r) {
  for (int n; (n = r.get()) != 0;) r.at += static_cast<size_t>(n);
}

}  // namespace plain_detail

inline PlainAnimation plain_composite(const std::vector<uint8_t> &file) {
  using namespace plain_detail;
  PlainAnimation a;
  Reader r{file};
  if (r.get() != 'G' || r.get() != 'I' || r.get() != 'F') return a;
  a.gif = true;
  r.at = 6;
  const int sw = r.u16(), sh = r.u16();
  const int packed = r.get();
  r.get();
  r.get();
  std::vector<uint32_t> global;
  if (packed & 0x80) global = table(r, packed);
  bool control = false, loop_seen = false;
  int cdisp = 0, cdelay = 0, ctrans = -1;
  for (;;) {
    const int intro = r.get();
    if (intro == 0x21) {
      const int label = r.get();
      const int n = r.get();
      if (n == 0) continue;
      std::vector<uint8_t> sub = r.bytes(n);
      if (label == 0xF9 && n >= 4) {
        control = true;
        cdisp = (sub[0] >> 2) & 7;
        cdelay = sub[1] | sub[2] << 8;
        ctrans = (sub[0] & 1) ? sub[3] : -1;
      }
      if (label == 0xFF && n == 11 && !loop_seen &&
          (std::memcmp(sub.data(), "NETSCAPE2.0", 11) == 0 ||
           std::memcmp(sub.data(), "ANIMEXTS1.0", 11) == 0)) {
        const int m = r.get();
        if (m == 0) continue;
        std::vector<uint8_t> s = r.bytes(m);
        if (m >= 3 && s[0] == 1) {
          loop_seen = true;
          a.loop = s[1] | s[2] << 8;
        }
      }
      skip_sub_blocks(r);
      continue;
    }
    if (intro != 0x2C) break;
    PlainFrame f;
    f.left = r.u16();
    f.top = r.u16();
    f.width = r.u16();
    f.height = r.u16();
    const int p = r.get();
    f.interlaced = (p & 0x40) != 0;
    f.local = (p & 0x80) != 0;
    f.table = f.local ? table(r, p) : global;
    if (control) {
      f.disposal = cdisp;
      f.delay = cdelay;
      f.transparent = ctrans;
    }
    control = false;
    const size_t data = r.at;
    const std::vector<uint8_t> zeros = decode(file, data, f, 0x00);
    const std::vector<uint8_t> ones = decode(file, data, f, 0xFF);
    f.pixels = zeros;
    f.supplied.resize(zeros.size());
    for (size_t i = 0; i < zeros.size(); i++) f.supplied[i] = zeros[i] == ones[i];
    r.get();
    skip_sub_blocks(r);
    a.frames.push_back(f);
  }
  a.width = sw;
  a.height = sh;
  if (sw == 0 || sh == 0) {
    // The first frame's right and bottom edges; no frames, no canvas.
    a.width = a.frames.empty() ? 0 : a.frames[0].left + a.frames[0].width;
    a.height = a.frames.empty() ? 0 : a.frames[0].top + a.frames[0].height;
  }
  const size_t cw = static_cast<size_t>(a.width);
  std::vector<uint8_t> canvas(cw * static_cast<size_t>(a.height) * 4, 0), before;
  for (size_t i = 0; i < a.frames.size(); i++) {
    PlainFrame &f = a.frames[i];
    if (i > 0) {
      const PlainFrame &prev = a.frames[i - 1];
      for (int y = prev.top; y < prev.top + prev.height; y++)
        for (int x = prev.left; x < prev.left + prev.width; x++) {
          if (x >= a.width || y >= a.height) continue;
          uint8_t *px = &canvas[(static_cast<size_t>(y) * cw + static_cast<size_t>(x)) * 4];
          if (prev.disposal == 2) std::memset(px, 0, 4);
          if (prev.disposal == 3) std::memcpy(px, &before[(static_cast<size_t>(y) * cw + static_cast<size_t>(x)) * 4], 4);
        }
    }
    before = canvas;
    for (int y = 0; y < f.height; y++)
      for (int x = 0; x < f.width; x++) {
        const size_t k = static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x);
        const int cx = f.left + x, cy = f.top + y;
        if (!f.supplied[k] || f.pixels[k] == f.transparent || cx >= a.width || cy >= a.height)
          continue;
        const uint32_t c = f.pixels[k] < f.table.size() ? f.table[f.pixels[k]] : 0;
        uint8_t *px = &canvas[(static_cast<size_t>(cy) * cw + static_cast<size_t>(cx)) * 4];
        px[0] = static_cast<uint8_t>(c >> 16);
        px[1] = static_cast<uint8_t>(c >> 8);
        px[2] = static_cast<uint8_t>(c);
        px[3] = 255;
      }
    f.canvas = canvas;
  }
  return a;
}

#endif  // TESTS_GIF_ANIM_PLAIN_COMPOSITE_H
