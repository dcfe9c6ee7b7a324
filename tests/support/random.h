// The tests' random numbers: a 32-bit xorshift (shifts 13, 17, 5), small,
// the same on every platform and standard library, so a seed names the same
// picture everywhere and a failure can be replayed from it.
#ifndef TESTS_SUPPORT_RANDOM_H
#define TESTS_SUPPORT_RANDOM_H

#include <cstdint>

struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}  // 0 would stay 0 forever
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Below n; 0 when n is 0.
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }

  // A uniform random bit generator too (rng() as with the standard engines).
  using result_type = uint32_t;
  static constexpr uint32_t min() { return 1; }  // xorshift never gives 0
  static constexpr uint32_t max() { return 0xFFFFFFFFu; }
  uint32_t operator()() { return next(); }
};

#endif  // TESTS_SUPPORT_RANDOM_H
