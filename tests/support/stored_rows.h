// The order in which a GIF image stores its rows, written out plainly for
// the tests' decoders and checks (the library has its own, faster form in
// gif/internal/gif_interlace.h, which the tests check against this one):
//
//   pass  first row  step
//   1     0          8
//   2     4          8
//   3     2          4
//   4     1          2
//
// An image that is not interlaced stores its rows top down.
#ifndef TESTS_SUPPORT_STORED_ROWS_H
#define TESTS_SUPPORT_STORED_ROWS_H

#include <cstdint>
#include <vector>

// The display row of each stored row, in the order the file stores them.
inline std::vector<int32_t> stored_row_order(int32_t height, bool interlaced) {
  std::vector<int32_t> order;
  if (!interlaced) {
    for (int32_t y = 0; y < height; y++) order.push_back(y);
    return order;
  }
  const int32_t first[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; pass++)
    for (int32_t y = first[pass]; y < height; y += step[pass]) order.push_back(y);
  return order;
}

#endif  // TESTS_SUPPORT_STORED_ROWS_H
