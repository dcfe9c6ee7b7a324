#include "gif/internal/gif_interlace.h"

#include <cstddef>
#include <cstring>

int32_t gif_interlace_stored_row(int32_t y, int32_t height) {
  if (y % 8 == 0) return y / 8;
  const int32_t first = (height + 7) / 8;
  if (y % 8 == 4) return first + y / 8;
  const int32_t second = (height + 3) / 8;
  if (y % 4 == 2) return first + second + y / 4;
  return first + second + (height + 1) / 4 + y / 2;
}

void gif_interlace_place_rows(uint8_t *pixels, int32_t width, int32_t height, uint8_t *spare) {
  if (width <= 0 || height <= 0) return;
  const auto w = static_cast<size_t>(width);
  auto row = [pixels, w](int32_t y) { return pixels + static_cast<size_t>(y) * w; };
  // One bit per row, set once the row holds its picture row.
  constexpr int32_t kMaxRows = 65536;
  if (height >= kMaxRows) return;
  uint64_t placed[kMaxRows / 64] = {};
  auto is_placed = [&placed](int32_t y) { return (placed[y >> 6] >> (y & 63) & 1) != 0; };
  auto set_placed = [&placed](int32_t y) { placed[y >> 6] |= uint64_t{1} << (y & 63); };
  for (int32_t start = 0; start < height; start++) {
    if (is_placed(start)) continue;
    // Picture row y takes stored row from(y), which itself stands at row
    // from(y) until it is moved: follow the cycle from `start` back to it.
    int32_t y = start;
    int32_t from = gif_interlace_stored_row(y, height);
    set_placed(y);
    if (from == start) continue;
    std::memcpy(spare, row(start), w);
    while (from != start) {
      std::memcpy(row(y), row(from), w);
      y = from;
      set_placed(y);
      from = gif_interlace_stored_row(y, height);
    }
    std::memcpy(row(y), spare, w);
  }
}
