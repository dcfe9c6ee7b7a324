// Sized blocks: the checked size helper, the capacity rule (when a block is
// reallocated and when it stays), the zero bytes past the length, appends,
// and refusals that leave the block as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/internal/heap.h"
#include "image/internal/invariant.h"
#include "image/internal/size_check.h"
#include "image/internal/unfilled.h"
#include "image/sized.h"
#include "tests/support/random.h"

namespace {

int32_t cap_of(int32_t length) { return (length & ~3) + 4; }

// True when the bytes from the length up to the end of the capacity are 0.
bool tail_is_zero(const void *block) {
  const auto *b = static_cast<const uint8_t *>(block);
  for (int32_t i = sized_length(block); i < cap_of(sized_length(block)); ++i)
    if (b[i] != 0) return false;
  return true;
}

void *filled_block(int32_t length, uint8_t value) {
  void *b = sized_alloc(length);
  if (b != nullptr) std::memset(b, value, static_cast<size_t>(length));
  return b;
}

TEST(SizedSizeProduct, TableOfProducts) {
  constexpr int64_t kMax = SIZED_MAX_LENGTH;
  struct Case {
    int64_t a, b, c;
    bool ok;
    int32_t product;
  } cases[] = {
      {0, 0, 1, true, 0},
      {2, 3, 4, true, 24},
      {0, INT32_MAX, 4, true, 0},  // an empty picture, however tall
      {INT32_MAX, 0, 4, true, 0},
      {kMax, 1, 1, true, SIZED_MAX_LENGTH},
      {kMax / 4, 1, 4, true, static_cast<int32_t>(kMax / 4 * 4)},
      {kMax + 1, 1, 1, false, 0},
      {-1, 1, 1, false, 0},
      {1, -1, 1, false, 0},
      {1, 1, -1, false, 0},
      {-1, 0, 1, false, 0},                 // negative even when the product is 0
      {65536, 32768, 1, false, 0},          // exactly 2^31
      {32768, 16384, 4, false, 0},          // 2^31 only after the 4
      {46341, 46341, 1, false, 0},          // just past 2^31
      {INT32_MAX, INT32_MAX, 4, false, 0},  // 2^64 would wrap
      {INT64_MAX, INT64_MAX, INT64_MAX, false, 0},
  };
  for (const Case &c : cases) {
    int32_t out = -7;  // sentinel: a refusal must leave it alone
    EXPECT_EQ(size_product(c.a, c.b, c.c, &out), c.ok ? 1 : 0) << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(out, c.ok ? c.product : -7) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(Sized, NoneAndEmptyBlocks) {
  EXPECT_EQ(sized_length(nullptr), 0);
  sized_free(nullptr);
  void *empty = sized_alloc(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(sized_length(empty), 0);
  EXPECT_EQ(static_cast<uint8_t *>(empty)[0], 0);
  EXPECT_EQ(sized_resize(empty, 0), empty);
  EXPECT_EQ(sized_length(empty), 0);
  sized_free(empty);
  EXPECT_EQ(sized_resize(nullptr, 0), nullptr);
}

TEST(Sized, AllocZeroesTheWholeCapacity) {
  for (int32_t n : {0, 1, 3, 4, 5, 24, 1000}) {
    auto *b = static_cast<uint8_t *>(sized_alloc(n));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sized_length(b), n);
    for (int32_t i = 0; i < cap_of(n); ++i) ASSERT_EQ(b[i], 0) << "n=" << n << " i=" << i;
    sized_free(b);
  }
}

TEST(Sized, RefusesImpossibleLengths) {
  const long live = heap_live();
  EXPECT_EQ(sized_alloc(-1), nullptr);
  EXPECT_EQ(sized_alloc(INT32_MIN), nullptr);
  EXPECT_EQ(sized_alloc(SIZED_MAX_LENGTH + 1), nullptr);
  void *b = filled_block(5, 0x5A);
  EXPECT_EQ(sized_resize(b, -1), nullptr);
  EXPECT_EQ(sized_resize(b, SIZED_MAX_LENGTH), nullptr);  // 5 + max overflows the length word
  EXPECT_EQ(sized_length(b), 5);
  EXPECT_EQ(static_cast<uint8_t *>(b)[4], 0x5A);
  sized_free(b);
  EXPECT_EQ(heap_live(), live);
}

// Whether a growth reallocates is seen through the heap seam: with the next
// heap call armed to fail, a growth that needs the heap returns none and one
// that stays in place succeeds at the same address.
TEST(Sized, GrowthReallocatesOnlyWhenTheCapacityChanges) {
  struct Case {
    int32_t start;  // -1: none
    int32_t grow;
    bool reallocates;
  } cases[] = {
      {5, 2, false},  // cap(5) = cap(7) = 8
      {7, 1, true},   // cap(8) = 12
      {5, 3, true},  {4, 3, false},
      {3, 1, true},  {0, 1, true},    // an empty block always reallocates on first growth
      {0, 3, true},  {-1, 1, true},   // none: a fresh allocation
      {9, 0, false}, {-1, 0, false},  // none grown by 0 stays none
  };
  for (const Case &c : cases) {
    void *b = c.start < 0 ? nullptr : filled_block(c.start, 0xEE);
    const int32_t before = sized_length(b);
    heap_fail_at(1);
    void *r = sized_resize(b, c.grow);
    heap_fail_at(0);
    const std::string name = std::to_string(c.start) + "+" + std::to_string(c.grow);
    if (c.reallocates) {
      EXPECT_EQ(r, nullptr) << name;
      EXPECT_EQ(sized_length(b), before) << name;
      r = sized_resize(b, c.grow);  // now for real
      ASSERT_NE(r, nullptr) << name;
    } else {
      EXPECT_EQ(r, b) << name;
    }
    if (r != nullptr) {
      EXPECT_EQ(sized_length(r), before + c.grow) << name;
      const auto *bytes = static_cast<const uint8_t *>(r);
      for (int32_t i = 0; i < before; ++i) ASSERT_EQ(bytes[i], 0xEE) << name;
      for (int32_t i = before; i < cap_of(before + c.grow); ++i)
        ASSERT_EQ(bytes[i], 0) << name << " i=" << i;
    }
    sized_free(r);
  }
}

TEST(Sized, ResizeOfNoneEqualsAlloc) {
  auto *r = static_cast<uint8_t *>(sized_resize(nullptr, 6));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sized_length(r), 6);
  EXPECT_TRUE(tail_is_zero(r));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], 0);
  sized_free(r);
}

TEST(Sized, AppendCases) {
  void *p = filled_block(3, 'p');
  void *q = filled_block(5, 'q');
  void *empty = sized_alloc(0);

  EXPECT_EQ(sized_append(p, nullptr), p);
  EXPECT_EQ(sized_append(p, empty), p);
  EXPECT_EQ(sized_length(p), 3);
  EXPECT_EQ(sized_append(nullptr, nullptr), nullptr);
  EXPECT_EQ(sized_append(nullptr, empty), nullptr);

  void *fresh = sized_append(nullptr, q);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, q);
  EXPECT_EQ(std::string(static_cast<char *>(fresh)), "qqqqq");  // terminated by the zero tail
  EXPECT_EQ(std::string(static_cast<char *>(q)), "qqqqq");

  p = sized_append(p, q);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(p)), "pppqqqqq");
  p = sized_append(p, p);  // a block appended to itself repeats
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(p)), "pppqqqqqpppqqqqq");
  EXPECT_TRUE(tail_is_zero(p));

  for (void *b : {p, q, empty, fresh}) sized_free(b);
}

// Random growths and appends, writing only within the length: the contents
// follow a plain byte vector and the tail past the length stays zero.
TEST(Sized, RandomGrowthKeepsContentsAndZeroTail) {
  Rng rng(7);
  void *block = nullptr;
  std::vector<uint8_t> model;
  for (int step = 0; step < 2000; ++step) {
    const int32_t n = static_cast<int32_t>(rng() % 9);
    if (rng() % 3 == 0) {
      void *src = filled_block(n, static_cast<uint8_t>(rng()));
      const auto *s = static_cast<uint8_t *>(src);
      model.insert(model.end(), s, s + n);
      block = sized_append(block, src);
      sized_free(src);
    } else {
      block = sized_resize(block, n);
      model.resize(model.size() + static_cast<size_t>(n), 0);
    }
    ASSERT_EQ(sized_length(block), static_cast<int32_t>(model.size()));
    if (model.empty()) continue;
    ASSERT_EQ(std::memcmp(block, model.data(), model.size()), 0) << "step " << step;
    ASSERT_TRUE(tail_is_zero(block)) << "step " << step;
    const size_t at = rng() % model.size();  // a holder writes within the length
    model[at] = static_cast<uint8_t>(rng() | 1);
    static_cast<uint8_t *>(block)[at] = model[at];
  }
  sized_free(block);
}

TEST(SizedHeapFailure, ResizeAndAppendLeaveTheBlockAsItWas) {
  void *b = filled_block(8, 0x33);  // cap 12: any growth of 4 or more reallocates
  void *src = filled_block(6, 0x44);
  const long live = heap_live();

  heap_fail_at(1);
  EXPECT_EQ(sized_resize(b, 4), nullptr);
  heap_fail_at(1);
  EXPECT_EQ(sized_append(b, src), nullptr);
  heap_fail_at(1);
  EXPECT_EQ(sized_resize(nullptr, 4), nullptr);
  heap_fail_at(1);
  EXPECT_EQ(sized_alloc(4), nullptr);
  heap_fail_at(0);

  EXPECT_EQ(heap_live(), live);
  ASSERT_EQ(sized_length(b), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t *>(b)[i], 0x33);
  EXPECT_TRUE(tail_is_zero(b));
  // Still a valid block that belongs to the caller.
  b = sized_append(b, src);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sized_length(b), 14);
  sized_free(b);
  sized_free(src);
}

TEST(SizedHeapFailure, SeamCountsLiveBlocks) {
  const long live = heap_live();
  void *b = sized_alloc(1);
  EXPECT_EQ(heap_live(), live + 1);
  b = sized_resize(b, 100);  // reallocating a live block is not a new one
  EXPECT_EQ(heap_live(), live + 1);
  heap_fail_at(2);  // the second call from now fails, the first not
  void *c = sized_alloc(1);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(sized_alloc(1), nullptr);
  void *d = sized_alloc(1);  // the failure fell once
  EXPECT_NE(d, nullptr);
  sized_free(b);
  sized_free(c);
  sized_free(d);
  EXPECT_EQ(heap_live(), live);
}

}  // namespace

#if defined(SHEET_CHECK_INVARIANTS) && SHEET_CHECK_INVARIANTS
// Builds that test invariants (sanitizer, fuzzing) fill unfilled blocks with
// a pattern, so a byte a caller forgets to write shows in its result, and
// stop at a block header that cannot be one.
TEST(SizedInvariants, UnfilledBlocksHoldThePatternAndZeroPastTheLength) {
  auto *b = static_cast<unsigned char *>(sized_alloc_unfilled(10));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_EQ(b[i], SHEET_UNFILLED_BYTE) << i;
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[11], 0);
  sized_free(b);
}

TEST(SizedInvariantsDeathTest, AHeaderWithANegativeLengthStops) {
  alignas(8) int32_t fake[4] = {-1, 0, 0, 0};
  EXPECT_DEATH(sized_length(&fake[2]), "invariant failed");
}
#endif

// Blocks as lists: whole entries counted, one entry appended at a time, and
// a refused append leaves the list as it was.
TEST(SizedList, CountAndPush) {
  EXPECT_EQ(sized_count(nullptr, 4), 0);
  void *seven = sized_alloc(7);
  EXPECT_EQ(sized_count(seven, 4), 1);  // a partial entry does not count
  EXPECT_EQ(sized_count(seven, 0), 0);
  EXPECT_EQ(sized_count(seven, -4), 0);
  sized_free(seven);

  uint32_t *list = nullptr;
  for (uint32_t v = 1; v <= 5; v++) {
    void *grown = sized_push(list, &v, sizeof v);
    ASSERT_NE(grown, nullptr);
    list = static_cast<uint32_t *>(grown);
  }
  ASSERT_EQ(sized_count(list, sizeof(uint32_t)), 5);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(list[i], i + 1);

  const uint32_t six = 6;
  EXPECT_EQ(sized_push(list, nullptr, 4), nullptr);
  EXPECT_EQ(sized_push(list, &six, 0), nullptr);
  heap_fail_at(1);
  EXPECT_EQ(sized_push(list, &six, sizeof six), nullptr);
  heap_fail_at(0);
  ASSERT_EQ(sized_count(list, sizeof(uint32_t)), 5);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(list[i], i + 1);
  sized_free(list);
}
