// The LZW encoder: exact image data of small inputs, the code-width schedule
// around the table clear, sub-block framing, and agreement with both the
// plain decoder and the plain one-pixel-at-a-time form of the encoder.
#include <gtest/gtest.h>

#include "bench/gif_write/pictures.h"
#include "gif/internal/lzw_encode_plain.h"
#include "gif/lzw_encode.h"
#include "image/sized.h"
#include "tests/gif_write/write_helpers.h"
#include "tests/support/plain_gif.h"
#include "tests/support/random.h"

namespace {

struct Encoder {
  LzwEncoder *e = static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
  ~Encoder() { sized_free(e); }
};

// The image data for the pixels fed in rows of the given lengths (cycled),
// through the fast or the plain row step.
Bytes encode(const Bytes &pixels, int bits, bool plain = false, std::vector<int> rows = {}) {
  return capture([&](FILE *f) {
    Encoder enc;
    lzw_encode_start(f, enc.e, bits);
    size_t at = 0;
    for (size_t r = 0; at < pixels.size(); r++) {
      size_t len = rows.empty() ? pixels.size() : static_cast<size_t>(rows[r % rows.size()]);
      len = std::min(len, pixels.size() - at);
      (plain ? lzw_encode_row_plain : lzw_encode_row)(f, enc.e, pixels.data() + at,
                                                      static_cast<int32_t>(len));
      at += len;
    }
    lzw_encode_finish(f, enc.e);
  });
}

// Splits image data into its code bytes, checking the framing: every
// sub-block but the last holds 255 bytes, the last 1..255, then 00.
Bytes unframe(const Bytes &data, std::string *problem) {
  Bytes codes;
  size_t at = 1;  // after the minimum code size
  std::vector<size_t> sizes;
  while (at < data.size() && data[at] != 0) {
    sizes.push_back(data[at]);
    codes.insert(codes.end(), data.begin() + at + 1,
                 data.begin() + std::min(data.size(), at + 1 + data[at]));
    at += 1 + data[at];
  }
  if (at + 1 != data.size()) *problem = "terminator not last";
  for (size_t i = 0; i + 1 < sizes.size(); i++)
    if (sizes[i] != 255) *problem = "sub-block " + std::to_string(i) + " not full";
  return codes;
}

// The codes of a stream with the width each was read in, by the decoder's
// rule: one entry per code after the first following a clear, and one bit
// wider when the next entry reaches 2^width.
struct Code {
  int code, width;
};
std::vector<Code> read_codes(const Bytes &codes, int n) {
  std::vector<Code> out;
  int width = n + 1, next = (1 << n) + 2;
  bool first = true;
  size_t bit = 0;
  while (bit + width <= codes.size() * 8) {
    int c = 0;
    for (int b = 0; b < width; b++, bit++) c |= (codes[bit / 8] >> (bit % 8) & 1) << b;
    out.push_back({c, width});
    if (c == (1 << n)) {
      width = n + 1;
      next = (1 << n) + 2;
      first = true;
    } else if (c == (1 << n) + 1) {
      break;
    } else if (first) {
      first = false;
    } else if (next < 4096 && ++next == (1 << width) && width < 12) {
      width++;
    }
  }
  return out;
}

Bytes random_pixels(size_t n, int values, unsigned seed) {
  Rng rng(seed);
  Bytes b(n);
  for (auto &v : b) v = static_cast<uint8_t>(rng() % values);
  return b;
}

// Runs of random length (1..longest) of random values: long strings, few
// misses; short runs switch often between runs and other pixels.
Bytes run_pixels(size_t n, int values, unsigned seed, unsigned longest = 400) {
  Rng rng(seed);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), 1 + rng() % longest, static_cast<uint8_t>(rng() % values));
  b.resize(n);
  return b;
}

TEST(LzwEncode, SmallInputsExactBytes) {
  struct Case {
    int bits;
    Bytes pixels;
    const char *data;
  } cases[] = {
      {1, {0}, "02 02 44 01 00"},
      {2, Bytes(8, 0), "02 03 84 6F 05 00"},
      {2, {}, "02 01 2C 00"},
      {0, {}, "02 01 2C 00"},  // raised to 2 like 1
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hex(encode(c.pixels, c.bits)), c.data) << "bits " << c.bits;
    EXPECT_EQ(hex(encode(c.pixels, c.bits, true)), c.data) << "plain, bits " << c.bits;
  }
}

TEST(LzwEncode, RowsRunOnAcrossBoundaries) {
  const Bytes pixels = run_pixels(1000, 4, 7);
  const Bytes whole = encode(pixels, 2);
  EXPECT_EQ(encode(pixels, 2, false, {300, 1, 699}), whole);
  EXPECT_EQ(encode(pixels, 2, true, {300, 1, 699}), whole);
  EXPECT_EQ(encode(pixels, 2, false, {1}), whole);
  // Rows of length 0 change nothing.
  EXPECT_EQ(capture([&](FILE *f) {
              Encoder enc;
              lzw_encode_start(f, enc.e, 2);
              lzw_encode_row(f, enc.e, pixels.data(), 0);
              lzw_encode_row(f, enc.e, pixels.data(), 1000);
              lzw_encode_row(f, enc.e, pixels.data(), -3);
              lzw_encode_finish(f, enc.e);
            }),
            whole);
}

TEST(LzwEncode, SubBlocksAreFullButTheLast) {
  for (size_t n : {size_t(2000), size_t(20000), size_t(70001)}) {
    std::string problem;
    const Bytes data = encode(random_pixels(n, 256, 3), 8);
    unframe(data, &problem);
    EXPECT_EQ(problem, "") << n;
    EXPECT_GT(data.size(), 600u);
  }
  // Exactly 510 bytes: two full sub-blocks and no empty one after them.
  const Bytes data = capture([](FILE *f) {
    Encoder enc;
    for (int i = 0; i < 510; i++) lzw_put_byte(f, enc.e, i);
    lzw_put_byte(f, enc.e, LZW_FLUSH);
    lzw_put_byte(f, enc.e, 9);  // dropped: finished
  });
  ASSERT_EQ(data.size(), 256u * 2 + 1);
  EXPECT_EQ(data[0], 255);
  EXPECT_EQ(data[256], 255);
  EXPECT_EQ(data[256 + 1], 255);  // the 256th byte opens the second
  EXPECT_EQ(data[512], 0);
}

TEST(LzwEncode, TableClearAt4095) {
  const Bytes pixels = random_pixels(12000, 256, 11);

  // In the stream: 3837 entries after the first clear, then the prefix code
  // and a clear both 12 bits wide, then 9-bit codes again.
  std::string problem;
  const Bytes codes = unframe(encode(pixels, 8), &problem);
  ASSERT_EQ(problem, "");
  const std::vector<Code> list = read_codes(codes, 8);
  ASSERT_GT(list.size(), 3841u);
  EXPECT_EQ(list[0].code, 256);
  EXPECT_EQ(list[0].width, 9);
  for (size_t i = 1; i < 3839; i++) ASSERT_NE(list[i].code, 256) << i;
  EXPECT_EQ(list[3838].width, 12);
  EXPECT_EQ(list[3839].code, 256);
  EXPECT_EQ(list[3839].width, 12);
  EXPECT_EQ(list[3840].width, 9);
  // Widths grow right after the code written while next_code is 512; after
  // the clear, entries start again at 258, so the 255th code is the last
  // 9-bit one again.
  EXPECT_EQ(list[255].width, 9);
  EXPECT_EQ(list[256].width, 10);
  ASSERT_GT(list.size(), 3840u + 256);
  EXPECT_EQ(list[3840 + 254].width, 9);
  EXPECT_EQ(list[3840 + 255].width, 10);
  // The encoder wrote every code in the width read here.
  std::string why;
  EXPECT_EQ(plain_lzw_decode(codes, 8, &why), pixels) << why;
}

// Every byte fed comes back through the plain decoder, at every code size,
// for random and long-run inputs that cross several table clears, and the
// fast row step writes the same bytes as the plain one.
TEST(LzwEncode, RoundTripsAtEveryCodeSize) {
  for (int bits = 1; bits <= 8; bits++) {
    const int values = 1 << std::max(bits, 2);
    const size_t n = bits <= 2 ? 300000 : 60000;
    const Bytes inputs[] = {random_pixels(n, values, bits), run_pixels(n, values, bits + 100),
                            random_pixels(n, std::max(2, values / 3), bits + 200),
                            run_pixels(n, values, bits + 300, 4)};
    for (size_t k = 0; k < std::size(inputs); k++) {
      const Bytes &in = inputs[k];
      const Bytes data = encode(in, bits, false, {997});
      ASSERT_EQ(data[0], std::max(bits, 2));
      std::string problem, why;
      const Bytes codes = unframe(data, &problem);
      EXPECT_EQ(problem, "") << bits << "/" << k;
      EXPECT_EQ(plain_lzw_decode(codes, data[0], &why), in) << bits << "/" << k << " " << why;
      EXPECT_EQ(encode(in, bits, true, {997}), data) << "plain twin " << bits << "/" << k;
      int clears = 0;
      for (const Code &c : read_codes(codes, data[0])) clears += c.code == values;
      if (k == 0) {
        EXPECT_GE(clears, 3) << bits;
      }
    }
  }
}

// Pixels the code size cannot carry keep their low n bits: the stream stays
// well-formed, and the fast row step writes what the plain one writes.
TEST(LzwEncode, OutOfRangePixelsKeepTheirLowBits) {
  for (int bits : {1, 2, 5}) {
    const int n = std::max(bits, 2);
    for (const Bytes &in : {random_pixels(40000, 256, 77u + bits), run_pixels(40000, 256, 5, 9)}) {
      const Bytes data = encode(in, bits, false, {333});
      EXPECT_EQ(data, encode(in, bits, true, {333})) << bits;
      Bytes low = in;
      for (auto &v : low) v &= static_cast<uint8_t>((1 << n) - 1);
      std::string problem, why;
      EXPECT_EQ(plain_lzw_decode(unframe(data, &problem), n, &why), low) << bits << why;
      EXPECT_EQ(data, encode(low, bits)) << bits;
    }
  }
}

// Runs of 1..6 equal pixels mixed with random ones: where the fast row step
// looks for runs, it switches between its run loop (four or more pixels
// equal to the last) and its general step all the time, and caches run
// entries made by either.
Bytes mixed_pixels(size_t n, int values, unsigned seed) {
  Rng rng(seed);
  Bytes b;
  while (b.size() < n) {
    const uint8_t v = static_cast<uint8_t>(rng() % values);
    b.insert(b.end(), 1 + rng() % 6, v);
  }
  b.resize(n);
  return b;
}

// Runs of 4..9 pixels broken by one other pixel and taken up again: the
// pixel after the break equals the one before it, not the last one.
Bytes broken_runs(size_t n, int values, unsigned seed) {
  Rng rng(seed);
  Bytes b;
  while (b.size() < n) {
    const uint8_t v = static_cast<uint8_t>(rng() % values);
    b.insert(b.end(), 4 + rng() % 6, v);
    b.push_back(static_cast<uint8_t>((v + 1 + rng() % (values - 1)) % values));
    b.insert(b.end(), 4 + rng() % 6, v);
  }
  b.resize(n);
  return b;
}

// Stretches of a few thousand pixels each: long runs (flat, so the fast row
// step looks for runs in what follows), mixed runs, long runs again, and
// noise (so it stops looking), over and over: runs looked for over mixed
// pixels, and the row step changing its way in mid-row, in mid-run and
// with run entries cached by the other way.
Bytes stretches(size_t n, int values, unsigned seed) {
  Bytes b;
  for (unsigned k = 0; b.size() < n; k++) {
    const size_t len = 2000 + (seed * 7919u + k * 104729u) % 9000;
    const Bytes part = k % 4 == 1   ? mixed_pixels(len, values, seed + k)
                       : k % 4 == 3 ? random_pixels(len, values, seed + k)
                                    : run_pixels(len, values, seed + k, 300);
    b.insert(b.end(), part.begin(), part.end());
  }
  b.resize(n);
  return b;
}

// What the fast row step relies on, against the plain form fed the same
// pixels as one row: row ends inside runs and probes, rows of 0 and 1
// pixels, table clears in mid-row (at 4095 entries, also inside a run),
// staging drains, and pixels above 2^n inside four-pixel run checks.
TEST(LzwEncode, FastRowStepMatchesThePlainForm) {
  struct Case {
    const char *name;
    Bytes pixels;
    int bits;
    std::vector<int> rows;
  } cases[] = {
      {"mixed, rows 1 0 2 0 5 3", mixed_pixels(30000, 256, 1), 8, {1, 0, 2, 0, 5, 3}},
      {"mixed, rows 4093 1 7", mixed_pixels(200000, 256, 2), 8, {4093, 1, 7}},
      {"mixed 4 values, rows 3", mixed_pixels(200000, 4, 3), 2, {3}},
      {"mixed, bits 5, rows 4 5", mixed_pixels(100000, 32, 4), 5, {4, 5}},
      {"mixed out of range, bits 3", mixed_pixels(60000, 256, 5), 3, {6, 1, 0, 9}},
      {"long runs, rows 1", run_pixels(120000, 256, 6, 40), 8, {1}},
      // Runs as long as a row: every clear falls inside a run.
      {"runs of 2000, rows 2048", run_pixels(3000000, 256, 7, 2000), 8, {2048}},
      {"noise, one row", random_pixels(1000000, 256, 8), 8, {}},
      {"broken runs", broken_runs(400000, 256, 10), 8, {}},
      {"broken runs, 2 values, rows 7", broken_runs(400000, 2, 11), 1, {7}},
      // Below 8 bits the run check masks all four pixels: runs of any
      // colour, and of bytes whose low bits only agree, take the run loop.
      {"long runs, 4 values, rows 5", run_pixels(300000, 4, 12, 60), 2, {5}},
      {"long runs out of range, bits 4", run_pixels(300000, 256, 13, 300), 4, {640}},
      {"stretches, rows 1 0 2 0 5 3", stretches(300000, 256, 14), 8, {1, 0, 2, 0, 5, 3}},
      {"stretches, one row", stretches(600000, 256, 15), 8, {}},
      {"stretches out of range, bits 3, rows 777", stretches(300000, 256, 16), 3, {777}},
  };
  for (const Case &c : cases) {
    const Bytes plain = encode(c.pixels, c.bits, true);
    EXPECT_EQ(encode(c.pixels, c.bits, false, c.rows), plain) << c.name;
    int clears = 0;
    std::string problem;
    const int n = std::max(c.bits, 2);
    for (const Code &code : read_codes(unframe(plain, &problem), n)) clears += code.code == 1 << n;
    EXPECT_GE(clears, 2) << c.name;  // the first clear and at least one more
  }
}

// One picture cut into two rows at every position gives the bytes of the
// whole: the cut falls once into every run, probe and pending code.
TEST(LzwEncode, RowSplitAtEveryPosition) {
  const Bytes pixels = mixed_pixels(700, 8, 9);
  const Bytes whole = encode(pixels, 3, true);
  for (int k = 0; k <= static_cast<int>(pixels.size()); k++)
    ASSERT_EQ(encode(pixels, 3, false, {k, static_cast<int>(pixels.size()) - k}), whole) << k;
}

// One encoder serves every picture of a stream: started again, it writes
// what a new one writes, whatever the pictures before it left in its tables.
TEST(LzwEncode, ReusedEncoderWritesWhatANewOneWrites) {
  const Bytes first = random_pixels(50000, 256, 21), second = mixed_pixels(80000, 256, 22),
              third = run_pixels(60000, 16, 23);
  const struct {
    const Bytes *pixels;
    int bits;
  } pictures[] = {{&first, 8}, {&second, 8}, {&third, 4}, {&first, 8}};
  Encoder enc;
  for (const auto &p : pictures) {
    const Bytes again = capture([&](FILE *f) {
      lzw_encode_start(f, enc.e, p.bits);
      lzw_encode_row(f, enc.e, p.pixels->data(), static_cast<int32_t>(p.pixels->size()));
      lzw_encode_finish(f, enc.e);
    });
    EXPECT_EQ(again, encode(*p.pixels, p.bits)) << p.bits;
  }
}

// A clear counts the tables' generations on instead of emptying them, and
// the counts start over after 4095 clears (the hashed part) and after 15
// (the entries of single pixels' strings). Between two pictures that meet
// the same generation, starts on one pixel (no entries) leave the first
// one's entries in the tables: the second must still get a new encoder's
// bytes.
TEST(LzwEncode, GenerationsStartOverWithoutStaleEntries) {
  const Bytes first = random_pixels(1500, 256, 31), second = random_pixels(1500, 256, 32),
              one = {7};
  Encoder enc;
  Bytes out;
  lzw_encode_set_output(
      enc.e,
      [](void *context, const uint8_t *bytes, size_t n) {
        static_cast<Bytes *>(context)->insert(static_cast<Bytes *>(context)->end(), bytes,
                                              bytes + n);
      },
      &out);
  for (int k = 0; k <= 4096; k++) {
    const Bytes &p = k == 0 ? first : k == 15 || k >= 4095 ? second : one;
    out.clear();
    lzw_encode_start(nullptr, enc.e, 8);
    lzw_encode_row(nullptr, enc.e, p.data(), static_cast<int32_t>(p.size()));
    lzw_encode_finish(nullptr, enc.e);
    if (k == 0 || k == 15 || k >= 4094) {
      ASSERT_EQ(out, encode(p, 8)) << "start " << k;
    }
  }
}

TEST(LzwEncode, UnstartedOrFinishedEncoderWritesNothing) {
  const Bytes px = {1, 2, 3};
  EXPECT_TRUE(capture([&](FILE *f) {
                Encoder enc;
                lzw_encode_row(f, enc.e, px.data(), 3);
                lzw_encode_finish(f, enc.e);
                EXPECT_EQ(lzw_encode_start(f, enc.e, 9), 0);
                lzw_encode_row(f, enc.e, px.data(), 3);
                lzw_encode_finish(f, enc.e);
              }).empty());
  const Bytes once = encode(px, 2);
  EXPECT_EQ(capture([&](FILE *f) {
              Encoder enc;
              lzw_encode_start(f, enc.e, 2);
              lzw_encode_row(f, enc.e, px.data(), 3);
              lzw_encode_finish(f, enc.e);
              lzw_encode_row(f, enc.e, px.data(), 3);
              lzw_encode_finish(f, enc.e);
            }),
            once);
}

// The image data of the benchmark pictures, fixed to the byte: the size and
// an FNV-1a hash of what the encoder wrote before any of its speed-ups, so
// that a faster encoder is shown to write the same stream.
TEST(LzwEncode, BenchPicturesKeepTheirBytes) {
  using bench_pictures::Kind;
  struct Case {
    Kind kind;
    int size, bits;
    size_t length;
    uint64_t fnv;
  } cases[] = {
      {Kind::photo, 2048, 8, 3445640, 0xa0db3862e45591e8ull},
      {Kind::photo, 1024, 5, 573805, 0x486fcfa12c279229ull},  // out-of-range pixels masked
      {Kind::flat, 1024, 8, 17998, 0x1168576908f61ff0ull},
      {Kind::flat, 1024, 4, 17522, 0x58a5fc3163d83254ull},
      {Kind::flat, 2048, 3, 37200, 0x12685fdb63efd272ull},
      {Kind::noise, 1024, 8, 1441523, 0x288002c736656060ull},
      {Kind::noise, 512, 3, 115545, 0x08e18fd8b051bf9full},
  };
  for (const Case &c : cases) {
    const Bytes pixels = bench_pictures::pixels(c.kind, c.size, c.size);
    const Bytes data = encode(pixels, c.bits, false, {c.size});
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
    const std::string name = std::string(bench_pictures::kind_name(c.kind)) + " " +
                             std::to_string(c.size) + " at " + std::to_string(c.bits) + " bits";
    EXPECT_EQ(data.size(), c.length) << name;
    EXPECT_EQ(h, c.fnv) << name;
  }
}

TEST(LzwTable, LookupInsertAndAFullTable) {
  std::vector<uint32_t> table(LZW_TABLE_SLOTS);
  lzw_table_clear(table.data());
  EXPECT_EQ(lzw_hash(0x12345), (0x12345u ^ 0x12u) & 0x1FFF);
  EXPECT_EQ(lzw_table_lookup(table.data(), 0x12345), -1);
  // Two keys with the same home slot: the second probes on.
  const uint32_t a = 0x00001, b = 0x02003;
  ASSERT_EQ(lzw_hash(a), lzw_hash(b));
  EXPECT_EQ(lzw_table_insert(table.data(), a, 300), 1);
  EXPECT_EQ(lzw_table_insert(table.data(), b, 301), 1);
  EXPECT_EQ(lzw_table_lookup(table.data(), a), 300);
  EXPECT_EQ(lzw_table_lookup(table.data(), b), 301);
  EXPECT_EQ(table[(lzw_hash(a) + 1) & 0x1FFF], b << 12 | 301);
  // A table with no empty slot answers instead of probing forever.
  std::fill(table.begin(), table.end(), 0x00000FFFu);
  EXPECT_EQ(lzw_table_lookup(table.data(), 0x54321), -1);
  EXPECT_EQ(lzw_table_insert(table.data(), 0x54321, 5), 0);
}

}  // namespace
