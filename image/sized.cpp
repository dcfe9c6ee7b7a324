// Sized blocks. One allocation per block, an 8-byte header ahead of the data:
//
//   +0  int32 length L      (host byte order: it never leaves memory)
//   +4  int32 padding, 0    (keeps the data aligned for pointers)
//   +8  data: cap(L) bytes, bytes L .. cap(L)-1 always zero
//
// cap(L) = (L & ~3) + 4. Every heap call goes through the seam in heap.h.
#include "image/sized.h"

#include <cstring>

#include "image/internal/heap.h"
#include "image/internal/invariant.h"
#include "image/internal/unfilled.h"

namespace {

struct Header {
  int32_t length;
  int32_t pad;
};
static_assert(sizeof(Header) == 8);

constexpr int64_t cap(int64_t length) { return (length & ~int64_t{3}) + 4; }

Header *header_of(void *data) {
  auto *h = reinterpret_cast<Header *>(static_cast<unsigned char *>(data) - sizeof(Header));
  SHEET_ASSERT(h->length >= 0 && h->length <= SIZED_MAX_LENGTH && h->pad == 0);
  return h;
}
const Header *header_of(const void *data) {
  auto *h =
      reinterpret_cast<const Header *>(static_cast<const unsigned char *>(data) - sizeof(Header));
  SHEET_ASSERT(h->length >= 0 && h->length <= SIZED_MAX_LENGTH && h->pad == 0);
  return h;
}
unsigned char *data_of(Header *h) { return reinterpret_cast<unsigned char *>(h) + sizeof(Header); }

}  // namespace

namespace {

// The one allocation path of a new block. `zero_from` is the first data byte
// to clear: 0 for a zero-filled block, n when the caller fills the length.
void *allocate(int32_t n, int32_t zero_from) {
  // Refused: a negative count, or one past the largest length.
  if (n < 0 || n > SIZED_MAX_LENGTH) return nullptr;
  const int64_t c = cap(n);
  const size_t bytes = static_cast<size_t>(c) + sizeof(Header);
  // A zero-filled block comes zeroed from the heap: a large one is then
  // untouched memory until it is written.
  auto *h =
      static_cast<Header *>(zero_from == 0 ? heap_calloc(bytes) : heap_realloc(nullptr, bytes));
  if (h == nullptr) return nullptr;
  h->length = n;
  h->pad = 0;
  if (zero_from != 0) {
#if defined(SHEET_CHECK_INVARIANTS) && SHEET_CHECK_INVARIANTS
    // The caller promised to write the length's bytes: make one it forgets
    // show as a pattern rather than as whatever the heap held.
    std::memset(data_of(h), SHEET_UNFILLED_BYTE, static_cast<size_t>(zero_from));
#endif
    std::memset(data_of(h) + zero_from, 0, static_cast<size_t>(c - zero_from));
  }
  SHEET_ASSERT(data_of(h)[c - 1] == 0);  // the byte past the data is zero
  return data_of(h);
}

}  // namespace

extern "C" void *sized_alloc(int32_t n) { return allocate(n, 0); }

void *sized_alloc_unfilled(int32_t n) { return allocate(n, n < 0 ? 0 : n); }

extern "C" int32_t sized_length(const void *block) {
  return block == nullptr ? 0 : header_of(block)->length;
}

extern "C" void sized_free(void *block) {
  if (block != nullptr) heap_free(header_of(block));
}

extern "C" void *sized_resize(void *block, int32_t n) {
  if (n == 0) return block;
  // Refused with the block untouched: negative growth, or a length that
  // would not fit the length word.
  if (n < 0) return nullptr;
  const int64_t length = sized_length(block);
  const int64_t grown = length + n;
  if (grown > SIZED_MAX_LENGTH) return nullptr;

  // An empty block counts as holding no capacity, so its first growth always
  // reallocates (also for a block made by sized_alloc(0)).
  const int64_t old_cap = length == 0 ? 0 : cap(length);
  const int64_t new_cap = cap(grown);
  Header *h = block == nullptr ? nullptr : header_of(block);
  if (new_cap != old_cap) {
    auto *moved =
        static_cast<Header *>(heap_realloc(h, static_cast<size_t>(new_cap) + sizeof(Header)));
    if (moved == nullptr) return nullptr;  // the old block is still valid
    h = moved;
    h->pad = 0;
    std::memset(data_of(h) + old_cap, 0, static_cast<size_t>(new_cap - old_cap));
  }
  h->length = static_cast<int32_t>(grown);
  SHEET_ASSERT(data_of(h)[new_cap - 1] == 0);  // the bytes past the length stay zero
  return data_of(h);
}

extern "C" int32_t sized_count(const void *block, int32_t size) {
  return size < 1 ? 0 : sized_length(block) / size;
}

extern "C" void *sized_push(void *dst, const void *entry, int32_t size) {
  if (size < 1 || entry == nullptr) return nullptr;
  const int32_t at = sized_length(dst);
  void *grown = sized_resize(dst, size);
  if (grown == nullptr) return nullptr;
  std::memcpy(static_cast<unsigned char *>(grown) + at, entry, static_cast<size_t>(size));
  return grown;
}

extern "C" void *sized_append(void *dst, const void *src) {
  const int32_t d = sized_length(dst);
  const int32_t k = sized_length(src);
  if (k == 0) return dst;
  // src may be dst itself: the resize could move it, so remember where its
  // bytes will be afterwards.
  const bool self = src == dst;
  void *grown = sized_resize(dst, k);
  if (grown == nullptr) return nullptr;
  const void *from = self ? grown : src;
  std::memcpy(static_cast<unsigned char *>(grown) + d, from, static_cast<size_t>(k));
  return grown;
}
