// Streams that stand past 4 GiB: the readers tell and seek 64-bit places, on
// 32-bit hosts too, so a GIF that starts there (in a sparse file, which
// takes no room on disk) reads in place as it reads from memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif/gif_anim.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"
#include "gif/gif_write.h"
#include "gif/internal/gif_anim_compose.h"
#include "image/sized.h"
#include "tests/support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool seek_to(FILE *f, int64_t at) {
#ifdef _WIN32
  return _fseeki64(f, at, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

Bytes read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tree written back: equal bytes, equal trees.
Bytes written(GifFile *gif) {
  uint8_t *data = nullptr;
  size_t size = 0;
  Bytes out;
  if (gif && gif_write_memory(gif, &data, &size)) out.assign(data, data + size);
  sized_free(data);
  gif_destroy(gif);
  return out;
}

struct Frames {
  std::vector<Bytes> canvases;
  std::vector<int> truncated;
  int64_t decoder_bytes = 0;  // what the decoder held after its first frame
};

Frames decode(GifAnimDecoder *d) {
  Frames got;
  if (!d) return got;
  const int32_t w = gif_anim_info(d)->width, h = gif_anim_info(d)->height;
  while (gif_anim_next(d) == GIF_ANIM_FRAME) {
    if (got.canvases.empty()) got.decoder_bytes = gif_anim::decoder_bytes(d);
    const uint8_t *rgba = gif_anim_rgba(d);
    got.canvases.emplace_back(rgba, rgba ? rgba + int64_t{w} * h * 4 : rgba);
    got.truncated.push_back(gif_anim_frame(d)->truncated);
  }
  gif_anim_close(d);
  return got;
}

TEST(ReadPlaces, GifsPastFourGiBReadInPlaceAsFromMemory) {
  const int64_t at = (int64_t{1} << 32) + 12345;
  ScratchDir dir("gif_places");
  ASSERT_FALSE(dir.path.empty());
  // A frame cut off (the decoder leaves the stream at the end), disposals
  // and a damaged frame (decoded again from its data's place), an
  // interlaced picture and a clear code mid-stream.
  for (const char *name : {"gif_anim/cut_in_frame.gif", "gif_anim/disposals.gif",
                           "gif_anim/local_interlaced.gif", "gif/clear_mid_stream.gif"}) {
    const Bytes gif = read_bytes(std::string(GIF_READ_CORPUS) + "/" + name);
    ASSERT_FALSE(gif.empty()) << name;
    const std::string path = dir.file("far.gif");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const bool put = seek_to(f, at) && std::fwrite(gif.data(), 1, gif.size(), f) == gif.size();
    if (std::fclose(f) != 0 || !put)
      GTEST_SKIP() << "no file past 4 GiB can be made in " << dir.path;

    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int result = 99;
    ASSERT_TRUE(seek_to(f, at));
    const Bytes tree = written(gif_read_all_stream(f, nullptr, &result));
    EXPECT_EQ(result, GIF_READ_OK) << name;
    EXPECT_EQ(tree, written(gif_read_all_memory(gif.data(), gif.size(), nullptr, &result))) << name;

    ASSERT_TRUE(seek_to(f, at));
    const Frames far = decode(gif_anim_open_stream(f, nullptr, &result));
    EXPECT_EQ(result, GIF_READ_OK) << name;
    const Frames near = decode(gif_anim_open_memory(gif.data(), gif.size(), nullptr, &result));
    EXPECT_FALSE(near.canvases.empty()) << name;
    EXPECT_EQ(far.canvases, near.canvases) << name;
    EXPECT_EQ(far.truncated, near.truncated) << name;
    // Read where it stands, not copied into memory as a pipe would be: a
    // copy would hold more than the decoder over the bytes in memory. (Not
    // equal: under wine the decoder of a file cut inside a frame holds a
    // little less from the stream than from memory.)
    EXPECT_LE(far.decoder_bytes, near.decoder_bytes) << name;
    std::fclose(f);
  }
}

}  // namespace
