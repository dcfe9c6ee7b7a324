// The LZW decoder: set-up, streams of the encoder, hand-made damaged
// streams, and the library decoder against its plain twin.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "decode_twins.h"
#include "gif/internal/plain_forms.h"
#include "gif/lzw_decode.h"
#include "image/internal/heap.h"
#include "read_helpers.h"

namespace {

using decode_twins::decode;

// Whether slot s holds a string (white-box: the record's private part, as
// each form keeps it).
bool slot_defined(const LzwDecoder *d, int s) {
  const auto &state = d->private_impl;
  if (kPlainForms) return state.prefix[s] != LZW_NO_CODE;
  return s < state.running_code - 2 && state.strings[s] != 0;
}

struct Stream {
  FILE *f = nullptr;
  LzwDecoder *d = nullptr;
  explicit Stream(const Bytes &data) {
    f = memory_stream(data.data(), data.size());
    d = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
    lzw_decode_start(f, d);
  }
  ~Stream() {
    sized_free(d);
    std::fclose(f);
  }
  Bytes row(int count, uint8_t fill = 0xAA) {
    Bytes r(static_cast<size_t>(count), fill);
    lzw_decode_row(f, d, r.data(), count);
    return r;
  }
};

TEST(LzwDecodeStart, SetsUpAsAClearCodeWould) {
  struct Case {
    int n, clear, end, running, size, limit;
  } cases[] = {{0, 1, 2, 3, 1, 2},
               {1, 2, 3, 4, 2, 4},
               {2, 4, 5, 6, 3, 8},
               {8, 256, 257, 258, 9, 512},
               {11, 2048, 2049, 2050, 12, 4096}};
  for (const Case &c : cases) {
    Stream s(Bytes{static_cast<uint8_t>(c.n)});
    EXPECT_EQ(s.d->private_impl.clear_code, c.clear) << c.n;
    EXPECT_EQ(s.d->private_impl.end_code, c.end) << c.n;
    EXPECT_EQ(s.d->private_impl.running_code, c.running) << c.n;
    EXPECT_EQ(s.d->private_impl.code_size, c.size) << c.n;
    EXPECT_EQ(s.d->private_impl.code_limit, c.limit) << c.n;
    EXPECT_EQ(s.d->private_impl.prev_code, LZW_NO_CODE) << c.n;
    EXPECT_FALSE(slot_defined(s.d, 4095)) << c.n;
  }
}

// Pictures through the encoder and back, interlaced or not, with strings
// spanning rows and (for the large noisy ones) clear codes mid-stream.
TEST(LzwDecode, GivesBackWhatTheEncoderWrote) {
  Rng rng(7);
  struct Case {
    int bits, width, height;
    bool noise;
  } cases[] = {{1, 1, 1, false},    {2, 7, 3, false},    {4, 3, 50, false},   {8, 257, 33, false},
               {8, 300, 300, true}, {2, 1000, 40, true}, {8, 4000, 2, false}, {5, 1, 999, false}};
  for (const Case &c : cases) {
    const size_t n = static_cast<size_t>(c.width) * c.height;
    std::vector<uint8_t> px = runny_pixels(rng, n, c.bits);
    if (c.noise)
      for (auto &v : px) v = static_cast<uint8_t>(rng.below(1u << c.bits));
    Bytes data = encode_rows(c.bits, px, c.width);
    data.push_back(0x3B);  // whatever follows the image data is not read
    const auto lib = decode(data, c.width, c.height, false, true);
    EXPECT_EQ(lib.pixels, px) << c.bits << " " << c.width << "x" << c.height;
    EXPECT_EQ(lib.consumed, static_cast<long>(data.size()) - 1) << c.width << "x" << c.height;

    Stream s(data);
    std::vector<uint8_t> out(n);
    for (int r = 0; r < c.height; r++)
      lzw_decode_row(s.f, s.d, out.data() + static_cast<size_t>(r) * c.width, c.width);
    EXPECT_FALSE(slot_defined(s.d, 4095)) << "no slot above 4094";
  }
}

TEST(LzwDecode, HandMadeStreams) {
  // n = 2: clear 4, end 5, first slot 6.
  struct Case {
    const char *name;
    int n;
    std::vector<int> codes;
    int width, height;
    Bytes want;  // 0xAA: left as it was
  } cases[] = {
      {"no clear code first", 2, {1, 2, 3, 5}, 3, 1, {1, 2, 3}},
      {"code = slot being defined", 2, {4, 1, 6, 5}, 3, 1, {1, 1, 1}},
      {"string spills into next row", 2, {4, 2, 6, 7, 5}, 2, 3, {2, 2, 2, 2, 2, 2}},
      {"end code, one pixel left", 2, {4, 1, 2, 5}, 3, 1, {1, 2, 0xAA}},
      {"end code earlier abandons", 2, {4, 1, 5, 3, 2}, 3, 2, {1, 0xAA, 0xAA, 3, 2, 0}},
      {"code beyond next slot", 2, {4, 1, 7, 3, 3, 3}, 3, 2, {1, 0xAA, 0xAA, 3, 3, 3}},
      {"min size 0", 0, {1, 0, 3, 2}, 3, 1, {0, 0, 0}},
      {"min size 1", 1, {2, 1, 0, 4, 3}, 4, 1, {1, 0, 1, 0}},
      {"min size 11", 11, {2048, 5, 300, 2050, 2049}, 4, 1, {5, 44, 5, 44}},
      {"min size 12 is damaged", 12, {1, 2, 3}, 3, 1, {0xAA, 0xAA, 0xAA}},
  };
  for (const Case &c : cases) {
    const Bytes data = pack_codes(c.n, c.codes);
    Stream s(data);
    Bytes got;
    for (int r = 0; r < c.height; r++) {
      Bytes row = s.row(c.width);
      got.insert(got.end(), row.begin(), row.end());
    }
    EXPECT_EQ(got, c.want) << c.name;
    lzw_decode_finish(s.f, s.d);
    EXPECT_EQ(std::ftell(s.f), static_cast<long>(data.size())) << c.name;
    // The whole-picture decode, into zeros: the same, untouched pixels 0.
    Bytes zeroed = c.want;
    for (auto &v : zeroed)
      if (v == 0xAA) v = 0;
    // What follows the image data (the next block) is not read.
    Bytes followed = data;
    followed.insert(followed.end(), {0x21, 0xF9, 0x04, 0x2C, 0x3B});
    const auto whole =
        decode_twins::decode_via(followed, c.width, c.height, false, decode_twins::Via::picture);
    EXPECT_EQ(whole.pixels, zeroed) << c.name;
    EXPECT_EQ(whole.consumed, static_cast<long>(data.size())) << c.name;
  }
}

TEST(LzwDecode, DataThatRunsOut) {
  // A sub-block declaring 10 bytes with 2 present: the rest reads 0, so
  // codes become 0 and give pixel 0; after the data every code is 0.
  // (first code 0x0C & 7 = 4 clear, then 0x0C >> 3 & 7 = 1, then zeros)
  Stream cut2(Bytes{2, 10, 0x0C, 0x00});
  EXPECT_EQ(cut2.row(6), (Bytes{1, 0, 0, 0, 0, 0}));

  // After the terminator, a later row still reads zeros and finish reads
  // nothing more: the bytes after the terminator stay unread.
  const Bytes ended{2, 1, 0x0C, 0, 0x21, 0x21};
  Stream s(ended);
  EXPECT_EQ(s.row(2), (Bytes{1, 0}));
  EXPECT_EQ(s.row(3), (Bytes{0, 0, 0}));
  lzw_decode_finish(s.f, s.d);
  EXPECT_EQ(std::ftell(s.f), 4L);
  EXPECT_TRUE(lzw_decode_exhausted(s.d));
}

TEST(LzwDecode, FinishReadsPastWholeSubBlocksAndCountZeroTakesNothing) {
  Bytes data = pack_codes(2, {4, 1, 2, 3, 5}, 1);  // one byte per sub-block
  const Bytes extra{3, 9, 9, 9, 2, 9, 9, 0};
  data.pop_back();
  data.insert(data.end(), extra.begin(), extra.end());
  data.push_back(0x3B);
  Stream s(data);
  EXPECT_EQ(s.row(0), Bytes{});
  EXPECT_EQ(std::ftell(s.f), 1L) << "count 0 reads no code";
  EXPECT_EQ(s.row(1), Bytes{1});
  lzw_decode_finish(s.f, s.d);
  EXPECT_EQ(std::ftell(s.f), static_cast<long>(data.size()) - 1);
}

TEST(LzwDecode, TableFilledWithoutClearCodeDecodesOn) {
  // n = 2 and only roots: every code defines a slot until 4095; after that
  // decoding goes on without defining any, and code 4095 still decodes.
  std::vector<int> codes{4};
  Bytes want;
  for (int i = 0; i < 4200; i++) {
    codes.push_back(i % 3);
    want.push_back(static_cast<uint8_t>(i % 3));
  }
  codes.push_back(4095);  // defined by the 4090th root: pixels (4089%3),(4090%3)
  want.push_back(4089 % 3);
  want.push_back(4090 % 3);
  codes.push_back(5);
  const Bytes data = pack_codes(2, codes);
  Stream s(data);
  EXPECT_EQ(s.row(static_cast<int>(want.size())), want);
  EXPECT_EQ(s.d->private_impl.running_code, 4098);
  EXPECT_TRUE(slot_defined(s.d, 4095));
  EXPECT_EQ(decode(data, static_cast<int>(want.size()), 1, false, false).pixels, want);
}

// Every input gives the same pixels and stream position through the library
// decoder, row by row and as the reader uses it (whole picture, an
// interlaced one's rows then moved to their places), and the plain twin
// (stack only).
void expect_twins_agree(const Bytes &data, int w, int h, bool interlaced, const std::string &what) {
  using decode_twins::Via;
  const auto plain = decode_twins::decode_via(data, w, h, interlaced, Via::plain);
  for (Via via : {Via::rows, Via::picture, Via::picture_piped}) {
    const char *how = via == Via::rows ? " rows" : via == Via::picture ? " picture" : " piped";
    const auto lib = decode_twins::decode_via(data, w, h, interlaced, via);
    ASSERT_EQ(lib.pixels, plain.pixels) << what << how;
    ASSERT_EQ(lib.consumed, plain.consumed) << what << how;
  }
}

// Rows in stored order land where the passes put them, for every height up
// to a few cycles of the passes and the tallest a picture can be.
TEST(LzwDecodeTwins, InterlacedRowsMoveToTheirPlaces) {
  std::vector<int32_t> heights;
  for (int32_t h = 1; h <= 40; h++) heights.push_back(h);
  heights.push_back(65535);
  for (int32_t h : heights) {
    const int32_t w = h > 1000 ? 1 : 3;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    // Stored row k holds k in its first byte (mod 256) and k / 256 after.
    for (int32_t k = 0; k < h; k++)
      for (int32_t x = 0; x < w; x++)
        px[static_cast<size_t>(k) * w + x] = static_cast<uint8_t>(x == 1 ? k >> 8 : k);
    uint8_t spare[3];
    gif_interlace_place_rows(px.data(), w, h, spare);
    const std::vector<int32_t> rows = stored_row_order(h, true);
    for (int32_t k = 0; k < h; k++) {
      const size_t at = static_cast<size_t>(rows[static_cast<size_t>(k)]) * w;
      ASSERT_EQ(px[at], static_cast<uint8_t>(k)) << "height " << h << " stored row " << k;
      if (w == 3) {
        ASSERT_EQ(px[at + 1], static_cast<uint8_t>(k >> 8)) << "height " << h;
      }
      ASSERT_EQ(gif_interlace_stored_row(rows[static_cast<size_t>(k)], h), k) << "height " << h;
    }
  }
}

TEST(LzwDecodeTwins, AgreeOnEncoderOutputDamagedOrNot) {
  Rng rng(2024);
  for (int round = 0; round < 400; round++) {
    const int bits = 1 + static_cast<int>(rng.below(8));
    const int w = 1 + static_cast<int>(rng.below(round % 4 == 0 ? 200 : 9));
    const int h = 1 + static_cast<int>(rng.below(40));
    const bool interlaced = rng.below(2);
    std::vector<uint8_t> px = runny_pixels(rng, static_cast<size_t>(w) * h, bits);
    Bytes data = encode_rows(bits, px, w);
    const std::string what = "round " + std::to_string(round);
    expect_twins_agree(data, w, h, interlaced, what + " intact");
    Bytes flipped = data;
    for (int k = 0; k < 1 + round % 5; k++)
      flipped[1 + rng.below(static_cast<uint32_t>(flipped.size() - 1))] ^=
          static_cast<uint8_t>(1u << rng.below(8));
    expect_twins_agree(flipped, w, h, interlaced, what + " flipped");
    Bytes cut(data.begin(), data.begin() + 1 + rng.below(static_cast<uint32_t>(data.size())));
    expect_twins_agree(cut, w, h, interlaced, what + " cut");
    // A different row width than the encoder's: strings straddle rows and
    // the end code lands anywhere.
    expect_twins_agree(data, w + 1, h, interlaced, what + " wider");
  }
}

// Long streams, so the whole-picture way has moved its window on (and
// grown its copy, from a stream that cannot seek) before the damage: a flip
// late in the data, a cut, and an end code one pixel short of a row's end.
TEST(LzwDecodeTwins, AgreeWhenDamageComesLateInLongData) {
  Rng rng(4711);
  for (int round = 0; round < 12; round++) {
    const int w = 300 + static_cast<int>(rng.below(200)), h = 300;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (auto &v : px) v = static_cast<uint8_t>(rng.below(round % 2 ? 256 : 16));
    Bytes data = encode_rows(8, px, w);
    ASSERT_GT(data.size(), 3u * 16384);  // the window holds 16 KiB
    const std::string what = "late " + std::to_string(round);
    Bytes flipped = data;
    flipped[flipped.size() - 1 - rng.below(static_cast<uint32_t>(flipped.size() / 3))] ^= 0x10;
    expect_twins_agree(flipped, w, h, false, what + " flipped");
    Bytes cut(data.begin(), data.end() - static_cast<long>(data.size() / 4));
    expect_twins_agree(cut, w, h, false, what + " cut");
    expect_twins_agree(data, w - 1, h + 2, false, what + " narrower");
  }
}

// Bands of one index 5 to 40 pixels long, as a quantiser leaves smooth
// gradients: most codes are strings of 7 to 38 pixels, which the
// whole-picture way then copies with the short strings. Intact, damaged
// late, cut, and at a row width the encoder did not use.
TEST(LzwDecodeTwins, AgreeOnBandsOfMidLengthStrings) {
  Rng rng(1906);
  for (int round = 0; round < 8; round++) {
    const int w = 200 + static_cast<int>(rng.below(200)), h = 120;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size();) {
      const size_t run = 5 + rng.below(36);
      const auto v = static_cast<uint8_t>(rng.below(round % 2 ? 256 : 8));
      for (size_t k = 0; k < run && i < px.size(); k++) px[i++] = v;
    }
    const Bytes data = encode_rows(8, px, w);
    EXPECT_EQ(decode_twins::decode_via(data, w, h, false, decode_twins::Via::plain).pixels, px);
    const std::string what = "bands " + std::to_string(round);
    expect_twins_agree(data, w, h, round % 4 == 3, what);
    Bytes flipped = data;
    flipped[flipped.size() - 1 - rng.below(static_cast<uint32_t>(flipped.size() / 2))] ^= 0x08;
    expect_twins_agree(flipped, w, h, false, what + " flipped");
    Bytes cut(data.begin(), data.end() - static_cast<long>(data.size() / 3));
    expect_twins_agree(cut, w, h, false, what + " cut");
    expect_twins_agree(data, w + 3, h, false, what + " wider");
  }
}

// One record decodes picture after picture, as the animation decoder has it
// do, and the way it chose for mid-length strings on one picture is where
// the next starts: bands (long strings), then noise (strings of a pixel or
// two), cut bands, a picture too small for the fast way and bands at a
// width the encoder did not use; each as the plain twin decodes it alone.
TEST(LzwDecodeTwins, OneRecordAgreesPictureAfterPicture) {
  Rng rng(2027);
  struct Picture {
    Bytes data;
    int w, h;
  };
  auto bands = [&](int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size();) {
      const size_t run = 5 + rng.below(60);
      const auto v = static_cast<uint8_t>(rng.below(256));
      for (size_t k = 0; k < run && i < px.size(); k++) px[i++] = v;
    }
    return encode_rows(8, px, w);
  };
  std::vector<uint8_t> noise(300 * 200);
  for (auto &v : noise) v = static_cast<uint8_t>(rng.below(256));
  const Bytes cut_bands = bands(320, 150);
  const Picture pictures[] = {
      {bands(320, 150), 320, 150},
      {encode_rows(8, noise, 300), 300, 200},
      {bands(320, 150), 320, 150},
      {Bytes(cut_bands.begin(), cut_bands.begin() + static_cast<long>(cut_bands.size() / 2)), 320,
       150},
      {encode_rows(8, std::vector<uint8_t>{1, 2, 3}, 3), 3, 1},
      {bands(257, 99), 260, 99},
  };
  auto *d = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
  ASSERT_NE(d, nullptr);
  int n = 0;
  for (const Picture &pic : pictures) {
    const auto plain =
        decode_twins::decode_via(pic.data, pic.w, pic.h, false, decode_twins::Via::plain);
    FILE *f = memory_stream(pic.data.data(), pic.data.size());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(pic.w) * pic.h, 0);
    lzw_decode_start(f, d);
    lzw_decode_picture(f, d, out.data(), pic.w, pic.h);
    lzw_decode_finish(f, d);
    EXPECT_EQ(out, plain.pixels) << "picture " << n;
    EXPECT_EQ(std::ftell(f), plain.consumed) << "picture " << n;
    std::fclose(f);
    n++;
  }
  sized_free(d);
}

// From a stream that cannot seek, the whole-picture way keeps a growing copy
// of the data; when memory runs out at any of its steps the picture comes
// out the same, the copy handed to the rows and the stream read on.
TEST(LzwDecodeTwins, AgreeFromAPipeWhenMemoryRunsOut) {
  Rng rng(77);
  const int w = 400, h = 300;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (auto &v : px) v = static_cast<uint8_t>(rng.below(256));
  const Bytes data = encode_rows(8, px, w);
  ASSERT_GT(data.size(), 3u * 32768);  // the copy grows at least twice
  Bytes flipped = data;
  flipped[data.size() - 1000] ^= 0x21;
  for (const Bytes *in : {&data, static_cast<const Bytes *>(&flipped)}) {
    const auto plain = decode_twins::decode_via(*in, w, h, false, decode_twins::Via::plain);
    for (long k = 1; k <= 4; k++) {
      PipeStream pipe(in->data(), in->size());
      FILE *f = pipe.open();
      ASSERT_NE(f, nullptr);
      auto *d = static_cast<LzwDecoder *>(sized_alloc(sizeof(LzwDecoder)));
      ASSERT_NE(d, nullptr);
      std::vector<uint8_t> out(px.size(), 0);
      lzw_decode_start(f, d);
      heap_fail_at(k);
      lzw_decode_picture(f, d, out.data(), w, h);
      heap_fail_at(0);
      lzw_decode_finish(f, d);
      EXPECT_EQ(out, plain.pixels) << (in == &data ? "intact" : "flipped") << " k " << k;
      EXPECT_EQ(static_cast<long>(pipe.taken()), plain.consumed) << k;
      sized_free(d);
    }
  }
}

// Code streams made to hit what forward writing relies on: mostly codes that
// are defined (often the newest slot or the one being defined, so strings
// grow long and cross rows, several rows when the rows are narrow), with
// clear codes mid-row, end codes anywhere, undefined codes that abandon rows
// while a string from the row before waits on the stack, and streams that
// fill the table without a clear code.
std::vector<int> random_codes(Rng &rng, int n, int count, int clear_per_mille) {
  const int clear = 1 << n, end = clear + 1;
  std::vector<int> codes;
  int running = clear + 2;
  for (int i = 0; i < count; i++) {
    if (running < 4098) running++;
    const int newest = running - 2 < 4095 ? running - 2 : 4095;  // being defined
    const uint32_t roll = rng.below(1000);
    int code;
    if (roll < static_cast<uint32_t>(clear_per_mille)) {
      code = clear;
    } else if (roll < 30) {
      code = end;
    } else if (roll < 45) {
      code = newest + 1 + static_cast<int>(rng.below(3));  // undefined
      if (code > 4095) code = static_cast<int>(rng.below(static_cast<uint32_t>(clear)));
    } else if (roll < 400 && newest > end) {
      code = newest - static_cast<int>(rng.below(2));  // KwKwK or the newest
    } else if (newest > end && rng.below(2)) {
      code = end + 1 + static_cast<int>(rng.below(static_cast<uint32_t>(newest - end)));
    } else {
      code = static_cast<int>(rng.below(static_cast<uint32_t>(clear)));
    }
    codes.push_back(code);
    if (code == clear) running = clear + 2;
  }
  return codes;
}

TEST(LzwDecodeTwins, AgreeOnCodeStreamsThatStressForwardWrites) {
  Rng rng(31337);
  for (int round = 0; round < 600; round++) {
    // Above 8, roots carry their code's low 8 bits.
    const int n = round % 7 == 6 ? 9 + round % 3 : static_cast<int>(rng.below(9));
    const bool full_table = round % 5 == 4;  // no clear code: the table fills
    const int count = full_table ? 4200 + static_cast<int>(rng.below(600))
                                 : 50 + static_cast<int>(rng.below(1500));
    const std::vector<int> codes = random_codes(rng, n, count, full_table ? 0 : 8);
    const Bytes data =
        pack_codes(n, codes, 1 + static_cast<int>(rng.below(255)), rng.below(8) != 0);
    const int w = 1 + static_cast<int>(rng.below(round % 3 == 0 ? 40 : 7));
    const int h = 1 + static_cast<int>(rng.below(60));
    const std::string what = "stress " + std::to_string(round);
    expect_twins_agree(data, w, h, false, what);
    expect_twins_agree(data, w, h, true, what + " interlaced");
    // A picture larger than the data: rows past the end decode as zeros.
    expect_twins_agree(data, w + 17, h + 40, false, what + " large");
    // The next block after the image data stays unread.
    Bytes followed = data;
    followed.insert(followed.end(), {0x21, 0xFE, 0x02, 0x41, 0x42, 0x00, 0x3B});
    expect_twins_agree(followed, w, h, false, what + " followed");
  }
}

TEST(LzwDecodeTwins, AgreeOnRandomBytes) {
  Rng rng(99);
  for (int round = 0; round < 1500; round++) {
    Bytes data(1 + rng.below(300));
    for (auto &b : data) b = static_cast<uint8_t>(rng.next());
    data[0] = static_cast<uint8_t>(rng.below(13));  // min code sizes 0..12
    if (rng.below(2))                               // mostly well-framed
      for (size_t i = 1; i < data.size(); i += 1 + 16) data[i] = 16;
    const int w = 1 + static_cast<int>(rng.below(12));
    const int h = 1 + static_cast<int>(rng.below(30));
    expect_twins_agree(data, w, h, rng.below(2), "random " + std::to_string(round));
  }
}

TEST(LzwDecodeTwins, AgreeOnTheFuzzCorpus) {
  int seen = 0;
  for (const char *folder : {GIF_READ_CORPUS "/gif"}) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
      FILE *f = std::fopen(entry.path().string().c_str(), "rb");
      ASSERT_NE(f, nullptr);
      Bytes file;
      for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
      std::fclose(f);
      const auto at = decode_twins::find_image(file);
      if (at.offset < 0 || static_cast<int64_t>(at.width) * at.height > (1 << 22)) continue;
      const Bytes data(file.begin() + at.offset, file.end());
      expect_twins_agree(data, at.width, at.height, at.interlaced, entry.path().string());
      seen++;
    }
  }
  EXPECT_GT(seen, 0) << "the corpus holds images";
}

}  // namespace
