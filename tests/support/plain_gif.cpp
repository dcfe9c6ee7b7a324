// The plain decoder: one cursor over the bytes, every read bounds-checked,
// and the textbook LZW decoder with a prefix/suffix table. Speed does not
// matter here; being obviously right does.
#include "tests/support/plain_gif.h"
#include "tests/support/stored_rows.h"

#include <fstream>
#include <iterator>

namespace {

// A read past the end returns 0 and clears `ok`, and no read sets it again, so a caller can make
// several reads in a row and test `ok` once afterwards. It holds a reference, so the bytes must
// outlive the cursor.
struct Cursor {
  const std::vector<uint8_t> &bytes;
  size_t at = 0;
  bool ok = true;

  int byte() {
    if (at >= bytes.size()) {
      ok = false;
      return 0;
    }
    return bytes[at++];
  }
  int u16() {
    // The low byte is read in its own statement because the operands of | have no fixed evaluation
    // order. Bytes 2C 01 give 0x012C, which is 300.
    int lo = byte();
    return lo | (byte() << 8);
  }
};

bool fail(std::string *why, const std::string &reason) {
  if (why) *why = reason;
  return false;
}

// Reads sub-blocks up to and including the terminator. Returns false when the
// bytes run out first.
bool read_sub_blocks(Cursor &c, std::vector<std::vector<uint8_t>> *into) {
  for (;;) {
    int k = c.byte();
    if (!c.ok) return false;
    if (k == 0) return true;
    // The whole sub-block must fit before it is sliced. One that ends exactly at the end of the
    // data passes here, and the next length read then fails for want of a terminator.
    if (c.at + k > c.bytes.size()) {
      c.ok = false;
      return false;
    }
    if (into) into->emplace_back(c.bytes.begin() + c.at, c.bytes.begin() + c.at + k);
    c.at += k;
  }
}

}  // namespace

std::vector<uint8_t> plain_lzw_decode(const std::vector<uint8_t> &codes, int min_code_size,
                                      std::string *why) {
  std::vector<uint8_t> out;
  if (why) why->clear();
  if (min_code_size < 2 || min_code_size > 8) {
    if (why) *why = "minimum code size outside 2..8";
    return out;
  }
  // With a minimum code size of 2, clear is 4, end is 5, the first free code is 6 and codes start
  // 3 bits wide.
  const int clear = 1 << min_code_size, end = clear + 1;
  // A prefix of -1 marks a one-byte string and ends the walk back through a code's chain. `first`
  // caches each string's first byte, so adding an entry needs no second walk.
  std::vector<int> prefix(4096, -1);
  std::vector<uint8_t> suffix(4096, 0), first(4096, 0);
  for (int i = 0; i < clear; i++) {
    suffix[i] = static_cast<uint8_t>(i);
    first[i] = static_cast<uint8_t>(i);
  }
  int width = min_code_size + 1, next = end + 1, old = -1;
  size_t bitpos = 0;
  const size_t total_bits = codes.size() * 8;
  std::vector<uint8_t> stack;
  for (;;) {
    if (bitpos + width > total_bits) {
      if (why) *why = "code stream ends without an end code";
      return out;
    }
    int code = 0;
    // Codes are packed least significant bit first and may straddle bytes. With 3-bit codes, a
    // byte 0x44 holds 4 in bits 0 to 2, then 0 in bits 3 to 5.
    for (int b = 0; b < width; b++, bitpos++)
      if (codes[bitpos / 8] >> (bitpos % 8) & 1) code |= 1 << b;
    if (code == clear) {
      // The tables need no wiping: codes above `next` are refused, and each entry is rewritten
      // before `next` moves past it.
      width = min_code_size + 1;
      next = end + 1;
      old = -1;
      continue;
    }
    if (code == end) return out;
    if (old < 0) {
      if (code >= clear) {
        if (why) *why = "first code after a clear is not a pixel";
        return out;
      }
      out.push_back(static_cast<uint8_t>(code));
      old = code;
      continue;
    }
    if (code > next || (code == next && next >= 4096)) {
      if (why) *why = "code " + std::to_string(code) + " not yet defined";
      return out;
    }
    // The string of `code`, or for the not-yet-defined code the string of
    // `old` followed by its own first byte.
    int walk = code == next ? old : code;
    stack.clear();
    // The stack is emptied in reverse, so the byte pushed first comes out last. If `old` is pixel
    // 1 and code 6 arrives while `next` is 6, the output is 1 1.
    if (code == next) stack.push_back(first[old]);
    while (walk >= 0) {
      stack.push_back(suffix[walk]);
      walk = prefix[walk];
    }
    out.insert(out.end(), stack.rbegin(), stack.rend());
    // Once all 4096 entries exist, none is added and the width stays at 12. Decoding goes on with
    // the table as it is until a clear code.
    if (next < 4096) {
      prefix[next] = old;
      suffix[next] = first[code == next ? old : code];
      first[next] = first[old];
      next++;
      // The width grows as soon as the next free code needs another bit: when entry 7 is added,
      // `next` becomes 8 and the following code is read with 4 bits.
      if (next == (1 << width) && width < 12) width++;
    }
    old = code;
  }
}

bool plain_gif_decode(const std::vector<uint8_t> &file, PlainGif &out, std::string *why) {
  Cursor c{file};
  out = PlainGif();
  for (int i = 0; i < 6; i++) out.signature.push_back(static_cast<char>(c.byte()));
  if (!c.ok || out.signature.compare(0, 3, "GIF") != 0) return fail(why, "no GIF signature");
  out.width = c.u16();
  out.height = c.u16();
  const int packed = c.byte();
  c.byte();  // background
  c.byte();  // aspect
  if (!c.ok) return fail(why, "screen descriptor cut short");
  if (packed & 0x80) {
    // The low three bits give the table size: 0 means 2 entries, 7 means 256.
    const int n = 1 << ((packed & 7) + 1);
    for (int i = 0; i < n; i++) {
      uint32_t r = c.byte(), g = c.byte(), b = c.byte();
      out.palette.push_back(r << 16 | g << 8 | b);
    }
    if (!c.ok) return fail(why, "global colour table cut short");
  }
  for (;;) {
    const int introducer = c.byte();
    if (!c.ok) return fail(why, "no image before the end of the file");
    if (introducer == 0x3B) return fail(why, "trailer before any image");
    if (introducer == 0x21) {
      const int label = c.byte();
      std::vector<std::vector<uint8_t>> subs;
      // Every extension is framed as sub-blocks, so one with an unknown label can be stepped over
      // without understanding it.
      if (!read_sub_blocks(c, &subs)) return fail(why, "extension cut short");
      // Graphic control: packed, delay (2), transparent index; bit 0 = flag.
      if (label == 0xF9 && !subs.empty() && subs[0].size() == 4 && (subs[0][0] & 1))
        out.transparent = subs[0][3];
      continue;
    }
    if (introducer != 0x2C) return fail(why, "unknown block " + std::to_string(introducer));
    c.u16();  // left
    c.u16();  // top
    out.image_width = c.u16();
    out.image_height = c.u16();
    const int ipacked = c.byte();
    out.interlaced = (ipacked & 0x40) != 0;
    if (ipacked & 0x80) {
      // Three bytes per entry, so at most 768. The local table is skipped, and `palette` keeps
      // only global colours.
      const size_t n = 3u << ((ipacked & 7) + 1);
      if (c.at + n > file.size()) return fail(why, "local colour table cut short");
      c.at += n;
    }
    out.min_code_size = c.byte();
    if (!c.ok) return fail(why, "image descriptor cut short");
    if (!read_sub_blocks(c, &out.data_subblocks)) return fail(why, "image data cut short");
    std::vector<uint8_t> codes;
    // A code may begin in one sub-block and end in the next, so the bytes are joined before
    // decoding.
    for (const auto &s : out.data_subblocks) codes.insert(codes.end(), s.begin(), s.end());
    // The decoder reports failure only through its reason string, so a local one is needed even
    // when the caller passed no `why`.
    std::string lzw_why;
    std::vector<uint8_t> stream = plain_lzw_decode(codes, out.min_code_size, &lzw_why);
    if (!lzw_why.empty()) return fail(why, lzw_why);
    const size_t w = out.image_width, h = out.image_height;
    // This check also keeps the row copies below inside `stream`.
    if (stream.size() != w * h)
      return fail(why, "decoded " + std::to_string(stream.size()) + " pixels, expected " +
                           std::to_string(w * h));
    if (!out.interlaced) {
      out.pixels = stream;
    } else {
      out.pixels.assign(w * h, 0);
      size_t from = 0;
      // For a height of 8 the order is 0, 4, 2, 6, 1, 3, 5, 7, so the second stored row lands on
      // display row 4.
      for (const int32_t y : stored_row_order(out.image_height, true)) {
        std::copy(stream.begin() + from, stream.begin() + from + w, out.pixels.begin() + y * w);
        from += w;
      }
    }
    // Decoding stops after the first image; anything behind it, the trailer included, is not
    // looked at.
    return true;
  }
}

std::vector<uint8_t> read_file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
