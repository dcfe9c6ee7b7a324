// Little-endian loads and stores (internal; not a public header).
//
// Every multi-byte number that a file or a pixel block holds in little-endian
// order is read and written here, the same on any host: on a little-endian
// host a load is one unaligned move, elsewhere the bytes are put together.
#ifndef IMAGE_BYTE_ORDER_H
#define IMAGE_BYTE_ORDER_H

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t le16_load(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t le32_load(const uint8_t *p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  } else {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

inline uint64_t le64_load(const uint8_t *p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  } else {
    return uint64_t{le32_load(p)} | uint64_t{le32_load(p + 4)} << 32;
  }
}

inline void le16_store(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void le32_store(uint8_t *p, uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, 4);
  } else {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
  }
}

inline void le64_store(uint8_t *p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, 8);
  } else {
    le32_store(p, static_cast<uint32_t>(w));
    le32_store(p + 4, static_cast<uint32_t>(w >> 32));
  }
}

#endif  // IMAGE_BYTE_ORDER_H
