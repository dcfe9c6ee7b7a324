// The three pictures that the side-by-side program and the instruction-count
// driver measure: the generators of the Google Benchmark programs at the
// sizes the speed goals name.
//
//   photo   2048 x 2048, 256 colours, gradients with noise (about 2.5 pixels
//           a code)
//   sprite  1024 x 1024, flat 16-colour art (tens of pixels a code)
//   noise   1024 x 1024, uniform random indices (about 1 pixel a code)
#ifndef BENCH_PEERS_PICTURES3_H
#define BENCH_PEERS_PICTURES3_H

#include <cstring>

#include "bench/gif_write/pictures.h"

namespace bench_peers {

struct Shape {
  bench_pictures::Kind kind;
  const char *name;
  int width, height;
};

inline constexpr Shape kShapes[] = {
    {bench_pictures::Kind::photo, "photo", 2048, 2048},
    {bench_pictures::Kind::sprite, "sprite", 1024, 1024},
    {bench_pictures::Kind::noise, "noise", 1024, 1024},
};

// The shape named so, or none.
inline const Shape *shape_named(const char *name) {
  for (const Shape &s : kShapes)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

}  // namespace bench_peers

#endif  // BENCH_PEERS_PICTURES3_H
