// The LZW decoder under the rule animations are drawn by (LZW_DAMAGE_STOPS):
// the data ends at its first end code, bad code or the end of its bytes, and
// both entries say how many pixels came before that and why.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gif/lzw_decode.h"
#include "image/sized.h"
#include "tests/gif_read/read_helpers.h"
#include "tests/support/plain_gif.h"
#include "tests/support/random.h"
#include "tests/support/streams.h"

namespace {

struct Decoded {
  Bytes pixels;  // the first `got.pixels` of them are what the data supplied
  LzwProgress got{};
  long consumed = 0;  // bytes read once lzw_decode_finish() is done
};

// Decodes w x h pixels of `data` (image data from its minimum code size on)
// with one whole-picture call, or a call per row; in a new record, or in
// `held` when given (one that decoded other pictures before).
Decoded decode(const Bytes &data, int w, int h, bool rows, LzwDecoder *held = nullptr) {
  FILE *f = memory_stream(data.data(), data.size());
  const long start = std::ftell(f);
  auto *d = held ? held : static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  Decoded out;
  out.pixels.assign(static_cast<size_t>(w) * h, 0);
  lzw_decode_start_with(f, d, LZW_DAMAGE_STOPS);
  if (!rows) {
    out.got = lzw_decode_picture(f, d, out.pixels.data(), w, h);
  } else {
    bool short_row = false;
    for (int r = 0; r < h; r++) {
      const LzwProgress row =
          lzw_decode_row(f, d, out.pixels.data() + static_cast<size_t>(r) * w, w);
      if (short_row) {
        EXPECT_EQ(row.pixels, 0) << "a row after the data stopped";
        EXPECT_EQ(row.stop, out.got.stop);
        continue;
      }
      out.got.pixels += row.pixels;
      out.got.stop = row.stop;
      short_row = row.pixels < w;
    }
    if (short_row) {
      EXPECT_EQ(lzw_decode_exhausted(d), 1);
    }
  }
  lzw_decode_finish(f, d);
  out.consumed = std::ftell(f) - start;
  if (!held) sized_free(d);
  std::fclose(f);
  return out;
}

Bytes supplied(const Decoded &d) {
  return Bytes(d.pixels.begin(), d.pixels.begin() + d.got.pixels);
}

TEST(LzwDecodeStops, WhereAndWhyTheDataStops) {
  // n = 2: clear 4, end 5, first slot 6; codes of 3 bits.
  struct Case {
    const char *name;
    Bytes data;
    int width, height;
    Bytes want;
    int stop;
  } cases[] = {
      {"intact", pack_codes(2, {4, 1, 2, 3, 5}), 3, 1, {1, 2, 3}, LZW_STOP_NONE},
      {"strings across rows",
       pack_codes(2, {4, 2, 6, 7, 5}),
       2,
       3,
       {2, 2, 2, 2, 2, 2},
       LZW_STOP_NONE},
      {"more data than pixels",
       pack_codes(2, {4, 1, 2, 3, 3, 7, 5}),
       2,
       2,
       {1, 2, 3, 3},
       LZW_STOP_NONE},
      {"end code, codes after it", pack_codes(2, {4, 1, 5, 3, 2, 5}), 3, 2, {1}, LZW_STOP_END_CODE},
      {"end code one pixel short", pack_codes(2, {4, 1, 2, 5}), 3, 1, {1, 2}, LZW_STOP_END_CODE},
      {"end code one pixel short of a row",
       pack_codes(2, {4, 1, 5, 3, 3, 5}),
       2,
       2,
       {1},
       LZW_STOP_END_CODE},
      {"code above the next free slot",
       pack_codes(2, {4, 1, 7, 3, 5}),
       3,
       2,
       {1},
       LZW_STOP_BAD_CODE},
      {"first code names no entry", pack_codes(2, {4, 6, 1, 5}), 3, 1, {}, LZW_STOP_BAD_CODE},
      {"no code before the slot being defined",
       pack_codes(2, {4, 1, 4, 6, 5}),
       3,
       1,
       {1},
       LZW_STOP_BAD_CODE},
      // 12 bits in 2 bytes: the last 4 hold one more code, 0.
      {"sub-blocks end without an end code",
       pack_codes(2, {4, 1, 2, 3}),
       4,
       2,
       {1, 2, 3, 0},
       LZW_STOP_DATA_ENDED},
      {"cut inside a sub-block, inside a code", {2, 10, 0x0C}, 3, 2, {1}, LZW_STOP_DATA_ENDED},
      // 3 codes of 3 bits and 5 of 4 (the codes widen past slot 7)
      {"cut on a code boundary",
       pack_codes(2, {4, 1, 2, 3, 0, 0, 0, 0, 0}, 255, false),
       9,
       1,
       {1, 2, 3, 0, 0, 0, 0, 0},
       LZW_STOP_DATA_ENDED},
      {"cut right after the minimum code size", {2}, 3, 1, {}, LZW_STOP_DATA_ENDED},
      {"cut after a whole sub-block", {2, 1, 0x0C}, 3, 1, {1}, LZW_STOP_DATA_ENDED},
      {"minimum code size 12", {12, 2, 0xFF, 0xFF, 0}, 3, 1, {}, LZW_STOP_BAD_CODE},
  };
  for (const Case &c : cases) {
    for (bool rows : {false, true}) {
      const Decoded d = decode(c.data, c.width, c.height, rows);
      const std::string what = std::string(c.name) + (rows ? " (rows)" : " (picture)");
      EXPECT_EQ(d.got.stop, c.stop) << what;
      EXPECT_EQ(supplied(d), c.want) << what;
    }
  }
}

// After an end code the rest of the data sub-blocks are read past, and
// nothing after them.
TEST(LzwDecodeStops, FinishReadsPastTheDataAfterAnEarlyStop) {
  Bytes data = pack_codes(2, {4, 1, 5, 3, 2, 3, 2, 3, 2, 5}, 1);
  const size_t end = data.size();
  data.insert(data.end(), {0x21, 0xF9, 4});
  for (bool rows : {false, true}) {
    const Decoded d = decode(data, 5, 2, rows);
    EXPECT_EQ(d.got.stop, LZW_STOP_END_CODE);
    EXPECT_EQ(d.consumed, static_cast<long>(end)) << rows;
  }
}

// What a textbook decoder gives for the sub-blocks' bytes that are there,
// cut to the picture, and why it stopped (assuming 2 <= n <= 8).
LzwProgress textbook(const Bytes &data, int total, Bytes &pixels) {
  Bytes joined;
  size_t at = 1;
  while (at < data.size()) {
    const size_t k = data[at++];
    if (k == 0) break;
    const size_t have = data.size() - at < k ? data.size() - at : k;
    joined.insert(joined.end(), data.begin() + static_cast<long>(at),
                  data.begin() + static_cast<long>(at + have));
    at += have;
  }
  std::string why;
  pixels = plain_lzw_decode(joined, data[0], &why);
  if (static_cast<int>(pixels.size()) >= total) {
    pixels.resize(static_cast<size_t>(total));
    return {total, LZW_STOP_NONE};
  }
  const int stop = why.empty()                                     ? LZW_STOP_END_CODE
                   : why.find("ends without") != std::string::npos ? LZW_STOP_DATA_ENDED
                                                                   : LZW_STOP_BAD_CODE;
  return {static_cast<int>(pixels.size()), stop};
}

// The encoder's streams, damaged: bytes changed, cut anywhere, sub-block
// lengths changed. Both entries give what the textbook decoder gives, and
// the long pictures take the whole-picture decoder's fast ways; so does one
// record that decodes every round in turn (as the animation decoder keeps
// one for all frames), whatever the pictures before left in its table.
TEST(LzwDecodeStops, DamagedStreamsAgreeWithATextbookDecoder) {
  Rng rng(16);
  auto *held = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  for (int round = 0; round < 300; round++) {
    const int bits = 2 + static_cast<int>(rng.below(7));
    const int w = 1 + static_cast<int>(rng.below(round % 3 == 0 ? 400 : 40));
    const int h = 1 + static_cast<int>(rng.below(round % 3 == 0 ? 300 : 20));
    std::vector<uint8_t> px = runny_pixels(rng, static_cast<size_t>(w) * h, bits);
    Bytes data = encode_rows(bits, px, w);
    switch (round % 4) {
      case 0:  // a byte changed
        data[1 + rng.below(static_cast<uint32_t>(data.size() - 1))] ^=
            static_cast<uint8_t>(1 + rng.below(255));
        break;
      case 1:  // cut anywhere after the minimum code size
        data.resize(1 + rng.below(static_cast<uint32_t>(data.size() - 1)));
        break;
      case 2:  // a few bits changed in the codes
        for (int k = 0; k < 3; k++) {
          const size_t at = 2 + rng.below(static_cast<uint32_t>(data.size() - 3));
          data[at] = static_cast<uint8_t>(data[at] ^ (1u << rng.below(8)));
        }
        break;
      default:  // intact
        break;
    }
    Bytes want;
    const LzwProgress expect = textbook(data, w * h, want);
    for (int way = 0; way < 4; way++) {
      const bool rows = way % 2 != 0;
      const Decoded d = decode(data, w, h, rows, way >= 2 ? held : nullptr);
      const std::string what = "round " + std::to_string(round) + (rows ? " rows" : " picture") +
                               (way >= 2 ? ", held record" : "");
      EXPECT_EQ(d.got.pixels, expect.pixels) << what;
      EXPECT_EQ(d.got.stop, expect.stop) << what;
      EXPECT_EQ(supplied(d), want) << what;
    }
  }
  sized_free(held);
}

}  // namespace
