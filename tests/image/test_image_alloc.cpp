// Allocation failure at every step: each operation is run with the k-th heap
// call failing, k = 1, 2, 3, ... until it succeeds. Every failed run must
// give none (or, for the setters, 0 and an unchanged pixmap), leave its input
// as it was, and give back every block it took.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/pixmap_convert.h"
#include "image/pixmap_quantize.h"
#include "image/pixmap_read.h"
#include "image/sized.h"
#include "tests/image/image_helpers.h"

namespace {

using image_test::dump;

constexpr long kMostSteps = 50;  // no operation here takes this many allocations

// Runs make() with the k-th allocation failing for k = 1, 2, ... until it
// returns the complete result (`complete`; by default any pixmap). A result
// that is not complete, such as the fixed-palette fallback of
// pixmap_to_indexed when its exact map ran out of memory, must still be a
// whole pixmap that releases cleanly. `input` (may be none) must read the
// same after each run.
void each_failure(const char *name, const Pixmap *input, const std::function<Pixmap *()> &make,
                  const std::function<bool(const Pixmap *)> &complete = nullptr) {
  const std::string before = input != nullptr ? dump(input) : "";
  for (long k = 1;; ++k) {
    ASSERT_LT(k, kMostSteps) << name << " never succeeded";
    const long live = heap_live();
    heap_fail_at(k);
    Pixmap *result = make();
    heap_fail_at(0);
    if (input != nullptr) {
      EXPECT_EQ(dump(input), before) << name << " k=" << k;
    }
    const bool done = result != nullptr && (!complete || complete(result));
    pixmap_destroy(result);
    EXPECT_EQ(heap_live(), live) << name << " leaked with allocation " << k << " failing";
    if (done) {
      EXPECT_GT(k, 1) << name << ": the first allocation failing went unnoticed";
      return;
    }
  }
}

TEST(AllocFailure, CreateCopyAndConversions) {
  Pixmap *eight = image_test::make8(3, 2, {0x00000000, 0x00FFFFFF, 0xFF102030}, {0, 1, 2, 2, 1, 0});
  Pixmap *few = image_test::make32(2, 2, {0x00FF0000, 0x000000FF, 0xFF000000, 0x00FF0000});
  std::vector<uint32_t> many_words;
  for (uint32_t i = 0; i < 300; ++i) many_words.push_back(i * 0x00000101u);
  Pixmap *many = image_test::make32(300, 1, many_words);  // past the exact map: the fixed palette

  each_failure("create 8", nullptr, [] { return pixmap_create(8, 3, 2); });
  each_failure("create 32", nullptr, [] { return pixmap_create(32, 3, 2); });
  each_failure("copy 8", eight, [&] { return pixmap_copy(eight); });
  each_failure("copy 32", few, [&] { return pixmap_copy(few); });
  each_failure("to_indexed 8", eight, [&] { return pixmap_to_indexed(eight); });
  each_failure(
      "to_indexed exact", few, [&] { return pixmap_to_indexed(few); },
      [](const Pixmap *r) { return r->cmap_size == 3; });  // not the fallback
  each_failure("to_indexed fixed", many, [&] { return pixmap_to_indexed(many); });
  each_failure("exact", few, [&] { return pixmap_exact_indexed(few); });
  each_failure("fixed", many, [&] { return pixmap_fixed_indexed(many); });
  each_failure("to_truecolor", eight, [&] { return pixmap_to_truecolor(eight); });

  for (Pixmap *p : {eight, few, many}) pixmap_destroy(p);
}

TEST(AllocFailure, ReadNetpbm) {
  const char pam[] = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\x01\x02\x03\x04";
  each_failure("read PAM", nullptr, [&]() -> Pixmap * {
    int error = 0;
    Pixmap *p = pixmap_read_netpbm(reinterpret_cast<const uint8_t *>(pam), sizeof pam - 1, &error);
    EXPECT_EQ(error, p != nullptr ? PIXMAP_READ_OK : PIXMAP_READ_NO_MEMORY);
    return p;
  });
}

TEST(AllocFailure, Quantize) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 600; ++i)
    words.push_back((i * 0x00030507u) | (i % 9 == 0 ? 0xFF000000u : 0));
  Pixmap *many = image_test::make32(30, 20, words);
  Pixmap *few = image_test::make32(2, 2, {0x00FF0000, 0x000000FF, 0xFF000000, 0x00FF0000});
  for (int dither : {PIXMAP_DITHER_NONE, PIXMAP_DITHER_DIFFUSE, PIXMAP_DITHER_ORDERED}) {
    const PixmapQuantize o{16, dither, 128, 0};
    each_failure("quantize many", many, [&] { return pixmap_quantize(many, &o); });
    each_failure("quantize few", few, [&] { return pixmap_quantize(few, &o); });
  }
  // Frames: the first result stands for the set (the others are released at
  // once); a failed run must release every result it made.
  for (int per_frame : {0, 1}) {
    const PixmapQuantize o{16, PIXMAP_DITHER_DIFFUSE, 128, per_frame};
    const Pixmap *frames[3] = {many, few, many};
    each_failure(per_frame ? "quantize frames, a palette each" : "quantize frames, shared", many,
                 [&]() -> Pixmap * {
                   Pixmap *out[3] = {nullptr, nullptr, nullptr};
                   if (!pixmap_quantize_frames(frames, 3, &o, out)) return nullptr;
                   pixmap_destroy(out[1]);
                   pixmap_destroy(out[2]);
                   return out[0];
                 });
  }
  // One at a time: a failed gather or map leaves the quantiser spent, and
  // destroying it releases everything.
  for (int per_frame : {0, 1}) {
    const PixmapQuantize o{16, PIXMAP_DITHER_DIFFUSE, 128, per_frame};
    each_failure(per_frame ? "quantizer, a palette each" : "quantizer, shared", many,
                 [&]() -> Pixmap * {
                   PixmapQuantizer *q = pixmap_quantizer_create(&o);
                   bool ok = q != nullptr;
                   for (const Pixmap *f : {many, few})
                     ok = ok && (per_frame || pixmap_quantizer_gather(q, f) == 1);
                   Pixmap *first = ok ? pixmap_quantizer_map(q, many) : nullptr;
                   Pixmap *second = first ? pixmap_quantizer_map(q, few) : nullptr;
                   pixmap_quantizer_destroy(q);
                   pixmap_destroy(second);
                   if (second == nullptr) {
                     pixmap_destroy(first);
                     return nullptr;
                   }
                   return first;
                 });
  }
  pixmap_destroy(many);
  pixmap_destroy(few);
}

TEST(AllocFailure, SettersKeepTheOldContents) {
  const uint32_t colours[4] = {1, 2, 3, 4};
  const uint8_t pixels[24] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  struct Case {
    const char *name;
    int depth;
    std::function<int(Pixmap *)> set;
  } cases[] = {
      {"set_cmap", 8, [&](Pixmap *p) { return pixmap_set_cmap(p, 4, colours); }},
      {"set_cmap empty", 8, [&](Pixmap *p) { return pixmap_set_cmap(p, 0, nullptr); }},
      {"set_pixels 8", 8, [&](Pixmap *p) { return pixmap_set_pixels(p, 3, 3, pixels); }},
      {"set_pixels 32", 32, [&](Pixmap *p) { return pixmap_set_pixels(p, 3, 2, pixels); }},
  };
  for (const Case &c : cases) {
    Pixmap *p = pixmap_create(c.depth, 2, 1);
    ASSERT_EQ(pixmap_set_cmap(p, 2, colours + 2), 1);
    const std::string before = dump(p);
    for (long k = 1;; ++k) {
      ASSERT_LT(k, kMostSteps) << c.name;
      const long live = heap_live();
      heap_fail_at(k);
      const int ok = c.set(p);
      heap_fail_at(0);
      EXPECT_EQ(heap_live(), live) << c.name << " k=" << k;  // a new block replaced an old one
      if (ok) break;
      EXPECT_EQ(dump(p), before) << c.name << " k=" << k;
    }
    EXPECT_NE(dump(p), before) << c.name;
    pixmap_destroy(p);
  }
}

}  // namespace
