// A plain compositing twin for the tests: parses a GIF held in memory block
// by block, decodes every frame with a textbook LZW decoder of its own (one
// code at a time, from the data sub-blocks' bytes that are there), and
// composites pixel by pixel on a whole-canvas copy, as browsers show
// animations. It shares no code with the decoder under test.
//
// The rules it follows: the canvas is the screen grown to the first frame's
// right and bottom edges; a frame's data ends at its first end code, its
// first code that names no string, or where its bytes end, and only the
// pixels before that point are drawn (in the order the data holds them,
// interlaced or not); disposal 4 acts as 3, 5..7 as 1; the last loop
// extension gives the loop count; a file that ends inside an image
// descriptor gives no frame for it, one that ends inside a local table a
// frame that draws nothing.
#ifndef TESTS_GIF_ANIM_PLAIN_COMPOSITE_H
#define TESTS_GIF_ANIM_PLAIN_COMPOSITE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/stored_rows.h"

struct PlainFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int delay = 0, disposal = 0, transparent = -1;
  bool interlaced = false, local = false;
  bool truncated = false;       // the file ends inside the frame
  size_t data_at = 0;           // where its image data starts (its minimum code
                                // size); 0 when it has none
  std::vector<uint8_t> stored;  // the pixels its data gave, in stream order
  std::vector<uint32_t> table;
  std::vector<uint8_t> pixels;    // display order
  std::vector<uint8_t> supplied;  // 1 where the data gave the pixel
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
  bool ran_out = false;  // a read asked for a byte past the end
  int get() {
    if (at < b.size()) return b[at++];
    ran_out = true;
    return 0;
  }
  int u16() {  // 0 when the file ends inside it
    if (b.size() - (at < b.size() ? at : b.size()) < 2) {
      at = b.size();
      ran_out = true;
      return 0;
    }
    at += 2;
    return b[at - 2] | b[at - 1] << 8;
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

// The image data's codes, from its minimum code size on: the data
// sub-blocks' bytes joined, as far as the file holds them.
inline std::vector<uint8_t> data_bytes(Reader &r, int &min_code_size) {
  std::vector<uint8_t> codes;
  min_code_size = r.get();
  for (int n; !r.ran_out && (n = r.get()) != 0;)
    for (int i = 0; i < n && !r.ran_out; i++) {
      const int v = r.get();
      if (!r.ran_out) codes.push_back(static_cast<uint8_t>(v));
    }
  return codes;
}

// Up to `total` pixels from the codes, one code at a time: codes n + 1 bits
// wide after a clear code, one wider each time the count of codes taken
// since it passes a power of two, 12 at most; stops at the end code, at a
// code naming no string, and where fewer bits are left than a code takes.
inline std::vector<uint8_t> lzw(const std::vector<uint8_t> &codes, int n, size_t total) {
  std::vector<uint8_t> out;
  if (n > 11) return out;
  const int clear = 1 << n, end = clear + 1;
  std::vector<int> prefix(4096, -1);
  std::vector<uint8_t> suffix(4096, 0);
  for (int i = 0; i < clear; i++) suffix[i] = static_cast<uint8_t>(i);
  int width = n + 1, limit = 1 << width, running = clear + 2, old = -1;
  size_t bit = 0;
  const auto first = [&](int code) {
    while (prefix[code] >= 0) code = prefix[code];
    return static_cast<uint8_t>(code);
  };
  std::vector<uint8_t> string;
  while (out.size() < total && bit + static_cast<size_t>(width) <= codes.size() * 8) {
    int code = 0;
    for (int b = 0; b < width; b++, bit++) code |= (codes[bit / 8] >> (bit % 8) & 1) << b;
    if (running < 4098) running++;
    if (running > limit && width < 12) {
      limit <<= 1;
      width++;
    }
    const int slot = running - 2;  // what this code defines (4096: nothing)
    if (code == clear) {
      running = clear + 2;
      width = n + 1;
      limit = 1 << width;
      old = -1;
      for (int s = clear; s < 4096; s++) prefix[s] = -1;
      continue;
    }
    if (code == end) break;
    // Defined: a root, or a slot below this one defined since the clear
    // code (every code after the first defines its slot).
    const bool defined = code < clear || (code > end && code < slot && prefix[code] >= 0);
    if (!defined && (code != slot || old < 0)) break;
    string.clear();
    if (!defined) string.push_back(first(old));
    for (int c = defined ? code : old; c >= 0; c = prefix[c]) string.push_back(suffix[c]);
    out.insert(out.end(), string.rbegin(), string.rend());
    if (old >= 0 && slot < 4096) {
      prefix[slot] = old;
      suffix[slot] = defined ? first(code) : first(old);
    }
    old = code;
  }
  if (out.size() > total) out.resize(total);
  return out;
}

inline int acting_disposal(int stored) { return stored == 4 ? 3 : stored > 4 ? 1 : stored; }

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
  bool control = false;
  int cdisp = 0, cdelay = 0, ctrans = -1;
  const auto skip_sub_blocks = [&r] {
    for (int n; (n = r.get()) != 0;) r.at += static_cast<size_t>(n);
  };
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
      if (label == 0xFF && n == 11 &&
          (std::memcmp(sub.data(), "NETSCAPE2.0", 11) == 0 ||
           std::memcmp(sub.data(), "ANIMEXTS1.0", 11) == 0)) {
        const int m = r.get();
        if (m == 0) continue;
        std::vector<uint8_t> s = r.bytes(m);
        if (m >= 3 && s[0] == 1) a.loop = s[1] | s[2] << 8;
      }
      skip_sub_blocks();
      continue;
    }
    if (intro != 0x2C) break;
    PlainFrame f;
    f.left = r.u16();
    f.top = r.u16();
    f.width = r.u16();
    f.height = r.u16();
    const int p = r.get();
    if (r.ran_out) break;  // cut inside the descriptor: no frame
    f.interlaced = (p & 0x40) != 0;
    f.local = (p & 0x80) != 0;
    f.table = f.local ? table(r, p) : global;
    if (control) {
      f.disposal = cdisp;
      f.delay = cdelay;
      f.transparent = ctrans;
    }
    control = false;
    const size_t total = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    f.pixels.assign(total, 0);
    f.supplied.assign(total, 0);
    if (r.ran_out) {  // cut inside the local table: a frame that draws nothing
      f.truncated = true;
      a.frames.push_back(f);
      break;
    }
    int n = 0;
    f.data_at = r.at;
    const std::vector<uint8_t> codes = data_bytes(r, n);
    f.stored = lzw(codes, n, total);
    const std::vector<uint8_t> &stored = f.stored;
    const std::vector<int32_t> rows = stored_row_order(f.height, f.interlaced);
    for (size_t i = 0; i < stored.size(); i++) {
      const size_t at = static_cast<size_t>(rows[i / static_cast<size_t>(f.width)]) *
                            static_cast<size_t>(f.width) +
                        i % static_cast<size_t>(f.width);
      f.pixels[at] = stored[i];
      f.supplied[at] = 1;
    }
    f.truncated = r.ran_out;
    a.frames.push_back(f);
  }
  a.width = sw;
  a.height = sh;
  if (!a.frames.empty()) {
    const PlainFrame &first = a.frames[0];
    if (first.left + first.width > a.width) a.width = first.left + first.width;
    if (first.top + first.height > a.height) a.height = first.top + first.height;
  }
  const size_t cw = static_cast<size_t>(a.width);
  std::vector<uint8_t> canvas(cw * static_cast<size_t>(a.height) * 4, 0), before;
  for (size_t i = 0; i < a.frames.size(); i++) {
    PlainFrame &f = a.frames[i];
    if (i > 0) {
      const PlainFrame &prev = a.frames[i - 1];
      const int disposal = acting_disposal(prev.disposal);
      for (int y = prev.top; y < prev.top + prev.height; y++)
        for (int x = prev.left; x < prev.left + prev.width; x++) {
          if (x >= a.width || y >= a.height) continue;
          const size_t at = (static_cast<size_t>(y) * cw + static_cast<size_t>(x)) * 4;
          if (disposal == 2) std::memset(&canvas[at], 0, 4);
          if (disposal == 3) std::memcpy(&canvas[at], &before[at], 4);
        }
    }
    before = canvas;
    for (int y = 0; y < f.height; y++)
      for (int x = 0; x < f.width; x++) {
        const size_t k =
            static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x);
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
