// Working lists of the readers (internal to gif/; not a public header).
//
// A reader that appends entry after entry grows its working list by
// doubling, so n entries cost O(log n) allocations rather than n, and hands
// the entries over as an exact sized block of pointers (sized_length is the
// count times the pointer size), as every list of the tree is. Storage goes
// through the sized blocks, so the heap seam sees every allocation.
#ifndef GIF_GIF_LIST_H
#define GIF_GIF_LIST_H

#include <cstdint>
#include <cstring>

#include "image/sized.h"

namespace gif_list {

template <typename T>
struct List {
  T *items = nullptr;  // sized block of `capacity` entries
  int32_t count = 0;
  int32_t capacity = 0;

  // Appends one entry; false (the list unchanged) when memory runs out.
  bool push(const T &entry) {
    if (count == capacity) {
      constexpr int32_t kMaxEntries = SIZED_MAX_LENGTH / static_cast<int32_t>(sizeof(T));
      if (capacity >= kMaxEntries) return false;
      const int32_t grown =
          capacity > kMaxEntries / 2 ? kMaxEntries : (capacity ? 2 * capacity : 8);
      auto *bigger = static_cast<T *>(sized_alloc(grown * static_cast<int32_t>(sizeof(T))));
      if (!bigger) return false;
      if (count)
        std::memcpy(static_cast<void *>(bigger), items, sizeof(T) * static_cast<size_t>(count));
      sized_free(items);
      items = bigger;
      capacity = grown;
    }
    items[count++] = entry;
    return true;
  }

  // The entries as a new exact sized block (none for no entries), and the
  // list emptied; false, the list unchanged, when memory runs out.
  bool take_exact(T **out) {
    T *exact = nullptr;
    if (count > 0) {
      exact = static_cast<T *>(sized_alloc(count * static_cast<int32_t>(sizeof(T))));
      if (!exact) return false;
      std::memcpy(static_cast<void *>(exact), items, sizeof(T) * static_cast<size_t>(count));
    }
    sized_free(items);
    items = nullptr;
    count = capacity = 0;
    *out = exact;
    return true;
  }

  // Releases the working storage (not what the entries point to).
  void release() {
    sized_free(items);
    items = nullptr;
    count = capacity = 0;
  }
};

}  // namespace gif_list

#endif  // GIF_GIF_LIST_H
