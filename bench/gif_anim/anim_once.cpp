// One decode of an animation file frame by frame, for instruction counts
// under cachegrind, as bench_lzw_once does for single pictures:
//
//   bench_anim_once FILE rgba|indices [--bare | --skip]
//
// The file is read into memory beforehand; the measured part opens the
// decoder on it, takes every frame's canvas as RGBA (rgba) or as indices
// (indices), and closes it. Prints one line of key=value fields: the
// frames, the canvas's pixels and the file's bytes. --bare makes the
// measured part and nothing more, --skip all that --bare does but the
// measured part: the instructions of a --bare run less those of a --skip
// run are the decode's alone. The files of bench_gif_anim's peer_animation
// come from peer_animations.py beside this file:
//
//   python3 bench/gif_anim/peer_animations.py DIR
//   valgrind --tool=cachegrind --cache-sim=no bench_anim_once DIR/imagemagick.gif rgba --bare
#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/gif_anim.h"

int main(int argc, char **argv) {
  const bool rgba = argc >= 3 && std::strcmp(argv[2], "rgba") == 0;
  const bool bare = argc == 4 && std::strcmp(argv[3], "--bare") == 0;
  const bool skip = argc == 4 && std::strcmp(argv[3], "--skip") == 0;
  if (argc < 3 || argc > 4 || (!rgba && std::strcmp(argv[2], "indices") != 0) ||
      (argc == 4 && !bare && !skip)) {
    std::fprintf(stderr, "usage: bench_anim_once FILE rgba|indices [--bare | --skip]\n");
    return 2;
  }
  std::vector<unsigned char> file;
  if (FILE *f = std::fopen(argv[1], "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  if (file.size() < 13) {
    std::fprintf(stderr, "bench_anim_once: cannot read %s\n", argv[1]);
    return 1;
  }
  int frames = 0;
  long pixels = 0;
  if (!skip) {
    GifAnimDecoder *d = gif_anim_open_memory(file.data(), file.size(), nullptr, nullptr);
    while (d && gif_anim_next(d) == GIF_ANIM_FRAME) {
      frames++;
      const bool shown = rgba ? gif_anim_rgba(d) != nullptr : gif_anim_indexed(d) != nullptr;
      if (!shown) frames = -1000000;
    }
    if (d) {
      const GifAnimation *info = gif_anim_info(d);
      pixels = static_cast<long>(info->width) * info->height;
    }
    gif_anim_close(d);
  }
  if (bare || skip) return 0;
  if (frames <= 0) {
    std::fprintf(stderr, "bench_anim_once: no frames decoded from %s\n", argv[1]);
    return 1;
  }
  std::printf("file=%s frames=%d canvas_pixels=%ld file_bytes=%zu\n", argv[1], frames, pixels,
              file.size());
  return 0;
}
