// Our writer's output in memory: a stream over a block of our own
// (fmemopen), so the encoder is timed and counted without a file system,
// as the peers are. The block is made once; every write starts again at
// its beginning.
#ifndef BENCH_PEERS_MEMORY_SINK_H
#define BENCH_PEERS_MEMORY_SINK_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "gif/gif_pixmap.h"

namespace bench_peers {

class MemorySink {
 public:
  // Room for a GIF of width x height 8-bit pixels: the codes never take
  // more than 12 bits a pixel, plus framing and tables.
  MemorySink(int width, int height)
      : block_(static_cast<size_t>(width) * static_cast<size_t>(height) * 2 + 65536) {
    stream_ = fmemopen(block_.data(), block_.size(), "wb");
  }
  ~MemorySink() {
    if (stream_) std::fclose(stream_);
  }
  MemorySink(const MemorySink &) = delete;
  MemorySink &operator=(const MemorySink &) = delete;

  // One pixmap_write_gif_stream of the pixmap from the block's start, and
  // the flush that hands the last bytes to the block: the bytes written, or
  // -1 when the writer or the stream failed (or the block was filled up).
  long write(const Pixmap *pixmap) {
    if (!stream_) return -1;
    std::rewind(stream_);
    if (!pixmap_write_gif_stream(pixmap, stream_) || std::fflush(stream_) != 0) return -1;
    const long n = std::ftell(stream_);
    return n < 0 || static_cast<size_t>(n) >= block_.size() ? -1 : n;
  }

  // The first n bytes of the block (what write() returned).
  std::vector<uint8_t> bytes(long n) const {
    const auto *b = reinterpret_cast<const uint8_t *>(block_.data());
    return n > 0 ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
  }

 private:
  std::vector<char> block_;
  FILE *stream_ = nullptr;
};

}  // namespace bench_peers

#endif  // BENCH_PEERS_MEMORY_SINK_H
