// The heap seam: std::realloc / std::calloc / std::free with a failure counter for tests
// and a count of live allocations for leak checks. Single-threaded, like the
// rest of the library.
#include "image/internal/heap.h"

#include <cstdlib>

namespace {
long fail_countdown = 0;  // > 0: calls left until the armed failure
long live = 0;
}  // namespace

extern "C" void *heap_realloc(void *p, size_t n) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  void *q = std::realloc(p, n);
  if (q != nullptr && p == nullptr) ++live;
  return q;
}

extern "C" void *heap_calloc(size_t n) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  void *q = std::calloc(1, n);
  if (q != nullptr) ++live;
  return q;
}

extern "C" void heap_free(void *p) {
  if (p == nullptr) return;
  --live;
  std::free(p);
}

extern "C" void heap_fail_at(long k) { fail_countdown = k > 0 ? k : 0; }

extern "C" long heap_live(void) { return live; }
